/*
 * Stores a session's samples twice, in the order they came and split by quantity with display
 * scaling applied, and turns them into CSV text or a short list of points to draw. Session::Add
 * fills both stores. CsvText starts from the raw samples and scales them itself, while
 * DisplayPoints takes a Series whose values are already scaled. A failed read becomes NaN in a
 * series and an empty field in the CSV. DisplayPoints uses binary search on the times, so samples
 * have to be added in time order.
 */
#include "TrendData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "CommandSet.h"
#include "Quantities.h"

namespace trend {

namespace {

// NaN compares unequal even to itself, so gaps are tested with std::isnan and not with ==.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

// Reads further apart than this belong to different acquisitions: longer than
// a read time-out, so a sequence of reads that all time out stays one row.
constexpr auto kRowPause = std::chrono::milliseconds(2500);

}  // namespace

// Each sample pushes one time and one value, failed reads included, so the two vectors of a series
// keep the same length and index.
void Session::Add(const measure::Sample& sample) {
    m_samples.push_back(sample);
    Series& series = m_series[sample.code];
    series.times.push_back(EpochMs(sample.wallClock));
    const measure::Quantity* quantity = measure::FindQuantity(sample.code);
    // A code outside the quantities table is still stored, unscaled.
    const double scale = quantity != nullptr ? quantity->scale : 1.0;
    series.values.push_back(sample.value ? *sample.value * scale : kGap);
}

void Session::Add(const std::vector<measure::Sample>& samples) {
    m_samples.reserve(m_samples.size() + samples.size());
    for (const measure::Sample& sample : samples) Add(sample);
}

// Destroys every Series, so pointers obtained from Find must be fetched again afterwards.
void Session::Clear() {
    m_samples.clear();
    m_series.clear();
}

// The pointer refers to a map node: it stays valid while samples are added, until Clear.
const Series* Session::Find(int code) const {
    const auto found = m_series.find(code);
    return found == m_series.end() ? nullptr : &found->second;
}

std::vector<int> Session::Codes() const {
    std::vector<int> codes;
    for (int i = 0; i < measure::QuantityCount(); ++i) {
        const int code = measure::Quantities()[i].code;
        if (m_series.count(code) != 0) codes.push_back(code);
    }
    // Then what the trend does not plot (parameters, identity), in code order.
    for (const auto& [code, series] : m_series)
        if (measure::FindQuantity(code) == nullptr) codes.push_back(code);
    return codes;
}

// Fractions of a millisecond are cut off; a double holds present-day millisecond counts exactly.
double EpochMs(std::chrono::system_clock::time_point time) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
    // corrected to -1 s and 999 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff / 60;
    // The sign is printed apart from the digits: an offset of -210 minutes becomes "-03:30".
    const long offsetAbs = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+', offsetAbs / 60,
                  offsetAbs % 60);
    return text;
}

std::string CsvText(const std::vector<measure::Sample>& samples, const std::vector<int>& codes) {
    std::string text = "ora";
    for (const int code : codes) {
        const measure::Quantity* quantity = measure::FindQuantity(code);
        text += ',';
        if (quantity != nullptr) {
            text += measure::QuantityTitle(*quantity);
        } else {
            const ReadCommand* command = FindReadCommand(code);
            text += command != nullptr ? command->name : std::to_string(code);
        }
    }
    text += "\r\n";

    const std::size_t columns = codes.size();
    // One row is collected at a time: `row` holds the texts, `filled` the columns already taken.
    std::vector<std::string> row(columns);
    std::vector<bool> filled(columns, false);
    bool rowOpen = false;
    std::chrono::system_clock::time_point rowTime;
    std::chrono::system_clock::time_point lastTime;
    auto flush = [&] {
        // With no row open this does nothing, so input without matching samples yields the header
        // alone.
        if (!rowOpen) return;
        text += IsoTime(rowTime);
        for (std::size_t c = 0; c < columns; ++c) {
            text += ',';
            text += row[c];
            row[c].clear();
            filled[c] = false;
        }
        text += "\r\n";
        rowOpen = false;
    };
    for (const measure::Sample& sample : samples) {
        const auto column = std::find(codes.begin(), codes.end(), sample.code);
        if (column == codes.end()) continue;
        const std::size_t c = static_cast<std::size_t>(column - codes.begin());
        // The pause is measured from the previous sample, not from the row's start: samples of
        // different quantities at 0, 2 and 4 s share a row, and one at 6.6 s opens the next.
        if (filled[c] || (rowOpen && sample.wallClock - lastTime > kRowPause)) flush();
        lastTime = sample.wallClock;
        if (!rowOpen) {
            rowOpen = true;
            rowTime = sample.wallClock;
        }
        // Set for a failed read too, so a second read of that quantity starts a new row instead of
        // filling the empty field.
        filled[c] = true;
        if (sample.value) {
            const measure::Quantity* quantity = measure::FindQuantity(sample.code);
            char number[64];
            std::snprintf(number, sizeof number, "%.*f",
                          quantity ? quantity->decimals : measure::ValueDecimals(sample.code),
                          *sample.value * (quantity ? quantity->scale : 1.0));
            row[c] = number;
        }
    }
    // The last row has no later sample to push it out.
    flush();
    return text;
}

void DisplayPoints(const Series& series, double t0, double t1, int columns,
                   std::vector<double>& times, std::vector<double>& values, std::size_t count) {
    times.clear();
    values.clear();
    const std::size_t n = std::min(count, series.Size());
    // Written as a negation so that a NaN bound is also turned away, with both outputs left empty.
    if (n == 0 || !(t1 > t0)) return;
    // The visible points and one beyond each end.
    const auto begin = series.times.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(n);
    std::size_t first = static_cast<std::size_t>(std::lower_bound(begin, end, t0) - begin);
    std::size_t last = static_cast<std::size_t>(std::upper_bound(begin, end, t1) - begin);
    // With times 0, 10, 20, 30, 40 and a view from 15 to 25, the search gives indices 2 to 3 (end
    // excluded); widening makes it 1 to 4, so 10, 20 and 30 are kept.
    if (first > 0) --first;
    if (last < n) ++last;
    if (first >= last) return;

    auto emit = [&](std::size_t i) {
        times.push_back(series.times[i]);
        values.push_back(series.values[i]);
    };
    auto emitGap = [&](std::size_t i) {
        if (!values.empty() && std::isnan(values.back())) return;
        times.push_back(series.times[i]);
        values.push_back(kGap);
    };

    const std::size_t visible = last - first;
    if (columns < 1) columns = 1;
    // A run keeps up to four points, so thinning starts above four per column: 800 columns pass up
    // to 3200 points unchanged.
    if (visible <= static_cast<std::size_t>(columns) * 4) {
        for (std::size_t i = first; i < last; ++i) {
            if (std::isnan(series.values[i]))
                emitGap(i);
            else
                emit(i);
        }
        return;
    }

    // A run: consecutive points with values in one pixel column.
    const double perColumn = (t1 - t0) / columns;
    std::size_t runFirst = 0, runMin = 0, runMax = 0, runLast = 0;
    bool inRun = false;
    long runColumn = 0;
    auto closeRun = [&] {
        if (!inRun) return;
        std::size_t kept[4] = {runFirst, runMin, runMax, runLast};
        // Sorting the indices restores time order and puts duplicates side by side: first 10,
        // lowest 12, highest 10, last 14 gives 10, 12, 14.
        std::sort(kept, kept + 4);
        std::size_t previous = static_cast<std::size_t>(-1);
        for (const std::size_t i : kept) {
            if (i != previous) emit(i);
            previous = i;
        }
        inRun = false;
    };
    for (std::size_t i = first; i < last; ++i) {
        const double v = series.values[i];
        if (std::isnan(v)) {
            // The run has to be written before the gap to keep the output in time order; later
            // values in the same column then begin a new run.
            closeRun();
            emitGap(i);
            continue;
        }
        // floor puts the extra point left of t0 in column -1; a plain cast could merge it into
        // column 0.
        const long column = static_cast<long>(std::floor((series.times[i] - t0) / perColumn));
        if (inRun && column != runColumn) closeRun();
        if (!inRun) {
            inRun = true;
            runColumn = column;
            runFirst = runMin = runMax = i;
        }
        if (v < series.values[runMin]) runMin = i;
        if (v > series.values[runMax]) runMax = i;
        runLast = i;
    }
    // The last run has no following point to close it.
    closeRun();
}

}  // namespace trend

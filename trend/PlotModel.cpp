/*
 * Cuts a time-ordered series down to the runs of points a plot of a given width needs, and chooses
 * round ticks for its axes. PauseThresholdMs supplies the pause that PrepareCurve breaks lines at.
 * ValueTicks and TimeTicks each pick a step and let Covering lay the ticks out. Nothing is kept
 * between calls, and times must be ascending because the visible part is found by binary search.
 */
#include "PlotModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plot {

double PauseThresholdMs(const std::vector<double>& times, std::size_t count) {
    const std::size_t n = std::min(count, times.size());
    if (n < 3) return std::numeric_limits<double>::infinity();
    // 4097 points make 4096 steps: with n = 5000 the steps start from point 903.
    const std::size_t from = n > 4097 ? n - 4097 : 0;
    std::vector<double> steps;
    steps.reserve(n - from - 1);
    for (std::size_t i = from + 1; i < n; ++i) steps.push_back(times[i] - times[i - 1]);
    // Steps of 1000, 1000, 1200 and 60000 ms give the upper middle one, 1200, and a threshold of
    // 3600 ms.
    const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    return std::max(3.0 * *middle, 1000.0);
}

PreparedCurve PrepareCurve(const std::vector<double>& times, const std::vector<double>& values,
                           double t0, double t1, int columns, double pauseMs, std::size_t count) {
    PreparedCurve curve;
    const std::size_t n = std::min({count, times.size(), values.size()});
    if (n == 0 || !(t1 > t0)) return curve;
    // The visible points and one beyond each end.
    const auto begin = times.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(n);
    std::size_t first = static_cast<std::size_t>(std::lower_bound(begin, end, t0) - begin);
    std::size_t last = static_cast<std::size_t>(std::upper_bound(begin, end, t1) - begin);
    if (first > 0) --first;
    if (last < n) ++last;
    if (first >= last) return curve;
    columns = std::max(columns, 1);
    const double perColumn = (t1 - t0) / columns;
    // floor, not truncation, keeps the point kept before t0 out of column 0: half a column early
    // is column -1.
    auto columnOf = [&](double time) {
        return static_cast<long>(std::floor((time - t0) / perColumn));
    };
    // Every point when there are few, else the extremes of each column.
    const bool reduce = last - first > static_cast<std::size_t>(columns) * 4;

    std::vector<Point>* run = nullptr;
    std::size_t inColumn[4] = {0, 0, 0, 0};  // first, lowest, highest, last of the open column
    bool columnOpen = false;
    long openColumn = 0;
    auto closeColumn = [&] {
        if (!columnOpen) return;
        // Sorting the indexes restores time order, and equal neighbours are dropped: 10, 14, 12,
        // 15 is drawn as 10, 12, 14, 15, and a lone point once.
        std::sort(inColumn, inColumn + 4);
        std::size_t previous = static_cast<std::size_t>(-1);
        for (const std::size_t i : inColumn) {
            if (i != previous) run->push_back({times[i], values[i]});
            previous = i;
        }
        columnOpen = false;
    };
    // The open column must be written out first, since closeColumn appends through `run`.
    auto endRun = [&] {
        closeColumn();
        run = nullptr;
    };
    long lastFailureColumn = std::numeric_limits<long>::min();
    double previousTime = -std::numeric_limits<double>::infinity();
    for (std::size_t i = first; i < last; ++i) {
        const double time = times[i];
        const double value = values[i];
        if (time - previousTime > pauseMs) endRun();
        // Updated for failed acquisitions too: a pause is measured between acquisitions, not
        // between good values.
        previousTime = time;
        if (std::isnan(value)) {
            endRun();
            // One mark per pixel column is all a plot can show.
            const long column = columnOf(time);
            if (column != lastFailureColumn || !reduce) curve.failures.push_back(time);
            lastFailureColumn = column;
            continue;
        }
        if (run == nullptr) {
            curve.runs.emplace_back();
            run = &curve.runs.back();
        }
        if (!reduce) {
            run->push_back({time, value});
            continue;
        }
        const long column = columnOf(time);
        if (columnOpen && column != openColumn) closeColumn();
        if (!columnOpen) {
            columnOpen = true;
            openColumn = column;
            std::fill(inColumn, inColumn + 4, i);
        }
        if (value < values[inColumn[1]]) inColumn[1] = i;
        if (value > values[inColumn[2]]) inColumn[2] = i;
        inColumn[3] = i;
    }
    endRun();
    return curve;
}

namespace {

int DecimalsFor(double step) {
    // A step of 0.5 gives 1 decimal, 0.01 gives 2 and 20 gives 0. The small allowance keeps
    // rounding noise from adding a digit.
    return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

// Ticks fall on multiples of `step` after adding `offset`, which is how times land on local hours.
// For 3.2 to 9.1 by 2 without offset they are 2, 4, 6, 8, 10.
Ticks Covering(double low, double high, double step, double offset) {
    Ticks ticks;
    ticks.step = step;
    ticks.low = std::floor((low + offset) / step + 1e-9) * step - offset;
    ticks.high = std::ceil((high + offset) / step - 1e-9) * step - offset;
    if (ticks.high <= ticks.low) ticks.high = ticks.low + step;
    const long count = std::lround((ticks.high - ticks.low) / step);
    for (long k = 0; k <= count; ++k) ticks.at.push_back(ticks.low + static_cast<double>(k) * step);
    return ticks;
}

}  // namespace

Ticks ValueTicks(double low, double high, int most) {
    // Also catches the inverted infinities of a panel without values.
    if (!(low <= high) || !std::isfinite(low) || !std::isfinite(high)) {
        low = 0;
        high = 1;
    }
    if (high - low < std::max(std::fabs(low), 1.0) * 1e-9) {
        // A flat line: a span around it that still reads.
        const double pad = std::max(std::fabs(low) * 0.01, 0.1);
        low -= pad;
        high += pad;
    }
    most = std::max(most, 1);
    const double rough = (high - low) / most;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = 10 * power;
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough * (1 - 1e-9)) {
            step = factor * power;
            break;
        }
    }
    Ticks ticks = Covering(low, high, step, 0);
    // Moving the ends out can add a step too many.
    if (static_cast<int>(ticks.at.size()) - 1 > most) {
        // Steps stay in the 1, 2, 5 series. For 15 to 105 with `most` 5, a step of 20 gives 0 to
        // 120, six steps, so 50 is used: 0 to 150.
        const double next = step * (step / power == 2 ? 2.5 : 2);
        ticks = Covering(low, high, next, 0);
    }
    ticks.decimals = DecimalsFor(ticks.step);
    // Ticks that should be zero are, not -1e-17.
    for (double& at : ticks.at)
        if (std::fabs(at) < ticks.step * 1e-9) at = 0;
    return ticks;
}

Ticks TimeTicks(double t0, double t1, int most, double utcOffsetMs) {
    // Ascending, because the first step that fits is taken.
    static const double kSteps[] = {
        1000,     2000,     5000,     10000,    15000,     30000,     60000,
        120000,   300000,   600000,   900000,   1800000,   3600000,   7200000,
        10800000, 21600000, 43200000, 86400000, 172800000, 604800000,
    };
    if (!(t1 > t0)) t1 = t0 + 1000;
    most = std::max(most, 1);
    double step = 0;
    for (const double candidate : kSteps) {
        const Ticks ticks = Covering(t0, t1, candidate, utcOffsetMs);
        if (static_cast<int>(ticks.at.size()) - 1 <= most) {
            step = candidate;
            break;
        }
    }
    // Beyond weekly steps, whole days: 70 days with `most` 4 give 17.5 + 1, rounded up to 19 days.
    if (step == 0) step = std::ceil((t1 - t0) / most / 86400000 + 1) * 86400000;
    Ticks ticks = Covering(t0, t1, step, utcOffsetMs);
    ticks.decimals = 0;
    return ticks;
}

std::string TimeLabelFormat(double step, double span) {
    // Tested first, so a span over a day shows the date whatever the step.
    if (span > 86400000.0) return "dd/MM HH:mm";
    if (step < 60000) return "HH:mm:ss";
    return "HH:mm";
}

}  // namespace plot

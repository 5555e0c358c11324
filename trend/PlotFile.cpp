/*
 * Turns the fields split out by the tolerant reader into rows with a time and three plottable
 * values. ReadDataFile loads the bytes and passes them to ParseDataFile, which gives each line a
 * local time through a one-hour cache, puts NaN where a value is missing, and merges its own
 * problems with the reader's. ProblemsText then words that merged list for display.
 */
#include "PlotFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "DataFormat.h"

namespace trend {

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
// Compared as exact text: a field that reads so becomes a gap without a problem being reported.
const char kFailedRead[] = "kkkkkk,k";

// Local time of the start of an hour, from mktime, kept for the next lines:
// a file's lines come in time order, and mktime is the slow part of a line.
struct HourCache {
    int day = -1, month = -1, year = -1, hour = -1;
    std::time_t start = 0;
    bool valid = false;
};

// A line's date and time as local time, ms since the epoch.
bool LocalMs(const LocalStamp& stamp, HourCache& cache, double& ms) {
    // The key is the whole hour, so minutes and seconds are added below. A failed conversion is
    // cached too, and the next line of that hour fails without another mktime.
    if (!(cache.day == stamp.day && cache.month == stamp.month && cache.year == stamp.year &&
          cache.hour == stamp.hour)) {
        std::tm local{};
        local.tm_mday = stamp.day;
        // struct tm counts months from 0 and years from 1900: June 2020 is 5 and 120.
        local.tm_mon = stamp.month - 1;
        local.tm_year = stamp.year - 1900;
        local.tm_hour = stamp.hour;
        // A negative value leaves it to mktime to work out whether summer time applies.
        local.tm_isdst = -1;
        cache =
            HourCache{stamp.day, stamp.month, stamp.year, stamp.hour, std::mktime(&local), true};
        // mktime returns -1 on failure, but -1 is also the second before the epoch, so it is
        // accepted for the years on either side.
        cache.valid =
            cache.start != static_cast<std::time_t>(-1) || stamp.year == 1969 || stamp.year == 1970;
    }
    if (!cache.valid) return false;
    ms = (static_cast<double>(cache.start) + stamp.minute * 60 + stamp.second) * 1000.0;
    return true;
}

}  // namespace

DataFileContents ParseDataFile(const std::string& text) {
    TolerantDataFile file = ReadDataFileTolerantly(text);
    DataFileContents contents;
    contents.lines = file.lines;
    contents.headerFound = file.headerFound;
    contents.identity = std::move(file.identityItems);
    contents.problems = std::move(file.problems);
    HourCache hours;
    std::vector<DataFileProblem> more;
    for (std::size_t i = 0; i < file.fields.size(); ++i) {
        const DataLineFields& fields = file.fields[i];
        const int lineNumber = file.fileLines[i];
        DataFileRow row;
        row.fileLine = lineNumber;
        row.number = static_cast<long>(fields.number);
        if (!LocalMs(fields.stamp, hours, row.timeMs)) {
            char stamp[40];
            std::snprintf(stamp, sizeof stamp, "\"%02d/%02d/%04d\", \"%02d:%02d:%02d\"",
                          fields.stamp.day, fields.stamp.month, fields.stamp.year,
                          fields.stamp.hour, fields.stamp.minute, fields.stamp.second);
            more.push_back(
                {lineNumber, std::string("data o ora non valida (") + stamp + "): riga non letta"});
            continue;
        }
        // Both arrays run parallel to fields.value and must keep its order.
        double* const values[] = {&row.sigma25, &row.h, &row.temperature};
        static const char* const kNames[] = {"s_25_med", "H", "T"};
        for (int q = 0; q < kQuantityCount; ++q) {
            if (fields.value[q]) {
                *values[q] = *fields.value[q];
            } else {
                *values[q] = kGap;
                if (fields.text[q] != kFailedRead)
                    more.push_back({lineNumber, std::string("valore di ") + kNames[q] +
                                                    " non numerico " + QuotedField(fields.text[q]) +
                                                    ": mostrato come lacuna"});
            }
        }
        contents.rows.push_back(row);
    }
    // Every problem in the order of the file's lines.
    contents.problems.insert(contents.problems.end(), more.begin(), more.end());
    // Stable, so on one line the reader's problems stay ahead of those added here.
    std::stable_sort(
        contents.problems.begin(), contents.problems.end(),
        [](const DataFileProblem& a, const DataFileProblem& b) { return a.line < b.line; });
    return contents;
}

// `error` is written only on failure, so the caller must pass it in empty to tell the outcomes
// apart.
DataFileContents ReadDataFile(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "Impossibile aprire il file dei dati\n" + path + "\n" + std::strerror(errno);
        return {};
    }
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file sets the fail bit of `text`, not of `file`, and so goes on to be parsed.
    if (file.bad()) {
        error = "Errore nella lettura del file dei dati\n" + path + "\n" + std::strerror(errno);
        return {};
    }
    return ParseDataFile(text.str());
}

// With 12 problems and `most` 10 the text has ten lines and then "... e altri 2 problemi.";
// without problems it is empty.
std::string ProblemsText(const DataFileContents& contents, std::size_t most) {
    std::string text;
    std::size_t shown = 0;
    for (const DataFileProblem& problem : contents.problems) {
        if (shown == most) break;
        text += "riga " + std::to_string(problem.line) + ": " + problem.text + "\n";
        ++shown;
    }
    if (contents.problems.size() > shown)
        text += "... e altri " + std::to_string(contents.problems.size() - shown) + " problemi.\n";
    return text;
}

}  // namespace trend

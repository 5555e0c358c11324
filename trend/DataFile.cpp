/*
 * Turns the tab-separated text of a data file into rows for plotting and, beside them, a list of
 * problems tied to line numbers. The bytes go whole into memory, then line by line through the
 * parser, which takes the first line as the header and the later ones as data. A bad line costs
 * only itself, unless the first one shows that the text is of another kind. The problems are
 * gathered in file order and turned into text in a separate step. The hour cache lives for one
 * parse, so calls share no state.
 */
#include "DataFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "DataLine.h"

namespace trend {

namespace {

// NaN equals nothing, itself included, so a gap has to be tested with isnan.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
// Also the index in a header line of the first identity item, since those follow the data columns.
constexpr std::size_t kDataFields = 6;
const char kFailedRead[] = "kkkkkk,k";

// Local time of the start of an hour, from mktime, kept for the next lines:
// a file's lines come in time order, and mktime is the slow part of a line.
struct HourCache {
    int day = -1, month = -1, year = -1, hour = -1;
    std::time_t start = 0;
    // False when mktime gave no usable time. It is kept with the hour, so later lines of that hour
    // fail without another call.
    bool valid = false;
};

// A line's date and time as local time, ms since the epoch.
bool LocalMs(const LocalStamp& stamp, HourCache& cache, double& ms) {
    // Only a new hour calls mktime; minutes and seconds are added to its start. For 09:03:07 that
    // is the start of hour 9 plus 3 * 60 + 7 = 187 seconds.
    if (!(cache.day == stamp.day && cache.month == stamp.month && cache.year == stamp.year &&
          cache.hour == stamp.hour)) {
        std::tm local{};
        local.tm_mday = stamp.day;
        local.tm_mon = stamp.month - 1;
        local.tm_year = stamp.year - 1900;
        local.tm_hour = stamp.hour;
        // A negative value leaves it to mktime to find whether summer time applies on that date.
        local.tm_isdst = -1;
        cache =
            HourCache{stamp.day, stamp.month, stamp.year, stamp.hour, std::mktime(&local), true};
        // -1 is mktime's error value but also the second before the epoch, so for 1969 and 1970 it
        // is taken as a time.
        cache.valid =
            cache.start != static_cast<std::time_t>(-1) || stamp.year == 1969 || stamp.year == 1970;
    }
    if (!cache.valid) return false;
    ms = (static_cast<double>(cache.start) + stamp.minute * 60 + stamp.second) * 1000.0;
    return true;
}

std::string Quoted(const std::string& field) {
    std::string shown;
    for (const char c : field) {
        const unsigned char b = static_cast<unsigned char>(c);
        shown += b >= 0x20 && b < 0x7F ? c : '?';
        if (shown.size() >= 24) {
            shown += "...";
            break;
        }
    }
    return "\"" + shown + "\"";
}

// Why a line that is not a data line is left out, in the trend's words.
std::string LineProblem(const std::string& line, LineFault fault, const std::string& reason) {
    // The cases below index the fields without a check: a date or time fault needs a line of at
    // least two fields, a line number fault at least three.
    const std::vector<std::string> fields = LineFields(line);
    switch (fault) {
        case LineFault::kFieldCount:
            return std::to_string(fields.size()) + (fields.size() == 1 ? " campo" : " campi") +
                   " invece di 6: riga non letta";
        case LineFault::kDate:
        case LineFault::kTime:
            return "data o ora non valida (" + Quoted(fields[0]) + ", " + Quoted(fields[1]) +
                   "): riga non letta";
        case LineFault::kLineNumber:
            return "numero di riga non valido " + Quoted(fields[2]) + ": riga non letta";
        default:
            return reason + ": riga non letta";
    }
}

}  // namespace

DataFileContents ParseDataFile(const std::string& text) {
    DataFileContents contents;
    // A last line without its newline counts too: 21 newlines and a cut line give 22. Empty text
    // gives 0.
    contents.lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
                     (text.empty() || text.back() == '\n' ? 0 : 1);
    std::size_t start = 0;
    int lineNumber = 0;
    HourCache hours;
    while (start < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find('\n', start);
        const bool complete = end != std::string::npos;
        const std::string line = text.substr(start, complete ? end - start : std::string::npos);
        // Moved on before any check, so that every "continue" below goes to the next line.
        start = complete ? end + 1 : text.size();
        auto problem = [&](const std::string& what) {
            contents.problems.push_back({lineNumber, what});
        };

        std::string reason;
        LineFault fault = LineFault::kNone;
        if (lineNumber == 1) {
            MeterIdentity identity;
            if (ParseHeaderLine(line, identity, reason, &fault)) {
                contents.headerFound = true;
                // An item the header leaves empty is left out of the title.
                const std::pair<const char*, const std::string*> items[] = {
                    {"HW-PN=", &identity.hwPartNumber},
                    {"SW-PN=", &identity.swPartNumber},
                    {"N-MAT=", &identity.serialNumber},
                    {"k-cella=", &identity.cellConstant}};
                for (const auto& [name, value] : items)
                    if (!value->empty()) contents.identity.push_back(name + *value);
                continue;
            }
            const std::vector<std::string> fields = LineFields(line);
            if (fault == LineFault::kHeaderIdentity) {
                // The columns are right: plot the file, with what identity
                // it has.
                contents.headerFound = true;
                for (std::size_t i = kDataFields; i < fields.size(); ++i)
                    if (!fields[i].empty()) contents.identity.push_back(fields[i]);
                continue;
            }
            problem(
                "non è l'intestazione di un file dati del collaudo (attesa: data, ora, n, "
                "s_25_med, H, T separati da tabulazioni)");
            // With exactly six fields the columns may still be usable, so this line goes on to be
            // tried as data and headerFound stays false.
            if (fields.size() != kDataFields) {
                // Not an acceptance data file at all: reading on would only
                // report every line.
                return contents;
            }
        }
        if (complete && (line.empty() || line == "\r")) {
            problem("riga vuota");
            continue;
        }
        // Even a line that looks whole is refused here, because its last number may have lost
        // digits.
        if (!complete) {
            problem("ultima riga troncata (manca il fine riga): non letta");
            continue;
        }
        DataLineFields fields;
        if (!ParseDataLine(line, fields, reason, &fault)) {
            problem(LineProblem(line, fault, reason));
            continue;
        }
        DataFileRow row;
        row.fileLine = lineNumber;
        row.number = static_cast<long>(fields.number);
        if (!LocalMs(fields.stamp, hours, row.timeMs)) {
            problem(LineProblem(line, LineFault::kDate, reason));
            continue;
        }
        // The order must match that of fields.value and of kNames, as one index runs through all
        // three.
        double* const values[] = {&row.sigma25, &row.h, &row.temperature};
        static const char* const kNames[] = {"s_25_med", "H", "T"};
        for (int q = 0; q < kQuantityCount; ++q) {
            if (fields.value[q]) {
                *values[q] = *fields.value[q];
            } else {
                *values[q] = kGap;
                // The failed-read text is an expected gap and goes unreported. Any other
                // unreadable text is named as well, and the row is kept for its other values.
                if (fields.text[q] != kFailedRead)
                    problem(std::string("valore di ") + kNames[q] + " non numerico " +
                            Quoted(fields.text[q]) + ": mostrato come lacuna");
            }
        }
        contents.rows.push_back(row);
    }
    return contents;
}

// `error` is written only on failure, so the caller should pass it empty. An empty file is no
// error: it gives no lines, rows or problems.
DataFileContents ReadDataFile(const std::string& path, std::string& error) {
    // Binary mode keeps "\r\n" as it is in the file on every platform.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "Impossibile aprire il file dei dati\n" + path + "\n" + std::strerror(errno);
        return {};
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = "Errore nella lettura del file dei dati\n" + path + "\n" + std::strerror(errno);
        return {};
    }
    return ParseDataFile(text.str());
}

// Lists at most `most` problems, then the number left out: 5 problems with `most` 3 give three
// lines and "... e altri 2 problemi.". No problems give an empty string.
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

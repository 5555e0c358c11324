#include "DataFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace trend {

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
const char* const kHeaderItems[] = {"data", "ora", "n", "s_25_med", "H", "T"};
constexpr std::size_t kDataFields = 6;
const char kFailedRead[] = "kkkkkk,k";

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

bool IsHeader(const std::vector<std::string>& fields) {
    if (fields.size() < std::size(kHeaderItems)) return false;
    for (std::size_t i = 0; i < std::size(kHeaderItems); ++i)
        if (fields[i] != kHeaderItems[i]) return false;
    return true;
}

// `count` digits at text[at ...], or -1.
int Digits(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Local time of the start of an hour, from mktime, kept for the next lines:
// a file's lines come in time order, and mktime is the slow part of a line.
struct HourCache {
    int day = -1, month = -1, year = -1, hour = -1;
    std::time_t start = 0;
    bool valid = false;
};

// "dd/mm/yyyy" and "hh:mm:ss" as local time, ms since the epoch.
bool ParseStamp(const std::string& date, const std::string& time, HourCache& cache, double& ms) {
    if (date.size() != 10 || date[2] != '/' || date[5] != '/') return false;
    if (time.size() != 8 || time[2] != ':' || time[5] != ':') return false;
    const int day = Digits(date, 0, 2), month = Digits(date, 3, 2), year = Digits(date, 6, 4);
    const int hour = Digits(time, 0, 2), minute = Digits(time, 3, 2), second = Digits(time, 6, 2);
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    if (!(cache.day == day && cache.month == month && cache.year == year && cache.hour == hour)) {
        std::tm local{};
        local.tm_mday = day;
        local.tm_mon = month - 1;
        local.tm_year = year - 1900;
        local.tm_hour = hour;
        local.tm_isdst = -1;
        cache = HourCache{day, month, year, hour, std::mktime(&local), true};
        cache.valid = cache.start != static_cast<std::time_t>(-1) || year == 1969 || year == 1970;
    }
    if (!cache.valid) return false;
    ms = (static_cast<double>(cache.start) + minute * 60 + second) * 1000.0;
    return true;
}

bool ParseLineNumber(const std::string& text, long& number) {
    if (text.empty() || text.size() > 10) return false;
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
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

}  // namespace

std::optional<double> DataFileValue(const std::string& field) {
    if (field.empty() || field.size() > 16) return std::nullopt;
    double digits = 0;
    int decimals = 0;
    bool comma = false;
    bool any = false;
    for (const char c : field) {
        if (c == ',' && !comma) {
            comma = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits = digits * 10 + (c - '0');
        any = true;
        if (comma) ++decimals;
    }
    if (!any) return std::nullopt;
    return digits / std::pow(10.0, decimals);
}

DataFileContents ParseDataFile(const std::string& text) {
    DataFileContents contents;
    contents.lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
                     (text.empty() || text.back() == '\n' ? 0 : 1);
    std::size_t start = 0;
    int lineNumber = 0;
    HourCache hours;
    while (start < text.size()) {
        ++lineNumber;
        const std::size_t end = text.find('\n', start);
        const bool complete = end != std::string::npos;
        std::string line = text.substr(start, complete ? end - start : std::string::npos);
        start = complete ? end + 1 : text.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto problem = [&](const std::string& what) {
            contents.problems.push_back({lineNumber, what});
        };

        const std::vector<std::string> fields = SplitTabs(line);
        if (lineNumber == 1) {
            if (IsHeader(fields)) {
                contents.headerFound = true;
                for (std::size_t i = std::size(kHeaderItems); i < fields.size(); ++i)
                    if (!fields[i].empty()) contents.identity.push_back(fields[i]);
                continue;
            }
            problem(
                "non è l'intestazione di un file dati del collaudo (attesa: data, ora, n, "
                "s_25_med, H, T separati da tabulazioni)");
            if (fields.size() != kDataFields) {
                // Not an acceptance data file at all: reading on would only
                // report every line.
                return contents;
            }
        }
        if (line.empty() && complete) {
            problem("riga vuota");
            continue;
        }
        if (!complete) {
            problem("ultima riga troncata (manca il fine riga): non letta");
            continue;
        }
        if (fields.size() != kDataFields) {
            problem(std::to_string(fields.size()) + (fields.size() == 1 ? " campo" : " campi") +
                    " invece di 6: riga non letta");
            continue;
        }
        DataFileRow row;
        row.fileLine = lineNumber;
        if (!ParseStamp(fields[0], fields[1], hours, row.timeMs)) {
            problem("data o ora non valida (" + Quoted(fields[0]) + ", " + Quoted(fields[1]) +
                    "): riga non letta");
            continue;
        }
        if (!ParseLineNumber(fields[2], row.number)) {
            problem("numero di riga non valido " + Quoted(fields[2]) + ": riga non letta");
            continue;
        }
        double* const values[] = {&row.sigma25, &row.h, &row.temperature};
        static const char* const kNames[] = {"s_25_med", "H", "T"};
        for (std::size_t v = 0; v < 3; ++v) {
            const std::string& field = fields[3 + v];
            if (const auto value = DataFileValue(field)) {
                *values[v] = *value;
            } else {
                *values[v] = kGap;
                if (field != kFailedRead)
                    problem(std::string("valore di ") + kNames[v] + " non numerico " +
                            Quoted(field) + ": mostrato come lacuna");
            }
        }
        contents.rows.push_back(row);
    }
    return contents;
}

DataFileContents ReadDataFile(const std::string& path, std::string& error) {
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

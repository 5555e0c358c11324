// The lines of the acceptance test's data file: the header line with the
// meter's identity and one line per acquisition, written and read in this one
// place. Qt-free. The series engine writes lines with the Format functions;
// the one reader of a file (DataFileReader.h), strict for the archive and
// tolerant for plots, takes each line through the Parse functions.
//
// Lines end in CR LF (a bare LF is taken too); fields are separated by one
// tab; values are the meter's bytes as they came, so a value that is not a
// number (the read-failure marker kkkkkk,k, an empty or short text) is kept as
// it is and counts as a failed reading.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// The four identity items of the header line, bytes after their "NAME=".
struct MeterIdentity {
    std::string hwPartNumber;  // HW-PN=
    std::string swPartNumber;  // SW-PN=
    std::string serialNumber;  // N-MAT=, the matricola
    std::string cellConstant;  // k-cella=
};

// A local date and time as written in a data line: dd/mm/yyyy and hh:mm:ss.
struct LocalStamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Seconds since 1 January 1970 of this wall-clock reading, counted as if
    // no daylight saving change fell in between: what the drift needs.
    int64_t Seconds() const;
    // "YYYY-MM-DD HH:MM:SS", which sorts as time does.
    std::string Iso() const;
};

// The three readings of one acquisition.
enum Quantity { kSigma25 = 0, kH = 1, kT = 2, kQuantityCount = 3 };

struct DataLineFields {
    LocalStamp stamp;
    uint32_t number = 0;
    std::string text[kQuantityCount];             // as written: s_25_med, H, T
    std::optional<double> value[kQuantityCount];  // none when the reading failed
    bool Failed() const;                          // any of the three readings failed
};

// The number a value text stands for: optional sign, decimal digits with at
// most one decimal comma (or point), at least one digit. Anything else,
// kkkkkk,k and the empty text included, is no number.
std::optional<double> ValueOfText(const std::string& text);

// The fields of a line: split at each tab, without its line end.
std::vector<std::string> LineFields(const std::string& line);

// What made a line fail, for a reader that words its own messages or, like the
// trend's, accepts a header whose identity items are incomplete.
enum class LineFault {
    kNone,
    kHeaderColumns,   // does not begin with data, ora, n, s_25_med, H, T
    kHeaderIdentity,  // the columns are there, the four identity items are not
    kFieldCount,      // a data line without exactly 6 fields
    kDate,
    kTime,
    kLineNumber,
    kValueLength,  // a value longer than the meter's 8 characters
};

// Parses the header line (its line end included or not). False with an
// Italian reason when it is not the acceptance test's header.
bool ParseHeaderLine(const std::string& line, MeterIdentity& identity, std::string& reason,
                     LineFault* fault = nullptr);

// Parses one data line (its line end included or not). False with an Italian
// reason when the line is not a data line.
bool ParseDataLine(const std::string& line, DataLineFields& fields, std::string& reason,
                   LineFault* fault = nullptr);

// ---- Writing ----

// The header line: the six column names, the four identity items, a tab after
// each item, CR LF. The items are the bytes the meter gave, as they are.
std::string FormatHeaderLine(const MeterIdentity& identity);

// One data line: date dd/mm/yyyy and time hh:mm:ss of `now`, the line number,
// the value texts of s_25_med, H and T (in Quantity order), tabs, CR LF.
std::string FormatDataLine(const std::tm& now, uint32_t lineNumber,
                           const std::string (&values)[kQuantityCount]);

// The stamp of a data line written at `now`.
LocalStamp StampOf(const std::tm& now);

// One acquisition as the series engine hands it to its observers, right after
// its line went to the data file: the fields as numbers (none for a failed
// reading) and the exact bytes of the line, for the file's hash.
struct Acquisition {
    DataLineFields fields;
    std::string line;  // CR LF included
};

// The acceptance test's data file read back: the header line with the meter's
// identity and one line per acquisition. Qt-free; the archive uses it to
// record a series line by line and to import files written years ago.
//
// Lines end in CR LF (a bare LF is taken too); fields are separated by one
// tab; values are the meter's bytes as they came, so a value that is not a
// number (the read-failure marker kkkkkk,k, an empty or short text) is kept as
// it is and counts as a failed reading.
#pragma once

#include <cstdint>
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

// Parses the header line (its line end included or not). False with an
// Italian reason when it is not the acceptance test's header.
bool ParseHeaderLine(const std::string& line, MeterIdentity& identity, std::string& reason);

// Parses one data line (its line end included or not). False with an Italian
// reason when the line is not a data line.
bool ParseDataLine(const std::string& line, DataLineFields& fields, std::string& reason);

// A whole data file, split into its lines with their line ends kept, so that
// joining `header` and `lines` gives the file back byte for byte.
struct ParsedDataFile {
    MeterIdentity identity;
    std::string header;
    std::vector<std::string> lines;
    std::vector<DataLineFields> fields;
};

// Reads a whole file's bytes. False with an Italian message naming the line
// ("riga 12: ...") when the bytes are not a data file: the header, a data
// line, line numbers that do not run 1, 2, 3 ..., a last line cut short.
bool ParseDataFile(const std::string& bytes, ParsedDataFile& file, std::string& error);

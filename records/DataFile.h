// The acceptance test's data file read back whole, strictly: the archive uses
// it to import files written years ago, byte for byte. Each line is read by
// DataLine.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DataLine.h"

// The longest line a data file may hold, line end included. A data line is
// well under 100 bytes; the header's identity items are a few bytes each.
constexpr std::size_t kMaxDataFileLineBytes = 4096;

// Reads a data file one line at a time, in the memory of one line: the
// header first, then data lines numbered 1, 2, 3 ... Each Add() takes one
// line with its line end; Finish() says whether the file was a data file.
// Errors are Italian and name the line ("riga 12: ...").
class DataFileReader {
public:
    // `line` ends in LF, except the last piece of a file cut short.
    bool Add(const std::string& line, std::string& error);
    // After the last line: false when there was none.
    bool Finish(std::string& error) const;

    const MeterIdentity& Identity() const { return m_identity; }
    const std::string& Header() const { return m_header; }
    // Data lines so far.
    uint32_t DataLines() const { return m_lineNumber > 0 ? m_lineNumber - 1 : 0; }
    // The fields of the data line just added.
    const DataLineFields& LastFields() const { return m_fields; }

private:
    uint32_t m_lineNumber = 0;
    MeterIdentity m_identity;
    std::string m_header;
    DataLineFields m_fields;
};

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
// line, line numbers that do not run 1, 2, 3 ..., a last line cut short, a
// NUL byte, a line longer than kMaxDataFileLineBytes.
bool ParseDataFile(const std::string& bytes, ParsedDataFile& file, std::string& error);

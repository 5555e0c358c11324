// The acceptance test's data file read back: the one reader of the format,
// each line taken through DataFormat.h. Two modes:
// - strict, for the archive, which imports files written years ago byte for
//   byte: the first line that is not right refuses the whole file;
// - tolerant, for plots: a line that cannot be read is left out with a
//   problem that names it, and everything else is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DataFormat.h"

// The longest line a data file may hold, line end included. A data line is
// well under 100 bytes; the header's identity items are a few bytes each.
constexpr std::size_t kMaxDataFileLineBytes = 4096;

enum class ReadMode { kStrict, kTolerant };

// A line the tolerant reader left out, and why (Italian, UTF-8).
struct DataFileProblem {
    int line;  // 1 for the first line of the file
    std::string text;
};

// Reads a data file one line at a time, in the memory of one line: the
// header first, then data lines. Each Add() takes one line with its line end
// (the last piece of a file cut short has none).
//
// Strict: data lines numbered 1, 2, 3 ...; a line longer than
// kMaxDataFileLineBytes, a NUL byte or a line cut short refuses the file.
// Add() is false with an error that names the line ("riga 12: ...").
//
// Tolerant: a header whose columns are right is taken even when its identity
// items are not; a line that is not a data line (empty, cut short, wrong
// fields) is left out with its problem; line numbers are not checked. Add()
// is false only when the first line shows the file is no data file at all:
// nothing more is read.
class DataFileReader {
public:
    explicit DataFileReader(ReadMode mode = ReadMode::kStrict) : m_mode(mode) {}

    bool Add(const std::string& line, std::string& error);
    // After the last line (strict): false when there was none.
    bool Finish(std::string& error) const;

    // The line just added was a data line, now in LastFields().
    bool LineTaken() const { return m_taken; }
    const DataLineFields& LastFields() const { return m_fields; }
    // Lines added so far, and of them the data lines taken.
    int Lines() const { return m_lineNumber; }
    uint32_t DataLines() const { return m_dataLines; }

    bool HeaderFound() const { return m_headerFound; }
    const MeterIdentity& Identity() const { return m_identity; }
    const std::string& Header() const { return m_header; }
    // The header's identity items that say something, as written ("N-MAT=123");
    // from a tolerated header, its fields after the columns that are not empty.
    const std::vector<std::string>& IdentityItems() const { return m_identityItems; }
    // Tolerant: the lines left out.
    const std::vector<DataFileProblem>& Problems() const { return m_problems; }

private:
    bool AddStrict(const std::string& line, std::string& error);
    bool AddTolerant(const std::string& line, std::string& error);
    void TakeHeader(const std::string& line, const MeterIdentity& identity);

    ReadMode m_mode;
    int m_lineNumber = 0;
    uint32_t m_dataLines = 0;
    bool m_taken = false;
    bool m_headerFound = false;
    MeterIdentity m_identity;
    std::string m_header;
    std::vector<std::string> m_identityItems;
    DataLineFields m_fields;
    std::vector<DataFileProblem> m_problems;
};

// A whole data file, split into its lines with their line ends kept, so that
// joining `header` and `lines` gives the file back byte for byte.
struct ParsedDataFile {
    MeterIdentity identity;
    std::string header;
    std::vector<std::string> lines;
    std::vector<DataLineFields> fields;
};

// Reads a whole file's bytes strictly. False with an Italian message naming
// the line ("riga 12: ...") when the bytes are not a data file: the header, a
// data line, line numbers that do not run 1, 2, 3 ..., a last line cut short,
// a NUL byte, a line longer than kMaxDataFileLineBytes.
bool ParseDataFile(const std::string& bytes, ParsedDataFile& file, std::string& error);

// A whole data file read tolerantly: the data lines that could be read, each
// with its line in the file, and the problems of the others.
struct TolerantDataFile {
    bool headerFound = false;
    std::vector<std::string> identityItems;  // as DataFileReader::IdentityItems
    std::vector<int> fileLines;              // 1-based, one per entry of `fields`
    std::vector<DataLineFields> fields;
    std::vector<DataFileProblem> problems;
    int lines = 0;  // lines in the file, a last one without line end included
};
TolerantDataFile ReadDataFileTolerantly(const std::string& bytes);

// A field as a problem quotes it: printable ASCII, "?" for other bytes, at
// most 24 characters.
std::string QuotedField(const std::string& field);

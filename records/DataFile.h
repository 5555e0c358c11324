// The acceptance test's data file read back whole, strictly: the archive uses
// it to import files written years ago, byte for byte. Each line is read by
// DataLine.h.
#pragma once

#include <string>
#include <vector>

#include "DataLine.h"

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

// Reads an acceptance test data file for plotting: tab-separated 8-bit text,
// a header line ("data", "ora", "n", "s_25_med", "H", "T" and the identity
// items), then one line per acquisition with the date (dd/mm/yyyy), the time
// (hh:mm:ss), the line number and the three values with a decimal comma.
// "kkkkkk,k" is a read that failed: a gap. The file is read by the series'
// one reader (series/DataFileReader.h) in its tolerant mode: a line it cannot
// read is reported with its number and left out, and everything else is
// kept; here the lines become times and values to plot.
#pragma once

#include <string>
#include <vector>

#include "DataFileReader.h"

namespace trend {

struct DataFileRow {
    int fileLine = 0;        // 1 for the header
    double timeMs = 0;       // local date and time of the acquisition, ms since the epoch
    long number = 0;         // the line number written in the file
    double sigma25 = 0;      // NaN for a failed read
    double h = 0;            // NaN for a failed read
    double temperature = 0;  // NaN for a failed read
};

struct DataFileContents {
    bool headerFound = false;
    std::vector<std::string> identity;  // "HW-PN=...", "SW-PN=...", "N-MAT=...", "k-cella=..."
    std::vector<DataFileRow> rows;
    std::vector<DataFileProblem> problems;
    int lines = 0;  // lines in the file, a last one without line end included
};

// Reads the text of a data file.
DataFileContents ParseDataFile(const std::string& text);

// Reads the file at `path`. When it cannot be opened, `error` says why and
// the result is empty.
DataFileContents ReadDataFile(const std::string& path, std::string& error);

// The problems as lines for the operator ("riga 7: ..."), at most `most`,
// then how many more there are.
std::string ProblemsText(const DataFileContents& contents, std::size_t most = 10);

}  // namespace trend

// The trend's reader of data files from any bytes: never more rows than data
// lines, every problem on a line of the file, rows in file order, values a
// finite number or a gap, and a report for the operator that can always be built.
#include <cmath>
#include <cstdlib>
#include <string>

#include "PlotFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const trend::DataFileContents file = trend::ParseDataFile(text);
    if (file.lines < 0) std::abort();
    if (file.rows.size() > static_cast<std::size_t>(file.lines)) std::abort();
    int previous = 0;
    for (const trend::DataFileRow& row : file.rows) {
        if (row.fileLine <= previous || row.fileLine > file.lines) std::abort();
        previous = row.fileLine;
        for (const double value : {row.sigma25, row.h, row.temperature})
            if (!std::isnan(value) && !std::isfinite(value)) std::abort();
    }
    for (const DataFileProblem& problem : file.problems)
        if (problem.line < 1 || problem.line > file.lines || problem.text.empty()) std::abort();
    const std::string report = trend::ProblemsText(file, 5);
    if (file.problems.empty() != report.empty()) std::abort();
    return 0;
}

// The procedure file from any bytes: never a crash or an exception; a file
// refused says why, each reason placed at a line and column of the file; a
// file taken has what a run relies on (a name, a version, a model, steps
// with names used once, limits in order, tolerances not negative).
#include <cstdlib>
#include <set>
#include <string>

#include "ProcedureFile.h"

namespace {

// "procedura.toml:LINE:COLUMN: reason" with LINE and COLUMN from 1.
bool Placed(const std::string& error) {
    const std::string prefix = "procedura.toml:";
    if (error.compare(0, prefix.size(), prefix) != 0) return false;
    char* end = nullptr;
    const long line = std::strtol(error.c_str() + prefix.size(), &end, 10);
    if (line < 1 || *end != ':') return false;
    const long column = std::strtol(end + 1, &end, 10);
    return column >= 1 && end[0] == ':' && end[1] == ' ' && end[2] != '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    procedure::Procedure read;
    std::vector<std::string> errors;
    const bool taken = procedure::ParseProcedure(text, "procedura.toml", read, errors);
    if (taken != errors.empty()) std::abort();
    for (const std::string& error : errors)
        if (!Placed(error)) std::abort();
    if (read.sha256.size() != 64) std::abort();
    if (!taken) return 0;
    if (read.name.empty() || read.version.empty() || read.model.empty()) std::abort();
    if (read.attempts < 1 || read.margin < 0) std::abort();
    std::set<std::string> names;
    for (const procedure::Step& step : read.steps) {
        if (step.name.empty() || !names.insert(step.name).second) std::abort();
        if (step.tolerance < 0 || step.kMin > step.kMax) std::abort();
        if (step.stability.windowS <= 0 || step.stability.maxVariation < 0) std::abort();
        const procedure::SeriesCriteria& c = step.criteria;
        if (c.temperatureMin && c.temperatureMax && *c.temperatureMin > *c.temperatureMax)
            std::abort();
    }
    return 0;
}

/*
 * Holds the fixed table of settings and looks names up in it by exact spelling, row after row.
 */
#include "Parameters.h"

namespace procedure {

namespace {

// Columns follow Parameter: a k_cella of 0.475 is written with code 6 as 475 and read back with
// code 17.
const Parameter kParameters[] = {
    {"Sigma_min", 1, 13, 1, "µS/cm"},
    {"Sigma_max", 2, 12, 1, "µS/cm"},
    {"soglia_pulizia", 3, 14, 1, "µS/cm"},
    {"soglia_allarme", 4, 15, 1, "µS/cm"},
    {"n_medie", 5, 16, 1, ""},
    {"k_cella", 6, 17, 1000, "1/cm"},
    {"alfa_T", 7, 18, 10000, "1/°C"},
    {"n_infinito", 22, 34, 1, ""},
    {"Vdda", 23, 35, 1, ""},
};

}  // namespace

const Parameter* FindParameter(const std::string& name) {
    for (const Parameter& parameter : kParameters)
        if (name == parameter.name) return &parameter;
    return nullptr;
}

std::string ParameterNames() {
    std::string names;
    for (const Parameter& parameter : kParameters)
        names += std::string(names.empty() ? "" : ", ") + parameter.name;
    return names;
}

}  // namespace procedure

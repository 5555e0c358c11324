// The meter's settings a procedure may write, under the names the parameters
// panel and "tarvo_cli set" use: the code that writes each, the code that
// reads it back, and the factor from the value in the file (k_cella in 1/cm,
// alfa_T in 1/°C) to the whole number on the wire.
#pragma once

#include <string>

namespace procedure {

struct Parameter {
    const char* name;
    int writeCode;
    int readCode;
    double factor;  // wire value = file value × factor
    const char* unit;
};

// nullptr for a name that is not a setting.
const Parameter* FindParameter(const std::string& name);
// "Sigma_min, Sigma_max, ...", for messages.
std::string ParameterNames();

}  // namespace procedure

// The simulated multimeter's command interpreter: a small SCPI parser that
// knows the few headers a loop check needs.
#include <cstdio>
#include <utility>

#include "MeterSim.h"
#include "ScpiText.h"

using namespace scpi_text;

const char ScpiMultimeter::kIdentity[] = "TARVO,MULTIMETRO SIMULATO,0000001,1.0";

ScpiMultimeter::ScpiMultimeter(std::function<double()> loopCurrentMa)
    : m_loopCurrentMa(std::move(loopCurrentMa)), m_errors(std::make_unique<ErrorQueue>()) {}

ScpiMultimeter::~ScpiMultimeter() = default;

std::string ScpiMultimeter::Answer(const std::string& line) {
    const Command command = Split(line);
    // None of the headers known here takes parameters.
    const bool bare = command.parameters.empty();
    const std::string& header = command.header;
    const std::string common = Upper(header);  // the "*" commands

    if (bare && command.query && common == "*IDN") return kIdentity;
    if (bare && command.query && HeaderMatches(header, {"MEASure", "CURRent", "DC"})) {
        char text[32];
        std::snprintf(text, sizeof text, "%+.6E", m_loopCurrentMa() / 1000.0);
        return text;
    }
    if (bare && command.query && HeaderMatches(header, {"SYSTem", "ERRor"})) return m_errors->Pop();
    if (bare && !command.query && common == "*CLS") {
        m_errors->Clear();
        return std::string();
    }
    if (bare && !command.query && common == "*RST") return std::string();
    m_errors->Push(kUndefinedHeader);
    return std::string();
}

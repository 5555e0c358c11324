// The simulated multimeter's command interpreter: a small SCPI parser that
// knows the few headers a loop check needs.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "MeterSim.h"

namespace {

constexpr std::size_t kErrorQueueSize = 20;
const char kNoError[] = "+0,\"No error\"";
const char kUndefinedHeader[] = "-113,\"Undefined header\"";

std::string Upper(const std::string& text) {
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// One node of a header: the short form is the upper-case part of the long
// form ("MEASure" is "MEAS" or "MEASURE", in any case).
bool NodeMatches(const std::string& node, const char* longForm) {
    std::string shortForm, full;
    for (const char* c = longForm; *c != '\0'; ++c) {
        if (std::isupper(static_cast<unsigned char>(*c)) ||
            std::isdigit(static_cast<unsigned char>(*c)))
            shortForm += *c;
    }
    full = Upper(longForm);
    const std::string upper = Upper(node);
    return upper == shortForm || upper == full;
}

// True when `header` (without its leading ":") is the nodes in `longForms`,
// separated by ":".
bool HeaderMatches(const std::string& header, std::initializer_list<const char*> longForms) {
    std::size_t from = 0;
    std::size_t index = 0;
    for (const char* form : longForms) {
        if (index++ > 0) {
            if (from >= header.size() || header[from] != ':') return false;
            ++from;
        }
        const std::size_t end = std::min(header.find(':', from), header.size());
        if (!NodeMatches(header.substr(from, end - from), form)) return false;
        from = end;
    }
    return from == header.size();
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

const char ScpiMultimeter::kIdentity[] = "TARVO,MULTIMETRO SIMULATO,0000001,1.0";

ScpiMultimeter::ScpiMultimeter(std::function<double()> loopCurrentMa)
    : m_loopCurrentMa(std::move(loopCurrentMa)) {}

std::string ScpiMultimeter::Answer(const std::string& line) {
    std::string header = Trimmed(line);
    if (!header.empty() && header[0] == ':') header.erase(0, 1);
    const bool query = !header.empty() && header.back() == '?';
    if (query) header.pop_back();
    const std::string common = Upper(header);  // the "*" commands

    if (query && common == "*IDN") return kIdentity;
    if (query && HeaderMatches(header, {"MEASure", "CURRent", "DC"})) {
        char text[32];
        std::snprintf(text, sizeof text, "%+.6E", m_loopCurrentMa() / 1000.0);
        return text;
    }
    if (query && HeaderMatches(header, {"SYSTem", "ERRor"})) {
        if (m_errors.empty()) return kNoError;
        std::string error = std::move(m_errors.front());
        m_errors.pop_front();
        return error;
    }
    if (!query && common == "*CLS") {
        m_errors.clear();
        return std::string();
    }
    if (!query && common == "*RST") return std::string();
    if (m_errors.size() < kErrorQueueSize) m_errors.push_back(kUndefinedHeader);
    return std::string();
}

/*
 * Breaks a received SCPI line into parts an interpreter can test, and holds the errors it reports.
 * Split strips the leading colon and the question mark, so its header can go straight to
 * HeaderMatches, which compares it node by node. ErrorQueue holds the only state; the other
 * functions depend on their arguments alone.
 */
#include "ScpiText.h"

#include <algorithm>
#include <cctype>

namespace scpi_text {

namespace {

constexpr std::size_t kErrorQueueSize = 20;
const char kNoError[] = "+0,\"No error\"";

// The short form is the capitals and digits of longForm, so "MEASure" accepts "MEAS" and "MEASURE"
// but not "MEASU".
bool NodeMatches(const std::string& node, const char* longForm) {
    std::string shortForm;
    for (const char* c = longForm; *c != '\0'; ++c) {
        if (std::isupper(static_cast<unsigned char>(*c)) ||
            std::isdigit(static_cast<unsigned char>(*c)))
            shortForm += *c;
    }
    const std::string upper = Upper(node);
    return upper == shortForm || upper == Upper(longForm);
}

}  // namespace

std::string Upper(const std::string& text) {
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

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
    // Leftover nodes are a mismatch: "ROUT:OPEN:ALL" against ROUTe, OPEN stops at 9 of 13
    // characters.
    return from == header.size();
}

Command Split(const std::string& line) {
    Command command;
    const std::string text = Trimmed(line);
    const std::size_t blank = text.find_first_of(" \t");
    command.header = text.substr(0, blank);
    if (blank != std::string::npos) command.parameters = Trimmed(text.substr(blank));
    if (!command.header.empty() && command.header[0] == ':') command.header.erase(0, 1);
    // Only the header's last character counts, so in "ROUT:CLOS ?" the mark is a parameter and the
    // line is no query.
    command.query = !command.header.empty() && command.header.back() == '?';
    if (command.query) command.header.pop_back();
    return command;
}

// A full queue drops the new error and keeps the older ones.
void ErrorQueue::Push(const char* error) {
    if (m_errors.size() < kErrorQueueSize) m_errors.push_back(error);
}

std::string ErrorQueue::Pop() {
    if (m_errors.empty()) return kNoError;
    std::string error = std::move(m_errors.front());
    m_errors.pop_front();
    return error;
}

}  // namespace scpi_text

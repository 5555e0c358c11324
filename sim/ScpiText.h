// What the simulated SCPI instruments share: headers in short or long form,
// and the error queue a bench instrument keeps.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>

namespace scpi_text {

std::string Upper(const std::string& text);
// Without blanks and tabs at either end.
std::string Trimmed(const std::string& text);
// True when `header` (without its leading ":") is the nodes in `longForms`,
// separated by ":". A node is taken in its short form (the upper-case part
// of the long form: "MEAS" for "MEASure") or in full, in any case.
bool HeaderMatches(const std::string& header, std::initializer_list<const char*> longForms);

// A command line split into its header (without a leading ":"), whether it
// is a query (the header ended in "?", dropped here) and what follows the
// first blank, trimmed.
struct Command {
    std::string header;
    bool query = false;
    std::string parameters;
};
Command Split(const std::string& line);

// The errors an instrument queues for SYST:ERR?; the first 20 are kept.
class ErrorQueue {
public:
    void Push(const char* error);
    // The oldest error, or +0,"No error".
    std::string Pop();
    void Clear() { m_errors.clear(); }

private:
    std::deque<std::string> m_errors;
};

constexpr char kUndefinedHeader[] = "-113,\"Undefined header\"";

}  // namespace scpi_text

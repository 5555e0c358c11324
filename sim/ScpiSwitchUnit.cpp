// The simulated switch unit's command interpreter: the routing commands a
// bench uses to connect one loop at a time to its multimeter.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "MeterSim.h"
#include "ScpiText.h"

using namespace scpi_text;

namespace {

const char kMissingParameter[] = "-109,\"Missing parameter\"";
const char kDataTypeError[] = "-104,\"Data type error\"";
const char kOutOfRange[] = "-222,\"Data out of range\"";

// A channel number: digits only, at most 5 of them.
bool ChannelNumber(const std::string& text, int& number) {
    // The cap of 5 digits keeps atoi within int, with 99999 the largest result. Refusing empty
    // text makes "(@101,)" and "(@101:)" malformed.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = std::atoi(text.c_str());
    return true;
}

}  // namespace

const char ScpiSwitchUnit::kIdentity[] = "TARVO,COMMUTATORE SIMULATO,0000001,1.0";

// A zero or negative count gives a unit without channels, where a well-formed list fails as out of
// range.
ScpiSwitchUnit::ScpiSwitchUnit(int channels)
    : m_closed(static_cast<std::size_t>(channels > 0 ? channels : 0), false),
      m_errors(std::make_unique<ErrorQueue>()) {}

// ErrorQueue must be a complete type where unique_ptr deletes it; ScpiText.h provides that here.
ScpiSwitchUnit::~ScpiSwitchUnit() = default;

std::vector<int> ScpiSwitchUnit::Closed() const {
    std::vector<int> closed;
    for (std::size_t i = 0; i < m_closed.size(); ++i)
        if (m_closed[i]) closed.push_back(kFirstChannel + static_cast<int>(i));
    return closed;
}

// "(@101)", "(@101,103)", "(@101:103)" or a mix, into channel numbers in the
// list's order. False, with the error queued, for a missing, malformed or
// out-of-range list.
bool ScpiSwitchUnit::ChannelList(const std::string& text, std::vector<int>& channels) {
    channels.clear();
    if (text.empty()) {
        m_errors->Push(kMissingParameter);
        return false;
    }
    // Four characters leave at least one between "(@" and ")", so "(@)" is a data type error, not
    // a missing parameter.
    if (text.size() < 4 || text.compare(0, 2, "(@") != 0 || text.back() != ')') {
        m_errors->Push(kDataTypeError);
        return false;
    }
    const std::string inside = text.substr(2, text.size() - 3);
    std::size_t from = 0;
    for (;;) {
        // Without a further comma, npos becomes inside.size(), which marks the last item and ends
        // the loop below.
        const std::size_t comma = std::min(inside.find(',', from), inside.size());
        const std::string item = Trimmed(inside.substr(from, comma - from));
        const std::size_t colon = item.find(':');
        int first = 0;
        int last = 0;
        // A single number is parsed into both ends, making it a range of one. A descending range
        // such as 103:101 is refused, and a second colon fails the digit test.
        const bool ok = colon == std::string::npos
                            ? ChannelNumber(item, first) && ChannelNumber(item, last)
                            : ChannelNumber(Trimmed(item.substr(0, colon)), first) &&
                                  ChannelNumber(Trimmed(item.substr(colon + 1)), last) &&
                                  first <= last;
        if (!ok) {
            m_errors->Push(kDataTypeError);
            return false;
        }
        // Each number is checked before it is stored, so callers can index m_closed without a test
        // of their own. Duplicates stay in the list. After a failure `channels` may hold the
        // numbers accepted so far, so callers must ignore it.
        for (int channel = first; channel <= last; ++channel) {
            if (channel < kFirstChannel ||
                channel >= kFirstChannel + static_cast<int>(m_closed.size())) {
                m_errors->Push(kOutOfRange);
                return false;
            }
            channels.push_back(channel);
        }
        if (comma == inside.size()) return true;
        from = comma + 1;
    }
}

// Commands and failed queries both return an empty string; the reason for a failure waits in
// m_errors until SYST:ERR? fetches it. Whatever no branch takes, an empty line or "*IDN? 1"
// included, ends as an undefined header.
std::string ScpiSwitchUnit::Answer(const std::string& line) {
    const Command command = Split(line);
    const std::string& header = command.header;
    const bool bare = command.parameters.empty();
    const std::string common = Upper(header);
    std::vector<int> channels;

    if (command.query) {
        if (bare && common == "*IDN") return kIdentity;
        if (bare && HeaderMatches(header, {"SYSTem", "ERRor"})) return m_errors->Pop();
        if (HeaderMatches(header, {"ROUTe", "CLOSe"})) {
            if (!ChannelList(command.parameters, channels)) return std::string();
            std::string states;
            for (int channel : channels) {
                // One digit per listed channel, in list order: with only 103 closed, "(@101,103)"
                // gives "0,1".
                if (!states.empty()) states += ',';
                states += m_closed[static_cast<std::size_t>(channel - kFirstChannel)] ? '1' : '0';
            }
            return states;
        }
    } else {
        if (bare && common == "*CLS") {
            m_errors->Clear();
            return std::string();
        }
        // Opens the channels but keeps the queued errors, whereas *CLS does the reverse.
        if (bare && (common == "*RST" || HeaderMatches(header, {"ROUTe", "OPEN", "ALL"}))) {
            m_closed.assign(m_closed.size(), false);
            return std::string();
        }
        const bool close = HeaderMatches(header, {"ROUTe", "CLOSe"});
        if (close || HeaderMatches(header, {"ROUTe", "OPEN"})) {
            // The whole list is validated before a channel changes, so one bad number leaves the
            // unit as it was. Closing a channel does not open those already closed.
            if (ChannelList(command.parameters, channels))
                for (int channel : channels)
                    m_closed[static_cast<std::size_t>(channel - kFirstChannel)] = close;
            return std::string();
        }
    }
    m_errors->Push(kUndefinedHeader);
    return std::string();
}

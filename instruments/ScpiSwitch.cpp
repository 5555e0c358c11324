/*
 * Turns relay operations into SCPI lines on one ScpiInstrument and confirms each change by asking
 * the unit afterwards. CloseChannel and OpenChannel share Change, which sends the command and
 * reads the state back through IsClosed; OpenAll relies on the error queue instead. The time-out
 * applies to each exchange separately, so with 2000 ms a Change may take about 4 seconds and
 * OpenAll about 6.
 */
#include "ScpiSwitch.h"

#include <regex>

namespace {

std::string Quoted(const std::string& text) {
    return "«" + text + "»";
}

}  // namespace

bool ScpiSwitch::IsChannel(const std::string& channel) {
    // regex_match covers the whole text, so "(@101,102)" is refused, and so is a line feed that
    // would start a second command.
    static const std::regex kChannel(R"(\(@[0-9]{1,5}\))");
    return std::regex_match(channel, kChannel);
}

bool ScpiSwitch::Open(const std::string& device, int baud, std::string& error) {
    m_device = device;
    return m_line.Open(device, baud, error);
}

bool ScpiSwitch::Identify(std::string& identity, std::string& error, int timeoutMs) {
    return m_line.Identify(identity, error, timeoutMs);
}

// closed is written only when the trimmed reply is exactly "0" or "1"; an empty or blank reply
// becomes an empty state and is an error.
bool ScpiSwitch::IsClosed(const std::string& channel, bool& closed, std::string& error,
                          int timeoutMs) {
    if (!IsChannel(channel)) {
        error = "canale del commutatore non valido " + Quoted(channel) + " (si scrive (@101))";
        return false;
    }
    const std::string query = "ROUT:CLOS? " + channel;
    std::string reply;
    if (!m_line.Query(query, reply, error, timeoutMs)) return false;
    const std::size_t first = reply.find_first_not_of(" \t");
    const std::size_t last = reply.find_last_not_of(" \t");
    const std::string state =
        first == std::string::npos ? std::string() : reply.substr(first, last - first + 1);
    if (state != "0" && state != "1") {
        error = "risposta inattesa del commutatore " + m_device + " a " + Quoted(query) + ": " +
                Quoted(reply) + " (attesi 1 o 0)";
        return false;
    }
    closed = state == "1";
    return true;
}

// A false result does not mean that the relay stayed put: once Send has succeeded, a failed
// read-back leaves the channel's state unknown to the caller.
bool ScpiSwitch::Change(const char* header, const std::string& channel, bool wantClosed,
                        std::string& error, int timeoutMs) {
    if (!IsChannel(channel)) {
        error = "canale del commutatore non valido " + Quoted(channel) + " (si scrive (@101))";
        return false;
    }
    const std::string command = std::string(header) + " " + channel;
    if (!m_line.Send(command, error, timeoutMs)) return false;
    bool closed = !wantClosed;
    if (!IsClosed(channel, closed, error, timeoutMs)) return false;
    if (closed != wantClosed) {
        error = "il canale " + channel + " del commutatore " + m_device + " risulta " +
                (closed ? "chiuso" : "aperto") + " dopo " + Quoted(command);
        return false;
    }
    return true;
}

bool ScpiSwitch::CloseChannel(const std::string& channel, std::string& error, int timeoutMs) {
    return Change("ROUT:CLOS", channel, true, error, timeoutMs);
}

bool ScpiSwitch::OpenChannel(const std::string& channel, std::string& error, int timeoutMs) {
    return Change("ROUT:OPEN", channel, false, error, timeoutMs);
}

bool ScpiSwitch::OpenAll(std::string& error, int timeoutMs) {
    // The queue is cleared first, so that an error left by an earlier command is not blamed on
    // this one.
    if (!m_line.Send("*CLS", error, timeoutMs) || !m_line.Send("ROUT:OPEN:ALL", error, timeoutMs))
        return false;
    std::string reply;
    if (!m_line.Query("SYST:ERR?", reply, error, timeoutMs)) return false;
    // "+0,"No error"", or "0,..." as some units write it.
    const std::size_t comma = reply.find(',');
    // The number before the comma decides: +0,"No error" gives "+0" and passes, -113,"Undefined
    // header" gives "-113" and fails. Without a comma substr returns the whole reply, which is why
    // a bare "0" needs the separate npos test to be refused.
    const std::string code = reply.substr(0, comma);
    if (comma == std::string::npos || (code != "+0" && code != "0")) {
        error = "il commutatore " + m_device +
                " non ha aperto tutti i canali: " + Quoted("ROUT:OPEN:ALL") + ", poi " +
                Quoted("SYST:ERR?") + " risponde " + Quoted(reply);
        return false;
    }
    return true;
}

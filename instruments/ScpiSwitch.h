// A switch unit on a serial line that speaks SCPI: the relays that connect
// one meter's loop at a time to a shared multimeter.
//
// A channel is written as a SCPI channel list of one channel, "(@101)". Each
// change is checked: after closing or opening a channel the unit is asked
// with "ROUT:CLOS? (@101)" whether the channel is closed ("1") or open
// ("0"); opening every channel is checked by the unit's error queue. Errors
// are Italian sentences that name the device, as ScpiInstrument's.
//
// Not thread-safe: one object per thread, or one at a time under a lock.
#pragma once

#include <string>

#include "ScpiInstrument.h"

class ScpiSwitch {
public:
    // Opens the unit's line (see ScpiInstrument::Open).
    bool Open(const std::string& device, int baud, std::string& error);
    void Close() { m_line.Close(); }
    bool IsOpen() const { return m_line.IsOpen(); }
    bool Identify(std::string& identity, std::string& error, int timeoutMs = 2000);

    // "ROUT:CLOS CHANNEL", then checks that the channel is closed.
    bool CloseChannel(const std::string& channel, std::string& error, int timeoutMs = 2000);
    // "ROUT:OPEN CHANNEL", then checks that the channel is open.
    bool OpenChannel(const std::string& channel, std::string& error, int timeoutMs = 2000);
    // "*CLS" and "ROUT:OPEN:ALL", then checks that the unit queued no error.
    bool OpenAll(std::string& error, int timeoutMs = 2000);
    // "ROUT:CLOS? CHANNEL": whether the channel is closed.
    bool IsClosed(const std::string& channel, bool& closed, std::string& error,
                  int timeoutMs = 2000);

    // True for a channel written as "(@" 1 to 5 digits ")": the only text
    // this class puts in a command line after a header.
    static bool IsChannel(const std::string& channel);

private:
    bool Change(const char* header, const std::string& channel, bool wantClosed, std::string& error,
                int timeoutMs);

    ScpiInstrument m_line;
    std::string m_device;
};

// A bench instrument that speaks SCPI over a serial line: one command line
// out, one reply line back.
//
// The device is opened for this process only (a non-blocking flock and
// TIOCEXCL), raw 8N1 at a rate from a table. A command goes out with "\n";
// the reply is the bytes up to the next "\n", a "\r" before it dropped. The
// wait for a reply is kept by poll() against a steady-clock deadline. Errors
// are Italian sentences that name the device and, for a failed system call,
// errno's text and number.
//
// Not thread-safe: one object per thread, as with a meter's link.
#pragma once

#include <chrono>
#include <string>

class ScpiInstrument {
public:
    ScpiInstrument() = default;
    ~ScpiInstrument();  // closes the device
    ScpiInstrument(const ScpiInstrument&) = delete;
    ScpiInstrument& operator=(const ScpiInstrument&) = delete;

    // Opens `device` at `baud` (1200 ... 115200), closing any device held
    // before. False with `error` set when the rate is not in the table or the
    // device cannot be opened, locked or set up.
    bool Open(const std::string& device, int baud, std::string& error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Sends `command` as one line and waits for no reply, as for a command
    // that has none ("ROUT:CLOS (@101)"); false when the line does not take
    // it within `timeoutMs` or is gone.
    bool Send(const std::string& command, std::string& error, int timeoutMs = 2000);
    // Sends `command` and waits up to `timeoutMs` for the reply line. Input
    // left over from an earlier exchange is dropped first, so that a late
    // reply never passes for this one. A device that hung up is closed.
    bool Query(const std::string& command, std::string& reply, std::string& error,
               int timeoutMs = 2000);
    // Query() and ParseNumber() of the reply.
    bool QueryNumber(const std::string& command, double& value, std::string& error,
                     int timeoutMs = 2000);
    // "*IDN?": maker, model, serial number and firmware, comma separated.
    bool Identify(std::string& identity, std::string& error, int timeoutMs = 2000);

    // A reply as a number: decimal with optional sign and exponent
    // ("4.00123E-03", "+1.5e-3", "12"), blanks around it allowed, read the same
    // in any locale. False for anything else, and for the values an instrument
    // sends for overload or "not a number" (9.9E37 and above in magnitude).
    static bool ParseNumber(const std::string& text, double& value);

private:
    bool WriteLine(const std::string& command, std::chrono::steady_clock::time_point deadline,
                   int timeoutMs, std::string& error);
    // Closes a line that hung up; false with `error` saying so.
    bool LineGone(int errorNumber, std::string& error);

    int m_fd = -1;
    std::string m_device;
};

#include "DeviceAccess.h"

#include <cstdio>

#include "StoredPortTable.h"

namespace {

// Runs of blanks, tabs and line breaks become one blank: the boxes' captions
// and texts on one line of a terminal.
std::string OneLine(const std::string& text) {
    std::string line;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = true;
            continue;
        }
        if (blank && !line.empty()) line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// The connection procedure's owner for a terminal: the port and rate come
// from the command line, the boxes become lines on stderr.
class TerminalOwner : public ConnectionOwner {
public:
    TerminalOwner(int portChoice, int baudChoice, bool verbose)
        : m_portChoice(portChoice), m_baudChoice(baudChoice), m_verbose(verbose) {}

    void TakeChoices(int& portChoice, int& baudChoice) override {
        portChoice = m_portChoice;
        baudChoice = m_baudChoice;
    }

    void ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon) override {
        const bool failure = icon == BoxIcon::Error;
        if (!failure && !m_verbose) return;
        std::string line = OneLine(caption) + ": " + OneLine(text);
        if (failure) {
            const int error = SerialLink.lastError;
            if (error > 0)
                line += " (" + SerialLink.deviceName + ": " +
                        SystemReason(error, SerialLink.deviceName) + ")";
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    void EnableConnectButtons(bool, bool) override {}

private:
    int m_portChoice;
    int m_baudChoice;
    bool m_verbose;
};

}  // namespace

bool ConnectLink(const CliArguments& args) {
    SerialLink.portMap = args.ports;
    int portChoice = args.portChoice >= 0 ? args.portChoice : 0;
    if (args.device.empty()) {
        // COMn names what the COM table gives it, as in the serial panel.
        StoredPortTable ports;
        ports.Refresh();
        ports.Apply(SerialLink.portMap);
    } else {
        // No port choice: the procedure opens the device name as it stands.
        SerialLink.deviceName = args.device;
        portChoice = -1;
    }
    TerminalOwner owner(portChoice, args.baudChoice, args.verbose);
    ConnectPort(owner);
    return SerialLink.connected == 1;
}

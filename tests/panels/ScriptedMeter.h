// A meter whose answers the test writes byte for byte, on a real
// pseudo-terminal: for replies the simulated meter never gives (no "D", a
// reply for another code, letters, blanks, signs or bytes of 128 and above in
// chosen places).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MeterSim.h"
#include "PanelFixture.h"
#include "SerialLink.h"

class ScriptedMeter {
public:
    // Gives the bytes that answer one request (12 bytes or "#"); empty: no answer.
    // Runs on the meter's thread.
    using Script = std::function<std::string(const std::string& request)>;

    explicit ScriptedMeter(Script script) : m_script(std::move(script)) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        char path[128];
        if (ptsname_r(m_master, path, sizeof path) != 0) return;
        // Held open for the whole test, so the line stays up between the
        // program's openings.
        m_slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0) return;
        termios tio{};
        tcgetattr(m_slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
        m_slavePath = path;
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedMeter() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
    }
    ScriptedMeter(const ScriptedMeter&) = delete;
    ScriptedMeter& operator=(const ScriptedMeter&) = delete;

    bool Ok() const { return !m_slavePath.empty(); }
    const std::string& SlavePath() const { return m_slavePath; }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // Connects the program's link (COM1) to this meter.
    void ConnectLink() const {
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + m_slavePath, error)) << error;
        SilentOwner owner;
        ConnectPort(owner);
        ASSERT_EQ(SerialLink.connected, 1);
    }

private:
    void Serve() {
        RequestParser parser;
        std::vector<std::string> complete;
        char buffer[256];
        while (!m_stop) {
            pollfd ready{m_master, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0 || (ready.revents & POLLIN) == 0) continue;
            const ssize_t got = read(m_master, buffer, sizeof buffer);
            if (got <= 0) continue;
            complete.clear();
            parser.Feed(buffer, static_cast<std::size_t>(got), complete);
            for (const std::string& request : complete) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(request);
                }
                const std::string reply = m_script(request);
                if (!reply.empty() && write(m_master, reply.data(), reply.size()) < 0) return;
            }
        }
    }

    Script m_script;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Where a panel under test sends its frames: nowhere (no link), the simulated
// meter with chosen faults, or a scripted meter.
struct MeterLine {
    enum Kind { None, Simulator, Scripted };
    Kind kind = None;
    MeterFaults faults;                             // Simulator
    std::function<ScriptedMeter::Script()> script;  // Scripted: a fresh script per test
};

inline MeterLine NoLink() {
    return MeterLine{};
}
inline MeterLine Simulated(const MeterFaults& faults = {}) {
    MeterLine line;
    line.kind = MeterLine::Simulator;
    line.faults = faults;
    return line;
}
inline MeterLine ScriptedBy(std::function<ScriptedMeter::Script()> make) {
    MeterLine line;
    line.kind = MeterLine::Scripted;
    line.script = std::move(make);
    return line;
}
// A scripted meter whose answer depends on the request only.
inline MeterLine AnsweredBy(ScriptedMeter::Script script) {
    return ScriptedBy([script] { return script; });
}

inline MeterFaults Fault(bool MeterFaults::*flag) {
    MeterFaults faults;
    faults.*flag = true;
    return faults;
}
inline MeterFaults ShortReplies(int bytes) {
    MeterFaults faults;
    faults.shortReplyBytes = bytes;
    return faults;
}

// A panel test on a chosen MeterLine.
class LineTest : public PanelTest {
protected:
    void Attach(const MeterLine& line) {
        if (line.kind == MeterLine::Simulator) {
            Connect();
            SetFaults(line.faults);
        } else if (line.kind == MeterLine::Scripted) {
            scripted = std::make_unique<ScriptedMeter>(line.script());
            ASSERT_TRUE(scripted->Ok());
            scripted->ConnectLink();
        }
    }
    // The requests that reached the meter of the line.
    std::vector<std::string> LineRequests() const {
        return scripted ? scripted->Requests() : Requests();
    }

    std::unique_ptr<ScriptedMeter> scripted;
};

// A script that answers each 12-byte frame by its code alone (an empty answer
// sends nothing); "#" gets no answer.
inline ScriptedMeter::Script ByCode(std::function<std::string(int code)> reply) {
    return [reply](const std::string& request) -> std::string {
        if (request.size() != 12) return std::string();
        return reply(std::atoi(request.substr(2, 2).c_str()));
    };
}

// The answer to a read frame that a well-behaved meter gives: "$D", the code
// asked for, `value` (seven bytes) and "!".
inline std::string ReadAnswer(const std::string& request, const std::string& value) {
    return "$D" + request.substr(2, 2) + value + "!";
}

// The meter's end of a real pseudo-terminal that answers every read frame
// with bytes the test chooses: for replies the simulated meter never sends
// (letters, blanks, signs in the value positions).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "PanelFixture.h"

class CannedLine {
public:
    // The reply to a read of `code`; an empty reply sends nothing.
    using Replies = std::function<std::string(int code)>;

    explicit CannedLine(Replies replies) : m_replies(std::move(replies)) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
            ptsname_r(m_master, name, sizeof name) != 0)
            return;
        m_slavePath = name;
        // Held open and raw for the whole run, so nothing is echoed before the
        // link sets the line up itself.
        m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0) return;
        termios settings;
        tcgetattr(m_slave, &settings);
        cfmakeraw(&settings);
        tcsetattr(m_slave, TCSANOW, &settings);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CannedLine() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
    }
    CannedLine(const CannedLine&) = delete;
    CannedLine& operator=(const CannedLine&) = delete;

    bool Ok() const { return m_thread.joinable(); }

    // Connects COM1, mapped to this line, at 115200 baud.
    void Connect() {
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + m_slavePath, error)) << error;
        SilentOwner owner;
        ConnectPort(owner);
        ASSERT_EQ(SerialLink.connected, 1);
    }

private:
    void Serve() {
        std::string pending;
        while (!m_stop) {
            pollfd ready{m_master, POLLIN, 0};
            if (poll(&ready, 1, 10) != 1) continue;
            char buffer[64];
            const ssize_t got = read(m_master, buffer, sizeof buffer);
            if (got <= 0) {
                usleep(5000);  // no slave side open at the moment
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            while (pending.size() >= 12) {
                const std::string request = pending.substr(0, 12);
                pending.erase(0, 12);
                const int code = std::atoi(request.substr(2, 2).c_str());
                const std::string reply = m_replies(code);
                if (!reply.empty()) (void)!write(m_master, reply.data(), reply.size());
            }
        }
    }

    Replies m_replies;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

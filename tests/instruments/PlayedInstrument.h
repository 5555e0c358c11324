// A pseudo-terminal on which a test plays a bench instrument, for the
// instrument classes' tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "Waits.h"

// A pseudo-terminal on which the test plays the instrument: the instrument
// class opens the slave, the test reads and writes the master.
class PlayedInstrument {
public:
    PlayedInstrument() {
        char name[128];
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) return;
        m_path = name;
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PlayedInstrument() {
        if (m_master >= 0) close(m_master);
        if (m_slave >= 0) close(m_slave);
    }
    const std::string& Path() const { return m_path; }

    // The next command line received, with its "\n"; empty after the wait
    // (a part of a line that came is kept for the next call).
    std::string ReceiveLine(std::chrono::milliseconds bound = kReplyWait) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{m_master, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            char c;
            if (read(m_master, &c, 1) != 1) continue;
            m_partial += c;
            if (c == '\n') return std::move(m_partial);
        }
        return std::string();
    }
    void Send(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = write(m_master, bytes.data(), bytes.size());
    }
    // Bytes sent that the line holds for the class to read.
    int Waiting() const {
        int waiting = 0;
        return ioctl(m_slave, FIONREAD, &waiting) == 0 ? waiting : -1;
    }
    // Sends bytes the class is to find waiting before its next command.
    bool SendEarly(const std::string& bytes) {
        Send(bytes);
        return WaitFor([&] { return Waiting() >= static_cast<int>(bytes.size()); });
    }
    // Closes the master side: the slave sees a hang-up.
    void HangUp() {
        close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;  // held, so the line stays up while the class has it closed
    std::string m_path;
    std::string m_partial;
};

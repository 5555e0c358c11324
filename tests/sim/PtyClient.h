// The program's side of the simulated meter's line, for tests: opens a
// pseudo-terminal's slave, writes requests and reads with a time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

class PtyClient {
public:
    explicit PtyClient(const std::string& path) {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    }
    ~PtyClient() {
        if (m_fd >= 0) close(m_fd);
    }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // True once a read saw the line closed at the other end.
    bool HungUp() const { return m_hungUp; }

    bool Write(const std::string& bytes) {
        const ssize_t n = write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EIO) m_hungUp = true;
        return n == static_cast<ssize_t>(bytes.size());
    }

    // Reads until `count` bytes came, the time-out ran out or the line closed.
    std::string Read(std::size_t count, int timeoutMs) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string bytes;
        while (bytes.size() < count && !m_hungUp) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) break;
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[64];
            const std::size_t want = std::min(sizeof buffer, count - bytes.size());
            const ssize_t n = read(m_fd, buffer, want);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                m_hungUp = true;
            }
        }
        return bytes;
    }

    std::string Exchange(const std::string& request, std::size_t count, int timeoutMs) {
        return Write(request) ? Read(count, timeoutMs) : std::string();
    }

private:
    int m_fd = -1;
    bool m_hungUp = false;
};

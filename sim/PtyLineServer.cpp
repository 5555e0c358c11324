// The simulated SCPI instruments' side of a pseudo-terminal: a thread that
// reads command lines from the master side and writes the answers.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "MeterSim.h"
#include "PtyPair.h"

namespace {

// Longest line kept, counting a trailing '\r' but not the '\n': 256 such bytes are still answered,
// and a 257th makes the whole line be dropped.
constexpr std::size_t kMaxLineBytes = 256;

}  // namespace

struct PtyLineServer::Impl {
    Answerer answer;
    std::string error;
    std::string slavePath;
    int master = -1;
    int slave = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    explicit Impl(Answerer a) : answer(std::move(a)) {}

    // Writes all of `bytes`; false when the thread is to stop first.
    bool WriteAll(std::string bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // EAGAIN means the pseudo-terminal has no room, so the poll below waits for it; EINTR
            // takes the same way and simply tries again. Other errors end the serving thread
            // through Run.
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd pfds[2] = {{master, POLLOUT, 0}, {wakeRead, POLLIN, 0}};
            if (poll(pfds, 2, -1) > 0 && (pfds[1].revents & POLLIN)) return false;
        }
        return true;
    }

    // Gathers bytes into `line` until a '\n'. The line and its overlong mark outlive each read, so
    // a command may arrive in pieces and one read may hold several.
    void Run() {
        std::string line;
        bool overlong = false;  // the line so far is being dropped
        char buffer[256];
        for (;;) {
            pollfd pfds[2] = {{master, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (poll(pfds, 2, -1) < 0) continue;
            if (pfds[1].revents & POLLIN) return;  // only the destructor writes there
            if (!(pfds[0].revents & POLLIN)) {
                // Not expected while the slave is held open; avoid spinning.
                poll(&pfds[1], 1, 20);
                continue;
            }
            // On 0 or -1 the loop below runs no rounds and control returns to poll.
            const ssize_t n = read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (c != '\n') {
                    if (line.size() < kMaxLineBytes) {
                        line += c;
                    } else {
                        overlong = true;
                    }
                    continue;
                }
                // Lets both "\r\n" and "\n" end a command.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // An overlong line never reaches `answer`, while an empty one does. An empty reply
                // sends nothing, not even a newline.
                const std::string reply = overlong ? std::string() : answer(line);
                line.clear();
                overlong = false;
                if (!reply.empty() && !WriteAll(reply + "\n")) return;
            }
        }
    }
};

// The thread starts last, once its descriptors are set. On failure it isn't started and `error`
// makes Ok() false.
PtyLineServer::PtyLineServer(Answerer answer) : m_impl(std::make_unique<Impl>(std::move(answer))) {
    Impl& d = *m_impl;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        d.error = std::string("pipe2: ") + std::strerror(errno);
        return;
    }
    d.wakeRead = pipeFds[0];
    d.wakeWrite = pipeFds[1];
    if (!OpenPtyPair(9600, d.master, d.slave, d.slavePath, d.error)) return;
    d.thread = std::thread([&d] { d.Run(); });
}

// Joining comes before closing, so the thread never polls a closed descriptor. After a failed
// construction there is no thread, and descriptors still at -1 are skipped.
PtyLineServer::~PtyLineServer() {
    Impl& d = *m_impl;
    if (d.thread.joinable()) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(d.wakeWrite, &byte, 1);
        d.thread.join();
    }
    for (int fd : {d.master, d.slave, d.wakeRead, d.wakeWrite})
        if (fd >= 0) close(fd);
}

// Needs no lock, since `error` is written only during construction, before the thread starts.
bool PtyLineServer::Ok() const {
    return m_impl->error.empty();
}

const std::string& PtyLineServer::Error() const {
    return m_impl->error;
}

const std::string& PtyLineServer::SlavePath() const {
    return m_impl->slavePath;
}

// The lambda runs on the server's thread and holds `this`, so the object must keep its address
// while serving.
PtyMultimeter::PtyMultimeter(std::function<double()> loopCurrentMa)
    : m_meter(std::move(loopCurrentMa)),
      m_server([this](const std::string& line) { return m_meter.Answer(line); }) {}

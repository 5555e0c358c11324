// The meter's side of a pseudo-terminal. The serving thread owns the master
// side: it reads requests, asks the model, applies the chosen faults and
// writes the replies. A slave descriptor stays open here as long as the line
// is up, so the master never sees a hang-up while the program has the slave
// closed, and the raw line settings made here survive between its openings.
// Other threads reach the serving thread through a wake-up pipe.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "MeterSim.h"
#include "PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a hang-up in the middle of a reply waits after the last byte, so
// that a reader polling the other side takes those bytes before the line goes.
constexpr auto kMidReplyLinger = std::chrono::milliseconds(200);

std::string Printable(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

}  // namespace

struct PtyMeter::Impl {
    Options options;
    std::string error;
    std::string slavePath;
    int master = -1;
    int slave = -1;  // held open by the simulator while the line is up
    int wakeRead = -1;
    int wakeWrite = -1;

    std::mutex modelMutex;
    MeterModel model;
    const Clock::time_point started = Clock::now();
    Clock::time_point lastAdvance = started;

    mutable std::mutex stateMutex;  // everything below up to the thread
    MeterFaults faults;
    long requestsSinceFaults = 0;
    std::vector<std::string> requests;
    std::vector<Clock::time_point> requestTimes;
    bool stopRequested = false;
    bool hangUpRequested = false;
    bool hungUp = false;
    std::condition_variable hungUpChanged;

    RequestParser parser;
    std::thread thread;

    explicit Impl(const Options& o) : options(o), model(o.seed) {}

    bool Fail(const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }

    bool Open() {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return Fail("pipe2");
        wakeRead = pipeFds[0];
        wakeWrite = pipeFds[1];
        return OpenPtyPair(options.paceBaud, master, slave, slavePath, error);
    }

    // Brings the model up to the present; under modelMutex.
    void AdvanceModel() {
        const auto now = Clock::now();
        model.Advance(std::chrono::duration<double>(now - lastAdvance).count());
        lastAdvance = now;
    }

    void Wake() {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakeWrite, &byte, 1);
    }

    void DrainWake() {
        char bytes[64];
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
    }

    // True when the thread should leave what it is doing.
    bool Interrupted() const {
        std::lock_guard<std::mutex> lock(stateMutex);
        return stopRequested || hangUpRequested || hungUp;
    }

    // Waits until `deadline`; false when interrupted first.
    bool WaitUntil(Clock::time_point deadline) {
        for (;;) {
            if (Interrupted()) return false;
            const auto now = Clock::now();
            if (now >= deadline) return true;
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
            timespec ts{static_cast<time_t>(left.count() / 1000000000),
                        static_cast<long>(left.count() % 1000000000)};
            pollfd pfd{wakeRead, POLLIN, 0};
            if (ppoll(&pfd, 1, &ts, nullptr) > 0) DrainWake();
        }
    }

    // Writes all bytes, waiting for room in the line; false on interruption or
    // a dead line.
    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
            if (Interrupted()) return false;
            const ssize_t n = write(master, data, size);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            pollfd pfds[2] = {{master, POLLOUT, 0}, {wakeRead, POLLIN, 0}};
            if (poll(pfds, 2, -1) > 0 && (pfds[1].revents & POLLIN)) DrainWake();
        }
        return true;
    }

    // Sends bytes, at the line rate when pacing; `start` is when the first
    // byte may go.
    bool Send(const std::string& bytes, Clock::time_point start) {
        if (options.paceBaud == 0) return WriteAll(bytes.data(), bytes.size());
        const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / options.paceBaud);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (!WaitUntil(start + byteTime * static_cast<long>(i + 1))) return false;
            if (!WriteAll(&bytes[i], 1)) return false;
        }
        return true;
    }

    // Closes both sides held here. Under the lock, so that whoever saw the
    // line go also sees HungUp().
    void CloseLine() {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        master = -1;
        slave = -1;
        hungUp = true;
        hungUpChanged.notify_all();
    }

    // One line on stderr when logging, stamped with the seconds since start.
    void Log(const std::string& what, const std::string& bytes = std::string()) {
        if (!options.logFrames) return;
        const double t = std::chrono::duration<double>(Clock::now() - started).count();
        const std::string label = options.logLabel.empty() ? "" : " " + options.logLabel;
        std::fprintf(stderr, "tarvo_meter_sim%s [%9.3f] %s%s%s\n", label.c_str(), t, what.c_str(),
                     bytes.empty() ? "" : " ", Printable(bytes).c_str());
    }

    // Answers one request. `start` is when its first byte arrived, `arrived`
    // when its last did.
    void Serve(const std::string& request, Clock::time_point start, Clock::time_point arrived) {
        MeterFaults f;
        long index = 0;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            requests.push_back(request);
            requestTimes.push_back(arrived);
            f = faults;
            index = requestsSinceFaults++;
        }
        if (f.hangUpAfterFrames >= 0 && index >= f.hangUpAfterFrames) {
            Log("ricevuto", request);
            CloseLine();
            Log("linea chiusa");
            return;
        }
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(modelMutex);
            AdvanceModel();
            reply = model.Answer(request);
        }
        if (f.silent || (f.silentAfterFrames >= 0 && index >= f.silentAfterFrames)) reply.clear();
        if (reply.size() == RequestParser::kFrameBytes) {
            if (f.wrongCode) {
                const int code = ((reply[2] - '0') * 10 + (reply[3] - '0') + 1) % 100;
                reply[2] = static_cast<char>('0' + code / 10);
                reply[3] = static_cast<char>('0' + code % 10);
            }
            if (f.noEnd) reply[11] = '#';
            if (f.highBytes)
                for (int i = 4; i <= 10; ++i) reply[i] = static_cast<char>(0xE0 + i - 4);
        }
        if (f.shortReplyBytes >= 0 && reply.size() > static_cast<std::size_t>(f.shortReplyBytes))
            reply.resize(static_cast<std::size_t>(f.shortReplyBytes));
        const bool hangMidReply = f.hangUpMidReplyBytes >= 0 && !reply.empty();
        if (hangMidReply && reply.size() > static_cast<std::size_t>(f.hangUpMidReplyBytes))
            reply.resize(static_cast<std::size_t>(f.hangUpMidReplyBytes));
        Log("ricevuto", request);
        if (reply.empty()) {
            Log("nessuna risposta");
            return;
        }

        auto from = Clock::now();
        if (f.lateReplyMs > 0) from += std::chrono::milliseconds(f.lateReplyMs);
        if (options.paceBaud > 0) {
            // The request itself took its time on the line.
            const auto onLine = std::chrono::nanoseconds(10'000'000'000LL / options.paceBaud) *
                                static_cast<long>(request.size());
            from = std::max(from, start + onLine);
        }
        if (!WaitUntil(from) || !Send(reply, from)) {
            Log("risposta interrotta");
            return;
        }
        Log("inviato", reply);
        if (hangMidReply) {
            WaitUntil(Clock::now() + kMidReplyLinger);
            CloseLine();
            Log("linea chiusa");
        }
    }

    void Run() {
        char buffer[256];
        std::vector<std::string> complete;
        Clock::time_point frameStart = Clock::now();
        for (;;) {
            bool hangUpNow = false;
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                if (stopRequested) return;
                hangUpNow = hangUpRequested && !hungUp;
            }
            if (hangUpNow) CloseLine();
            if (master < 0) {
                pollfd pfd{wakeRead, POLLIN, 0};
                if (poll(&pfd, 1, -1) > 0) DrainWake();
                continue;
            }
            pollfd pfds[2] = {{master, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (poll(pfds, 2, -1) < 0) continue;
            if (pfds[1].revents & POLLIN) DrainWake();
            if (pfds[0].revents & POLLIN) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) continue;
                const auto arrived = Clock::now();
                for (ssize_t i = 0; i < n && master >= 0; ++i) {
                    if (buffer[i] == '$' || buffer[i] == '#') frameStart = arrived;
                    complete.clear();
                    parser.Feed(buffer + i, 1, complete);
                    for (const std::string& request : complete) {
                        if (master < 0 || Interrupted()) break;
                        Serve(request, frameStart, arrived);
                    }
                }
            } else if (pfds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Not expected while the slave is held open; avoid spinning.
                WaitUntil(Clock::now() + std::chrono::milliseconds(20));
            }
        }
    }
};

PtyMeter::PtyMeter() : PtyMeter(Options()) {}

PtyMeter::PtyMeter(Options options) : m_impl(std::make_unique<Impl>(options)) {
    Impl& d = *m_impl;
    if (!d.Open()) {
        if (d.master >= 0) close(d.master);
        if (d.slave >= 0) close(d.slave);
        d.master = d.slave = -1;
        d.slavePath.clear();
        return;
    }
    d.thread = std::thread([&d] { d.Run(); });
}

PtyMeter::~PtyMeter() {
    Impl& d = *m_impl;
    {
        std::lock_guard<std::mutex> lock(d.stateMutex);
        d.stopRequested = true;
    }
    if (d.thread.joinable()) {
        d.Wake();
        d.thread.join();
    }
    if (d.master >= 0) close(d.master);
    if (d.slave >= 0) close(d.slave);
    if (d.wakeRead >= 0) close(d.wakeRead);
    if (d.wakeWrite >= 0) close(d.wakeWrite);
}

bool PtyMeter::Ok() const {
    return m_impl->error.empty();
}

const std::string& PtyMeter::Error() const {
    return m_impl->error;
}

const std::string& PtyMeter::SlavePath() const {
    return m_impl->slavePath;
}

void PtyMeter::SetFaults(const MeterFaults& faults) {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    m_impl->faults = faults;
    m_impl->requestsSinceFaults = 0;
}

MeterModel& PtyMeter::Model() {
    return m_impl->model;
}

double PtyMeter::LoopOutputMa() {
    std::lock_guard<std::mutex> lock(m_impl->modelMutex);
    m_impl->AdvanceModel();
    return m_impl->model.LoopOutputMa();
}

std::unique_lock<std::mutex> PtyMeter::Lock() {
    return std::unique_lock<std::mutex>(m_impl->modelMutex);
}

std::vector<std::string> PtyMeter::Requests() const {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    return m_impl->requests;
}

void PtyMeter::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    m_impl->requests.clear();
    m_impl->requestTimes.clear();
}

std::vector<std::chrono::steady_clock::time_point> PtyMeter::RequestTimes() const {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    return m_impl->requestTimes;
}

void PtyMeter::HangUp() {
    Impl& d = *m_impl;
    std::unique_lock<std::mutex> lock(d.stateMutex);
    if (!d.thread.joinable()) return;
    d.hangUpRequested = true;
    d.Wake();
    d.hungUpChanged.wait(lock, [&d] { return d.hungUp; });
}

bool PtyMeter::HungUp() const {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    return m_impl->hungUp;
}

// The bench mode's wiring: the switch unit between the meters' loops and the
// multimeter, both instruments' lines taken one at a time, and their log.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "MeterSim.h"

namespace {

// Seconds on the system's monotonic clock.
double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A received line as one field of the log: bytes outside printable ASCII
// (a tab among them) as \xNN.
std::string Field(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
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

struct SimBench::Impl {
    std::mutex mutex;  // everything below
    std::vector<std::function<double()>> loops;
    ScpiSwitchUnit switchUnit;
    ScpiMultimeter multimeter;
    int logFd = -1;

    explicit Impl(std::vector<std::function<double()>> l)
        : loops(std::move(l)),
          switchUnit(static_cast<int>(loops.size())),
          multimeter([this] { return LoopThroughMultimeterMa(); }) {}

    // Under the mutex, as the multimeter answers.
    double LoopThroughMultimeterMa() {
        const std::vector<int> closed = switchUnit.Closed();
        if (closed.size() != 1) return kNoLoopMa;
        return loops[static_cast<std::size_t>(closed[0] - ScpiSwitchUnit::kFirstChannel)]();
    }

    // One line of the log; under the mutex.
    void Log(const char* source, const std::string& line, const std::string& answer) {
        if (logFd < 0) return;
        std::string closed;
        for (int channel : switchUnit.Closed())
            closed += (closed.empty() ? "" : ",") + std::to_string(channel);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.6f", MonotonicSeconds());
        const std::string entry = std::string(stamp) + "\t" + source + "\t" +
                                  (closed.empty() ? "-" : closed) + "\t" + Field(line) + "\t" +
                                  Field(answer) + "\n";
        // One write per line, so that a reader never sees half of one.
        [[maybe_unused]] ssize_t n = write(logFd, entry.data(), entry.size());
    }
};

SimBench::SimBench(std::vector<std::function<double()>> loops)
    : m_impl(std::make_unique<Impl>(std::move(loops))) {}

SimBench::~SimBench() {
    if (m_impl->logFd >= 0) close(m_impl->logFd);
}

bool SimBench::LogTo(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (m_impl->logFd >= 0) close(m_impl->logFd);
    m_impl->logFd = fd;
    return true;
}

std::string SimBench::SwitchAnswer(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const std::string answer = m_impl->switchUnit.Answer(line);
    m_impl->Log("commutatore", line, answer);
    return answer;
}

std::string SimBench::MultimeterAnswer(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const std::string answer = m_impl->multimeter.Answer(line);
    m_impl->Log("multimetro", line, answer);
    return answer;
}

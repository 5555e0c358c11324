/*
 * Runs one serial line as a command-and-reply channel. Open sets the line up and keeps its
 * descriptor, which later exchanges use until Close or a hang-up puts it back to -1. Query flushes
 * stale input, sends through WriteLine, then gathers bytes until a line feed, with one deadline
 * over both halves. QueryNumber and Identify build on Query, while Send stops after the write.
 * Failures return false with a message, and an error that means the line is gone passes through
 * LineGone, which also closes the descriptor.
 */
#include "ScpiInstrument.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// Tested only while no line feed has been found, so a device that never ends its line cannot fill
// memory; a finished line may exceed it by up to one read.
constexpr std::size_t kMaxReplyBytes = 4096;
// Instruments send 9.9E37 for an overload and 9.91E37 for "not a number".
constexpr double kOverload = 9.9e37;

struct Rate {
    int baud;
    speed_t speed;
};
// The only rates Open accepts. B0 must stay out of the table, because Open uses it to mean "not
// found".
constexpr Rate kRates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// errno's text and number, for an error message.
std::string Errno(int error) {
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

// Makes the bytes of a reply visible in a message: a carriage return shows as \x0D. The loop
// variable is unsigned because a negative char would reach %02X as a large value and print more
// than two digits.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            quoted += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            quoted += hex;
        }
    }
    return quoted + "\"";
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// short of it; 0 once it has passed.
int MsLeft(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    // Callers take 0 as the time-out itself, so 0.3 ms left has to give 1.
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace

ScpiInstrument::~ScpiInstrument() {
    Close();
}

// The held device goes first, so even a refused rate leaves the object closed. m_fd is set only
// after every step has succeeded; until then the descriptor is local and fail closes it.
bool ScpiInstrument::Open(const std::string& device, int baud, std::string& error) {
    Close();
    speed_t speed = B0;
    for (const Rate& rate : kRates)
        if (rate.baud == baud) speed = rate.speed;
    if (speed == B0) {
        error = "velocità non supportata per " + device + ": " + std::to_string(baud) + " baud";
        return false;
    }
    // Non-blocking throughout: poll() keeps every wait within its deadline.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        error = "impossibile aprire " + device + ": " + Errno(e);
        return false;
    }
    auto fail = [&](const std::string& what) {
        // Copied first, because close may overwrite errno.
        const int e = errno;
        close(fd);  // never TIOCNXCL here: the exclusive mode may be someone else's
        error = what + ": " + Errno(e);
        return false;
    };
    // The lock keeps out any other open of the device, root's included;
    // TIOCEXCL keeps out other users' opens.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(device + " è già in uso da un altro programma");
        return fail("impossibile riservare " + device);
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        if (errno == ENOTTY) return fail(device + " non è una linea seriale");
        return fail("impossibile leggere le impostazioni di " + device);
    }
    // Comes after the lock, so from here the exclusive mode is this call's own and the failure
    // branch below may undo it.
    if (ioctl(fd, TIOCEXCL) != 0) return fail("impossibile riservare " + device);
    cfmakeraw(&settings);
    // cfmakeraw leaves the stop bits and hardware flow control as it finds them, so settings from
    // an earlier use of the line would otherwise stay.
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem status lines, so a cable without carrier detect works; CREAD turns
    // the receiver on.
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read returns at once with whatever has arrived; poll does the waiting.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0) {
        ioctl(fd, TIOCNXCL);
        return fail("impossibile impostare la linea di " + device);
    }
    m_fd = fd;
    m_device = device;
    return true;
}

void ScpiInstrument::Close() {
    if (m_fd < 0) return;
    // A pseudo-terminal keeps the exclusive mode after the last close.
    ioctl(m_fd, TIOCNXCL);
    close(m_fd);  // also drops the lock
    m_fd = -1;
}

// Ends the exchange and the connection together: afterwards Send and Query report that no
// instrument is connected until Open succeeds again.
bool ScpiInstrument::LineGone(int errorNumber, std::string& error) {
    const std::string device = m_device;
    Close();
    error = device + " ha chiuso la linea: " + Errno(errorNumber);
    return false;
}

// Writes first and polls only when the line takes nothing, so a time-out of 0 still gets one
// attempt. A short write advances sent: if 4 of the 6 bytes of "*IDN?" plus line feed go out, the
// next write offers the last 2. The wait follows deadline; timeoutMs only appears in the message.
bool ScpiInstrument::WriteLine(const std::string& command, Clock::time_point deadline,
                               int timeoutMs, std::string& error) {
    const std::string line = command + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = write(m_fd, line.data() + sent, line.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            const int e = errno;
            if (e == EIO || e == ENXIO || e == ENODEV) return LineGone(e, error);
            error = "scrittura su " + m_device + " non riuscita: " + Errno(e);
            return false;
        }
        pollfd ready{m_fd, POLLOUT, 0};
        const int wait = MsLeft(deadline);
        // An interrupted poll returns -1, which is no time-out: the loop tries the write again and
        // MsLeft works out the remaining time afresh.
        if (wait == 0 || poll(&ready, 1, wait) == 0) {
            error = "la linea di " + m_device + " non accetta " + Quoted(command) + " entro " +
                    std::to_string(timeoutMs) + " ms";
            return false;
        }
    }
    return true;
}

bool ScpiInstrument::Send(const std::string& command, std::string& error, int timeoutMs) {
    if (m_fd < 0) {
        error = "nessuno strumento collegato";
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    return WriteLine(command, deadline, timeoutMs, error);
}

// reply is emptied at the start and filled only on success. A time-out or an overlong reply leaves
// the device open for another try, while a failed poll or read closes it.
bool ScpiInstrument::Query(const std::string& command, std::string& reply, std::string& error,
                           int timeoutMs) {
    reply.clear();
    if (m_fd < 0) {
        error = "nessuno strumento collegato";
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const std::string device = m_device;

    // A reply that came after its time-out must not answer this command.
    if (tcflush(m_fd, TCIFLUSH) != 0 && errno != ENOTTY && errno != EINVAL)
        return LineGone(errno, error);
    if (!WriteLine(command, deadline, timeoutMs, error)) return false;

    std::string received;
    for (;;) {
        // Searched before the size and the time are tested, so a line completed by the last read
        // counts even if the deadline has just passed.
        const std::size_t end = received.find('\n');
        if (end != std::string::npos) {
            received.resize(end);  // anything after the line end is not this reply
            if (!received.empty() && received.back() == '\r') received.pop_back();
            reply = received;
            return true;
        }
        if (received.size() > kMaxReplyBytes) {
            error = "risposta di " + device + " a " + Quoted(command) + " troppo lunga";
            return false;
        }
        const int wait = MsLeft(deadline);
        pollfd ready{m_fd, POLLIN, 0};
        const int polled = wait == 0 ? 0 : poll(&ready, 1, wait);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return LineGone(errno, error);
        if (polled == 0) {
            error = (received.empty() ? "nessuna risposta da " : "risposta incompleta da ") +
                    device + " a " + Quoted(command) + " entro " + std::to_string(timeoutMs) +
                    " ms";
            if (!received.empty()) error += ": " + Quoted(received);
            return false;
        }
        char buffer[256];
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // poll has just reported the line ready, so a read of 0 bytes is taken as a hang-up
            // and given EIO, since errno is not set then. EAGAIN and EINTR go round again within
            // the time left.
            return LineGone(n == 0 ? EIO : errno, error);
        }
    }
}

bool ScpiInstrument::QueryNumber(const std::string& command, double& value, std::string& error,
                                 int timeoutMs) {
    std::string reply;
    if (!Query(command, reply, error, timeoutMs)) return false;
    if (!ParseNumber(reply, value)) {
        error =
            "risposta non numerica da " + m_device + " a " + Quoted(command) + ": " + Quoted(reply);
        return false;
    }
    return true;
}

bool ScpiInstrument::Identify(std::string& identity, std::string& error, int timeoutMs) {
    return Query("*IDN?", identity, error, timeoutMs);
}

// value is written only on success. Outer blanks are cut, but "1 2" fails the character test below
// because a blank is not in its set.
bool ScpiInstrument::ParseNumber(const std::string& text, double& value) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string number = text.substr(first, last - first + 1);
    // Only what a decimal number is made of: the stream would also take
    // "inf", "nan" and hexadecimal.
    if (number.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    std::istringstream in(number);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    // The whole text must be used up: "1.2.3" passes the character test, but the stream stops at
    // the second point and peek finds it.
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
    // The magnitude is compared, so -9.9E37 is refused like 9.9E37, and 9.91E37 lies above the
    // same limit.
    if (!std::isfinite(v) || std::fabs(v) >= kOverload) return false;
    value = v;
    return true;
}

// A serial connection to the meter on a POSIX terminal device.
//
// The port is opened exclusively (a non-blocking flock, which holds even
// against root, and TIOCEXCL), set to raw 8N1 at the chosen speed and read with
// VMIN = 0, VTIME = 0: the 2000 ms total read time-out is kept by poll()
// against a steady-clock deadline, so there is no interval time-out, and writes
// block until the bytes are out, so there is no write time-out.
//
// Every function here works on the descriptor and the state it is given and
// on locals only; errno is per thread.
#include "MeterLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "CommandSet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMissingByte = '+';  // a reply position for which no byte arrived
constexpr char kNoReplyByte = 'k';  // every position after a read with no reply

// Opens `path` for reading and writing, for this process only. Returns the
// descriptor, or -1 with errno set.
int OpenExclusive(const std::string& path) {
    // O_NONBLOCK only for the open itself, so that a modem line without
    // carrier does not hold it up; transactions use the descriptor blocking.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    bool ok = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    // The lock keeps out any other open of the device, root's included;
    // TIOCEXCL keeps out other users' opens.
    ok = ok && flock(fd, LOCK_EX | LOCK_NB) == 0;
    // A device that is not a terminal opens all the same: reading its line
    // settings is the step that fails, with ENOTTY. A terminal that cannot
    // take the exclusive mode (a mocked one) still has the lock above.
    ok = ok && (ioctl(fd, TIOCEXCL) == 0 || errno == ENOTTY);
    if (!ok) {
        const int error = errno;
        close(fd);  // never TIOCNXCL here: the exclusive mode may be someone else's
        errno = error;
        return -1;
    }
    return fd;
}

// The termios speed constant for a baud rate; B0 for rates the line does not
// offer.
speed_t SpeedFor(uint32_t baudRate) {
    switch (baudRate) {
        case 9600:
            return B9600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// Raw 8 data bits, no parity, one stop bit at `baudRate`, receiver on, modem
// lines ignored, no flow control, into `applied` as the driver kept them.
// Returns false with errno set when the rate is not one the line offers or
// the port refuses the settings.
bool ApplyLineFormat(int fd, termios settings, uint32_t baudRate, termios& applied) {
    const speed_t speed = SpeedFor(baudRate);
    if (speed == B0) {
        errno = EINVAL;
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    // tcsetattr succeeds when any one of the changes was made: what the
    // driver kept is read back, and a line that is not as asked is refused.
    termios kept;
    if (tcgetattr(fd, &kept) != 0) return false;
    if (!LineSettingsApplied(settings, kept)) {
        errno = EINVAL;
        return false;
    }
    applied = kept;
    return true;
}

// Reads return at once with what is there; poll() does the waiting.
bool ApplyNoTimeouts(int fd, termios& settings) {
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Makes the port ready for a request, with one system call when nothing is
// waiting: asks how many input bytes wait. A port that cannot say because the
// device hung up or went away is not usable, which stands for reading its
// time-outs; a terminal that does not answer the question (an emulated one)
// is simply flushed. Input still waiting from an earlier exchange (a reply
// that came after its time-out, or bytes the meter added) is dropped, so that
// it cannot pass for the answer to the next request. Returns false when the
// port is not usable.
bool ReadyForRequest(int fd) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) {
        if (errno != ENOTTY && errno != EINVAL) return false;
        waiting = 1;
    }
    if (waiting > 0 && tcflush(fd, TCIFLUSH) != 0 && errno != ENOTTY && errno != EINVAL) {
        return false;
    }
    return true;
}

// Reads up to `count` bytes into `buffer` until they are all there,
// `timeoutMs` has passed since the call, or the device fails or hangs up.
// Returns how many arrived; `lineGone` tells that the device hung up or went
// away (an adapter pulled out), so that no later exchange waits on it. The
// clock is read again only when a wait ends before the reply is complete.
int ReadUntil(int fd, char* buffer, int count, int timeoutMs, bool& lineGone) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    lineGone = false;
    int received = 0;
    bool first = true;
    while (received < count) {
        long long waitMs = timeoutMs;
        if (!first) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) break;
            // Rounded up, so the wait never ends short of the deadline.
            waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        }
        first = false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(waitMs));
        if (polled < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled == 0) continue;  // the loop head sees the deadline
        if ((ready.revents & POLLIN) != 0) {
            const ssize_t got = read(fd, buffer + received, count - received);
            if (got > 0) {
                received += static_cast<int>(got);
                continue;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            lineGone = (ready.revents & (POLLHUP | POLLERR)) != 0 ||
                       (got < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV));
            break;  // 0 after "readable" is a hang-up; anything else failed
        }
        lineGone = true;
        break;  // POLLHUP, POLLERR or POLLNVAL without data
    }
    return received;
}

}  // namespace

bool LineSettingsApplied(const termios& wanted, const termios& applied) {
    constexpr tcflag_t kRawInput = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON;
    constexpr tcflag_t kRawLocal = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    constexpr tcflag_t kFormat = CSIZE | PARENB | CSTOPB;
    return cfgetispeed(&applied) == cfgetispeed(&wanted) &&
           cfgetospeed(&applied) == cfgetospeed(&wanted) &&
           (applied.c_cflag & kFormat) == (wanted.c_cflag & kFormat) &&
           (applied.c_iflag & kRawInput) == (wanted.c_iflag & kRawInput) &&
           (applied.c_oflag & OPOST) == (wanted.c_oflag & OPOST) &&
           (applied.c_lflag & kRawLocal) == (wanted.c_lflag & kRawLocal);
}

// What the lender and the borrower of a port share: the port on its way
// back. The only state the two threads both touch, always under the mutex.
struct MeterLink::Loan {
    std::mutex mutex;
    bool returned = false;   // the borrower gave the port back
    bool abandoned = false;  // the lender let it go: the borrower closes it
    int fd = -1;             // the port given back; -1 when it was lost
};

MeterLink::MeterLink() : m_state(&m_own) {}

MeterLink::MeterLink(LinkState& state) : m_state(&state) {}

MeterLink::~MeterLink() {
    GiveBack();
    if (m_state == &m_own) Close();
}

// ---------------------------------------------------------------------------
// Lending the port.

bool MeterLink::Lend(MeterLink& borrower) {
    Reclaim();
    LinkState& state = *m_state;
    LinkState& other = *borrower.m_state;
    if (m_lent || m_borrowed || state.connected != 1 || state.fd < 0 || &borrower == this ||
        borrower.m_state != &borrower.m_own || borrower.m_lent || borrower.m_borrowed ||
        other.connected == 1 || other.fd >= 0)
        return false;
    auto loan = std::make_shared<Loan>();
    other.fd = state.fd;
    other.deviceName = state.deviceName;
    other.baudRate = state.baudRate;
    other.lineSettings = state.lineSettings;
    other.lastError = 0;
    other.connected = 1;
    borrower.m_borrowed = loan;
    state.fd = -1;
    state.connected = 0;
    m_lent = std::move(loan);
    return true;
}

void MeterLink::GiveBack() {
    if (!m_borrowed) return;
    LinkState& state = *m_state;
    {
        std::lock_guard<std::mutex> lock(m_borrowed->mutex);
        if (m_borrowed->abandoned) {
            ClosePort();
        } else {
            m_borrowed->fd = state.fd;
            m_borrowed->returned = true;
        }
    }
    m_borrowed.reset();
    state.fd = -1;
    state.connected = 0;
}

bool MeterLink::Reclaim() {
    if (!m_lent) return true;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(m_lent->mutex);
        if (!m_lent->returned) return false;
        fd = m_lent->fd;
    }
    m_lent.reset();
    if (fd >= 0) {
        m_state->fd = fd;
        m_state->connected = 1;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Opening and closing.

OpenStep MeterLink::Open(std::string device, uint32_t baudRate,
                         const std::function<void()>& lineReady) {
    // A port still held from an earlier connection is given up first, so
    // that a descriptor is never lost; one that is lent is let go.
    Close();
    LinkState& state = *m_state;
    state.connected = 1;
    state.deviceName = std::move(device);
    state.baudRate = baudRate;

    const int fd = OpenExclusive(state.deviceName);
    if (fd < 0) return Fail(OpenStep::Open);
    state.fd = fd;

    termios settings;
    if (tcgetattr(fd, &settings) != 0) return Fail(OpenStep::ReadLineSettings);
    state.lineSettings = settings;
    if (!ApplyLineFormat(fd, settings, baudRate, state.lineSettings))
        return Fail(OpenStep::ApplyLineSettings);
    if (lineReady) lineReady();

    if (tcgetattr(fd, &settings) != 0) return Fail(OpenStep::ReadTimeouts);
    if (!ApplyNoTimeouts(fd, settings)) return Fail(OpenStep::ApplyTimeouts);
    state.lineSettings = settings;

    state.lastError = 0;
    return OpenStep::None;
}

// A step of opening failed: the port is given up at once, so that the caller
// can open it again, and the step's errno is kept.
OpenStep MeterLink::Fail(OpenStep step) {
    const int error = errno;
    Close();
    m_state->lastError = error;
    return step;
}

void MeterLink::Close() {
    // A lent port given back is closed here; one still out is the
    // borrower's to close when it gives it back.
    if (m_lent) {
        std::lock_guard<std::mutex> lock(m_lent->mutex);
        if (m_lent->returned)
            m_state->fd = m_lent->fd;
        else
            m_lent->abandoned = true;
    }
    m_lent.reset();
    ClosePort();
    // A borrower gives back the port it closed: the lender learns it is gone.
    GiveBack();
    m_state->connected = 0;
}

void MeterLink::ClosePort() {
    LinkState& state = *m_state;
    if (state.fd >= 0) {
        // A pseudo-terminal keeps the exclusive mode after the last close.
        ioctl(state.fd, TIOCNXCL);
        close(state.fd);  // also drops the lock
        state.fd = -1;
    }
    state.connected = 0;
}

// ---------------------------------------------------------------------------
// Transactions.

// The steps every transaction shares: `request` (n bytes) out, up to m bytes
// into `received`, which is first filled with "+".
TxStatus MeterLink::Transact(const char* request, int n, char* received, int m) {
    // A port lent and given back since is taken back first; one still out
    // leaves this link not connected.
    Reclaim();
    if (m_state->connected != 1) return kTxPortUnusable;
    const int fd = m_state->fd;

    // A port that cannot be readied is given up before anything is sent.
    if (!ReadyForRequest(fd)) {
        Close();
        return kTxPortUnusable;
    }

    ssize_t written;
    do {
        written = write(fd, request, n);
    } while (written < 0 && errno == EINTR);
    // A failed write makes the link unusable, but the read still follows and
    // decides this status; the port is given up after it.
    const bool writeFailed = written <= 0;

    std::fill(received, received + m, kMissingByte);
    bool lineGone = false;
    const int got = ReadUntil(fd, received, m, m_state->readTimeoutMs, lineGone);

    if (writeFailed || lineGone) Close();
    return got > 0 ? kTxDone : kTxNoReply;
}

// Reply buffer contents after a 12-byte exchange.
TxStatus MeterLink::FrameExchange(const char* frame, char* reply) {
    char received[kFrameSize];
    const TxStatus status = Transact(frame, kFrameSize, received, kFrameSize);
    if (status == kTxDone) {
        std::copy(received, received + kFrameSize, reply);
        reply[kFrameSize] = 0;
    } else if (status == kTxNoReply) {
        std::fill(reply, reply + kFrameSize, kNoReplyByte);
        reply[kFrameSize] = 0;
    }
    return status;
}

TxStatus MeterLink::ReadCode(int code, char* reply) {
    char frame[kFrameSize];
    BuildFixedFrame('R', code, frame);
    return FrameExchange(frame, reply);
}

TxStatus MeterLink::WriteFrame(const char* frame, char* reply) {
    return FrameExchange(frame, reply);
}

TxStatus MeterLink::SyncByte() {
    const char request = '#';
    char answer;
    return Transact(&request, 1, &answer, 1);
}

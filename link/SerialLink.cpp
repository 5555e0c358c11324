// The serial connection to the meter on a POSIX terminal device.
//
// The port is opened exclusively (a non-blocking flock, which holds even
// against root, and TIOCEXCL), set to raw 8N1 at the chosen speed and read with
// VMIN = 0, VTIME = 0: the 2000 ms total read time-out is kept by poll()
// against a steady-clock deadline, so there is no interval time-out, and writes
// block until the bytes are out, so there is no write time-out.
#include "SerialLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "CommandSet.h"

SerialLinkState SerialLink;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMissingByte = '+';  // a reply position for which no byte arrived
constexpr char kNoReplyByte = 'k';  // every position after a read with no reply

// ---------------------------------------------------------------------------
// Messages of the connection procedures ("%d" takes the errno of the step).

struct Message {
    const char* text;
    const char* caption;
    BoxIcon icon;
};

const Message kOpenFailed{
    "Non sono riuscito ad aprire la porta seriale,\nalla connessione.\nErrore #%d",
    "ERROR MESSAGE\t\t#EM1", BoxIcon::Error};
const Message kLineSettingsUnreadable{
    "Errori nella rilettura dei parametri di configurazione.\nErrore # %d", "ERROR MESSAGE\t#EM32",
    BoxIcon::Error};
const Message kPortOpened{"Porta aperta correttamente", "OK\t#OK1", BoxIcon::Information};
const Message kLineSettingsRefused{
    "Errori nella scrittura dei nuovi parametri di configurazione.\nErrore # %d",
    "ERROR MESSAGE\t#EM33", BoxIcon::Error};
const Message kTimeoutsUnreadable{"Errori nella rilettura dei parametri di Timeouts.\nErrore # %d",
                                  "ERROR  MESSAGE     #EM6", BoxIcon::Error};
const Message kTimeoutsRefused{
    "Errori nella scrittura dei nuovi parametri di Timeout.\nErrore # %d",
    "ERROR  MESSAGE     #EM7", BoxIcon::Error};
const Message kDisconnected{"Disconnessione della porta seriale e chiusura della comunicazione",
                            "INFORMATION  MESSAGE  #EM07", BoxIcon::Information};
const Message kAlreadyClosed{"Porta seriale già chiusa      ", "INFORMATION  MESSAGE  #EM08",
                             BoxIcon::Information};

void Show(ConnectionOwner& owner, const Message& message, int error = 0) {
    if (message.icon == BoxIcon::Error) SerialLink.lastError = error;
    std::string text = message.text;
    const std::string::size_type at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(error));
    owner.ShowMessage(text, message.caption, message.icon);
}

// A step of the connection failed after the port was opened: the port is
// given up at once so that the operator can connect again.
void FailConnection(ConnectionOwner& owner, const Message& message) {
    const int error = errno;
    ReleasePort();
    Show(owner, message, error);
}

// ---------------------------------------------------------------------------
// Port primitives.

// True when TIOCEXCL failed because the terminal does not offer the exclusive
// mode (an emulated terminal that answers ENOTTY while it gives its settings);
// the lock still keeps other opens out. A real terminal never answers so, and
// anything that is not a terminal is still refused.
bool NoExclusiveMode(int fd) {
    if (errno != ENOTTY) return false;
    termios settings;
    if (tcgetattr(fd, &settings) == 0) return true;
    errno = ENOTTY;
    return false;
}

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
    ok = ok && (ioctl(fd, TIOCEXCL) == 0 || NoExclusiveMode(fd));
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
// lines ignored, no flow control. Returns false with errno set when the rate
// is not one the line offers or the port refuses the settings.
bool ApplyLineFormat(int fd, termios settings, uint32_t baudRate) {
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
    SerialLink.lineSettings = settings;
    return true;
}

// Reads return at once with what is there; poll() does the waiting.
bool ApplyNoTimeouts(int fd, termios settings) {
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return false;
    SerialLink.lineSettings = settings;
    return true;
}

// Drops input still waiting from an earlier exchange (a reply that came after
// its time-out), so that it cannot pass for the answer to the next request.
void DiscardPendingInput(int fd) {
    tcflush(fd, TCIFLUSH);
    // Whatever reached the port between the flush and now goes too; bounded,
    // so that a device that never stops talking cannot hold the thread here.
    char sink[256];
    for (int round = 0; round < 64; ++round) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) break;
        if (read(fd, sink, sizeof sink) <= 0) break;
    }
}

// Reads up to `count` bytes into `buffer` until they are all there, the
// deadline passes, or the device fails or hangs up. Returns how many arrived;
// `lineGone` tells that the device hung up or went away (an adapter pulled
// out), so that no later exchange waits on it.
int ReadUntil(int fd, char* buffer, int count, Clock::time_point deadline, bool& lineGone) {
    lineGone = false;
    int received = 0;
    while (received < count) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        // Rounded up, so the wait never ends short of the deadline.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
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

// The steps every transaction shares: `request` (n bytes) out, up to m bytes
// into `received`, which is first filled with "+".
TxStatus Transact(const char* request, int n, char* received, int m) {
    if (SerialLink.connected != 1) return kTxPortUnusable;
    const int fd = SerialLink.fd;

    // Checking the port's settings stands for reading its time-outs: a port
    // that cannot give them is given up before anything is sent.
    termios current;
    if (tcgetattr(fd, &current) != 0) {
        ReleasePort();
        return kTxPortUnusable;
    }

    DiscardPendingInput(fd);

    ssize_t written;
    do {
        written = write(fd, request, n);
    } while (written < 0 && errno == EINTR);
    // A failed write makes the link unusable, but the read still follows and
    // decides this status; the port is given up after it.
    const bool writeFailed = written <= 0;

    std::fill(received, received + m, kMissingByte);
    const auto deadline = Clock::now() + std::chrono::milliseconds(SerialLink.readTimeoutMs);
    bool lineGone = false;
    const int got = ReadUntil(fd, received, m, deadline, lineGone);

    if (writeFailed || lineGone) ReleasePort();
    return got > 0 ? kTxDone : kTxNoReply;
}

// Reply buffer contents after a 12-byte exchange.
TxStatus FrameExchange(const char* frame, char* reply) {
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

}  // namespace

// ---------------------------------------------------------------------------
// Transactions.

TxStatus ReadCode(int code, char* reply) {
    char frame[kFrameSize];
    BuildFixedFrame('R', code, frame);
    return FrameExchange(frame, reply);
}

TxStatus WriteFrame(const char* frame, char* reply) {
    return FrameExchange(frame, reply);
}

TxStatus SyncByte() {
    const char request = '#';
    char answer;
    return Transact(&request, 1, &answer, 1);
}

// ---------------------------------------------------------------------------
// Connection procedures.

void ConnectPort(ConnectionOwner& owner) {
    // A port still held from an earlier connection is given up first, so that
    // a descriptor is never lost.
    ReleasePort();
    SerialLink.connected = 1;

    int portChoice = -1;
    int baudChoice = -1;
    owner.TakeChoices(portChoice, baudChoice);
    SerialLink.portChoice = portChoice;
    SerialLink.baudChoice = baudChoice;
    // A choice of -1 keeps the device and the rate of the previous attempt.
    if (portChoice >= 0 && portChoice < kPortCount)
        SerialLink.deviceName = SerialLink.portMap.DevicePath(portChoice);
    if (baudChoice == 0) SerialLink.baudRate = 9600;
    if (baudChoice == 1) SerialLink.baudRate = 115200;

    const int fd = OpenExclusive(SerialLink.deviceName);
    if (fd < 0) {
        const int error = errno;
        SerialLink.connected = 0;
        Show(owner, kOpenFailed, error);
        return;
    }
    SerialLink.fd = fd;

    termios settings;
    if (tcgetattr(fd, &settings) != 0) return FailConnection(owner, kLineSettingsUnreadable);
    SerialLink.lineSettings = settings;
    if (!ApplyLineFormat(fd, settings, SerialLink.baudRate))
        return FailConnection(owner, kLineSettingsRefused);
    Show(owner, kPortOpened);

    if (tcgetattr(fd, &settings) != 0) return FailConnection(owner, kTimeoutsUnreadable);
    if (!ApplyNoTimeouts(fd, settings)) return FailConnection(owner, kTimeoutsRefused);

    SerialLink.lastError = 0;
    owner.EnableConnectButtons(false, true);
}

void DisconnectPort(ConnectionOwner& owner) {
    owner.EnableConnectButtons(true, false);
    if (SerialLink.connected == 1) {
        ReleasePort();
        Show(owner, kDisconnected);
    } else {
        Show(owner, kAlreadyClosed);
    }
}

void ReleasePort() {
    if (SerialLink.fd >= 0) {
        // A pseudo-terminal keeps the exclusive mode after the last close.
        ioctl(SerialLink.fd, TIOCNXCL);
        close(SerialLink.fd);  // also drops the lock
        SerialLink.fd = -1;
    }
    SerialLink.connected = 0;
}

// ConnectPort and DisconnectPort against a real pseudo-terminal: what the
// operator sees, what the port is set to, and who may open it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "LinkFixture.h"

namespace {

using Events = std::vector<std::string>;

// The texts below are compared whole with the recorded events, so tabs, double spaces and trailing
// spaces in them count.
const char kOpenedBox[] = "box information [OK\t#OK1] Porta aperta correttamente";
const char kConnectedButtons[] = "buttons connect=off disconnect=on";
const char kDisconnectedButtons[] = "buttons connect=on disconnect=off";
const char kDisconnectBox[] =
    "box information [INFORMATION  MESSAGE  #EM07] "
    "Disconnessione della porta seriale e chiusura della comunicazione";
const char kAlreadyClosedBox[] =
    "box information [INFORMATION  MESSAGE  #EM08] Porta seriale già chiusa      ";

// The system's error number ends the message, so a test can tell why the opening failed: ENOENT
// gives "Errore #2" on Linux.
std::string OpenFailedBox(int error) {
    return "box error [ERROR MESSAGE\t\t#EM1] Non sono riuscito ad aprire la porta "
           "seriale,\nalla connessione.\nErrore #" +
           std::to_string(error);
}

// Returns 1 when the terminal is in exclusive mode and 0 when not. It stays -1 if the request
// fails, so neither expectation can pass by accident.
int ExclusiveMode(int fd) {
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    return exclusive;
}

}  // namespace

// Baud choice 0 stands for 9600 and 1 for 115200. Both are tried, so a rate left over from the
// first round cannot pass for the second.
TEST_F(LinkTest, SuccessfulConnectionSetsRaw8N1AtTheChosenRate) {
    struct Case {
        int baudChoice;
        uint32_t baudRate;
        speed_t speed;
    };
    for (const Case& c : {Case{0, 9600, B9600}, Case{1, 115200, B115200}}) {
        SCOPED_TRACE(c.baudRate);
        ScriptedMeter meter;
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + meter.SlavePath(), error));
        RecordingOwner owner(0, c.baudChoice);
        ConnectPort(owner);

        // The order counts too: the choices are read first, and the buttons change only after the
        // success box.
        EXPECT_EQ(owner.events, (Events{"choices", kOpenedBox, kConnectedButtons}));
        EXPECT_EQ(SerialLink.connected, 1);
        EXPECT_EQ(SerialLink.deviceName, meter.SlavePath());
        EXPECT_EQ(SerialLink.baudRate, c.baudRate);

        termios line;
        // Line settings belong to the terminal, not to a descriptor, so the meter's own slave
        // descriptor sees what ConnectPort set.
        ASSERT_EQ(tcgetattr(meter.SlaveFd(), &line), 0);
        EXPECT_EQ(cfgetispeed(&line), c.speed);
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        // CSIZE is a mask of several bits, so the size is compared as a whole and not tested as a
        // flag.
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(line.c_oflag & OPOST, 0u);
        // With VMIN and VTIME both 0, a read returns at once with whatever has arrived, possibly
        // nothing.
        EXPECT_EQ(line.c_cc[VMIN], 0);
        EXPECT_EQ(line.c_cc[VTIME], 0);
        // The link is shared state, so it is released before the next round connects.
        ReleasePort();
    }
}

TEST_F(LinkTest, DisconnectionClosesOnlyAnOpenPort) {
    ScriptedMeter meter;
    // Nothing has been opened yet: the buttons are still set to the disconnected state, and the
    // box says the port was already closed.
    RecordingOwner before(0, 1);
    DisconnectPort(before);
    EXPECT_EQ(before.events, (Events{kDisconnectedButtons, kAlreadyClosedBox}));

    Connect(meter);
    EXPECT_FALSE(PortFree(meter.SlavePath()));
    // While connected, the link also holds the terminal in exclusive mode. Disconnecting must undo
    // this as well, or later opens by ordinary users would fail with EBUSY.
    EXPECT_EQ(ExclusiveMode(meter.SlaveFd()), 1);

    RecordingOwner first(0, 1);
    DisconnectPort(first);
    EXPECT_EQ(first.events, (Events{kDisconnectedButtons, kDisconnectBox}));
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_TRUE(PortFree(meter.SlavePath()));
    EXPECT_EQ(ExclusiveMode(meter.SlaveFd()), 0);

    // After a disconnection, another one must behave like the very first, with no second close.
    RecordingOwner second(0, 1);
    DisconnectPort(second);
    EXPECT_EQ(second.events, (Events{kDisconnectedButtons, kAlreadyClosedBox}));
}

TEST_F(LinkTest, PortInUseFailsToOpen) {
    ScriptedMeter meter;
    const int holder = open(meter.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock locks belong to the open file, not to the process, so this one conflicts with the
    // link's own attempt although both are made by the test.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    std::string error;
    ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + meter.SlavePath(), error));
    RecordingOwner owner(0, 1);
    ConnectPort(owner);
    // Closing drops the lock, so it must wait until ConnectPort has made its attempt.
    close(holder);

    // A failed opening leaves the buttons alone: no buttons event follows the box.
    EXPECT_EQ(owner.events, (Events{"choices", OpenFailedBox(EWOULDBLOCK)}));
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_EQ(SerialLink.fd, -1);
    // The holder's exclusive claim is not the link's to undo, and it made none.
    EXPECT_EQ(ExclusiveMode(meter.SlaveFd()), 0);
}

// The port choice counts from 0, so choice 98 is COM99 and choice 9 is COM10.
TEST_F(LinkTest, PortChoiceNamesTheDevice) {
    ScriptedMeter meter;
    std::string error;
    ASSERT_TRUE(SerialLink.portMap.AddMapping("COM99=" + meter.SlavePath(), error));
    ASSERT_TRUE(SerialLink.portMap.AddMapping("COM10=/nonexistent/tarvo-port", error));

    RecordingOwner com99(98, 1);
    ConnectPort(com99);
    EXPECT_EQ(com99.events, (Events{"choices", kOpenedBox, kConnectedButtons}));
    EXPECT_EQ(SerialLink.deviceName, meter.SlavePath());
    EXPECT_EQ(SerialLink.portChoice, 98);
    ReleasePort();

    RecordingOwner com10(9, 1);
    ConnectPort(com10);
    EXPECT_EQ(com10.events, (Events{"choices", OpenFailedBox(ENOENT)}));
    // A failed attempt still records its device and choice, replacing those of the earlier
    // success.
    EXPECT_EQ(SerialLink.deviceName, "/nonexistent/tarvo-port");
    EXPECT_EQ(SerialLink.portChoice, 9);
    EXPECT_EQ(SerialLink.connected, 0);
}

TEST_F(LinkTest, NoSelectionKeepsThePreviousAttempt) {
    ScriptedMeter meter;
    // Nothing was ever opened: the device name is empty and opening fails.
    RecordingOwner first(-1, -1);
    // -1 means nothing is selected. The device name then stays as it was, here empty, and opening
    // an empty path gives ENOENT.
    ConnectPort(first);
    EXPECT_EQ(first.events, (Events{"choices", OpenFailedBox(ENOENT)}));
    EXPECT_EQ(SerialLink.portChoice, -1);
    EXPECT_EQ(SerialLink.baudChoice, -1);
    EXPECT_EQ(SerialLink.deviceName, "");
    EXPECT_EQ(SerialLink.baudRate, 0u);

    // Leaves a device name and the 9600 rate behind for the attempt without selection to reuse.
    Connect(meter, 0);
    RecordingOwner bye(0, 0);
    DisconnectPort(bye);

    RecordingOwner again(-1, -1);
    ConnectPort(again);
    EXPECT_EQ(again.events, (Events{"choices", kOpenedBox, kConnectedButtons}));
    // The choices themselves become -1; only the device and the rate they once led to are kept.
    EXPECT_EQ(SerialLink.portChoice, -1);
    EXPECT_EQ(SerialLink.baudChoice, -1);
    EXPECT_EQ(SerialLink.deviceName, meter.SlavePath());
    EXPECT_EQ(SerialLink.baudRate, 9600u);
    termios line;
    ASSERT_EQ(tcgetattr(meter.SlaveFd(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
}

TEST_F(LinkTest, RefusedLineSettingsReleaseThePort) {
    // No baud rate was ever chosen, so there is none to set: the settings step
    // fails, and the port it had opened is free again at once.
    ScriptedMeter meter;
    std::string error;
    ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + meter.SlavePath(), error));
    // The port is chosen but the rate is not, so opening works and the failure comes at the later
    // step, with EINVAL.
    RecordingOwner owner(0, -1);
    ConnectPort(owner);

    EXPECT_EQ(owner.events,
              (Events{"choices",
                      "box error [ERROR MESSAGE\t#EM33] Errori nella scrittura dei nuovi parametri "
                      "di configurazione.\nErrore # " +
                          std::to_string(EINVAL)}));
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_EQ(SerialLink.fd, -1);
    // Both claims made on opening must be gone, the lock and the exclusive mode, or a new attempt
    // would find the port taken by the failed one.
    EXPECT_TRUE(PortFree(meter.SlavePath()));
    EXPECT_EQ(ExclusiveMode(meter.SlaveFd()), 0);

    char reply[kReplyBufferSize] = "untouched!!!";
    // With no port held, a read reports the port as unusable.
    EXPECT_EQ(ReadCode(1, reply), kTxPortUnusable);
}

// A device that is not a terminal opens; reading its line settings is what
// fails, with ENOTTY, and the device is given up at once.
TEST_F(LinkTest, DeviceThatIsNotATerminalFailsAtReadingItsSettings) {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/tarvo-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string regular = std::string(folder) + "/porta";
    const int file = open(regular.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    close(file);
    // One character device and one regular file: neither has line settings to read.
    for (const std::string& path : {std::string("/dev/null"), regular}) {
        SCOPED_TRACE(path);
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + path, error));
        RecordingOwner owner(0, 1);
        ConnectPort(owner);
        EXPECT_EQ(owner.events,
                  (Events{"choices",
                          "box error [ERROR MESSAGE\t#EM32] Errori nella rilettura dei parametri "
                          "di configurazione.\nErrore # " +
                              std::to_string(ENOTTY)}));
        EXPECT_EQ(SerialLink.connected, 0);
        EXPECT_EQ(SerialLink.fd, -1);
        EXPECT_TRUE(PortFree(path));
    }
    unlink(regular.c_str());
    rmdir(folder);
}

// What the driver kept is compared with what was asked: a line whose speed,
// character size, parity, stop bits or raw mode differ is refused.
TEST(LineSettings, AppliedOnlyWhenTheDriverKeptEveryChange) {
    ScriptedMeter meter;
    termios wanted;
    ASSERT_EQ(tcgetattr(meter.SlaveFd(), &wanted), 0);
    // cfmakeraw clears the input, output and local flags whose return the cases below must detect.
    cfmakeraw(&wanted);
    wanted.c_cflag = (wanted.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8 | CLOCAL | CREAD;
    cfsetispeed(&wanted, B115200);
    cfsetospeed(&wanted, B115200);
    ASSERT_EQ(tcsetattr(meter.SlaveFd(), TCSANOW, &wanted), 0);
    termios kept;
    // The cases start from what the driver reports back, not from `wanted`, so bits the driver
    // changes by itself are present in the "as asked" case too.
    ASSERT_EQ(tcgetattr(meter.SlaveFd(), &kept), 0);

    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*change)(termios&);
        bool applied;
    };
    const Case cases[] = {
        {"as asked", [](termios&) {}, true},
        {"flow control is not compared", [](termios& t) { t.c_iflag |= IXOFF; }, true},
        {"input speed", [](termios& t) { cfsetispeed(&t, B9600); }, false},
        {"output speed", [](termios& t) { cfsetospeed(&t, B9600); }, false},
        {"7 bits", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }, false},
        {"parity", [](termios& t) { t.c_cflag |= PARENB; }, false},
        {"two stop bits", [](termios& t) { t.c_cflag |= CSTOPB; }, false},
        {"canonical input", [](termios& t) { t.c_lflag |= ICANON; }, false},
        {"echo", [](termios& t) { t.c_lflag |= ECHO; }, false},
        {"CR to LF", [](termios& t) { t.c_iflag |= ICRNL; }, false},
        {"output processing", [](termios& t) { t.c_oflag |= OPOST; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so exactly one change separates it from the accepted
        // settings.
        termios applied = kept;
        c.change(applied);
        EXPECT_EQ(LineSettingsApplied(wanted, applied), c.applied);
    }
}

// ReadCode, WriteFrame and SyncByte against a real pseudo-terminal with the
// test playing the meter: bytes on the wire, the status, the reply buffer and
// the connected flag.
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "LinkFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

std::string Buffer(const char* reply) {
    return std::string(reply, kReplyBufferSize);
}

// True while thread `tid` of this process is blocked in write().
bool BlockedInWrite(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (syscall >> number) && number == SYS_write;
}

// Bytes waiting to be read on the link's port.
int Waiting() {
    int waiting = 0;
    return ioctl(SerialLink.fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

}  // namespace

TEST_F(LinkTest, ReplyBufferFollowsTheStatus) {
    struct Case {
        const char* name;
        bool connected;
        const char* answer;  // nullptr: the meter stays silent
        int timeoutMs;       // waited out unless the whole reply comes
        TxStatus status;
        std::string buffer;  // all 13 bytes after the call
    };
    const int answered = static_cast<int>(kReplyWait.count());
    const Case cases[] = {
        {"full reply", true, "$D010012345!", answered, kTxDone, std::string("$D010012345!\0", 13)},
        // The program's own time-out for the bytes to come in.
        {"short reply", true, "$D0", kReadTimeoutMs, kTxDone, std::string("$D0+++++++++\0", 13)},
        {"silent meter", true, nullptr, kSilenceMs, kTxNoReply, std::string("kkkkkkkkkkkk\0", 13)},
        {"not connected", false, "$D010012345!", answered, kTxPortUnusable, "ZZZZZZZZZZZZZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        SerialLink.readTimeoutMs = c.timeoutMs;
        ScriptedMeter meter;
        const std::string answer = c.answer ? c.answer : "";
        meter.Start([answer](ScriptedMeter& m, const std::string&) { m.Send(answer); });
        if (c.connected) Connect(meter);

        char reply[kReplyBufferSize];
        std::fill(reply, reply + kReplyBufferSize, 'Z');
        EXPECT_EQ(ReadCode(1, reply), c.status);
        EXPECT_EQ(Buffer(reply), c.buffer);
        EXPECT_EQ(meter.Received(), c.connected ? "$R010000000!" : "");
        ReleasePort();
    }
}

TEST_F(LinkTest, RequestsGoOutByteForByte) {
    struct Case {
        const char* name;
        std::function<TxStatus(char* reply)> call;
        const char* onTheWire;
    };
    const Case cases[] = {
        {"read 1", [](char* reply) { return ReadCode(1, reply); }, "$R010000000!"},
        {"read 7", [](char* reply) { return ReadCode(7, reply); }, "$R070000000!"},
        {"read 34", [](char* reply) { return ReadCode(34, reply); }, "$R340000000!"},
        {"write", [](char* reply) { return WriteFrame("$W050000010!", reply); }, "$W050000010!"},
        {"sync", [](char*) { return SyncByte(); }, "#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMeter meter;
        meter.Start(ScriptedMeter::Answer);
        Connect(meter);
        char reply[kReplyBufferSize] = {};
        EXPECT_EQ(c.call(reply), kTxDone);
        meter.Stop();
        EXPECT_EQ(meter.Received(), c.onTheWire);
        ReleasePort();
    }
}

TEST_F(LinkTest, SilentMeterLeavesTheLinkConnected) {
    ScriptedMeter meter;
    meter.Start([](ScriptedMeter& m, const std::string& request) {
        if (m.Requests().size() > 1) ScriptedMeter::Answer(m, request);
    });
    Connect(meter);

    char reply[kReplyBufferSize];
    SerialLink.readTimeoutMs = kSilenceMs;
    EXPECT_EQ(ReadCode(13, reply), kTxNoReply);
    EXPECT_EQ(SerialLink.connected, 1);
    SerialLink.readTimeoutMs = static_cast<int>(kReplyWait.count());
    EXPECT_EQ(SyncByte(), kTxDone);
    EXPECT_EQ(ReadCode(13, reply), kTxDone);
    EXPECT_STREQ(reply, "$D130000013!");
}

TEST_F(LinkTest, ReadTimeOutIsTotalNotBetweenBytes) {
    // The whole reply, one byte every 500 ms, the last at 6000 ms: the total
    // time-out ends the read at 2000 ms with the first bytes; a time-out
    // counted from each byte would wait for all twelve.
    SerialLink.readTimeoutMs = kReadTimeoutMs;
    const std::string answer = "$D010000001!";
    std::atomic<bool> done{false};
    ScriptedMeter meter;
    meter.Start([&answer, &done](ScriptedMeter& m, const std::string&) {
        for (const char c : answer) {
            if (WaitFor([&done] { return done.load(); }, milliseconds(500))) return;
            m.Send(std::string(1, c));
        }
    });
    Connect(meter);

    char reply[kReplyBufferSize];
    const auto start = Clock::now();
    EXPECT_EQ(ReadCode(1, reply), kTxDone);
    const long long elapsed = MillisecondsSince(start);
    done = true;
    EXPECT_GE(elapsed, kReadTimeoutMs - 50);
    // Long before the last byte, with room for a loaded machine.
    EXPECT_LT(elapsed, 4000);
    const std::string got(reply);
    const std::size_t came = got.find('+');
    ASSERT_NE(came, std::string::npos) << got;
    EXPECT_GT(came, 0u) << got;
    EXPECT_EQ(got.substr(0, came), answer.substr(0, came));
    EXPECT_EQ(got.substr(came), std::string(kFrameSize - came, '+'));
}

TEST_F(LinkTest, HangUpEndsTheReadAtOnce) {
    struct Case {
        const char* name;
        const char* before;  // what the meter sends before it hangs up
        TxStatus status;
        const char* reply;
    };
    const Case cases[] = {
        {"mid reply", "$D0", kTxDone, "$D0+++++++++"},
        {"before replying", "", kTxNoReply, "kkkkkkkkkkkk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Far longer than the test may take, so that only the hang-up can end
        // the read.
        SerialLink.readTimeoutMs = 60000;
        ScriptedMeter meter;
        const std::string before = c.before;
        meter.Start([before](ScriptedMeter& m, const std::string&) {
            m.Send(before);
            std::this_thread::sleep_for(milliseconds(100));
            m.HangUp();
        });
        Connect(meter);

        char reply[kReplyBufferSize];
        const auto start = Clock::now();
        EXPECT_EQ(ReadCode(1, reply), c.status);
        EXPECT_LT(MillisecondsSince(start), 30000);
        EXPECT_STREQ(reply, c.reply);

        // The hung-up port is given up at once, as after a failed write, so
        // that no later exchange waits on it.
        EXPECT_EQ(SerialLink.connected, 0);
        EXPECT_EQ(SerialLink.fd, -1);
        std::fill(reply, reply + kReplyBufferSize, 'Z');
        EXPECT_EQ(ReadCode(1, reply), kTxPortUnusable);
        EXPECT_EQ(Buffer(reply), "ZZZZZZZZZZZZZ");
    }
}

TEST_F(LinkTest, FailedWriteStillReadsThenGivesThePortUp) {
    ScriptedMeter meter;
    Connect(meter);
    // Output stopped: the request cannot leave, so the write blocks until the
    // meter hangs up, and then fails.
    ASSERT_EQ(tcflow(meter.SlaveFd(), TCOOFF), 0);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    std::thread hangUp([&meter, self] {
        WaitFor([self] { return BlockedInWrite(self); });
        meter.HangUp();
    });
    char reply[kReplyBufferSize];
    const TxStatus status = ReadCode(1, reply);
    hangUp.join();

    // 9, not 10: the read that follows the failed write decided the status.
    EXPECT_EQ(status, kTxNoReply);
    EXPECT_STREQ(reply, "kkkkkkkkkkkk");
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_EQ(SerialLink.fd, -1);

    std::fill(reply, reply + kReplyBufferSize, 'Z');
    EXPECT_EQ(ReadCode(1, reply), kTxPortUnusable);
    EXPECT_EQ(Buffer(reply), "ZZZZZZZZZZZZZ");
    EXPECT_EQ(SyncByte(), kTxPortUnusable);
}

TEST_F(LinkTest, LateReplyNeverPassesForTheNextOne) {
    // The first answer comes 200 ms after its request, after its 100 ms time-out.
    SerialLink.readTimeoutMs = 100;
    ScriptedMeter meter;
    meter.Start([](ScriptedMeter& m, const std::string& request) {
        if (m.Requests().size() == 1) std::this_thread::sleep_for(milliseconds(200));
        ScriptedMeter::Answer(m, request);
    });
    Connect(meter);

    char reply[kReplyBufferSize];
    EXPECT_EQ(ReadCode(1, reply), kTxNoReply);
    // The late answer waits in the port when the next request goes out.
    ASSERT_TRUE(WaitFor([] { return Waiting() >= kFrameSize; }));
    SerialLink.readTimeoutMs = static_cast<int>(kReplyWait.count());
    EXPECT_EQ(ReadCode(2, reply), kTxDone);
    EXPECT_STREQ(reply, "$D020000002!");
    EXPECT_EQ(SyncByte(), kTxDone);
    EXPECT_EQ(ReadCode(3, reply), kTxDone);
    EXPECT_STREQ(reply, "$D030000003!");
}

// ReadCode, WriteFrame and SyncByte against a real pseudo-terminal with the
// test playing the meter: bytes on the wire, the status, the reply buffer and
// the connected flag.
#include <termios.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace

TEST_F(LinkTest, ReplyBufferFollowsTheStatus) {
    struct Case {
        const char* name;
        bool connected;
        const char* answer;  // nullptr: the meter stays silent
        TxStatus status;
        std::string buffer;  // all 13 bytes after the call
    };
    const Case cases[] = {
        {"full reply", true, "$D010012345!", kTxDone, std::string("$D010012345!\0", 13)},
        {"short reply", true, "$D0", kTxDone, std::string("$D0+++++++++\0", 13)},
        {"silent meter", true, nullptr, kTxNoReply, std::string("kkkkkkkkkkkk\0", 13)},
        {"not connected", false, "$D010012345!", kTxPortUnusable, "ZZZZZZZZZZZZZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        FakeMeter meter;
        const std::string answer = c.answer ? c.answer : "";
        meter.Start([answer](FakeMeter& m, const std::string&) { m.Send(answer); });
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
        FakeMeter meter;
        meter.Start(FakeMeter::Answer);
        Connect(meter);
        char reply[kReplyBufferSize] = {};
        EXPECT_EQ(c.call(reply), kTxDone);
        meter.Stop();
        EXPECT_EQ(meter.Received(), c.onTheWire);
        ReleasePort();
    }
}

TEST_F(LinkTest, SilentMeterLeavesTheLinkConnected) {
    FakeMeter meter;
    meter.Start([](FakeMeter& m, const std::string& request) {
        if (m.Requests().size() > 1) FakeMeter::Answer(m, request);
    });
    Connect(meter);

    char reply[kReplyBufferSize];
    EXPECT_EQ(ReadCode(13, reply), kTxNoReply);
    EXPECT_EQ(SerialLink.connected, 1);
    EXPECT_EQ(SyncByte(), kTxDone);
    EXPECT_EQ(ReadCode(13, reply), kTxDone);
    EXPECT_STREQ(reply, "$D130000013!");
}

TEST_F(LinkTest, ReadTimeOutIsTotalNotBetweenBytes) {
    // One byte every 300 ms, six in all: a time-out between bytes would end the
    // read after the first; the total time-out ends it at 2000 ms with the six.
    SerialLink.readTimeoutMs = kReadTimeoutMs;
    FakeMeter meter;
    meter.Start([](FakeMeter& m, const std::string&) {
        for (const char c : std::string("$D0100")) {
            m.Send(std::string(1, c));
            std::this_thread::sleep_for(milliseconds(300));
        }
    });
    Connect(meter);

    char reply[kReplyBufferSize];
    const auto start = Clock::now();
    EXPECT_EQ(ReadCode(1, reply), kTxDone);
    const long long elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 1950);
    EXPECT_LE(elapsed, 2600);
    EXPECT_STREQ(reply, "$D0100++++++");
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
        SerialLink.readTimeoutMs = 5000;
        FakeMeter meter;
        const std::string before = c.before;
        meter.Start([before](FakeMeter& m, const std::string&) {
            m.Send(before);
            std::this_thread::sleep_for(milliseconds(100));
            m.HangUp();
        });
        Connect(meter);

        char reply[kReplyBufferSize];
        const auto start = Clock::now();
        EXPECT_EQ(ReadCode(1, reply), c.status);
        EXPECT_LT(MillisecondsSince(start), 2500);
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
    FakeMeter meter;
    Connect(meter);
    // Output stopped: the request cannot leave, so the write blocks until the
    // meter hangs up, and then fails.
    ASSERT_EQ(tcflow(meter.SlaveFd(), TCOOFF), 0);
    std::thread hangUp([&meter] {
        std::this_thread::sleep_for(milliseconds(300));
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
    SerialLink.readTimeoutMs = 100;
    FakeMeter meter;
    meter.Start([](FakeMeter& m, const std::string& request) {
        if (m.Requests().size() == 1) std::this_thread::sleep_for(milliseconds(200));
        FakeMeter::Answer(m, request);
    });
    Connect(meter);

    char reply[kReplyBufferSize];
    EXPECT_EQ(ReadCode(1, reply), kTxNoReply);
    std::this_thread::sleep_for(milliseconds(400));  // the late answer is in the port now
    EXPECT_EQ(ReadCode(2, reply), kTxDone);
    EXPECT_STREQ(reply, "$D020000002!");
    EXPECT_EQ(SyncByte(), kTxDone);
    EXPECT_EQ(ReadCode(3, reply), kTxDone);
    EXPECT_STREQ(reply, "$D030000003!");
}

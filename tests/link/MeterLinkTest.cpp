// Link objects on their own, several at once: each on its own pseudo-terminal
// with the test playing a meter behind it, each exchanging on its own thread.
// Nothing here goes through the program's default connection, which must stay
// untouched.
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "LinkFixture.h"
#include "MeterLink.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The read time-out of an exchange that is answered: long enough for a loaded
// machine, never waited out by a passing test.
constexpr int kAnswered = static_cast<int>(kReplyWait.count());

// A meter that answers every frame with its own mark in the value digits, so
// that an answer that reached the wrong caller shows: "$D", the code, five
// times `mark`, the code again, "!".
ScriptedMeter::Script MarkedAnswers(char mark) {
    return [mark](ScriptedMeter& meter, const std::string& request) {
        const std::string code = request.substr(2, 2);
        meter.Send("$D" + code + std::string(5, mark) + code + "!");
    };
}

std::string MarkedAnswer(int code, char mark) {
    const std::string digits{static_cast<char>('0' + code / 10),
                             static_cast<char>('0' + code % 10)};
    return "$D" + digits + std::string(5, mark) + digits + "!";
}

// One read: a link object's ReadCode, or the default connection's.
using Reader = std::function<TxStatus(int code, char* reply)>;

Reader On(MeterLink& link) {
    return [&link](int code, char* reply) { return link.ReadCode(code, reply); };
}

// Reads codes 1 ... 99 in turn `count` times with `read` and returns a line
// for each answer that is not `mark`'s, empty when all were.
std::vector<std::string> ReadMarked(const Reader& read, char mark, int count) {
    std::vector<std::string> wrong;
    for (int i = 0; i < count; ++i) {
        const int code = 1 + i % 99;
        char reply[kReplyBufferSize] = {};
        const TxStatus status = read(code, reply);
        const std::string expected = MarkedAnswer(code, mark);
        if (status != kTxDone || reply != expected)
            wrong.push_back("code " + std::to_string(code) + ": status " + std::to_string(status) +
                            ", \"" + std::string(reply) + "\" for \"" + expected + "\"");
    }
    return wrong;
}

std::vector<std::string> ReadMarked(MeterLink& link, char mark, int count) {
    return ReadMarked(On(link), mark, count);
}

// Two threads that start together and read `count` times each, one with
// `first` from the meter that marks '1', one with `second` from the one that
// marks '2'. Returns the wrong answers of each.
std::pair<std::vector<std::string>, std::vector<std::string>> SideBySide(const Reader& first,
                                                                         const Reader& second,
                                                                         int count) {
    std::atomic<int> ready{0};
    std::vector<std::string> firstWrong, secondWrong;
    auto run = [&ready, count](const Reader& read, char mark, std::vector<std::string>& wrong) {
        ++ready;
        WaitFor([&ready] { return ready.load() == 2; });
        wrong = ReadMarked(read, mark, count);
    };
    std::thread firstThread(run, std::cref(first), '1', std::ref(firstWrong));
    std::thread secondThread(run, std::cref(second), '2', std::ref(secondWrong));
    firstThread.join();
    secondThread.join();
    return {firstWrong, secondWrong};
}

// Two meters on two terminals with a link open on each; the default
// connection is reset before and checked untouched after.
class TwoLinksTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        for (MeterLink* link : {&first, &second}) link->SetReadTimeoutMs(kAnswered);
    }
    void TearDown() override {
        EXPECT_EQ(SerialLink.connected, 0);
        EXPECT_EQ(SerialLink.fd, -1);
        EXPECT_EQ(SerialLink.deviceName, "");
        LinkTest::TearDown();
    }

    void OpenBoth() {
        ASSERT_EQ(first.Open(firstMeter.SlavePath(), 115200), OpenStep::None)
            << first.State().lastError;
        ASSERT_EQ(second.Open(secondMeter.SlavePath(), 9600), OpenStep::None)
            << second.State().lastError;
    }

    ScriptedMeter firstMeter;
    ScriptedMeter secondMeter;
    MeterLink first;
    MeterLink second;
};

}  // namespace

TEST_F(TwoLinksTest, EachAnswerReachesItsOwnCaller) {
    firstMeter.Start(MarkedAnswers('1'));
    secondMeter.Start(MarkedAnswers('2'));
    OpenBoth();

    // Each link has its own line, set up at its own rate.
    for (const auto& [meter, speed] : {std::pair<ScriptedMeter*, speed_t>{&firstMeter, B115200},
                                       std::pair<ScriptedMeter*, speed_t>{&secondMeter, B9600}}) {
        termios line;
        ASSERT_EQ(tcgetattr(meter->SlaveFd(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), speed);
    }
    EXPECT_EQ(cfgetospeed(&first.State().lineSettings), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetospeed(&second.State().lineSettings), static_cast<speed_t>(B9600));

    // Both threads start together and keep exchanging side by side.
    constexpr int kExchanges = 300;
    const auto [firstWrong, secondWrong] = SideBySide(On(first), On(second), kExchanges);
    EXPECT_EQ(firstWrong, std::vector<std::string>{});
    EXPECT_EQ(secondWrong, std::vector<std::string>{});
    EXPECT_EQ(firstMeter.Requests().size(), static_cast<std::size_t>(kExchanges));
    EXPECT_EQ(secondMeter.Requests().size(), static_cast<std::size_t>(kExchanges));
    EXPECT_TRUE(first.Connected());
    EXPECT_TRUE(second.Connected());
}

TEST_F(TwoLinksTest, SilentMeterDoesNotDelayTheOther) {
    // The first meter never answers; its link waits out the program's own
    // 2000 ms while the second link exchanges with an answering meter.
    firstMeter.Start(nullptr);
    secondMeter.Start(MarkedAnswers('2'));
    OpenBoth();
    first.SetReadTimeoutMs(kReadTimeoutMs);

    // The second link alone first, for its usual time per exchange.
    constexpr int kExchanges = 20;
    auto start = Clock::now();
    EXPECT_EQ(ReadMarked(second, '2', kExchanges), std::vector<std::string>{});
    const auto alone = Clock::now() - start;

    std::atomic<bool> silentDone{false};
    TxStatus silentStatus = 0;
    char silentReply[kReplyBufferSize] = {};
    Clock::duration silentTook{};
    std::thread silent([&] {
        const auto began = Clock::now();
        silentStatus = first.ReadCode(5, silentReply);
        silentTook = Clock::now() - began;
        silentDone = true;
    });
    // The same exchanges again once the silent link's request is out and it
    // is waiting for the reply.
    ASSERT_TRUE(WaitFor([this] { return firstMeter.Requests().size() == 1; }));
    start = Clock::now();
    const std::vector<std::string> wrong = ReadMarked(second, '2', kExchanges);
    const auto beside = Clock::now() - start;
    const bool finishedFirst = !silentDone;
    silent.join();

    EXPECT_EQ(wrong, std::vector<std::string>{});
    // They ended while the silent link was still waiting: nothing of one
    // link waits for the other.
    EXPECT_TRUE(finishedFirst) << "alone "
                               << std::chrono::duration_cast<milliseconds>(alone).count()
                               << " ms, beside the silent link "
                               << std::chrono::duration_cast<milliseconds>(beside).count() << " ms";
    // The silent link kept its own time-out and reply.
    EXPECT_EQ(silentStatus, kTxNoReply);
    EXPECT_STREQ(silentReply, "kkkkkkkkkkkk");
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(silentTook).count(), kReadTimeoutMs - 50);
    EXPECT_TRUE(first.Connected());
}

TEST_F(TwoLinksTest, OneLinkEndingLeavesTheOtherConnected) {
    struct Case {
        const char* name;
        // Ends the first link, or its meter, while the second keeps going.
        std::function<void(std::unique_ptr<MeterLink>& link, ScriptedMeter& meter)> end;
        bool portFreeAfter;  // the terminal is still there for another open to take
    };
    const Case cases[] = {
        {"closed", [](std::unique_ptr<MeterLink>& link, ScriptedMeter&) { link->Close(); }, true},
        {"destroyed", [](std::unique_ptr<MeterLink>& link, ScriptedMeter&) { link.reset(); }, true},
        {"meter hung up",
         [](std::unique_ptr<MeterLink>& link, ScriptedMeter& meter) {
             meter.Start([](ScriptedMeter& m, const std::string&) { m.HangUp(); });
             char reply[kReplyBufferSize];
             EXPECT_EQ(link->ReadCode(1, reply), kTxNoReply);
         },
         false},
    };
    secondMeter.Start(MarkedAnswers('2'));
    ASSERT_EQ(second.Open(secondMeter.SlavePath(), 115200), OpenStep::None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMeter meter;
        auto link = std::make_unique<MeterLink>();
        link->SetReadTimeoutMs(kAnswered);
        ASSERT_EQ(link->Open(meter.SlavePath(), 115200), OpenStep::None);
        EXPECT_FALSE(PortFree(meter.SlavePath()));

        // The second link exchanges on its thread while the first one ends.
        std::atomic<bool> ended{false};
        std::vector<std::string> wrong;
        std::thread other([&] {
            while (!ended) {
                std::vector<std::string> more = ReadMarked(second, '2', 5);
                wrong.insert(wrong.end(), more.begin(), more.end());
            }
            std::vector<std::string> more = ReadMarked(second, '2', 5);
            wrong.insert(wrong.end(), more.begin(), more.end());
        });
        c.end(link, meter);
        ended = true;
        other.join();

        EXPECT_EQ(wrong, std::vector<std::string>{});
        EXPECT_TRUE(second.Connected());
        EXPECT_GE(second.State().fd, 0);
        if (link) {
            EXPECT_FALSE(link->Connected());
            EXPECT_EQ(link->State().fd, -1);
            char reply[kReplyBufferSize];
            std::fill(reply, reply + kReplyBufferSize, 'Z');
            EXPECT_EQ(link->ReadCode(1, reply), kTxPortUnusable);
            EXPECT_EQ(std::string(reply, kReplyBufferSize), "ZZZZZZZZZZZZZ");
            EXPECT_EQ(link->SyncByte(), kTxPortUnusable);
        }
        if (c.portFreeAfter) {
            EXPECT_TRUE(PortFree(meter.SlavePath()));
        }
    }
}

// The panels' default connection and a link object of its own, as a panel
// beside a procedure on another port.
TEST_F(LinkTest, DefaultConnectionBesideALinkObject) {
    ScriptedMeter panelMeter;
    panelMeter.Start(MarkedAnswers('1'));
    Connect(panelMeter);
    ScriptedMeter otherMeter;
    otherMeter.Start(MarkedAnswers('2'));
    MeterLink other;
    other.SetReadTimeoutMs(kAnswered);
    ASSERT_EQ(other.Open(otherMeter.SlavePath(), 115200), OpenStep::None);
    EXPECT_NE(other.State().fd, SerialLink.fd);

    constexpr int kExchanges = 300;
    const auto [panelWrong, otherWrong] = SideBySide(ReadCode, On(other), kExchanges);
    EXPECT_EQ(panelWrong, std::vector<std::string>{});
    EXPECT_EQ(otherWrong, std::vector<std::string>{});

    // Disconnecting the panel's port leaves the other link as it was.
    RecordingOwner owner(0, 1);
    DisconnectPort(owner);
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_TRUE(other.Connected());
    EXPECT_EQ(ReadMarked(other, '2', 5), std::vector<std::string>{});
    EXPECT_EQ(other.State().deviceName, otherMeter.SlavePath());
    EXPECT_EQ(SerialLink.deviceName, panelMeter.SlavePath());
}

TEST_F(LinkTest, FailedOpenNamesItsStepAndErrnoOnItsOwnLink) {
    ScriptedMeter meter;
    MeterLink holder;
    ASSERT_EQ(holder.Open(meter.SlavePath(), 115200), OpenStep::None);
    ScriptedMeter other;

    struct Case {
        const char* name;
        std::string device;
        uint32_t baudRate;
        OpenStep step;
        int error;
    };
    const Case cases[] = {
        {"no such device", "/dev/tarvo-no-such-port", 115200, OpenStep::Open, ENOENT},
        // Root passes the holder's exclusive mode and meets its lock.
        {"held by another link", meter.SlavePath(), 115200, OpenStep::Open,
         geteuid() == 0 ? EWOULDBLOCK : EBUSY},
        {"not a terminal", "/dev/null", 115200, OpenStep::ReadLineSettings, ENOTTY},
        {"rate the line lacks", other.SlavePath(), 4800, OpenStep::ApplyLineSettings, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterLink link;
        EXPECT_EQ(link.Open(c.device, c.baudRate), c.step);
        EXPECT_EQ(link.State().lastError, c.error);
        EXPECT_EQ(link.State().deviceName, c.device);
        EXPECT_FALSE(link.Connected());
        EXPECT_EQ(link.State().fd, -1);
    }
    // The failures gave every port up again, and the holder kept its own.
    EXPECT_TRUE(PortFree(other.SlavePath()));
    EXPECT_TRUE(holder.Connected());
    EXPECT_EQ(holder.State().lastError, 0);
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_EQ(SerialLink.lastError, 0);
    EXPECT_EQ(SerialLink.deviceName, "");
}

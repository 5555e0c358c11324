// Long runs against the simulated meter: a hundred thousand transactions of
// every kind with no reply out of step and no memory growth, faults at
// intervals after which the link is back in step, and a ten-thousand-tick
// acceptance series whose file holds every line in its place.
#include <sys/ioctl.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "AcceptanceTest.h"
#include "CommandSet.h"
#include "Reliability.h"
#include "Waits.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string FrameText(const char* frame) {
    return std::string(frame, kFrameSize);
}

// Index and both sides of the first difference between what was sent and
// what the meter received, or "".
std::string FirstDifference(const std::vector<std::string>& sent,
                            const std::vector<std::string>& received) {
    for (std::size_t i = 0; i < std::max(sent.size(), received.size()); ++i) {
        const std::string a = i < sent.size() ? sent[i] : "(nothing)";
        const std::string b = i < received.size() ? received[i] : "(nothing)";
        if (a != b) return "request " + std::to_string(i) + ": sent " + a + ", received " + b;
    }
    return "";
}

// Transactions of every kind in a fixed random order: seven reads of any read
// code in ten, then writes of any write code (typed values in and out of the
// meter's limits) and "#". Each reply must answer its own request.
class TransactionMix {
public:
    // Runs one transaction; returns what was wrong with its reply, or "".
    std::string Next() {
        const unsigned kind = m_random() % 20;
        if (kind < 14) return Read(kReadCommands[m_random() % kReadCommandCount].code);
        if (kind < 17) return Write(kWriteCommands[m_random() % kWriteCommandCount]);
        m_sent.push_back("#");
        const TxStatus status = SyncByte();
        return status == kTxDone ? "" : "\"#\": status " + std::to_string(status);
    }

    // A read of `code`, its request noted.
    TxStatus Read(int code, char* reply) {
        char frame[kFrameSize];
        BuildFixedFrame('R', code, frame);
        m_sent.push_back(FrameText(frame));
        return ReadCode(code, reply);
    }

    // A read whose reply must be the framed answer to `code`.
    std::string Read(int code) {
        char reply[kReplyBufferSize] = {};
        const TxStatus status = Read(code, reply);
        if (ReplyAccepted(status, reply, code, ReplyCheck::Framed)) return "";
        return "read " + std::to_string(code) + ": status " + std::to_string(status) + ", reply " +
               reply;
    }

    // Every request since the last call, in the order sent.
    std::vector<std::string> TakeSent() {
        std::vector<std::string> sent;
        sent.swap(m_sent);
        m_sent.reserve(sent.capacity());
        return sent;
    }

private:
    std::string Write(const WriteCommand& command) {
        char frame[kFrameSize];
        if (command.takesValue) {
            const std::string digits = std::to_string(m_random() % 20000);
            BuildEntryFrame(command.code, std::u16string(digits.begin(), digits.end()), frame);
        } else {
            BuildFixedFrame('W', command.code, frame);
        }
        m_sent.push_back(FrameText(frame));
        char reply[kReplyBufferSize] = {};
        const TxStatus status = WriteFrame(frame, reply);
        const bool answered = status == kTxDone && reply[0] == '$' &&
                              (reply[1] == 'A' || reply[1] == 'N') && reply[2] == frame[2] &&
                              reply[3] == frame[3] && reply[11] == '!';
        if (answered) return "";
        return "write " + FrameText(frame) + ": status " + std::to_string(status) + ", reply " +
               reply;
    }

    std::mt19937 m_random{20240607};
    std::vector<std::string> m_sent;
};

// Bytes waiting in the link's port.
int PendingInput() {
    int pending = 0;
    return ioctl(SerialLink.fd, FIONREAD, &pending) == 0 ? pending : -1;
}

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ConnectTo(meter), ""); }
    void TearDown() override {
        ReleasePort();
        SerialLink = SerialLinkState{};
    }

    // Every 1000 transactions: the meter received exactly what was sent.
    void CheckRequestsEvery(int transaction) {
        if (transaction % 1000 != 0) return;
        const std::string difference = FirstDifference(mix.TakeSent(), meter.Requests());
        meter.ClearRequests();
        ASSERT_EQ(difference, "") << "after transaction " << transaction;
    }

    PtyMeter meter;
    TransactionMix mix;
};

}  // namespace

TEST_F(SoakTest, MixedTransactionsStayInStepWithoutMemoryGrowth) {
    const int total = kSanitizedBuild ? 10000 : 100000;
    const int warmUp = total / 20;
    MemoryUse afterWarmUp{};
    Clock::time_point timed{};
    for (int i = 1; i <= total; ++i) {
        const std::string fault = mix.Next();
        ASSERT_EQ(fault, "") << "transaction " << i;
        ASSERT_NO_FATAL_FAILURE(CheckRequestsEvery(i));
        if (i == warmUp) {
            afterWarmUp = CurrentMemoryUse();
            timed = Clock::now();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - timed).count();
    const MemoryUse atEnd = CurrentMemoryUse();
    std::printf("%d transactions after the warm-up, %.0f per second\n", total - warmUp,
                (total - warmUp) / seconds);
    // The sanitizers keep freed memory in quarantine: their figures say nothing.
    if (kSanitizedBuild) return;
    std::printf("heap in use %llu -> %llu bytes, resident %llu -> %llu KiB\n",
                static_cast<unsigned long long>(afterWarmUp.heapInUse),
                static_cast<unsigned long long>(atEnd.heapInUse),
                static_cast<unsigned long long>(afterWarmUp.resident / 1024),
                static_cast<unsigned long long>(atEnd.resident / 1024));
    EXPECT_LE(atEnd.heapInUse, afterWarmUp.heapInUse + 64 * 1024);
    EXPECT_LE(atEnd.resident, afterWarmUp.resident + 1024 * 1024);
}

TEST_F(SoakTest, ReplyAfterAFaultIsInStep) {
    MeterFaults late, silent, shortReply;
    late.lateReplyMs = 250;  // well beyond the faulty read's time-out
    silent.silent = true;
    shortReply.shortReplyBytes = 4;
    const struct {
        const char* name;
        MeterFaults faults;
        int timeoutMs;  // of the faulty read, which waits it out
        TxStatus status;
        const char* reply;    // of the faulty read of code 11
        bool staleBytesCome;  // its answer arrives after the time-out
    } cases[] = {
        {"late beyond the time-out", late, 100, kTxNoReply, "kkkkkkkkkkkk", true},
        {"silent", silent, 100, kTxNoReply, "kkkkkkkkkkkk", false},
        // Long enough for the four bytes to come on a loaded machine.
        {"short reply", shortReply, 1000, kTxDone, "$D11++++++++", false},
    };
    const int answered = SerialLink.readTimeoutMs;
    const int total = kSanitizedBuild ? 1000 : 4000;
    const int faultEvery = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 1; i <= total; ++i) {
            if (i % faultEvery != 0) {
                const std::string fault = mix.Next();
                ASSERT_EQ(fault, "") << "transaction " << i;
            } else {
                meter.SetFaults(c.faults);
                SerialLink.readTimeoutMs = c.timeoutMs;
                char reply[kReplyBufferSize] = {};
                const TxStatus status = mix.Read(11, reply);
                meter.SetFaults(MeterFaults{});
                SerialLink.readTimeoutMs = answered;
                ASSERT_EQ(status, c.status) << "transaction " << i;
                ASSERT_STREQ(reply, c.reply) << "transaction " << i;
                if (c.staleBytesCome) {
                    // The late answer lands in the port before the next request.
                    WaitFor([] { return PendingInput() >= kFrameSize; });
                    ASSERT_EQ(PendingInput(), kFrameSize);
                }
            }
            ASSERT_NO_FATAL_FAILURE(CheckRequestsEvery(i));
        }
    }
}

TEST(SeriesSoak, TenThousandTicksPutEveryLineInItsPlace) {
    const uint32_t ticks = kSanitizedBuild ? 2000 : 10000;
    PtyMeter meter;
    ASSERT_EQ(ConnectTo(meter), "");
    ScratchFolder folder;
    ResetAcceptanceTest();
    const SeriesCounts counts{ticks, 1};
    std::string error;
    ASSERT_TRUE(BeginSeries(counts, error)) << error;
    ASSERT_TRUE(OpenDataFile(folder.Path("soak"), counts, error)) << error;

    uint32_t steps = 0;
    StepResult step;
    do {
        step = AcquisitionStep(LocalTimeNow());
        ++steps;
        ASSERT_TRUE(step.lineWritten && !step.writeFailed) << "tick " << steps << step.error;
    } while (!step.seriesEnded && steps < ticks);
    EXPECT_TRUE(step.seriesEnded);
    EXPECT_EQ(steps, ticks);
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    EXPECT_EQ(AcceptanceTest.remaining, 0u);

    std::string rest;
    const std::vector<std::string> lines = CrLfLines(FileBytes(folder.Path("soak.txt")), rest);
    EXPECT_EQ(rest, "");  // every line ends in CR LF
    ASSERT_EQ(lines.size(), ticks + 1);
    EXPECT_EQ(lines[0],
              "data\tora\tn\ts_25_med\tH\tT\tHW-PN=4300127\tSW-PN=4310208\tN-MAT=2304517\t"
              "k-cella=0,085\t");
    int faults = 0;
    for (uint32_t n = 1; n <= ticks; ++n) {
        const std::string fault = DataLineFault(lines[n], n);
        if (!fault.empty() && ++faults <= 5) ADD_FAILURE() << fault;
    }
    EXPECT_EQ(faults, 0);
    ResetAcceptanceTest();
    ReleasePort();
}

/*
 * Drives a PtyMeter as a program would, through a PtyClient on the slave side of its
 * pseudo-terminal, and checks the exact reply bytes and the hang-ups seen at both ends. Each test
 * builds its own meter, so faults, recorded requests and model changes stay within it. Faults are
 * set before the first request goes out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "MeterSim.h"
#include "PtyClient.h"
#include "Waits.h"

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Long enough for an answer to come on a loaded machine; short enough to wait
// out when none should.
constexpr int kAnswerMs = static_cast<int>(kReplyWait.count());
constexpr int kSilenceMs = 300;

// The two digits after the letter are the code, the next seven the value: code 13 answers 0000020
// until the model is changed.
const std::string kReadSigmaMin = "$R130000000!";
const std::string kSigmaMin = "$D130000020!";

}  // namespace

TEST(PtyMeterTest, FaultsSeenFromTheLine) {
    MeterFaults none;
    MeterFaults silent;
    silent.silent = true;
    MeterFaults shortReply;
    shortReply.shortReplyBytes = 3;
    MeterFaults noBytes;
    // Zero is a fault of its own, a reply cut to nothing; the untouched `none` still gets whole
    // replies.
    noBytes.shortReplyBytes = 0;
    MeterFaults wrongCode;
    wrongCode.wrongCode = true;
    MeterFaults noEnd;
    noEnd.noEnd = true;
    MeterFaults highBytes;
    highBytes.highBytes = true;
    MeterFaults late;
    late.lateReplyMs = 400;

    const struct {
        const char* name;
        MeterFaults faults;
        std::string request;
        std::string expected;
    } cases[] = {
        {"none", none, kReadSigmaMin, kSigmaMin},
        {"after garbage", none, "\x01\xff$R1$"s + kReadSigmaMin, kSigmaMin},
        {"sync byte", none, "#", "@"},
        {"write", none, "$W050000033!", "$A050000033!"},
        {"unknown code", none, "$R310000000!", ""},
        {"silent", silent, kReadSigmaMin, ""},
        {"silent to #", silent, "#", ""},
        {"short", shortReply, kReadSigmaMin, "$D1"},
        {"short #", shortReply, "#", "@"},
        {"no bytes", noBytes, kReadSigmaMin, ""},
        {"wrong code", wrongCode, kReadSigmaMin, "$D140000020!"},
        {"no end", noEnd, kReadSigmaMin, "$D130000020#"},
        {"high bytes", highBytes, kReadSigmaMin, "$D13\xE0\xE1\xE2\xE3\xE4\xE5\xE6!"},
        {"late", late, kReadSigmaMin, kSigmaMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyMeter meter;
        ASSERT_TRUE(meter.Ok()) << meter.Error();
        meter.SetFaults(c.faults);
        PtyClient line(meter.SlavePath());
        ASSERT_TRUE(line.IsOpen());
        ASSERT_TRUE(line.Write(c.request));
        // The first read covers 200 of the 400 ms and must stay empty; the reply is left for the
        // read below.
        if (c.faults.lateReplyMs > 0) {
            EXPECT_EQ(line.Read(12, c.faults.lateReplyMs / 2), "");
        }
        // Twelve bytes, or one for "#", count as full even when their content is wrong: "no end"
        // is watched for 50 ms more, "short" with its 3 bytes for 300.
        const bool full = c.expected.size() == (c.request == "#" ? 1u : 12u);
        // With nothing expected this read asks for 0 bytes and returns at once; the silence is
        // then proved by the read after it.
        EXPECT_EQ(line.Read(c.expected.size(), kAnswerMs), c.expected);
        // Wait the whole silence when less than a full reply is expected, so
        // that a stray late byte would be seen.
        EXPECT_EQ(line.Read(1, full ? 50 : kSilenceMs), "") << "nothing after the reply";
    }
}

// A "#" counts as a request too: it and one frame use up the two, and after that neither kind is
// answered. The line stays open, so clearing the faults brings replies back on the same client.
TEST(PtyMeterTest, SilentAfterSomeRequests) {
    PtyMeter meter;
    MeterFaults faults;
    faults.silentAfterFrames = 2;
    meter.SetFaults(faults);
    PtyClient line(meter.SlavePath());
    EXPECT_EQ(line.Exchange("#", 1, kAnswerMs), "@");
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), kSigmaMin);
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kSilenceMs), "");
    EXPECT_EQ(line.Exchange("#", 1, kSilenceMs), "");
    meter.SetFaults(MeterFaults());
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), kSigmaMin);
}

TEST(PtyMeterTest, HangsUpAfterSomeRequests) {
    PtyMeter meter;
    MeterFaults faults;
    faults.hangUpAfterFrames = 1;
    meter.SetFaults(faults);
    PtyClient line(meter.SlavePath());
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), kSigmaMin);
    // The line closes at the second request, not straight after the first reply.
    EXPECT_FALSE(meter.HungUp());
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), "");
    EXPECT_TRUE(line.HungUp());
    EXPECT_TRUE(meter.HungUp());
}

TEST(PtyMeterTest, HangsUpInTheMiddleOfAReply) {
    PtyMeter meter;
    MeterFaults faults;
    faults.hangUpMidReplyBytes = 5;
    meter.SetFaults(faults);
    PtyClient line(meter.SlavePath());
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), "$D130");
    EXPECT_EQ(line.Read(1, kAnswerMs), "");
    EXPECT_TRUE(line.HungUp());
}

TEST(PtyMeterTest, HangUpClosesTheLine) {
    PtyMeter meter;
    PtyClient line(meter.SlavePath());
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), kSigmaMin);
    meter.HangUp();
    EXPECT_TRUE(meter.HungUp());
    // PtyClient notes the hang-up whether the write fails with EIO or the read finds the line
    // closed, so the check below holds either way.
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), "");
    EXPECT_TRUE(line.HungUp());
    meter.HangUp();  // a second time changes nothing
}

TEST(PtyMeterTest, PacesRepliesAtTheLineRate) {
    PtyMeter::Options options;
    options.paceBaud = 1200;  // 8.3 ms a byte
    PtyMeter meter(options);
    PtyClient line(meter.SlavePath());
    const auto start = Clock::now();
    EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), kSigmaMin);
    const auto elapsed = Clock::now() - start;
    // 12 request bytes on the line, then 12 reply bytes: 200 ms at least.
    EXPECT_GE(elapsed, std::chrono::milliseconds(195));
}

TEST(PtyMeterTest, RecordsRequestsAndServesModelChanges) {
    PtyMeter meter;
    PtyClient line(meter.SlavePath());
    {
        auto lock = meter.Lock();
        meter.Model().SetValue(13, 150);
    }
    // 13 bytes are a 12-byte frame and the "@" for "#". The leading "xx" gets no reply and is not
    // recorded.
    EXPECT_EQ(line.Exchange("xx" + kReadSigmaMin + "#", 13, kAnswerMs), "$D130000150!@");
    EXPECT_EQ(meter.Requests(), (std::vector<std::string>{kReadSigmaMin, "#"}));
    const auto times = meter.RequestTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_LE(times[0], times[1]);
    meter.ClearRequests();
    EXPECT_TRUE(meter.Requests().empty());
    EXPECT_TRUE(meter.RequestTimes().empty());
}

// Each pass ends with the client closing the slave, which leaves no program on the terminal; the
// meter must not take that for a hang-up and must serve the next client.
TEST(PtyMeterTest, SlaveCanBeReopened) {
    PtyMeter meter;
    for (int i = 0; i < 3; ++i) {
        PtyClient line(meter.SlavePath());
        ASSERT_TRUE(line.IsOpen());
        EXPECT_EQ(line.Exchange(kReadSigmaMin, 12, kAnswerMs), kSigmaMin);
    }
}

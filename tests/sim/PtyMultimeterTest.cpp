#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "MeterSim.h"
#include "PtyClient.h"
#include "Waits.h"

namespace {

constexpr int kAnswerMs = static_cast<int>(kReplyWait.count());
constexpr int kSilenceMs = 300;

// One answer line, without its "\n"; empty when none came.
std::string AnswerLine(PtyClient& line, const std::string& command) {
    if (!line.Write(command)) return std::string();
    std::string answer;
    for (;;) {
        const std::string byte = line.Read(1, kAnswerMs);
        if (byte.empty() || byte == "\n") return answer;
        answer += byte;
    }
}

}  // namespace

TEST(PtyMultimeterTest, LinesOnTheTerminal) {
    PtyMultimeter dmm([] { return 4.2; });
    ASSERT_TRUE(dmm.Ok()) << dmm.Error();
    PtyClient line(dmm.SlavePath());
    ASSERT_TRUE(line.IsOpen());
    const std::string identity = ScpiMultimeter::kIdentity;
    EXPECT_EQ(AnswerLine(line, "*IDN?\n"), identity);
    EXPECT_EQ(AnswerLine(line, "MEAS:CURR:DC?\r\n"), "+4.200000E-03");
    // Two commands in one write, answered in order.
    EXPECT_EQ(line.Exchange("*IDN?\nMEAS:CURR:DC?\n", identity.size() + 15, kAnswerMs),
              identity + "\n+4.200000E-03\n");
    // A line too long for the instrument is dropped whole, the next one served.
    EXPECT_EQ(line.Exchange(std::string(300, 'A') + "*IDN?\n", 1, kSilenceMs), "");
    EXPECT_EQ(AnswerLine(line, "*IDN?\n"), identity);
    // Nothing before the line end.
    EXPECT_EQ(line.Exchange("*IDN?", 1, kSilenceMs), "");
    EXPECT_EQ(AnswerLine(line, "\n"), identity);
}

TEST(PtyMultimeterTest, ReadsTheLoopWhileTheMeterServes) {
    PtyMeter meter;
    ASSERT_TRUE(meter.Ok()) << meter.Error();
    {
        auto lock = meter.Lock();
        meter.Model().SetLoopOffsetMa(0.1);
    }
    PtyMultimeter dmm([&meter] { return meter.LoopOutputMa(); });
    ASSERT_TRUE(dmm.Ok()) << dmm.Error();
    PtyClient meterLine(meter.SlavePath());
    PtyClient dmmLine(dmm.SlavePath());
    ASSERT_EQ(meterLine.Exchange("$W120000000!", 12, kAnswerMs), "$A120000400!");

    // The meter switches between 4 and 20 mA while the multimeter measures.
    std::atomic<bool> stop{false};
    std::thread switching([&] {
        for (int i = 0; !stop; ++i)
            meterLine.Exchange(i % 2 ? "$W120000000!" : "$W160000000!", 12, kAnswerMs);
    });
    int readings = 0;
    for (int i = 0; i < 50; ++i) {
        const std::string answer = AnswerLine(dmmLine, "MEAS:CURR:DC?\n");
        EXPECT_TRUE(answer == "+4.100000E-03" || answer == "+2.010000E-02") << answer;
        readings += !answer.empty();
    }
    stop = true;
    switching.join();
    EXPECT_EQ(readings, 50);
}

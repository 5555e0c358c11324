// How far a series has gone and when it should end, from the series' record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "SeriesProgress.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 5 June 2020 09:03:07.000 UTC plus `ms`.
system_clock::time_point At(long long ms) {
    return system_clock::time_point(milliseconds(1591347787000LL + ms));
}

class SeriesProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// With 3 acquisitions 5 ticks apart: lines at ticks 1, 6 and 11, the end
// after tick 15.
TEST_F(SeriesProgressTest, SeriesProgressFollowsTheTicks) {
    uint32_t remaining = 15, lineNumber = 1;
    const uint32_t interval = 5;
    std::vector<uint32_t> taken;
    for (int tick = 1; tick <= 15; ++tick) {
        const SeriesProgress before = ProgressOf(remaining, interval, lineNumber);
        EXPECT_TRUE(before.running);
        EXPECT_EQ(before.total, 3u) << tick;
        if (remaining % interval == 0) ++lineNumber;
        --remaining;
        taken.push_back(ProgressOf(remaining, interval, lineNumber).taken);
    }
    EXPECT_EQ(taken, (std::vector<uint32_t>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3}));
    const SeriesProgress done = ProgressOf(0, interval, lineNumber);
    EXPECT_FALSE(done.running);
    EXPECT_EQ(done.taken, 3u);
    EXPECT_EQ(done.total, 3u);
    EXPECT_EQ(EstimatedEndText(done, At(0), 988), "");
}

TEST_F(SeriesProgressTest, EstimatedEndAtTheTicksPace) {
    SeriesProgress progress = ProgressOf(300, 1, 1);
    // 300 ticks of 988 ms: 296.4 s after 09:03:07.
    EXPECT_EQ(EstimatedEndText(progress, At(0), 988), "Fine prevista: 09:08:03 (tra 5 min)");
    progress = ProgressOf(7200, 1, 1);
    EXPECT_EQ(EstimatedEndText(progress, At(0), 988), "Fine prevista: 11:01:40 (tra 1 h 59 min)");
    progress = ProgressOf(100000, 1, 1);
    EXPECT_EQ(EstimatedEndText(progress, At(0), 988),
              "Fine prevista: 06/06/2020 12:29:47 (tra 27 h 27 min)");
    // Under a minute the wait is counted in seconds: 8 ticks are 7.9 s.
    progress = ProgressOf(8, 1, 1);
    EXPECT_EQ(EstimatedEndText(progress, At(0), 988), "Fine prevista: 09:03:14 (tra 8 s)");
    progress = ProgressOf(61, 1, 1);  // 60.3 s
    EXPECT_EQ(EstimatedEndText(progress, At(0), 988), "Fine prevista: 09:04:07 (tra 2 min)");
}

}  // namespace

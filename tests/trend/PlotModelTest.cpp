// What every plot draws, without windows: runs broken at failed acquisitions
// and at pauses, failures kept for their marks, round value and time ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PlotModel.h"

namespace {

constexpr double kFailed = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// One point a second; each case gives the values (NaN: failed) and where a
// pause of a minute falls; the runs' sizes and the failures' times follow.
TEST(PlotModelTest, RunsBreakAtFailuresAndPausesOnly) {
    struct Case {
        const char* name;
        std::vector<double> values;
        int pauseAfter;  // index; -1: none
        std::vector<std::size_t> runs;
        std::vector<double> failures;  // ms
    };
    const Case cases[] = {
        {"unbroken", {1, 2, 3, 4, 5}, -1, {5}, {}},
        {"one failure", {1, 2, kFailed, 4, 5}, -1, {2, 2}, {2000}},
        {"failures at both ends", {kFailed, 2, 3, 4, kFailed}, -1, {3}, {0, 4000}},
        {"a lone value between failures", {1, kFailed, 3, kFailed, 5}, -1, {1, 1, 1}, {1000, 3000}},
        {"a pause", {1, 2, 3, 4, 5, 6}, 2, {3, 3}, {}},
        {"a pause and a failure", {1, 2, 3, kFailed, 5, 6, 7}, 4, {3, 1, 2}, {3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> times;
        double t = 0;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            times.push_back(t);
            t += static_cast<int>(i) == c.pauseAfter ? 60000 : 1000;
        }
        const double pause = plot::PauseThresholdMs(times);
        EXPECT_DOUBLE_EQ(pause, 3000);
        const plot::PreparedCurve curve =
            plot::PrepareCurve(times, c.values, times.front(), times.back(), 800, pause);
        std::vector<std::size_t> runs;
        for (const auto& run : curve.runs) runs.push_back(run.size());
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(curve.failures, c.failures);
    }
    // Two points: no usual step to call a pause.
    EXPECT_TRUE(std::isinf(plot::PauseThresholdMs({0, 1000})));
}

// A long series in a narrow plot keeps a bounded number of points and still
// breaks at the failure and at the pause.
TEST(PlotModelTest, ManyPointsAreReducedWithoutClosingAGap) {
    std::vector<double> times, values;
    for (int i = 0; i < 100000; ++i) {
        times.push_back(i * 1000.0 + (i >= 60000 ? 3600000.0 : 0.0));
        values.push_back(i == 30000 ? kFailed : std::sin(i / 500.0));
    }
    const plot::PreparedCurve curve = plot::PrepareCurve(times, values, times.front(), times.back(),
                                                         500, plot::PauseThresholdMs(times));
    ASSERT_EQ(curve.runs.size(), 3u);
    std::size_t kept = 0;
    for (const auto& run : curve.runs) kept += run.size();
    EXPECT_LE(kept, 4u * 500 + 8);
    EXPECT_EQ(curve.failures, std::vector<double>{30000000.0});
    EXPECT_EQ(curve.runs[1].back().time, 59999000.0);
    EXPECT_EQ(curve.runs[2].front().time, 63600000.0);
}

TEST(PlotModelTest, ValueTicksAreRoundSteps) {
    struct Case {
        double low, high;
        int most;
        double step, first, last;
        int decimals;
    };
    const Case cases[] = {
        {1411.3, 1419.2, 5, 2, 1410, 1420, 0},
        {25.55, 25.71, 5, 0.05, 25.55, 25.75, 2},
        {0, 1, 5, 0.2, 0, 1, 1},
        {-3.2, 7.9, 6, 2, -4, 8, 0},
        {0.0851, 0.0858, 4, 0.0002, 0.085, 0.0858, 4},
        {60, 60, 5, 0.5, 59, 61, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " ... " + std::to_string(c.high));
        const plot::Ticks ticks = plot::ValueTicks(c.low, c.high, c.most);
        EXPECT_NEAR(ticks.step, c.step, c.step * 1e-9);
        EXPECT_NEAR(ticks.at.front(), c.first, c.step * 1e-6);
        EXPECT_NEAR(ticks.at.back(), c.last, c.step * 1e-6);
        EXPECT_LE(static_cast<int>(ticks.at.size()) - 1, c.most);
        EXPECT_EQ(ticks.decimals, c.decimals);
        EXPECT_LE(ticks.low, c.low);
        EXPECT_GE(ticks.high, c.high);
    }
}

TEST(PlotModelTest, TimeTicksFallOnRoundLocalTimes) {
    struct Case {
        double t0, t1;  // ms
        int most;
        double offset;  // local minus UTC, ms
        double step;
        const char* format;
    };
    const Case cases[] = {
        {7000, 52000, 6, 0, 10000, "HH:mm:ss"},
        {0, 2 * 3600000.0 + 5 * 60000, 6, 3600000, 1800000, "HH:mm"},
        {0, 3 * 86400000.0, 6, 0, 43200000, "dd/MM HH:mm"},
    };
    for (const Case& c : cases) {
        const plot::Ticks ticks = plot::TimeTicks(c.t0, c.t1, c.most, c.offset);
        EXPECT_EQ(ticks.step, c.step);
        EXPECT_LE(static_cast<int>(ticks.at.size()) - 1, c.most);
        for (const double at : ticks.at) EXPECT_EQ(std::fmod(at + c.offset, c.step), 0) << at;
        EXPECT_LE(ticks.low, c.t0);
        EXPECT_GE(ticks.high, c.t1);
        EXPECT_EQ(plot::TimeLabelFormat(ticks.step, ticks.high - ticks.low), c.format);
    }
}

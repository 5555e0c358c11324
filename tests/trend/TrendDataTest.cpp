// The trend's data without windows: the session by quantity, the CSV export,
// the reduction of many points for a plot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "TrendData.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

// 5 June 2020 09:03:07.000 UTC plus `ms`.
system_clock::time_point At(long long ms) {
    return system_clock::time_point(milliseconds(1591347787000LL + ms));
}

measure::Sample Make(int code, long long ms, std::optional<double> value) {
    measure::Sample sample;
    sample.wallClock = At(ms);
    sample.code = code;
    sample.value = value;
    sample.status = value ? kTxDone : kTxNoReply;
    return sample;
}

class TrendDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

// Two acquisitions of the acceptance test, a user-variables read with a
// failed temperature, and parameter reads seconds later: every sample in its
// row, a row per acquisition. The cell constant, read in thousandths of
// 1/cm, is given in 1/cm as its title says.
TEST_F(TrendDataTest, CsvExportByteForByte) {
    const std::vector<measure::Sample> samples = {
        Make(8, 0, 45.6),       Make(11, 0, 1234.5),          Make(19, 0, 25.3),
        Make(8, 988, 45.7),     Make(11, 988, std::nullopt),  Make(19, 988, 25.25),
        Make(11, 2000, 1300.0), Make(19, 2012, std::nullopt), Make(20, 2031, 12.3456),
        Make(13, 6000, 100.0),  Make(17, 6000, 85.0),
    };
    trend::Session session;
    session.Add(samples);
    EXPECT_EQ(session.Codes(), (std::vector<int>{11, 19, 8, 20, 17, 13}));
    EXPECT_EQ(trend::CsvText(session.Samples(), session.Codes()),
              "ora,Sigma_25_med [µS/cm],T [°C],H [ohm],Iout [mA],k_cella [1/cm],Sigma_min\r\n"
              "2020-06-05T09:03:07.000+00:00,1234.5,25.3,45.6,,,\r\n"
              "2020-06-05T09:03:07.988+00:00,,25.2,45.7,,,\r\n"
              "2020-06-05T09:03:09.000+00:00,1300.0,,,12.35,,\r\n"
              "2020-06-05T09:03:13.000+00:00,,,,,0.085,100\r\n");
    EXPECT_DOUBLE_EQ(session.Find(17)->values[0], 0.085);
}

TEST_F(TrendDataTest, IsoTimeCarriesTheLocalOffset) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(trend::IsoTime(At(125)), "2020-06-05T11:03:07.125+02:00");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(trend::IsoTime(At(125)), "2020-06-05T09:03:07.125+00:00");
}

TEST_F(TrendDataTest, SessionKeepsGapsAsNaNPerQuantity) {
    trend::Session session;
    session.Add(Make(11, 0, 1.0));
    session.Add(Make(19, 0, std::nullopt));
    session.Add(Make(11, 1000, std::nullopt));
    const trend::Series* sigma = session.Find(11);
    ASSERT_NE(sigma, nullptr);
    ASSERT_EQ(sigma->Size(), 2u);
    EXPECT_EQ(sigma->values[0], 1.0);
    EXPECT_TRUE(std::isnan(sigma->values[1]));
    EXPECT_EQ(sigma->times[1] - sigma->times[0], 1000.0);
    EXPECT_EQ(session.Find(8), nullptr);
    session.Clear();
    EXPECT_EQ(session.Size(), 0u);
    EXPECT_EQ(session.Find(11), nullptr);
}

// Many points in a narrow plot: a bounded number, the extremes of each
// column kept, every gap still a gap, the edges reached.
TEST_F(TrendDataTest, DisplayPointsKeepExtremesAndGapsWithinABound) {
    trend::Series series;
    constexpr int kCount = 100000;
    for (int i = 0; i < kCount; ++i) {
        series.times.push_back(i * 10.0);
        double v = std::sin(i / 500.0) * 100;
        if (i == 54321) v = 1000;               // a spike
        if (i >= 70000 && i < 70100) v = kGap;  // a run of failed reads
        if (i == 80000) v = kGap;               // one failed read
        series.values.push_back(v);
    }
    std::vector<double> times, values;
    constexpr int kColumns = 800;
    trend::DisplayPoints(series, 0, (kCount - 1) * 10.0, kColumns, times, values);
    EXPECT_LE(times.size(), static_cast<std::size_t>(kColumns * 4 + 10));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    int gaps = 0;
    double highest = -1e9;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(values[i])) {
            ++gaps;
            continue;
        }
        highest = std::max(highest, values[i]);
    }
    EXPECT_EQ(gaps, 2);
    EXPECT_EQ(highest, 1000);
    EXPECT_EQ(times.front(), 0);
    EXPECT_EQ(times.back(), (kCount - 1) * 10.0);

    // Zoomed in: every visible point and one beyond each end, as they are.
    trend::DisplayPoints(series, 1000.0, 1100.0, kColumns, times, values);
    ASSERT_EQ(times.size(), 13u);
    EXPECT_EQ(times.front(), 990.0);
    EXPECT_EQ(times.back(), 1110.0);
    EXPECT_EQ(values[1], series.values[100]);
}

/*
 * Builds the figures of a series in one pass, without keeping the readings. SeriesStatistics::Add
 * places each data line on a time axis that starts at the first line and hands its values to one
 * RunningStatistics per quantity, and Of collects the results at any moment. A figure that the
 * readings so far cannot support comes back empty, not as zero.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>

#include "Quantities.h"

// Each sum grows by the deviation from the old mean times the deviation from the new one. Values
// 10 then 14: dv is 4, the mean becomes 12 and m_valueM2 is 4 x 2 = 8, the same as 2² + 2².
void RunningStatistics::Add(double seconds, double value) {
    ++m_count;
    const double n = static_cast<double>(m_count);
    // Without this case the initial zeros would remain as the minimum of positive readings.
    if (m_count == 1) {
        m_min = m_max = value;
    } else {
        m_min = std::min(m_min, value);
        m_max = std::max(m_max, value);
    }
    // Both deviations must be taken before the means move.
    const double dt = seconds - m_meanTime;
    const double dv = value - m_meanValue;
    m_meanTime += dt / n;
    m_meanValue += dv / n;
    m_timeM2 += dt * (seconds - m_meanTime);
    m_valueM2 += dv * (value - m_meanValue);
    m_coMoment += dt * (value - m_meanValue);
}

std::optional<double> RunningStatistics::Mean() const {
    if (m_count == 0) return std::nullopt;
    return m_meanValue;
}

std::optional<double> RunningStatistics::StandardDeviation() const {
    if (m_count < 2) return std::nullopt;
    // Rounding could leave a tiny negative sum, which would make the root NaN.
    return std::sqrt(std::max(0.0, m_valueM2) / static_cast<double>(m_count - 1));
}

std::optional<double> RunningStatistics::Minimum() const {
    if (m_count == 0) return std::nullopt;
    return m_min;
}

std::optional<double> RunningStatistics::Maximum() const {
    if (m_count == 0) return std::nullopt;
    return m_max;
}

std::optional<double> RunningStatistics::DriftPerHour() const {
    // Readings that share one time have no time spread to divide by.
    if (m_count < 2 || m_timeM2 <= 0) return std::nullopt;
    // With 10 at 0 s and 14 at 10 s this is 20 / 50 = 0.4 per second, or 1440 per hour.
    return m_coMoment / m_timeM2 * 3600.0;
}

void SeriesStatistics::Add(const DataLineFields& line) {
    const int64_t seconds = line.stamp.Seconds();
    // A failed first acquisition sets the time origin as well.
    if (!m_firstSeconds) m_firstSeconds = seconds;
    const double t = static_cast<double>(seconds - *m_firstSeconds);
    ++m_acquisitions;
    // Counts the line once however many of its values are missing; each missing value is counted
    // in its own quantity below.
    if (line.Failed()) ++m_failedAcquisitions;
    for (int q = 0; q < kQuantityCount; ++q) {
        if (line.value[q])
            m_quantities[q].Add(t, *line.value[q]);
        else
            m_quantities[q].AddFailed();
    }
}

QuantityStatistics SeriesStatistics::Of(Quantity quantity) const {
    const RunningStatistics& r = m_quantities[quantity];
    QuantityStatistics s;
    s.count = r.Count();
    s.failed = r.Failed();
    s.mean = r.Mean();
    s.standardDeviation = r.StandardDeviation();
    s.minimum = r.Minimum();
    s.maximum = r.Maximum();
    s.driftPerHour = r.DriftPerHour();
    return s;
}

const char* QuantityName(Quantity quantity) {
    switch (quantity) {
        case kSigma25:
            return "s_25_med";
        case kH:
            return "H";
        default:
            return "T";
    }
}

const char* QuantityUnit(Quantity quantity) {
    // Indexed by Quantity, so the order must follow that enumeration.
    static const int kCodes[kQuantityCount] = {measure::kSigma25MeanCode, measure::kHCode,
                                               measure::kTemperatureCode};
    return measure::FindQuantity(kCodes[quantity])->unit;
}

std::string DurationText(int64_t seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    // From one hour up the seconds are dropped: 3725 gives "1 h 2 min", 3630 gives "1 h".
    const int64_t minutes = seconds % 3600 / 60;
    return std::to_string(seconds / 3600) + " h" +
           (minutes > 0 ? " " + std::to_string(minutes) + " min" : std::string());
}

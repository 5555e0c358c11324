// Statistics of an acceptance series, built one acquisition at a time: for
// s_25_med, H and T the count of valid readings, the failed ones, mean,
// standard deviation, minimum, maximum and drift (least-squares slope per
// hour). Welford's updates keep the sums numerically stable over long series
// of nearly equal values. Qt-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DataFileReader.h"

// Running figures of one quantity.
class RunningStatistics {
public:
    // A valid reading `value` taken `seconds` after the series' first
    // acquisition.
    void Add(double seconds, double value);
    void AddFailed() { ++m_failed; }

    uint64_t Count() const { return m_count; }
    uint64_t Failed() const { return m_failed; }
    std::optional<double> Mean() const;
    // The sample standard deviation (n - 1); none below two readings.
    std::optional<double> StandardDeviation() const;
    std::optional<double> Minimum() const;
    std::optional<double> Maximum() const;
    // Least-squares slope in units per hour; none unless two readings were
    // taken at different times.
    std::optional<double> DriftPerHour() const;

private:
    uint64_t m_count = 0;
    uint64_t m_failed = 0;
    double m_meanTime = 0;
    double m_meanValue = 0;
    double m_timeM2 = 0;    // sum of squared time deviations
    double m_valueM2 = 0;   // sum of squared value deviations
    double m_coMoment = 0;  // sum of time deviation x value deviation
    double m_min = 0;
    double m_max = 0;
};

// The figures of one quantity, as stored and printed.
struct QuantityStatistics {
    uint64_t count = 0;
    uint64_t failed = 0;
    std::optional<double> mean, standardDeviation, minimum, maximum, driftPerHour;
};

// The statistics of a whole series.
class SeriesStatistics {
public:
    // One acquisition as its data line gives it.
    void Add(const DataLineFields& line);

    QuantityStatistics Of(Quantity quantity) const;
    uint64_t Acquisitions() const { return m_acquisitions; }
    // Acquisitions with at least one failed reading.
    uint64_t FailedAcquisitions() const { return m_failedAcquisitions; }

private:
    RunningStatistics m_quantities[kQuantityCount];
    uint64_t m_acquisitions = 0;
    uint64_t m_failedAcquisitions = 0;
    std::optional<int64_t> m_firstSeconds;
};

// The name of a quantity in the data file, and its unit from the program's
// one table of quantities (measure/Quantities.h).
const char* QuantityName(Quantity quantity);
const char* QuantityUnit(Quantity quantity);

// A drift is given only over at least this much time of valid readings: over
// seconds of data a slope per hour says nothing.
constexpr int64_t kDriftMinimumSeconds = 3600;

// "45 s", "12 min 5 s", "2 h 3 min", "1 h".
std::string DurationText(int64_t seconds);

// What the trend keeps and shows, free of the window system: the session's
// samples by quantity, the CSV export, and the reduction of many points to
// what a plot of a given width can show.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Sample.h"

namespace trend {

// One quantity's points in time order: times in milliseconds since the epoch,
// values with NaN where a read failed (a gap in the line).
struct Series {
    std::vector<double> times;
    std::vector<double> values;
    std::size_t Size() const { return times.size(); }
};

// The samples of a session, as they came, and the same by quantity.
class Session {
public:
    void Add(const measure::Sample& sample);
    void Add(const std::vector<measure::Sample>& samples);
    void Clear();

    const std::vector<measure::Sample>& Samples() const { return m_samples; }
    // nullptr when no sample of `code` has come.
    const Series* Find(int code) const;
    // Codes with at least one sample: the plotted quantities in the table's
    // order, then the other codes in code order.
    std::vector<int> Codes() const;
    std::size_t Size() const { return m_samples.size(); }

private:
    std::vector<measure::Sample> m_samples;
    std::map<int, Series> m_series;
};

// Milliseconds since the epoch of a wall-clock time.
double EpochMs(std::chrono::system_clock::time_point time);

// "2026-12-14T10:48:23.125+01:00": local time with its offset.
std::string IsoTime(std::chrono::system_clock::time_point time);

// The samples as CSV: a header "ora" and one column per quantity of `codes`
// ("Sigma_25_med [µS/cm]"; a code the trend does not plot is titled with its
// command's name), then one row per acquisition: samples that follow one
// another within 2.5 s without repeating a quantity share a row, stamped
// with the first one's time. Times in ISO 8601, values with a dot and their
// quantity's decimals, an empty field for a gap. Samples of codes not in
// `codes` are left out; no sample of those codes is ever left out. Lines end
// in CR LF.
std::string CsvText(const std::vector<measure::Sample>& samples, const std::vector<int>& codes);

// The points of `series` that a plot `columns` pixels wide showing times
// t0 ... t1 needs: every point when there are few, otherwise, per pixel
// column and per run of values without a gap, the first, the lowest, the
// highest and the last, in time order. The point just outside each end is
// kept so the line reaches the edge. A gap stays a gap: a NaN value in the
// output wherever one or more lay between two kept points.
// Only the first `count` points of the series are looked at.
void DisplayPoints(const Series& series, double t0, double t1, int columns,
                   std::vector<double>& times, std::vector<double>& values,
                   std::size_t count = static_cast<std::size_t>(-1));

}  // namespace trend

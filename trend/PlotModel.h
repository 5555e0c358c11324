// What a plot of a series draws, worked out without the window system: the
// runs of points joined by a line, the failed acquisitions marked on their
// own, and round ticks for the value and time axes. Every plot of the
// program (the trend window, its picture, tarvo_cli plot, the archive's
// series window and the certificate) draws from these.
//
// Time is real time: a failed acquisition breaks the line where it fell, and
// a pause much longer than the usual step between acquisitions (two series
// in one file, a paused acquisition) breaks it too, so that no line ever
// joins two points across time in which nothing was measured.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace plot {

struct Point {
    double time;  // ms since the epoch
    double value;
};

// One quantity ready to draw.
struct PreparedCurve {
    std::vector<std::vector<Point>> runs;  // each joined by a line; one point alone is a dot
    std::vector<double> failures;          // times of the failed acquisitions
};

// The longest step between two acquisitions still drawn as a line: three
// times the median step of the first `count` of `times` (ms, in time order;
// the last 4096 steps of them, so that a live plot's cost stays bounded), and
// at least 1 s. Infinite below three points: there is no usual step to
// compare with.
double PauseThresholdMs(const std::vector<double>& times,
                        std::size_t count = static_cast<std::size_t>(-1));

// The points of a series (`values` NaN where the acquisition failed) that a
// plot `columns` pixels wide showing t0 ... t1 needs: every point when there
// are few; otherwise, per pixel column and per run, the first, the lowest,
// the highest and the last. A run ends at a failed acquisition and at a step
// longer than `pauseMs`. The points just outside each end are kept so the
// line reaches the edge. Only the first `count` points are looked at.
PreparedCurve PrepareCurve(const std::vector<double>& times, const std::vector<double>& values,
                           double t0, double t1, int columns, double pauseMs,
                           std::size_t count = static_cast<std::size_t>(-1));

// Round ticks covering low ... high: a step of 1, 2 or 5 times a power of
// ten, at most `most` steps, the ends moved out to whole steps.
struct Ticks {
    double low = 0;
    double high = 1;
    double step = 1;
    std::vector<double> at;
    int decimals = 0;  // digits after the comma that tell two ticks apart
};
Ticks ValueTicks(double low, double high, int most);

// Round times covering t0 ... t1 (ms since the epoch): steps of 1, 2, 5, 10,
// 15, 30 s, 1, 2, 5, 10, 15, 30 min, 1, 2, 3, 6, 12 h, days, at most `most`
// steps, falling on round local times. `utcOffsetMs` is local time minus UTC.
Ticks TimeTicks(double t0, double t1, int most, double utcOffsetMs);

// The Qt date-time format for tick labels `step` ms apart over a span:
// "HH:mm:ss" under a minute's step, "HH:mm" under a day's span,
// "dd/MM HH:mm" beyond.
std::string TimeLabelFormat(double step, double span);

}  // namespace plot

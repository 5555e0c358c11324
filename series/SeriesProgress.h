// How far an acceptance series has gone: acquisitions taken of the total, and
// when it should end at the tick's pace. Qt-free, from the series' record.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct SeriesProgress {
    bool running = false;    // a series with a data file is under way
    uint32_t taken = 0;      // data lines written
    uint32_t total = 0;      // data lines the series will write
    uint32_t ticksLeft = 0;  // ticks until the series ends
};

// From the series' record: ticks remaining, the interval in ticks and the
// number of the next data line. With no series running, the last series'
// lines are all taken.
SeriesProgress ProgressOf(uint32_t remaining, uint32_t interval, uint32_t lineNumber);

// "Fine prevista: 11:23:45 (tra 1 h 12 min)", "(tra 8 s)" under a minute,
// from `now` and `tickMs`; the
// date is added when the end falls on another day. Empty when no series runs.
std::string EstimatedEndText(const SeriesProgress& progress,
                             std::chrono::system_clock::time_point now, int tickMs);

/*
 * Turns the countdown of a series into figures for an operator. ProgressOf derives lines taken,
 * lines expected and ticks left from three numbers of the series' record, and EstimatedEndText
 * takes that result and words the end as a clock time with the time left. Neither keeps state, so
 * both can be called again at each tick.
 */
#include "SeriesProgress.h"

#include <cstdio>
#include <ctime>

SeriesProgress ProgressOf(uint32_t remaining, uint32_t interval, uint32_t lineNumber) {
    SeriesProgress progress;
    // Line number n is the next to write, so n - 1 are taken.
    progress.taken = lineNumber > 0 ? lineNumber - 1 : 0;
    // The total stays constant while a series runs: 3 acquisitions every 10 ticks start at 0 + 30
    // / 10 = 3, and one tick later 1 is taken and 29 / 10 adds 2.
    progress.total = progress.taken;
    // The test on the interval also protects the division below.
    if (remaining == 0 || interval == 0) return progress;
    progress.running = true;
    // A data line falls on every tick whose remaining count is a multiple of
    // the interval.
    progress.total += remaining / interval;
    progress.ticksLeft = remaining;
    return progress;
}

std::string EstimatedEndText(const SeriesProgress& progress,
                             std::chrono::system_clock::time_point now, int tickMs) {
    if (!progress.running) return {};
    // Widened before multiplying, since 5000000 ticks of 1000 ms already exceed 32 bits.
    const long long leftMs = static_cast<long long>(progress.ticksLeft) * tickMs;
    const auto end = now + std::chrono::milliseconds(leftMs);
    const std::time_t endSeconds = std::chrono::system_clock::to_time_t(end);
    const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    std::tm endLocal{}, nowLocal{};
    localtime_r(&endSeconds, &endLocal);
    localtime_r(&nowSeconds, &nowLocal);
    char clock[80];
    // The year is compared too, because the same day number recurs each year.
    if (endLocal.tm_yday == nowLocal.tm_yday && endLocal.tm_year == nowLocal.tm_year)
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", endLocal.tm_hour, endLocal.tm_min,
                      endLocal.tm_sec);
    else
        std::snprintf(clock, sizeof clock, "%02d/%02d/%04d %02d:%02d:%02d", endLocal.tm_mday,
                      endLocal.tm_mon + 1, endLocal.tm_year + 1900, endLocal.tm_hour,
                      endLocal.tm_min, endLocal.tm_sec);
    // Rounded up: 61 s left reads as 2 min.
    const long long minutes = (leftMs + 59999) / 60000;
    char left[48];
    if (leftMs < 60000)  // a short series counts in seconds, not "1 min"
        std::snprintf(left, sizeof left, "tra %lld s", (leftMs + 999) / 1000);
    else if (minutes >= 60)
        std::snprintf(left, sizeof left, "tra %lld h %lld min", minutes / 60, minutes % 60);
    else
        std::snprintf(left, sizeof left, "tra %lld min", minutes);
    return std::string("Fine prevista: ") + clock + " (" + left + ")";
}

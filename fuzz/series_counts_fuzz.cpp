// The acceptance test's two typed numbers: taken only when both are decimal
// digits (empty is 0) and the series they make, acquisitions x seconds ticks,
// fits the countdown (a product of 0, a read-only run, always does, a number
// too large then being kept as 4294967295); a refused pair leaves the counts
// alone and says why.
// Input: the number of acquisitions, a line feed, the seconds.
#include "AcceptanceTest.h"
#include "FuzzInput.h"

namespace {

// The value of a text of digits, capped just above the longest series; -1 for
// a text with any other character.
int64_t Value(const std::string& text) {
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        if (value > kMaxSeriesTicks) value = int64_t{kMaxSeriesTicks} + 1;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::string acquisitions = input.Until('\n');
    const std::string seconds = input.Bytes();

    SeriesCounts counts;
    counts.acquisitions = 12345;
    counts.interval = 678;
    std::string error;
    const bool taken = ParseSeriesCounts(acquisitions, seconds, counts, error);

    const int64_t n = Value(acquisitions);
    const int64_t s = Value(seconds);
    const bool digits = n >= 0 && s >= 0;
    const bool readOnly = n == 0 || s == 0;
    const bool fits =
        digits &&
        (readOnly || (n <= kMaxSeriesTicks && s <= kMaxSeriesTicks && n * s <= kMaxSeriesTicks));
    FUZZ_CHECK(taken == fits);
    if (taken) {
        const auto kept = [](int64_t v) { return v > kMaxSeriesTicks ? int64_t{UINT32_MAX} : v; };
        FUZZ_CHECK(counts.acquisitions == kept(n) && counts.interval == kept(s));
        FUZZ_CHECK(counts.Series() == (n != 0 && s != 0));
    } else {
        FUZZ_CHECK(counts.acquisitions == 12345 && counts.interval == 678);
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}

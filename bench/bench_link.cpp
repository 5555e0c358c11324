// Timing of the serial link against the simulated meter on a pseudo-terminal.
//
// Prints, from one run:
//  - the median time of one ReadCode round trip, next to the same exchange made
//    by a short python3-serial script against the same simulator;
//  - with the simulator pacing its line at 115200 and at 9600 baud, the time of
//    thirteen reads in a row (the variables panel's sequence) next to the wire
//    time of their 26 frames, 12 bytes of 10 bits each.
//
// Usage: bench_link [round trips per round, default 500]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "MeterSim.h"
#include "SerialLink.h"

#ifndef TARVO_BENCH_DIR
#define TARVO_BENCH_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

bool ReadOk(int code) {
    char reply[kReplyBufferSize];
    const TxStatus status = ReadCode(code, reply);
    if (status == kTxDone && reply[0] == '$' && reply[1] == 'D' && reply[11] == '!') return true;
    std::fprintf(stderr, "ReadCode(%d): stato %u, risposta \"%.12s\"\n", code, status, reply);
    return false;
}

// Median ReadCode round trip in microseconds, or a negative value on failure.
double LinkRoundTrip(int count) {
    std::vector<double> times;
    for (int i = 0; i < 10 + count; ++i) {
        const auto start = Clock::now();
        if (!ReadOk(11)) return -1;
        if (i >= 10) times.push_back(Microseconds(Clock::now() - start));
    }
    return Median(times);
}

// The python3-serial script's median round trip in microseconds, or a
// negative value when it cannot run.
double PythonRoundTrip(const std::string& device, int count) {
    // The system interpreter carries python3-serial; a python3 found first on
    // PATH may not.
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string command = std::string(python) + " " + TARVO_BENCH_DIR +
                                    "/link_roundtrip.py " + device + " " + std::to_string(count) +
                                    " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) continue;
        char line[64] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        const int status = pclose(pipe);
        if (got && status == 0) return std::atof(line);
    }
    return -1;
}

// Median time in microseconds of the thirteen reads of the variables panel,
// over `runs` runs, against a meter paced at `baud`.
double ThirteenReads(unsigned baud, int runs) {
    PtyMeter::Options options;
    options.paceBaud = baud;
    PtyMeter meter(options);
    if (!meter.Ok() || !ConnectBenchLink(meter.SlavePath(), baud == 9600 ? 0 : 1)) return -1;
    std::vector<double> times;
    for (int run = 0; run < runs + 1; ++run) {
        const auto start = Clock::now();
        for (int code = 1; code <= 13; ++code)
            if (!ReadOk(code)) return -1;
        if (run > 0) times.push_back(Microseconds(Clock::now() - start));
    }
    ReleasePort();
    return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    // The two take turns, so that a busy machine weighs on both alike.
    constexpr int kRounds = 5;
    PtyMeter meter;
    if (!meter.Ok()) {
        std::fprintf(stderr, "simulatore: %s\n", meter.Error().c_str());
        return 1;
    }
    std::vector<double> link, python;
    for (int round = 0; round < kRounds; ++round) {
        if (!ConnectBenchLink(meter.SlavePath(), 1)) return 1;
        link.push_back(LinkRoundTrip(count));
        ReleasePort();  // the script opens the same port next
        python.push_back(PythonRoundTrip(meter.SlavePath(), count));
    }
    if (*std::min_element(link.begin(), link.end()) < 0) return 1;
    const bool pythonRan = *std::min_element(python.begin(), python.end()) >= 0;

    std::printf("One ReadCode round trip, unpaced simulator, median of %d rounds of %d:\n", kRounds,
                count);
    std::printf("  link (C++)            %10.1f us\n", Median(link));
    if (pythonRan)
        std::printf("  python3-serial        %10.1f us\n", Median(python));
    else
        std::printf("  python3-serial        not available\n");

    std::printf("Thirteen reads in a row, paced simulator, median of 5 runs:\n");
    for (const unsigned baud : {115200u, 9600u}) {
        const double measured = ThirteenReads(baud, 5);
        const double wire = 26.0 * 12 * 10 / baud * 1e6;
        std::printf("  %6u baud  measured %10.1f us   wire %10.1f us   ratio %.3f\n", baud,
                    measured, wire, measured / wire);
    }
    return 0;
}

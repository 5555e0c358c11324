// Several meters at once: what N slots cost against one.
//
// For N = 1, 2, 4, 8 simulated meters (each on its own pseudo-terminal paced
// at 115200 baud, no noise), the station runs the same procedure on every
// slot at once: one acceptance series of 60 acquisitions at 1 s and no shared
// instrument. It prints per N the wall time of the N units and its ratio to
// the wall time of one unit; each slot's acquisition ticks (mean period and
// the drift of the last tick from the 1 s grid of the first, over the
// series); and the CPU time of a slot's thread per acquisition.
//
// The ticks are taken where the series step reads the wall clock right
// before each acquisition (the station's clock is the real one, wrapped to
// note the time of each call per thread).
//
// Usage: bench_station [acquisitions, default 60] [slot counts, default 1,2,4,8]
//        bench_station --short      (5 acquisitions, 1 and 2 slots: a quick check)
// The series' data files go to a new folder under /tmp, removed at the end.
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MeterSim.h"
#include "ProcedureFile.h"
#include "Station.h"

using namespace procedure;
using namespace station;

namespace {

constexpr unsigned kBaud = 115200;
using Steady = std::chrono::steady_clock;

double Milliseconds(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The real clock; each WallNow() noted with its steady time, per thread.
class NotingClock : public Clock {
public:
    Steady::time_point Now() override { return m_real.Now(); }
    WallTime WallNow() override {
        const Steady::time_point now = Steady::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls[std::this_thread::get_id()].push_back(now);
        return m_real.WallNow();
    }
    void Sleep(std::chrono::milliseconds duration) override { m_real.Sleep(duration); }
    // The calls of the calling thread so far.
    std::vector<Steady::time_point> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls[std::this_thread::get_id()];
    }

private:
    SystemClock m_real;
    std::mutex m_mutex;
    std::map<std::thread::id, std::vector<Steady::time_point>> m_calls;
};

struct SlotFigures {
    std::vector<Steady::time_point> ticks;
    double cpuMs = 0;
    Outcome outcome = Outcome::Conforme;
};

// Takes each slot's series: the clock's calls within the step, the thread's
// CPU time over it.
class SeriesTimer : public StationObserver {
public:
    SeriesTimer(NotingClock& clock, int slots) : m_clock(clock), m_figures(slots), m_marks(slots) {}
    void StepStarted(int slot, const Step& step, int) override {
        if (step.type != StepType::Serie) return;
        m_marks[slot] = {m_clock.Calls().size(), ThreadCpuMs()};
    }
    void StepEnded(int slot, const Step& step, const Attempt& attempt) override {
        if (step.type != StepType::Serie) return;
        const double cpu = ThreadCpuMs() - m_marks[slot].second;
        std::vector<Steady::time_point> calls = m_clock.Calls();
        // Within the step: the attempt's start, the data file's name, one
        // per acquisition, the attempt's end.
        calls.erase(calls.begin(), calls.begin() + static_cast<long>(m_marks[slot].first));
        std::lock_guard<std::mutex> lock(m_mutex);
        SlotFigures& figures = m_figures[slot];
        if (calls.size() >= 3) figures.ticks.assign(calls.begin() + 2, calls.end() - 1);
        figures.cpuMs = cpu;
        figures.outcome = attempt.outcome;
    }
    std::vector<SlotFigures> Figures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_figures;
    }

private:
    NotingClock& m_clock;
    std::mutex m_mutex;
    std::vector<SlotFigures> m_figures;
    std::vector<std::pair<size_t, double>> m_marks;  // touched by the slot's own thread only
};

class NoInstruments : public ReferenceFactory {
public:
    std::unique_ptr<CurrentReference> Open(const Instrument&, std::string& error) override {
        error = "nessuno strumento";
        return nullptr;
    }
};

struct RunResult {
    double wallS = 0;
    std::vector<SlotFigures> slots;
};

RunResult RunStation(const Procedure& procedure, int count) {
    // Serving threads without timer slack, so that paced replies are on time.
    std::vector<std::unique_ptr<PtyMeter>> meters;
    PtyMeter::Options options;
    options.paceBaud = kBaud;
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    for (int i = 0; i < count; ++i) meters.push_back(std::make_unique<PtyMeter>(options));
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    std::vector<SlotSetup> setups;
    for (auto& meter : meters) {
        if (!meter->Ok()) {
            std::fprintf(stderr, "%s\n", meter->Error().c_str());
            std::exit(1);
        }
        auto lock = meter->Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        meter->Model().SetSolution(solution);
        setups.push_back({"", meter->SlavePath()});
    }

    NotingClock clock;
    NoInstruments instruments;
    PromptQueue prompts;
    SeriesTimer timer(clock, count);
    Station bench(procedure, setups, {clock, instruments, prompts, &timer, {}},
                  {"bench", "bench", "bench", kBaud});
    std::vector<std::pair<int, std::string>> units;
    for (int i = 0; i < count; ++i) units.emplace_back(i, "TC00010" + std::to_string(i));
    std::string error;
    const auto start = Steady::now();
    if (!bench.StartAll(units, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    bench.WaitAll();
    RunResult result;
    result.wallS = Milliseconds(Steady::now() - start) / 1000;
    result.slots = timer.Figures();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int acquisitions = 60;
    std::vector<int> counts = {1, 2, 4, 8};
    if (argc > 1 && std::string(argv[1]) == "--short") {
        acquisitions = 5;
        counts = {1, 2};
    } else {
        if (argc > 1) acquisitions = std::max(2, std::atoi(argv[1]));
        if (argc > 2) {
            counts.clear();
            std::stringstream list(argv[2]);
            std::string item;
            while (std::getline(list, item, ','))
                counts.push_back(std::clamp(std::atoi(item.c_str()), 1, kMaxSlots));
        }
    }

    char pattern[] = "/tmp/bench_station-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    const std::string path = folder + "/banco.toml";
    std::ofstream(path, std::ios::binary)
        << "[procedura]\nnome = \"Banco\"\nversione = \"1\"\nmodello = \"TC-100\"\n"
           "[[passo]]\ntipo = \"serie\"\nnome = \"Serie\"\nacquisizioni = "
        << acquisitions << "\nintervallo_s = 1\ncriteri = { sd_max = 5, fallite_max = 0 }\n";
    Procedure procedure;
    std::vector<std::string> errors;
    if (!LoadProcedure(path, procedure, errors)) {
        for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }

    std::printf("%d acquisitions at 1 s per unit, meters paced at %u baud\n", acquisitions, kBaud);
    std::printf("%5s %9s %7s %22s %18s %14s %9s\n", "slots", "wall s", "ratio",
                "tick mean ms (min-max)", "drift ms (worst)", "cpu/acq ms", "outcomes");
    double single = 0;
    int failures = 0;
    for (const int count : counts) {
        const RunResult run = RunStation(procedure, count);
        if (single == 0) single = run.wallS;
        double lowest = 1e9;
        double highest = 0;
        double drift = 0;
        double cpu = 0;
        double means = 0;
        int conforming = 0;
        for (const SlotFigures& slot : run.slots) {
            if (slot.outcome == Outcome::Conforme) ++conforming;
            if (static_cast<int>(slot.ticks.size()) != acquisitions) {
                std::fprintf(stderr, "a slot took %zu ticks, not %d\n", slot.ticks.size(),
                             acquisitions);
                ++failures;
                continue;
            }
            const double span = Milliseconds(slot.ticks.back() - slot.ticks.front());
            const double mean = span / (acquisitions - 1);
            lowest = std::min(lowest, mean);
            highest = std::max(highest, mean);
            means += mean;
            const double off = span - 1000.0 * (acquisitions - 1);
            if (std::fabs(off) > std::fabs(drift)) drift = off;
            cpu += slot.cpuMs / acquisitions;
        }
        std::printf("%5d %9.2f %7.3f %10.2f (%.2f-%.2f) %18.2f %14.3f %6d/%d\n", count, run.wallS,
                    run.wallS / single, means / static_cast<double>(run.slots.size()), lowest,
                    highest, drift, cpu / static_cast<double>(run.slots.size()), conforming, count);
        std::fflush(stdout);
        if (conforming != count) ++failures;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return failures == 0 ? 0 : 1;
}

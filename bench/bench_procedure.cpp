// A test procedure's own time, step by step: what a step costs beyond the
// waits it asks for (stability windows and their sampling period, settling
// after forcing the output, the series' one-second ticks).
//
// Runs the example procedure (docs/examples/procedura_esempio.toml) with a
// short acceptance series added as its last step, on the simulated meter on a
// pseudo-terminal paced at 115200 baud, through the runner the program and
// tarvo_cli use. The operator is scripted and answers at once: OK, Sì, and
// for each forced output level the current the simulated loop carries. The
// runner's clock is the real one wrapped so that every Sleep() is timed:
// the step's own time is its wall time minus the time spent asleep.
//
// Prints per step its outcome, wall time, time asleep, own time, the requests
// the meter received and the time those requests and their replies take on
// the line at 115200 baud (the floor of the own time); then the unit's
// outcome.
//
// Usage: bench_procedure [repetitions, default 1] [folder, default /tmp]   (about 30 s each)
// The series' data file goes to a new folder under `folder`: /dev/shm shows
// the step without the cost of syncing each line to a disk.
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MeterLink.h"
#include "MeterSim.h"
#include "ProcedureFile.h"
#include "Runner.h"

using namespace procedure;

namespace {

constexpr unsigned kBaud = 115200;

// `text` (UTF-8) padded with spaces to 22 characters.
std::string Padded(const std::string& text) {
    std::size_t characters = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    return text + std::string(characters < 22 ? 22 - characters : 0, ' ');
}

using Steady = std::chrono::steady_clock;

double Milliseconds(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The real clock, with the time spent in Sleep() summed.
class TimedClock : public Clock {
public:
    Steady::time_point Now() override { return m_real.Now(); }
    WallTime WallNow() override { return m_real.WallNow(); }
    void Sleep(std::chrono::milliseconds duration) override {
        const auto start = Steady::now();
        m_real.Sleep(duration);
        m_asleep += Steady::now() - start;
    }
    Steady::duration Asleep() const { return m_asleep; }

private:
    SystemClock m_real;
    Steady::duration m_asleep{};
};

// An operator who answers at once; an ammeter reading is the simulated loop.
class InstantOperator : public OperatorInterface {
public:
    explicit InstantOperator(PtyMeter& meter) : m_meter(meter) {}
    void Show(const std::string&) override {}
    Answer Confirm(const std::string&, const std::string&) override { return Answer::Ok; }
    Answer AskYesNo(const std::string&, const std::string&) override { return Answer::Yes; }
    bool AskMilliamperes(const std::string&, double& value) override {
        value = m_meter.LoopOutputMa();
        return true;
    }

private:
    PtyMeter& m_meter;
};

class NoInstruments : public ReferenceFactory {
public:
    std::unique_ptr<CurrentReference> Open(const Instrument&, std::string& error) override {
        error = "nessuno strumento";
        return nullptr;
    }
};

// Times each step's attempts from the runner's calls.
class StepTimer : public RunObserver {
public:
    StepTimer(TimedClock& clock, PtyMeter& meter) : m_clock(clock), m_meter(meter) {}
    void StepStarted(const Step&, int) override {
        m_start = Steady::now();
        m_asleepAtStart = m_clock.Asleep();
        m_requestsAtStart = m_meter.Requests().size();
    }
    void StepEnded(const Step& step, const Attempt& attempt) override {
        const double wall = Milliseconds(Steady::now() - m_start);
        const double asleep = Milliseconds(m_clock.Asleep() - m_asleepAtStart);
        const std::vector<std::string> requests = m_meter.Requests();
        // The line's own floor: each request and its reply, of the same
        // length (a 12-byte frame, or the one-byte "#"), 10 bits a byte.
        double bytes = 0;
        for (std::size_t i = m_requestsAtStart; i < requests.size(); ++i)
            bytes += 2.0 * static_cast<double>(requests[i].size());
        const double wire = bytes * 10 / kBaud * 1000;
        std::printf("%s %-13s %10.1f %10.1f %9.1f %9zu %9.1f\n", Padded(step.name).c_str(),
                    OutcomeText(attempt.outcome), wall, asleep, wall - asleep,
                    requests.size() - m_requestsAtStart, wire);
        if (wall - asleep > m_worst) m_worst = wall - asleep;
    }
    double Worst() const { return m_worst; }

private:
    TimedClock& m_clock;
    PtyMeter& m_meter;
    Steady::time_point m_start;
    Steady::duration m_asleepAtStart{};
    std::size_t m_requestsAtStart = 0;
    double m_worst = 0;
};

const char kSeriesStep[] =
    "\n[[passo]]\n"
    "tipo = \"serie\"\n"
    "nome = \"Serie\"\n"
    "acquisizioni = 5\n"
    "intervallo_s = 1\n"
    "criteri = { riferimento = 1413, tolleranza = 1.0, sd_max = 0.5, "
    "temperatura = [20.0, 30.0], fallite_max = 0 }\n";

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;

    // The example with a series, in a folder of its own (the data files go
    // next to the procedure file).
    std::string pattern = std::string(argc > 2 ? argv[2] : "/tmp") + "/bench_procedure-XXXXXX";
    std::vector<char> folderTemplate(pattern.begin(), pattern.end());
    folderTemplate.push_back('\0');
    if (mkdtemp(folderTemplate.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate.data();
    std::ifstream example(TARVO_EXAMPLES_DIR "/procedura_esempio.toml", std::ios::binary);
    std::stringstream text;
    text << example.rdbuf() << kSeriesStep;
    const std::string path = folder + "/procedura.toml";
    std::ofstream(path, std::ios::binary) << text.str();
    Procedure procedure;
    std::vector<std::string> errors;
    if (!LoadProcedure(path, procedure, errors)) {
        for (const std::string& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // The simulator's serving thread sleeps without timer slack so that its
    // paced replies are on time; this thread keeps its own.
    PtyMeter::Options options;
    options.paceBaud = kBaud;
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    PtyMeter meter(options);
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    if (!meter.Ok()) {
        std::fprintf(stderr, "%s\n", meter.Error().c_str());
        return 1;
    }
    {
        auto lock = meter.Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        meter.Model().SetSolution(solution);
    }

    MeterLink link;
    if (link.Open(meter.SlavePath(), kBaud) != OpenStep::None) {
        std::fprintf(stderr, "cannot open %s\n", meter.SlavePath().c_str());
        return 1;
    }
    double worst = 0;
    for (int run = 1; run <= repetitions; ++run) {
        TimedClock clock;
        InstantOperator person(meter);
        NoInstruments references;
        StepTimer timer(clock, meter);
        Runner runner(procedure, {link, person, clock, references, &timer});
        std::printf("run %d at 115200 baud\n", run);
        std::printf("%-22s %-13s %10s %10s %9s %9s %9s\n", "step", "outcome", "wall ms",
                    "asleep ms", "own ms", "requests", "wire ms");
        const auto start = Steady::now();
        const UnitRecord unit = runner.Run("TC000123", "bench", "bench");
        std::printf("unit %s in %.1f s; largest own time of a step %.1f ms\n\n",
                    OutcomeText(unit.outcome), Milliseconds(Steady::now() - start) / 1000,
                    timer.Worst());
        if (timer.Worst() > worst) worst = timer.Worst();
    }
    if (repetitions > 1)
        std::printf("largest own time of a step over %d runs: %.1f ms\n", repetitions, worst);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

// How long each panel's read sequence takes, beside the time its frames need
// on the wire, and how long a read waits for a silent meter.
//
// The real panels (offscreen, with a scripted prompter) press their read
// button against the simulated meter on a pseudo-terminal, paced at 115200
// and at 9600 baud: it takes each request's bytes as if they came down the
// line and sends each reply byte after the last at 10 bits a byte. The wire
// time of a sequence is 12 bytes x 10 bits / baud for every frame, request and
// reply, and 1 byte each way for "#". The simulator's thread sleeps between
// bytes without timer slack, so that its pacing is not charged to the program.
//
// Then, with the meter silent and the link's own 2000 ms time-out, the time a
// ReadCode takes to give up.
//
// The same sequences against a simulator that answers at once give the
// program's own share of each exchange.
//
// Usage: bench_panels [runs per sequence, default 9] [time-out samples, default 5]
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CMemoryDlg.h"
#include "CReadVarDlg.h"
#include "CReadstackDlg.h"
#include "CReaduserDlg.h"
#include "CSetCurDlg.h"
#include "CWriteParDlg.h"
#include "CreadparDlg.h"
#include "Fonts.h"
#include "MeterSim.h"
#include "Prompter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Sequence {
    const char* panel;
    const char* button;
    std::function<std::unique_ptr<Dialog>()> make;
    int buttonId;
    int frames;  // 12-byte exchanges
    int syncs;   // "#" exchanges
};

template <class Panel>
std::unique_ptr<Dialog> Make() {
    return std::make_unique<Panel>();
}

const std::vector<Sequence> kSequences = {
    {"Variables", "Leggi!", Make<CReadVarDlg>, 1008, 13, 0},
    {"User variables", "Leggi una volta!", Make<CReaduserDlg>, 1081, 3, 0},
    {"Parameters", "Leggi una volta!", Make<CreadparDlg>, 1077, 10, 0},
    {"Task stack", "Leggi!", Make<CReadstackDlg>, 1077, 7, 0},
    {"Calibration", "Leggi!", Make<CWriteParDlg>, 1155, 2, 0},
    {"Output current", "Leggi n_infinito!", Make<CSetCurDlg>, 1208, 1, 1},
    {"Acceptance test", "Misura una volta!", Make<CMemoryDlg>, 1086, 3, 3},
};

double WireMs(const Sequence& s, unsigned baud) {
    const double bytes = s.frames * 2.0 * 12 + s.syncs * 2.0;
    return bytes * 10 / baud * 1000;
}

// Median time of `runs` presses of the sequence's button, after one unmeasured
// press; negative when a press showed a box (a failed read).
double SequenceMs(const Sequence& s, int runs) {
    ScriptedPrompter prompter;
    std::unique_ptr<Dialog> panel = s.make();
    panel->SetPrompter(&prompter);
    panel->Create();
    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        const auto start = Clock::now();
        panel->PressButton(s.buttonId);
        if (run > 0) times.push_back(Milliseconds(Clock::now() - start));
    }
    if (!prompter.boxes.empty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(prompter.boxes.front().caption),
                     qPrintable(prompter.boxes.front().text));
        return -1;
    }
    return Median(times);
}

// One table per line speed; 0 is the simulator answering at once, which
// leaves the program's own time and the pseudo-terminal's.
bool PanelSequences(int runs) {
    for (const unsigned baud : {0u, 115200u, 9600u}) {
        PtyMeter::Options options;
        options.paceBaud = baud;
        const std::unique_ptr<PtyMeter> meter = PreciselyPacedMeter(options);
        if (!meter->Ok() || !ConnectBenchLink(meter->SlavePath(), baud == 9600 ? 0 : 1))
            return false;
        if (baud == 0)
            std::printf("\nRead sequences, simulator answering at once, median of %d presses:\n",
                        runs);
        else
            std::printf("\nRead sequences at %u baud, median of %d presses:\n", baud, runs);
        std::printf("  %-16s %-19s %10s %12s %10s %8s %14s\n", "panel", "button", "exchanges",
                    "measured ms", "wire ms", "ratio", "over/exch. us");
        for (const Sequence& s : kSequences) {
            const double measured = SequenceMs(s, runs);
            if (measured < 0) return false;
            const double wire = baud == 0 ? 0 : WireMs(s, baud);
            const int exchanges = s.frames + s.syncs;
            const double overUs = (measured - wire) * 1000 / exchanges;
            if (baud == 0)
                std::printf("  %-16s %-19s %10d %12.3f %10s %8s %14.1f\n", s.panel, s.button,
                            exchanges, measured, "-", "-", overUs);
            else
                std::printf("  %-16s %-19s %10d %12.3f %10.3f %8.3f %14.1f\n", s.panel, s.button,
                            exchanges, measured, wire, measured / wire, overUs);
        }
        ReleasePort();
    }
    return true;
}

bool ReadTimeout(int samples) {
    PtyMeter meter;
    MeterFaults faults;
    faults.silent = true;
    meter.SetFaults(faults);
    if (!meter.Ok() || !ConnectBenchLink(meter.SlavePath(), 1)) return false;
    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        char reply[kReplyBufferSize];
        const auto start = Clock::now();
        const TxStatus status = ReadCode(11, reply);
        times.push_back(Milliseconds(Clock::now() - start));
        if (status != kTxNoReply) {
            std::fprintf(stderr, "ReadCode: stato %u invece di %u\n", status, kTxNoReply);
            return false;
        }
    }
    ReleasePort();
    std::printf("\nRead time-out, silent meter, ReadCode, %d samples (time-out %d ms):\n", samples,
                kReadTimeoutMs);
    std::printf("  median %.3f ms   min %.3f ms   max %.3f ms   median - %d = %+.3f ms\n",
                Median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), kReadTimeoutMs,
                Median(times) - kReadTimeoutMs);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CreateSharedFonts();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int samples = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!PanelSequences(runs)) return 1;
    if (!ReadTimeout(samples)) return 1;
    return 0;
}

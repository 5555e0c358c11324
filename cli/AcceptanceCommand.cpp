// acceptance: the acceptance test panel's series from a terminal, with the
// panel's series engine and data-file writer on the default connection, paced
// by the monotonic clock.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "Archive.h"
#include "ArchiveAccess.h"
#include "Commands.h"
#include "DeviceAccess.h"
#include "RecordsSession.h"
#include "SerialLink.h"
#include "SeriesEngine.h"
#include "SeriesRecorder.h"
#include "ServerSender.h"

namespace {

// The signal that asked the series to stop, 0 while none did. The handler
// only sets it; the loop looks at it between steps, so a step that has begun
// always writes its line.
volatile std::sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signal) {
    g_stopSignal = signal;
}

// SIGINT and SIGTERM end the series. A second one ends the program at once
// (the handler resets itself): every line taken so far is already in the file.
void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Once the data file is closed there is no line left to finish: SIGINT and
// SIGTERM end the program at once again, whatever the archive or the server's
// sender is still doing (what the archive lacks is taken from the file later).
void ReleaseStopSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

// Sleeps until `deadline` on the monotonic clock. False when a stop signal
// came first.
bool SleepUntil(int64_t deadline) {
    const timespec until{static_cast<time_t>(deadline / kNsPerSecond),
                         static_cast<long>(deadline % kNsPerSecond)};
    while (g_stopSignal == 0) {
        const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (result != EINTR) break;
    }
    return g_stopSignal == 0;
}

uint32_t LinesWritten(const AcceptanceTestState& series) {
    return series.lineNumber > 0 ? series.lineNumber - 1 : 0;
}

// The countdown of the panel's "Secondi rimanenti", on one terminal line.
void ShowProgress(const AcceptanceTestState& series, uint32_t acquisitions) {
    std::fprintf(stderr, "\rRighe scritte: %u di %u, secondi rimanenti: %u   ",
                 static_cast<unsigned>(LinesWritten(series)), static_cast<unsigned>(acquisitions),
                 static_cast<unsigned>(series.remaining));
}

// How many acquisitions of the file hold the marker of a read that did not
// complete.
std::string FailedLinesText(uint32_t failed, uint32_t acquisitions) {
    return std::to_string(failed) + " acquisizion" + (failed == 1 ? "e" : "i") + " su " +
           std::to_string(acquisitions) + " non riuscit" + (failed == 1 ? "a" : "e") +
           " (lettura senza risposta, valore scritto come " + kNoReadingText + ").";
}

// The criteria typed as options. With any criterion given, failed
// acquisitions are judged too (none allowed unless --max-failed says more).
bool CriteriaFromOptions(const CliArguments& args, Criteria& criteria, std::string& error) {
    if (!ParseCriterionNumber(args.reference, "--ref", criteria.reference, error) ||
        !ParseCriterionNumber(args.tolerance, "--tol", criteria.tolerancePercent, error) ||
        !ParseCriterionNumber(args.maxSd, "--max-sd", criteria.maxRelativeSdPercent, error) ||
        !ParseFailedLimit(args.maxFailed, criteria.maxFailed, error))
        return false;
    if (!args.temperature.empty() && !ParseTemperatureRange(args.temperature, criteria, error))
        return false;
    if (args.criteriaGiven && !criteria.maxFailed) criteria.maxFailed = 0;
    return ValidateCriteria(criteria, error);
}

// Statistics and outcome of the series just closed, on stdout, when criteria
// were given or the series was cut short; otherwise the output stays the end
// message alone (the statistics are in the archive: records show).
void PrintVerdict(const SeriesRecorder& recorder) {
    const StoredSeries* series = recorder.Last();
    const Verdict& verdict = recorder.LastVerdict();
    if (series == nullptr || (!series->start.criteria.Any() && !verdict.interrupted)) return;
    std::fputs(StatisticsText(*series).c_str(), stdout);
    PrintLine(stdout, "Esito: " + verdict.Text());
}

// The exit status of a series that ran to its end with criteria.
int VerdictStatus(const Verdict& verdict) {
    if (verdict.Word() == kNotJudgedWord) return kExitNotJudged;
    return verdict.conforme ? kExitOk : kExitNotConforming;
}

// The archive's one warning of this series, when it has one.
void ShowArchiveWarning(SeriesRecorder& recorder, bool progress) {
    if (const std::optional<QString> warning = recorder.TakeWarning()) {
        if (progress) std::fputc('\n', stderr);
        PrintLine(stderr, warning->toStdString());
    }
}

}  // namespace

int RunAcceptance(const CliArguments& args) {
    const CommandSpec* command = FindCommand("acceptance");
    if (args.dataFile.empty()) return UsageError(command, "manca l'opzione -o FILE.");
    SeriesCounts counts;
    std::string error;
    if (!ParseSeriesCounts(args.acquisitions, args.seconds, counts, error))
        return UsageError(command, error);
    if (!counts.Series())
        return UsageError(command,
                          "il numero di acquisizioni e i secondi tra due acquisizioni devono "
                          "essere maggiori di zero.");

    Criteria criteria;
    if (!CriteriaFromOptions(args, criteria, error)) return UsageError(command, error);

    if (!ConnectLink(args)) return kExitFailed;
    // Every series goes to the archive too, written on a thread of its own so
    // that no tick waits for it; the writer finishes its queue when it goes.
    // With a server, a sender copies the local archive to it in the background.
    RecordsSession records(ChooseArchiveFor(args), RecordsSession::ServerWarnings::kToOwner);
    PrintSeriesServerProblem(records.Choice());
    SeriesRecorder& recorder = records.Recorder();
    recorder.SetCriteria(criteria);
    // The series runs on the default connection, told to the recorder. Nobody
    // here follows the samples: none are published.
    SeriesEngine engine(DefaultLink(), &recorder, nullptr);
    ServerSender* const sender = records.Sender();
    CatchStopSignals();
    if (!engine.BeginSeries(counts, error)) PrintLine(stderr, error);
    if (!engine.OpenDataFile(args.dataFile, counts, error)) {
        PrintLine(stderr, error);
        ReleasePort();
        return kExitFailed;
    }
    if (!error.empty()) PrintLine(stderr, error);
    const std::string fileName = DataFileName(args.dataFile);
    const bool progress = isatty(STDERR_FILENO) == 1;
    if (progress || args.verbose)
        PrintLine(stderr, "Collaudo: " + std::to_string(counts.acquisitions) +
                              " acquisizioni, una ogni " + std::to_string(counts.interval) +
                              " s, nel file " + fileName);

    // Tick k falls due at start + k x tick, so waiting never adds up to drift.
    const int64_t tick = static_cast<int64_t>(args.tickMs) * kNsPerMs;
    const int64_t start = MonotonicNs();
    int64_t k = 1;
    uint32_t failedLines = 0;  // lines with a read that did not complete
    while (SleepUntil(start + k * tick)) {
        const StepResult step = engine.AcquisitionStep(LocalTimeNow());
        if (step.lineWritten && step.readFailed) ++failedLines;
        if (progress) ShowProgress(engine.State(), counts.acquisitions);
        ShowArchiveWarning(recorder, progress);
        ShowServerWarning(sender, progress);
        if (step.writeFailed || step.seriesEnded) {
            if (progress) std::fputc('\n', stderr);
            ReleaseStopSignals();
            ReleasePort();
            if (step.writeFailed) {
                PrintLine(stderr, step.error);
                return kExitFailed;
            }
            PrintLine(stdout,
                      "SCRITTURA NEL FILE TERMINATA (#EM" + std::to_string(step.syncStatus) + ")");
            PrintVerdict(recorder);
            recorder.Flush();
            ShowArchiveWarning(recorder, false);
            FinishServerSending(sender);
            if (failedLines > 0)
                PrintLine(stderr, FailedLinesText(failedLines, counts.acquisitions));
            // With criteria the verdict decides, failed acquisitions included.
            if (criteria.Any()) return VerdictStatus(recorder.LastVerdict());
            // Without, a series with a value missing is not a success for a script.
            if (failedLines > 0) return kExitFailed;
            return kExitOk;
        }
        // Like the panel's timer, ticks that fell due during a long step do
        // not pile up: the next one comes at once, then the schedule goes on.
        k = std::max(k + 1, (MonotonicNs() - start) / tick);
    }

    if (progress) std::fputc('\n', stderr);
    ReleasePort();
    const int signal = g_stopSignal;
    const bool closed = engine.StopSeries(error);
    ReleaseStopSignals();
    PrintLine(stderr, std::string("Serie interrotta (") +
                          (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                          "): " + std::to_string(LinesWritten(engine.State())) +
                          " righe scritte nel file " + fileName + ".");
    if (failedLines > 0)
        PrintLine(stderr, FailedLinesText(failedLines, LinesWritten(engine.State())));
    if (!closed) PrintLine(stderr, error);
    PrintVerdict(recorder);
    recorder.Flush();
    ShowArchiveWarning(recorder, false);
    FinishServerSending(sender);
    // A series cut short is INTERROTTA, never judged on the part it took.
    return kExitInterrupted;
}

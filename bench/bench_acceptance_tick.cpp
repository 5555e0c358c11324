// The acceptance test's tick, measured where it matters: at the meter.
//
// Runs the real acceptance test panel (offscreen, its 988 ms timer in a Qt
// event loop) through a whole series against the simulated meter on a
// pseudo-terminal, paced at 115200 baud. Each acquisition step begins with a
// "#" followed by the read of code 8; the simulator stamps the arrival of
// every request, so the tick period is the time between two such "#".
//
// Prints the mean period beside 988 ms, its standard deviation, the shortest
// and longest period, the drift over the run (how far the last tick is from
// where 988 ms steps from the first would put it) and the largest distance of
// any tick from that ideal grid.
//
// With --trend the "Andamento" window is open during the series, following
// its samples live. With --archive the series is also recorded in an archive
// of acceptance series (a SQLite file in a temporary folder), as the program
// does, to show that its commits, on their own thread, do not move the tick.
//
// Usage: bench_acceptance_tick [acquisitions, default 300] [--trend] [--archive]   (about 5 minutes)
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AcceptanceTest.h"
#include "Archive.h"
#include "ArchiveWriter.h"
#include "BenchSupport.h"
#include "CMemoryDlg.h"
#include "Fonts.h"
#include "LiveFeed.h"
#include "MeterSim.h"
#include "Prompter.h"
#include "SerialLink.h"
#include "SeriesRecorder.h"
#include "TrendWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAcquisitionsField = 1198;
constexpr int kSecondsField = 1199;
constexpr int kStartButton = 1200;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CreateSharedFonts();
    int acquisitions = 300;
    bool withTrend = false;
    bool archived = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--trend")
            withTrend = true;
        else if (std::string(argv[i]) == "--archive")
            archived = true;
        else
            acquisitions = std::max(2, std::atoi(argv[i]));
    }

    PtyMeter::Options options;
    options.paceBaud = 115200;
    PtyMeter meter(options);
    if (!meter.Ok() || !ConnectBenchLink(meter.SlavePath(), 1)) {
        std::fprintf(stderr, "simulatore non disponibile: %s\n", meter.Error().c_str());
        return 1;
    }

    QTemporaryDir dataDir;
    const QString archivePath = dataDir.filePath(QStringLiteral("archivio.sqlite"));
    std::unique_ptr<ArchiveWriter> writer;
    std::unique_ptr<SeriesRecorder> recorder;
    if (archived) {
        writer = std::make_unique<ArchiveWriter>(archivePath);
        recorder = std::make_unique<SeriesRecorder>(writer.get());
        Criteria criteria;
        criteria.maxFailed = 0;
        recorder->SetCriteria(criteria);
        SetAcceptanceObserver(recorder.get());
    }
    ScriptedPrompter prompter;
    prompter.answers = {dataDir.filePath(QStringLiteral("collaudo"))};
    QEventLoop loop;
    bool ended = false;
    prompter.whileOpen = [&](const ScriptedPrompter::Box& box) {
        ended = box.text == QLatin1String("SCRITTURA NEL FILE TERMINATA");
        if (!ended) std::fprintf(stderr, "%s: %s\n", qPrintable(box.caption), qPrintable(box.text));
        loop.quit();
    };

    CMemoryDlg panel(recorder.get(), nullptr);
    panel.SetPrompter(&prompter);
    panel.Create();
    panel.show();
    trend::LiveFeed feed;
    std::unique_ptr<trend::TrendWindow> trendWindow;
    if (withTrend) {
        trendWindow = std::make_unique<trend::TrendWindow>(feed);
        trendWindow->ShowInFront();
    }
    panel.SetControlText(kAcquisitionsField, QString::number(acquisitions));
    panel.SetControlText(kSecondsField, QStringLiteral("1"));

    std::printf(
        "Acceptance test, %d acquisitions 1 s apart (timer %d ms), meter at 115200 baud%s%s\n",
        acquisitions, CMemoryDlg::kTickMs, withTrend ? ", trend window open" : "",
        archived ? ", recorded in the archive" : "");
    std::fflush(stdout);
    meter.ClearRequests();
    const Clock::time_point started = Clock::now();
    panel.PressButton(kStartButton);
    loop.exec();
    if (!ended) return 1;

    // The first "#" of each step: the one the read of code 8 follows.
    const std::vector<std::string> requests = meter.Requests();
    const std::vector<Clock::time_point> times = meter.RequestTimes();
    std::vector<Clock::time_point> ticks;
    for (std::size_t i = 0; i + 1 < requests.size() && i < times.size(); ++i)
        if (requests[i] == "#" && requests[i + 1].compare(0, 4, "$R08") == 0)
            ticks.push_back(times[i]);
    if (ticks.size() < 2) {
        std::fprintf(stderr, "troppo pochi tick: %zu\n", ticks.size());
        return 1;
    }

    std::vector<double> periods;
    for (std::size_t i = 1; i < ticks.size(); ++i)
        periods.push_back(Milliseconds(ticks[i] - ticks[i - 1]));
    double sum = 0;
    for (double p : periods) sum += p;
    const double mean = sum / static_cast<double>(periods.size());
    double squares = 0;
    for (double p : periods) squares += (p - mean) * (p - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(periods.size()));
    double worstPhase = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const double ideal = static_cast<double>(i) * CMemoryDlg::kTickMs;
        worstPhase = std::max(worstPhase, std::fabs(Milliseconds(ticks[i] - ticks[0]) - ideal));
    }
    const double drift = Milliseconds(ticks.back() - ticks.front()) -
                         static_cast<double>(ticks.size() - 1) * CMemoryDlg::kTickMs;

    std::printf("  ticks seen at the meter       %zu\n", ticks.size());
    std::printf("  Start to first tick           %8.3f ms\n", Milliseconds(ticks[0] - started));
    std::printf("  mean period                   %8.3f ms   (timer %d ms, difference %+.3f ms)\n",
                mean, CMemoryDlg::kTickMs, mean - CMemoryDlg::kTickMs);
    std::printf("  standard deviation            %8.3f ms\n", deviation);
    std::printf("  shortest / longest period     %8.3f / %.3f ms\n",
                *std::min_element(periods.begin(), periods.end()),
                *std::max_element(periods.begin(), periods.end()));
    std::printf(
        "  drift over the run            %+8.3f ms   (last tick against first + %zu x %d ms)\n",
        drift, ticks.size() - 1, CMemoryDlg::kTickMs);
    std::printf("  largest distance from grid    %8.3f ms\n", worstPhase);
    if (withTrend) std::printf("  samples in the trend          %zu\n", feed.GetSession().Size());
    if (archived) {
        recorder->Flush();
        Archive archive(archivePath);
        QString error;
        std::vector<SeriesRow> rows;
        if (!archive.Open(error) || !archive.List(SeriesFilter{}, rows, error) ||
            rows.size() != 1) {
            std::fprintf(stderr, "archivio: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("  acquisitions in the archive   %lld of %d, verdict %s\n",
                    static_cast<long long>(rows[0].taken), acquisitions,
                    qPrintable(rows[0].verdict));
    }
    ReleasePort();
    return 0;
}

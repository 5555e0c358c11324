// The "Andamento" window on real widgets offscreen: samples from a panel's
// continuous read, the curve where the values are and gaps where reads
// failed (read from the pixels), the CSV export, past data files, and a long
// series driven straight through the flow.
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>

#include "CReaduserDlg.h"
#include "Files.h"
#include "Flow.h"
#include "LiveFeed.h"
#include "PanelFixture.h"
#include "PlotRender.h"
#include "QtWaits.h"
#include "TrendWindow.h"

namespace {

// For the window's work on pool threads: reading and writing files.
constexpr int kWaitMs = static_cast<int>(kReplyWait.count());

using std::chrono::milliseconds;
using std::chrono::system_clock;

// 5 June 2020 09:03:07 UTC plus `ms`.
system_clock::time_point At(long long ms) {
    return system_clock::time_point(milliseconds(1591347787000LL + ms));
}

measure::Sample Make(int code, long long ms, std::optional<double> value) {
    measure::Sample sample;
    sample.monotonic = std::chrono::steady_clock::now();
    sample.wallClock = At(ms);
    sample.code = code;
    sample.value = value;
    sample.status = value ? kTxDone : kTxNoReply;
    return sample;
}

// A pixel drawn with `colour`, fully or blended with the white background
// by antialiasing: its distance from white points the way the colour's does.
bool LooksLike(QRgb pixel, const QColor& colour) {
    const double d[3] = {255.0 - qRed(pixel), 255.0 - qGreen(pixel), 255.0 - qBlue(pixel)};
    const double c[3] = {255.0 - colour.red(), 255.0 - colour.green(), 255.0 - colour.blue()};
    const double dd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double cc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (dd < 0.3 * cc) return false;
    return (d[0] * c[0] + d[1] * c[1] + d[2] * c[2]) / (dd * cc) > 0.985;
}

// Pixels of `colour` within `radius` of `at`.
int Near(const QImage& image, QPoint at, const QColor& colour, int radius = 2) {
    int found = 0;
    for (int y = at.y() - radius; y <= at.y() + radius; ++y)
        for (int x = at.x() - radius; x <= at.x() + radius; ++x)
            if (image.rect().contains(x, y) && LooksLike(image.pixel(x, y), colour)) ++found;
    return found;
}

// Pixels of `colour` in column `x` between `top` and `bottom`.
int InColumn(const QImage& image, int x, int top, int bottom, const QColor& colour) {
    int found = 0;
    for (int y = top; y <= bottom; ++y)
        if (LooksLike(image.pixel(x, y), colour)) ++found;
    return found;
}

const trend::Trace* TraceOf(const trend::TrendChart& chart, int code) {
    for (const trend::Trace& trace : chart.Traces())
        if (trace.quantity->code == code) return &trace;
    return nullptr;
}

class TrendWindowTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(dir.isValid());
    }

    // Lets the window take what was published and draw it.
    static void Settle(trend::TrendWindow& window) {
        ASSERT_TRUE(WaitProcessingEvents([&window] { return !window.RefreshPending(); }));
        QCoreApplication::processEvents();
    }

    QImage Picture(trend::TrendWindow& window) {
        window.show();
        Settle(window);
        return window.View().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    QPoint Pixel(trend::TrendWindow& window, const trend::Trace& trace, double timeMs,
                 double value) {
        const QPointF scene =
            window.Chart().mapToScene(window.Chart().PointOf(trace, timeMs, value));
        return window.View().mapFromScene(scene);
    }

    QTemporaryDir dir;
};

}  // namespace

// "Start tx continua" ticks with the meter answering, then silent, then
// answering again: the values reach the trend, the silent tick as gaps.
TEST_F(TrendWindowTest, ContinuousReadOfThePanelReachesTheTrendWithGaps) {
    Connect();
    trend::LiveFeed feed;
    trend::TrendWindow window(feed);
    auto panel = Open<CReaduserDlg>();
    panel->PressButton(1084);  // Start tx continua
    panel->DeliverTimer(CReaduserDlg::kTimerId);
    panel->DeliverTimer(CReaduserDlg::kTimerId);
    MeterFaults quiet;
    quiet.silent = true;
    SetFaults(quiet);
    panel->DeliverTimer(CReaduserDlg::kTimerId);
    SetFaults(MeterFaults{});
    panel->DeliverTimer(CReaduserDlg::kTimerId);
    const QString shownSigma = Shown(*panel, 1078);
    const QString shownIout = Shown(*panel, 1080);
    Settle(window);

    const trend::Session& session = feed.GetSession();
    for (const int code : {11, 19, 20}) {
        SCOPED_TRACE(code);
        const trend::Series* series = session.Find(code);
        ASSERT_NE(series, nullptr);
        ASSERT_EQ(series->Size(), 4u);
        EXPECT_FALSE(std::isnan(series->values[0]));
        EXPECT_FALSE(std::isnan(series->values[1]));
        EXPECT_TRUE(std::isnan(series->values[2]));  // a gap, not a zero
        EXPECT_FALSE(std::isnan(series->values[3]));
    }
    EXPECT_DOUBLE_EQ(session.Find(11)->values[3], shownSigma.toDouble());
    EXPECT_DOUBLE_EQ(session.Find(20)->values[3], shownIout.toDouble());
    // The failed reads keep their status.
    int silent = 0;
    for (const measure::Sample& sample : session.Samples())
        if (!sample.value) {
            EXPECT_EQ(sample.status, kTxNoReply);
            ++silent;
        }
    EXPECT_EQ(silent, 3);
    // Sigma_25_med and T are plotted from the start.
    const trend::Trace* sigma = TraceOf(window.Chart(), 11);
    ASSERT_NE(sigma, nullptr);
    EXPECT_EQ(sigma->series->Size(), 4u);
    EXPECT_NE(TraceOf(window.Chart(), 19), nullptr);
    EXPECT_TRUE(window.StatusText().startsWith("12 campioni")) << window.StatusText().toStdString();
}

// A line where the values are, nothing where the reads failed (in particular
// no line down to zero) but a red mark at the bottom, and nothing across a
// pause of two minutes, read from the rendered pixels.
TEST_F(TrendWindowTest, TheImageShowsTheLineWhereTheValuesAreAndAGapWhereReadsFailed) {
    measure::Flow flow;
    trend::LiveFeed feed(flow);
    trend::TrendWindow window(feed);
    window.resize(900, 560);
    for (int i = 0; i < 60; ++i) {
        std::optional<double> value;
        if (i < 20) value = 100.0;
        if (i >= 30) value = 300.0;
        flow.Publish(Make(11, i * 1000, value));
        flow.Publish(Make(19, i * 1000, 20.0 + i * 0.1));
    }
    for (int i = 60; i < 70; ++i) {
        flow.Publish(Make(11, 120000 + i * 1000, 300.0));
        flow.Publish(Make(19, 120000 + i * 1000, 20.0 + i * 0.1));
    }
    const QImage image = Picture(window);
    const trend::Trace* sigma = TraceOf(window.Chart(), 11);
    ASSERT_NE(sigma, nullptr);
    const QColor blue = sigma->colour;
    const trend::Series& series = *sigma->series;
    ASSERT_EQ(series.Size(), 70u);

    for (const int i : {2, 10, 18, 31, 45, 57}) {
        SCOPED_TRACE(i);
        const QPoint at = Pixel(window, *sigma, series.times[i] + 500, i < 20 ? 100.0 : 300.0);
        EXPECT_GT(Near(image, at, blue), 0) << at.x() << "," << at.y();
    }
    // The gap: from the middle of the failed reads, the whole height of the
    // plot holds no pixel of the curve.
    const QRectF area = window.Chart().plotArea();
    const int top = window.View().mapFromScene(window.Chart().mapToScene(area.topLeft())).y();
    const int bottom = window.View().mapFromScene(window.Chart().mapToScene(area.bottomLeft())).y();
    int marks = 0;
    for (const int i : {21, 25, 28}) {
        SCOPED_TRACE(i);
        const int x = Pixel(window, *sigma, series.times[i], 0).x();
        EXPECT_EQ(InColumn(image, x, top + 1, bottom - 1, blue), 0);
        marks += InColumn(image, x, bottom - 6, bottom - 1, QColor(0xe0, 0, 0));
    }
    EXPECT_GT(marks, 0);
    // The pause: the same, with no mark.
    for (const double ms : {80000.0, 120000.0, 160000.0}) {
        const int x = Pixel(window, *sigma, series.times[0] + ms, 0).x();
        EXPECT_EQ(InColumn(image, x, top + 1, bottom - 1, blue), 0) << ms;
        EXPECT_EQ(InColumn(image, x, top + 1, bottom - 1, QColor(0xe0, 0, 0)), 0) << ms;
    }
    // The temperature on its own axis, a rising line.
    const trend::Trace* temperature = TraceOf(window.Chart(), 19);
    ASSERT_NE(temperature, nullptr);
    EXPECT_NE(window.Chart().ValueAxisOf(*temperature), window.Chart().ValueAxisOf(*sigma));
    const QPoint early = Pixel(window, *temperature, trend::EpochMs(At(5000)), 20.5);
    EXPECT_GT(Near(image, early, temperature->colour), 0);

    // The cursor's reading: the nearest points' time and values, a gap as such.
    const QString reading = window.Chart().ReadingText(series.times[5] + 100);
    EXPECT_TRUE(reading.startsWith("05/06/2020 09:03:12")) << reading.toStdString();
    EXPECT_TRUE(reading.contains("Sigma_25_med 100.0 µS/cm")) << reading.toStdString();
    EXPECT_TRUE(reading.contains("T 20.5 °C")) << reading.toStdString();
    EXPECT_TRUE(window.Chart().ReadingText(series.times[25]).contains("Sigma_25_med lacuna"));

    // Paused, new samples are kept but the view stays as it was; resumed,
    // it takes them in.
    const QValueAxis* axis = window.Chart().ValueAxisOf(*sigma);
    const double highest = axis->max();
    window.SetPaused(true);
    flow.Publish(Make(11, 191000, 5000.0));
    Settle(window);
    EXPECT_EQ(feed.GetSession().Find(11)->Size(), 71u);
    EXPECT_EQ(axis->max(), highest);
    EXPECT_EQ(Picture(window), image);
    window.SetPaused(false);
    Settle(window);
    EXPECT_GE(window.Chart().ValueAxisOf(*TraceOf(window.Chart(), 11))->max(), 5000.0);
}

// Conductivity and temperature take the two axes; a third unit is refused
// until one of them is taken off.
TEST_F(TrendWindowTest, AtMostTwoUnitsAtATime) {
    measure::Flow flow;
    trend::LiveFeed feed(flow);
    trend::TrendWindow window(feed);
    EXPECT_EQ(window.ShownQuantities(), (std::set<int>{11, 19}));
    EXPECT_TRUE(window.ShowQuantity(10, true));   // Sigma_25_ist: µS/cm too
    EXPECT_FALSE(window.ShowQuantity(20, true));  // Iout, mA: a third unit
    EXPECT_TRUE(window.StatusText().contains("due unità")) << window.StatusText().toStdString();
    EXPECT_EQ(window.ShownQuantities(), (std::set<int>{10, 11, 19}));
    EXPECT_TRUE(window.ShowQuantity(19, false));
    EXPECT_TRUE(window.ShowQuantity(20, true));
    EXPECT_EQ(window.Chart().Traces().size(), 3u);
    EXPECT_NE(TraceOf(window.Chart(), 20), nullptr);
    EXPECT_EQ(window.Chart().ValueAxisOf(*TraceOf(window.Chart(), 10)),
              window.Chart().ValueAxisOf(*TraceOf(window.Chart(), 11)));
}

TEST_F(TrendWindowTest, CsvExportOfTheSessionByteForByte) {
    measure::Flow flow;
    trend::LiveFeed feed(flow);
    trend::TrendWindow window(feed);
    flow.Publish(Make(8, 0, 45.6));
    flow.Publish(Make(11, 0, 1234.5));
    flow.Publish(Make(19, 0, 25.3));
    flow.Publish(Make(8, 988, std::nullopt));
    flow.Publish(Make(11, 988, std::nullopt));
    flow.Publish(Make(19, 988, std::nullopt));
    flow.Publish(Make(8, 1976, 45.8));
    flow.Publish(Make(11, 1976, 1236.0));
    flow.Publish(Make(19, 1976, 25.4));
    Settle(window);
    const QString path = dir.filePath("sessione.csv");
    QSignalSpy done(&window, &trend::TrendWindow::ExportFinished);
    window.ExportCsv(path);
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_TRUE(done.first().first().toBool());
    EXPECT_EQ(FileBytes(path),
              "ora,Sigma_25_med [µS/cm],T [°C],H [ohm]\r\n"
              "2020-06-05T09:03:07.000+00:00,1234.5,25.3,45.6\r\n"
              "2020-06-05T09:03:07.988+00:00,,,\r\n"
              "2020-06-05T09:03:08.976+00:00,1236.0,25.4,45.8\r\n");

    // A folder that does not exist: the reason, nothing else written.
    window.ExportCsv(dir.filePath("manca/sessione.csv"));
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_FALSE(done.last().first().toBool());
    EXPECT_TRUE(window.StatusText().contains("manca/sessione.csv"));
}

TEST_F(TrendWindowTest, ImageExportsArePngAndSvgOfTheView) {
    measure::Flow flow;
    trend::LiveFeed feed(flow);
    trend::TrendWindow window(feed);
    for (int i = 0; i < 10; ++i) flow.Publish(Make(11, i * 1000, 100.0 + i));
    window.resize(800, 500);
    window.show();
    Settle(window);
    QSignalSpy done(&window, &trend::TrendWindow::ExportFinished);
    window.ExportImage(dir.filePath("vista.png"));
    ASSERT_TRUE(done.wait(kWaitMs));
    const QImage png(dir.filePath("vista.png"));
    EXPECT_EQ(png.size(), window.View().viewport()->size());
    window.ExportImage(dir.filePath("vista.svg"));
    ASSERT_TRUE(done.wait(kWaitMs));
    const std::string svg = FileBytes(dir.filePath("vista.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("polyline"), std::string::npos);
    window.ExportImage(dir.filePath("vista.bmp"));
    EXPECT_FALSE(done.last().first().toBool());
    EXPECT_TRUE(window.StatusText().contains(".png o .svg"));
}

// Past data files: one with a failed read and a truncated last line, and
// one written by another program.
TEST_F(TrendWindowTest, PastDataFilesArePlottedWithTheirProblemsNamed) {
    measure::Flow flow;
    trend::LiveFeed feed(flow);
    trend::TrendWindow window(feed);
    window.resize(900, 560);
    const std::string header =
        "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\t"
        "k-cella=0,085\t\r\n";
    std::string text = header;
    for (int i = 0; i < 20; ++i) {
        char line[96];
        if (i == 10)
            std::snprintf(line, sizeof line,
                          "05/06/2020\t09:03:%02d\t%d\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k\r\n", i, i + 1);
        else
            std::snprintf(line, sizeof line,
                          "05/06/2020\t09:03:%02d\t%d\t001%03d,0\t000045,6\t000025,%d\r\n", i,
                          i + 1, 200 + i, i % 10);
        text += line;
    }
    text += "05/06/2020\t09:03:20\t21\t0012";  // cut short
    const QString path = dir.filePath("collaudo.txt");
    WriteFileBytes(path, text);

    QSignalSpy loaded(&window, &trend::TrendWindow::FileLoaded);
    window.OpenDataFile(path);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_TRUE(window.ShowingFile());
    EXPECT_TRUE(window.ProblemsText().contains("riga 22: ultima riga troncata"))
        << window.ProblemsText().toStdString();
    EXPECT_TRUE(window.StatusText().contains("20 acquisizioni lette su 22 righe"));
    EXPECT_TRUE(window.Chart().title().contains("N-MAT=0000042"));
    ASSERT_EQ(window.Chart().Traces().size(), 3u);
    const trend::Trace* sigma = TraceOf(window.Chart(), 11);
    ASSERT_NE(sigma, nullptr);
    ASSERT_EQ(sigma->series->Size(), 20u);
    EXPECT_TRUE(std::isnan(sigma->series->values[10]));
    EXPECT_DOUBLE_EQ(sigma->series->values[3], 1203.0);

    const QImage image = Picture(window);
    const QPoint at = Pixel(window, *sigma, sigma->series->times[4], 1204.0);
    EXPECT_GT(Near(image, at, sigma->colour), 0);

    // The file's samples export like the session's.
    QSignalSpy done(&window, &trend::TrendWindow::ExportFinished);
    window.ExportCsv(dir.filePath("file.csv"));
    ASSERT_TRUE(done.wait(kWaitMs));
    const std::string csv = FileBytes(dir.filePath("file.csv"));
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "ora,Sigma_25_med [µS/cm],T [°C],H [ohm]");
    EXPECT_NE(csv.find("2020-06-05T09:03:10.000+00:00,,,\r\n"), std::string::npos);

    // Another program's file: the message names line 1, nothing is plotted.
    const QString other = dir.filePath("altro.csv");
    WriteFileBytes(other, "time,value\n2020-06-05 09:03:07,12.5\n");
    window.OpenDataFile(other);
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_FALSE(loaded.last().first().toBool());
    EXPECT_TRUE(window.ProblemsText().contains("riga 1: non è l'intestazione"));
    EXPECT_EQ(TraceOf(window.Chart(), 11)->series->Size(), 0u);

    // A file that is not there.
    window.OpenDataFile(dir.filePath("manca.txt"));
    ASSERT_TRUE(loaded.wait(kWaitMs));
    EXPECT_FALSE(loaded.last().first().toBool());
    EXPECT_TRUE(window.ProblemsText().contains("manca.txt"));

    // Back to the live session.
    window.ShowLive();
    EXPECT_FALSE(window.ShowingFile());
    EXPECT_EQ(window.windowTitle(), "Andamento");
}

// A series of 10,000 ticks published as the acceptance engine publishes its
// acquisitions: every sample reaches the trend, none is dropped, and the
// curve ends at the last value.
TEST_F(TrendWindowTest, KeepsUpWithATenThousandTickSeries) {
    trend::LiveFeed feed;
    trend::TrendWindow window(feed);
    window.resize(900, 560);
    window.show();
    constexpr int kTicks = 10000;
    char h[13], sigma[13], temperature[13];
    for (int tick = 0; tick < kTicks; ++tick) {
        std::snprintf(h, sizeof h, "$D08%07d!", 456);
        std::snprintf(sigma, sizeof sigma, "$D11%07d!", 12000 + tick % 500);
        std::snprintf(temperature, sizeof temperature, "$D19%07d!", 250 + tick % 7);
        const TxStatus status = tick % 1000 == 999 ? kTxNoReply : kTxDone;
        measure::PublishAcquisition(
            {{8, status, h}, {11, status, sigma}, {19, status, temperature}});
        if (tick % 100 == 0) QCoreApplication::processEvents();
    }
    Settle(window);
    const trend::Session& session = feed.GetSession();
    EXPECT_EQ(session.Size(), 3u * kTicks);
    ASSERT_NE(session.Find(11), nullptr);
    EXPECT_EQ(session.Find(11)->Size(), static_cast<std::size_t>(kTicks));
    int gaps = 0;
    for (const double v : session.Find(11)->values) gaps += std::isnan(v);
    EXPECT_EQ(gaps, kTicks / 1000);
    const trend::Trace* trace = TraceOf(window.Chart(), 11);
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->series->Size(), static_cast<std::size_t>(kTicks));
    EXPECT_TRUE(window.StatusText().startsWith("30000 campioni"));
}

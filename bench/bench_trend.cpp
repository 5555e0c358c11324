// The trend's speed: appending one sample and repainting the chart at 1,000,
// 10,000 and 100,000 points, beside the floor of a bare QPainter::drawPolyline
// of the same points into an image of the same size with the same pen; and
// loading and plotting a data file of 100,000 lines.
//
// Usage: bench_trend [repeats, default 30]
#include <QApplication>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "PlotFile.h"
#include "PlotRender.h"
#include "Quantities.h"
#include "TrendChart.h"
#include "TrendData.h"

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 600;

// Takes its own copy, so the caller's order of measurements survives the sort. The list must not
// be empty. With an even count it returns the upper of the two middle values: for 30 repeats,
// index 15, the 16th smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Depends on i alone, so every run plots the same curve, between 1405 and 1422.2. One sample in
// 997 carries no value, from i = 500 on, which puts 100 gaps among 100,000 points. The product i *
// 7919 fits a 32-bit int up to i = 271,181, a limit to watch when raising the point counts.
measure::Sample SampleAt(int i) {
    measure::Sample sample;
    sample.wallClock = std::chrono::system_clock::time_point(std::chrono::seconds(1780000000 + i));
    sample.code = measure::kSigma25MeanCode;
    sample.status = kTxDone;
    if (i % 997 != 500) sample.value = 1413 + 8 * std::sin(i / 300.0) + (i * 7919 % 13) * 0.1;
    return sample;
}

// Milliseconds for `work`, one value per repeat.
template <class Work>
std::vector<double> Time(int repeats, Work work) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer clock;
        clock.start();
        // Locals of the work are destroyed before the clock is read, so a QPainter's finishing on
        // its image counts in the time.
        work(r);
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    return times;
}

void RepaintAt(int points, int repeats) {
    trend::Session session;
    for (int i = 0; i < points; ++i) session.Add(SampleAt(i));
    // The view below takes ownership of the chart. Being declared after the session, it is
    // destroyed first, so the chart never outlives the series its trace points to.
    trend::TrendChart* chart = new trend::TrendChart;
    const measure::Quantity& quantity = *measure::FindQuantity(measure::kSigma25MeanCode);
    chart->SetTraces({{&quantity, session.Find(quantity.code), trend::QuantityColour(quantity)}});
    QChartView view(chart);
    view.resize(kWidth, kHeight);
    // Shown and laid out before timing, so that the first repeat does not pay for it and the
    // viewport has its final size for the image.
    view.show();
    QApplication::processEvents();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);

    // One more sample, then the whole view drawn again, as a live tick does.
    int next = points;
    // The series grows by one sample per repeat: 1,000 points and 30 repeats end at 1,030.
    const std::vector<double> repaint = Time(repeats, [&](int) {
        session.Add(SampleAt(next++));
        chart->Refresh();
        image.fill(Qt::white);
        QPainter painter(&image);
        view.render(&painter, QRectF(), view.viewport()->rect());
    });

    // The floor: the same points, mapped to the plot area, as one polyline.
    const trend::Series& series = *session.Find(quantity.code);
    // Built after the repaints, so it holds the appended samples too, at the positions of the
    // chart's latest state. The mapping stays outside the floor's time, and missing values are
    // skipped, so the line runs straight across a gap.
    QVector<QPointF> polyline;
    polyline.reserve(static_cast<int>(series.Size()));
    const trend::Trace& trace = chart->Traces().front();
    for (std::size_t i = 0; i < series.Size(); ++i)
        if (!std::isnan(series.values[i]))
            polyline.push_back(chart->PointOf(trace, series.times[i], series.values[i]));
    const std::vector<double> floor = Time(repeats, [&](int) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(trace.colour, 1.0));
        painter.drawPolyline(polyline.constData(), static_cast<int>(polyline.size()));
    });
    const double r = Median(repaint), f = Median(floor);
    std::printf(
        "  %7d points   append + repaint %8.2f ms   drawPolyline floor %8.2f ms   ratio %5.2f\n",
        points, r, f, r / f);
    std::fflush(stdout);
}

// A data file as the acceptance test writes it: header, then one line a
// second, a failed read now and then.
void WriteDataFile(const std::string& path, int lines) {
    std::ofstream file(path, std::ios::binary);
    file << "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0004711\tSW-PN=0000310\tN-MAT=0012345\t"
            "k-cella=0,085\t\r\n";
    char line[96];
    for (int i = 0; i < lines; ++i) {
        // Lines start at 08:00:00 on day 1 and pass midnight at i = 57,600; the last of 100,000
        // falls on day 2 at 11:46:39.
        const int t = 8 * 3600 + i;
        const int day = 1 + t / 86400, h = t / 3600 % 24, m = t / 60 % 60, s = t % 60;
        if (i % 997 == 500) {
            std::snprintf(line, sizeof line,
                          "%02d/11/2026\t%02d:%02d:%02d\t%d\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k\r\n", day,
                          h, m, s, i + 1);
        } else {
            // Sigma is kept in whole tenths, so the decimal comma is written without depending on
            // the locale: 14207 becomes 001420,7.
            const int sigma = 14130 + static_cast<int>(80 * std::sin(i / 300.0));
            std::snprintf(line, sizeof line,
                          "%02d/11/2026\t%02d:%02d:%02d\t%d\t%06d,%d\t000060,%d\t000025,%d\r\n",
                          day, h, m, s, i + 1, sigma / 10, sigma % 10, i % 10, i % 7);
        }
        file << line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so the default must be set before; a
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;

    std::printf("Trend chart %d x %d, one quantity, median of %d repeats\n", kWidth, kHeight,
                repeats);
    for (const int points : {1000, 10000, 100000}) RepaintAt(points, repeats);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("collaudo.txt")).toStdString();
    constexpr int kLines = 100000;
    WriteDataFile(path, kLines);
    std::vector<double> read, plot, total;
    // A fifth of the repeats, at least three: the default 30 gives 6 passes.
    for (int r = 0; r < std::max(3, repeats / 5); ++r) {
        QElapsedTimer clock;
        clock.start();
        std::string error;
        const trend::DataFileContents contents = trend::ReadDataFile(path, error);
        // The clock keeps running, so the chart's share is found below by subtraction.
        const double readMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        auto filePlot = trend::MakeFilePlot(contents, QStringLiteral("collaudo.txt"));
        const QImage image = trend::RenderChart(*filePlot->chart, QSize(kWidth, kHeight));
        const double allMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        // A failed read still fills a line, so the row count must equal the lines written.
        if (contents.rows.size() != kLines || image.isNull()) {
            std::fprintf(stderr, "file non letto: %zu righe\n", contents.rows.size());
            return 1;
        }
        read.push_back(readMs);
        plot.push_back(allMs - readMs);
        total.push_back(allMs);
    }
    // Each median is taken separately, so the first two need not add up to the third.
    std::printf(
        "Data file of %d lines: read %.1f ms, chart and picture %.1f ms, in all %.1f ms "
        "(medians)\n",
        kLines, Median(read), Median(plot), Median(total));

    // The CSV of the same 300,000 samples: every sample, none dropped.
    std::string error;
    const trend::DataFileContents contents = trend::ReadDataFile(path, error);
    auto filePlot = trend::MakeFilePlot(contents, QString());
    QElapsedTimer clock;
    clock.start();
    const std::string csv = trend::CsvText(filePlot->session.Samples(), filePlot->session.Codes());
    std::printf("CSV of %zu samples: %.1f ms, %zu lines\n", filePlot->session.Size(),
                static_cast<double>(clock.nsecsElapsed()) / 1e6,
                static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')));
    return 0;
}

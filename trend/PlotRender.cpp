/*
 * Turns a trend chart into PNG or SVG pictures, and the rows of a data file into a chart.
 * ChartFigure translates the traces into a plot::Figure, which Draw paints on white for
 * RenderChart and, through PaintedFileBytes, for the file exports. SaveChart composes the whole
 * picture in memory before WriteFileBytes touches the disk. For a data file, MakeFilePlot turns
 * rows into samples, adds them to a session and points the chart's traces at the session's series.
 * Figures and traces only borrow those series, so the session must outlive them.
 */
#include "PlotRender.h"

#include <QBuffer>
#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "PlotPainter.h"
#include "Quantities.h"

namespace trend {

namespace {

// Draws the chart's traces into `device` of `size` through the program's one
// plot drawer, on white.
void Draw(const TrendChart& chart, QPaintDevice& device, const QSize& size) {
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    // An eightieth of the shorter side, but at least 6: 1600 x 900 gives 11.25, while 400 x 300
    // would give 3.75 and gets 6.
    const double margin = std::max(6.0, std::min(size.width(), size.height()) / 80.0);
    plot::DrawFigure(
        painter,
        QRectF(0, 0, size.width(), size.height()).adjusted(margin, margin, -margin, -margin),
        ChartFigure(chart));
}

}  // namespace

plot::Figure ChartFigure(const TrendChart& chart) {
    plot::Figure figure;
    figure.title = chart.title();
    const std::vector<Trace>& traces = chart.Traces();
    // One panel per unit, conductivities first, then temperature, then the rest.
    std::vector<std::size_t> order(traces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices, not traces, because ValueAxisOf recognises a trace by its address. The stable
    // sort keeps traces of equal rank in the chart's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return measure::AxisRank(traces[a].quantity->axis) <
               measure::AxisRank(traces[b].quantity->axis);
    });
    std::vector<std::string> units;
    for (const std::size_t i : order) {
        const Trace& trace = traces[i];
        if (trace.series == nullptr) continue;
        const measure::Quantity& quantity = *trace.quantity;
        // Quantities without a unit must not share a panel just because their units are equally
        // empty, so each is keyed by "#" and its label.
        const std::string unit = quantity.unit[0] != '\0' ? std::string(quantity.unit)
                                                          : std::string("#") + quantity.label;
        const auto found = std::find(units.begin(), units.end(), unit);
        // Taken before push_back, which invalidates `found`. For a new unit it equals the old
        // size, which is the index of the panel appended below.
        std::size_t panel = static_cast<std::size_t>(found - units.begin());
        if (found == units.end()) {
            units.push_back(unit);
            figure.panels.emplace_back();
            if (!chart.Autoscale()) {
                // The chart has one value axis per unit, so the first trace of a panel supplies
                // the range for the curves that join it later.
                const QValueAxis* axis = chart.ValueAxisOf(trace);
                if (axis != nullptr) figure.panels.back().valueRange = {{axis->min(), axis->max()}};
            }
        }
        plot::Curve curve;
        curve.name = QString::fromUtf8(quantity.label);
        curve.unit = QString::fromUtf8(quantity.unit);
        curve.colour = trace.colour;
        curve.times = &trace.series->times;
        curve.values = &trace.series->values;
        curve.count = trace.Shown();
        figure.panels[panel].curves.push_back(curve);
    }
    // The main quantity gets the most room.
    if (figure.panels.size() > 2) figure.panels.front().weight = 2;
    if (!chart.Autoscale()) figure.timeRange = {{chart.TimeMin(), chart.TimeMax()}};
    return figure;
}

QImage RenderChart(TrendChart& chart, const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    Draw(chart, image, size);
    return image;
}

// `paint` must end its painter before it returns, as Draw does with a local one: the SVG document
// is completed when painting ends, and the PNG is encoded straight afterwards. The extension is
// compared in lower case, so "A.SVG" works too.
bool PaintedFileBytes(const QSize& size, const QString& path, const QString& title,
                      const std::function<void(QPaintDevice&)>& paint, QByteArray& bytes,
                      QString& error) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    bytes.clear();
    if (suffix == QLatin1String("svg")) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(title.isEmpty() ? QStringLiteral("Andamento") : title);
        svg.setDescription(QStringLiteral("Andamento delle misure"));
        paint(svg);
        return true;
    }
    if (suffix == QLatin1String("png")) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        paint(image);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            error = QStringLiteral("Impossibile comporre l'immagine PNG.");
            return false;
        }
        return true;
    }
    error =
        QStringLiteral("Formato non riconosciuto: il nome del file deve finire in .png o .svg\n%1")
            .arg(path);
    return false;
}

bool ChartFileBytes(TrendChart& chart, const QSize& size, const QString& path, QByteArray& bytes,
                    QString& error) {
    return PaintedFileBytes(
        size, path, chart.title(), [&](QPaintDevice& device) { Draw(chart, device, size); }, bytes,
        error);
}

bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile file(path);
    // Until commit succeeds the data sits in a temporary file, so an early exit at open or at a
    // short write leaves an existing file at `path` as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error =
            QStringLiteral("Impossibile scrivere il file\n%1\n%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool SaveChart(TrendChart& chart, const QSize& size, const QString& path, QString& error) {
    QByteArray bytes;
    // The && keeps the disk untouched when the picture cannot be composed, for example for an
    // unknown extension.
    return ChartFileBytes(chart, size, path, bytes, error) && WriteFileBytes(path, bytes, error);
}

std::vector<measure::Sample> DataFileSamples(const DataFileContents& contents) {
    std::vector<measure::Sample> samples;
    samples.reserve(contents.rows.size() * 3);
    for (const DataFileRow& row : contents.rows) {
        const auto wall = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(static_cast<long long>(row.timeMs)));
        const std::pair<int, double> values[] = {{measure::kSigma25MeanCode, row.sigma25},
                                                 {measure::kHCode, row.h},
                                                 {measure::kTemperatureCode, row.temperature}};
        // Each row gives three samples with the same time. A NaN becomes kTxNoReply with the value
        // left unset, so a row whose H is NaN still yields its other two readings as kTxDone.
        for (const auto& [code, value] : values) {
            measure::Sample sample;
            sample.wallClock = wall;
            sample.code = code;
            sample.status = std::isnan(value) ? kTxNoReply : kTxDone;
            if (!std::isnan(value)) sample.value = value;
            samples.push_back(sample);
        }
    }
    return samples;
}

std::unique_ptr<FilePlot> MakeFilePlot(const DataFileContents& contents, const QString& title) {
    auto plot = std::make_unique<FilePlot>();
    // The samples go in before the lookups below, because the traces keep the pointers that Find
    // returns.
    plot->session.Add(DataFileSamples(contents));
    plot->chart = std::make_unique<TrendChart>();
    plot->chart->setTitle(title);
    std::vector<Trace> traces;
    const int codes[] = {measure::kSigma25MeanCode, measure::kHCode, measure::kTemperatureCode};
    for (const int code : codes) {
        const Series* series = plot->session.Find(code);
        // Stands in for a quantity without a series, so that it keeps its axis and panel instead
        // of being skipped as null. It is static because the chart keeps the pointer after this
        // function returns.
        static const Series kEmpty;
        const measure::Quantity* quantity = measure::FindQuantity(code);
        traces.push_back(
            {quantity, series != nullptr ? series : &kEmpty, QuantityColour(*quantity)});
    }
    plot->chart->SetTraces(traces);
    return plot;
}

QString FilePlotTitle(const QString& path, const DataFileContents& contents) {
    QString title = QFileInfo(path).fileName();
    for (const std::string& item : contents.identity)
        title += QStringLiteral("   ") + QString::fromLatin1(item.c_str());
    return title;
}

}  // namespace trend

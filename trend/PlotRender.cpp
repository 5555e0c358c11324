#include "PlotRender.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cmath>
#include <functional>

#include "Quantities.h"

namespace trend {

namespace {

// Draws the chart into `device` of `size` through a scene of its own, then
// gives the chart back to the scene it was in.
void Draw(TrendChart& chart, QPaintDevice& device, const QSize& size) {
    QGraphicsScene* previous = chart.scene();
    const QSizeF previousSize = chart.size();
    const QPointF previousPos = chart.pos();
    QGraphicsScene scene;
    if (previous != nullptr) previous->removeItem(&chart);
    scene.addItem(&chart);
    chart.setPos(0, 0);
    chart.resize(size);
    scene.setSceneRect(0, 0, size.width(), size.height());
    {
        QPainter painter(&device);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        scene.render(&painter, QRectF(0, 0, size.width(), size.height()),
                     QRectF(0, 0, size.width(), size.height()));
    }
    scene.removeItem(&chart);
    if (previous != nullptr) {
        previous->addItem(&chart);
        chart.setPos(previousPos);
        chart.resize(previousSize);
    }
}

}  // namespace

QImage RenderChart(TrendChart& chart, const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    Draw(chart, image, size);
    return image;
}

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
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error =
            QStringLiteral("Impossibile scrivere il file\n%1\n%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool SaveChart(TrendChart& chart, const QSize& size, const QString& path, QString& error) {
    QByteArray bytes;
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
    plot->session.Add(DataFileSamples(contents));
    plot->chart = std::make_unique<TrendChart>();
    plot->chart->setTitle(title);
    std::vector<Trace> traces;
    const int codes[] = {measure::kSigma25MeanCode, measure::kHCode, measure::kTemperatureCode};
    for (const int code : codes) {
        const Series* series = plot->session.Find(code);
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

// Pictures of a trend chart without a window: PNG or SVG by the file's
// extension, the way the trend window exports its view and tarvo_cli plots a
// data file. The picture is drawn by the program's one plot drawer
// (PlotPainter.h) from the chart's traces and, once zoomed or panned, its
// view.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "PlotFile.h"
#include "PlotPainter.h"
#include "TrendChart.h"
#include "TrendData.h"

namespace trend {

// The chart's traces as the plot drawer takes them: one panel per unit, the
// chart's view when it is zoomed or panned, else fitted to the points.
plot::Figure ChartFigure(const TrendChart& chart);

// The chart drawn at `size` pixels on a white background.
QImage RenderChart(TrendChart& chart, const QSize& size);

// The bytes of a PNG or SVG file (by the extension of `path`) of `size`
// pixels, drawn by `paint`. False with an Italian message for another
// extension.
bool PaintedFileBytes(const QSize& size, const QString& path, const QString& title,
                      const std::function<void(QPaintDevice&)>& paint, QByteArray& bytes,
                      QString& error);

// The same for a chart that is in no view, drawn at `size`.
bool ChartFileBytes(TrendChart& chart, const QSize& size, const QString& path, QByteArray& bytes,
                    QString& error);

// Writes `bytes` to `path` through a temporary file renamed at the end, so
// that a failed write leaves no half file. False with the reason.
bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString& error);

// Writes the chart at `size` to `path`: SVG when the name ends in ".svg",
// PNG when it ends in ".png". False with an Italian message otherwise or
// when the file cannot be written.
bool SaveChart(TrendChart& chart, const QSize& size, const QString& path, QString& error);

// The samples of a data file, as the acceptance test would have published
// them: s_25_med, H and T per line, a failed read without a value.
std::vector<measure::Sample> DataFileSamples(const DataFileContents& contents);

// A data file ready to plot: its samples, and a chart with s_25_med, H and T.
struct FilePlot {
    Session session;
    std::unique_ptr<TrendChart> chart;
};
// The chart of a data file; `title` heads it (the file's name and identity).
std::unique_ptr<FilePlot> MakeFilePlot(const DataFileContents& contents, const QString& title);

// The chart's title for a data file: its name and the identity items.
QString FilePlotTitle(const QString& path, const DataFileContents& contents);

}  // namespace trend

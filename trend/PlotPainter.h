// The one drawer of the program's plots: a title, then one panel per value
// axis stacked over a shared time axis, round ticks with decimal commas, time
// labels in the Italian format, lines broken wherever an acquisition failed
// or time passed without acquisitions, a small red tick at the bottom of a
// panel at the time of each failed acquisition, and a band of values shaded
// behind a panel's curves where it has one (the procedure window's allowed
// band of a stability wait). The trend window's picture,
// tarvo_cli plot, the archive's series window and the certificate all draw
// through DrawFigure, on a QImage, an SVG generator, a widget or a PDF page.
// Needs QtGui only (fonts), no widgets.
#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "Quantities.h"

class QPainter;

namespace plot {

// One quantity's points: times in ms since the epoch, values NaN where the
// acquisition failed. Not copied: they must outlive the drawing.
struct Curve {
    QString name;  // "s_25_med"
    QString unit;  // "µS/cm", empty for a pure number
    QColor colour;
    const std::vector<double>* times = nullptr;
    const std::vector<double>* values = nullptr;
    std::size_t count = static_cast<std::size_t>(-1);  // only the first `count` points
};

// A range of values shaded across a panel behind its curves (the band a
// value must stay in), named in the heading after the curves.
struct Band {
    double low = 0;
    double high = 0;
    QString name;  // "banda ammessa"
    QColor colour;
};

// Curves sharing one value axis.
struct Panel {
    std::vector<Curve> curves;
    double weight = 1;                                    // share of the height among the panels
    std::optional<std::pair<double, double>> valueRange;  // none: fitted to the points and band
    std::optional<Band> band;
};

struct Figure {
    QString title;  // above the panels; empty: none
    std::vector<Panel> panels;
    std::optional<std::pair<double, double>> timeRange;  // ms; none: fitted to the points
};

// Draws `figure` into `area` with the painter's font.
void DrawFigure(QPainter& painter, const QRectF& area, const Figure& figure);

// The colour a quantity always has in a plot, by its place in the quantities
// table, and the n-th of the plot colours.
QColor PlotColour(int index);
QColor QuantityColour(const measure::Quantity& quantity);

// The colour of the failed-acquisition marks.
QColor FailureColour();

}  // namespace plot

// The trend's chart: time along the bottom, one value axis per unit (the
// first on the left, the second on the right), a legend entry per quantity.
// Qt Charts draws the frame, the axes, the grid and the legend; the curves are
// drawn by an item of our own over the plot area, because a Qt Charts line
// series joins the points across a failed read (it drops NaN values) and lays
// out every point again on each change, where the curve item draws only what
// the plot's width can show and leaves a gap for each failed read and each
// pause, with a red tick at the bottom for a failed read, as every picture of
// a plot does (PlotModel.h, PlotPainter.h).
#pragma once

#include <QChart>
#include <QColor>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QString>
#include <QValueAxis>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "Quantities.h"
#include "TrendData.h"

namespace trend {

// One plotted quantity. The points are not copied; Refresh after they change.
struct Trace {
    const measure::Quantity* quantity;
    const Series* series;
    QColor colour;
    // Only the first `shown` points are drawn (a paused view).
    std::size_t shown = std::numeric_limits<std::size_t>::max();
    std::size_t Shown() const { return std::min(shown, series->Size()); }
};

// The colour of the n-th trace of a chart.
QColor TraceColour(int index);
// The colour a quantity always has: by its place in the quantities table.
QColor QuantityColour(const measure::Quantity& quantity);

class TrendChart : public QChart {
    Q_OBJECT
public:
    TrendChart();
    ~TrendChart() override;

    // The quantities to plot, in legend order. Axes are built per unit.
    void SetTraces(const std::vector<Trace>& traces);
    const std::vector<Trace>& Traces() const { return m_traces; }

    // The points changed: ranges follow them while autoscale is on, and the
    // curves are drawn again.
    void Refresh();

    // Frozen: the view keeps the points it has now and leaves out those
    // that come later, until unfrozen.
    void SetFrozen(bool frozen);

    // Autoscale: the whole time span and the values within it. Zooming or
    // panning turns it off; SetAutoscale(true) fits the view again.
    bool Autoscale() const { return m_autoscale; }
    void SetAutoscale(bool on);

    // Zooms the time axis by `factor` (< 1 zooms in) about plot x `x`.
    void ZoomTime(double factor, double x);
    // Moves the view by a distance in pixels, as a drag would.
    void PanBy(const QPointF& pixels);
    // Zooms into a rectangle of the plot area (chart coordinates).
    void ZoomToRect(const QRectF& rect);

    // The time, in ms since the epoch, at chart x `x`, and x for a time.
    double TimeAt(double x) const;
    double XAt(double timeMs) const;
    // Where the value `value` of `trace` is drawn (chart coordinates).
    QPointF PointOf(const Trace& trace, double timeMs, double value) const;

    // The reading cursor at a time, or none; shown as a vertical line with a
    // mark on each curve at its nearest point.
    void SetCursorTime(std::optional<double> timeMs);
    // "10:01:02  Sigma_25_med 1234.5 µS/cm  T 25.3 °C" for the points
    // nearest `timeMs`; a failed read reads "lacuna".
    QString ReadingText(double timeMs) const;

    QDateTimeAxis* TimeAxis() const { return m_timeAxis; }
    QValueAxis* ValueAxisOf(const Trace& trace) const;
    // Current ranges.
    double TimeMin() const;
    double TimeMax() const;

signals:
    // The ranges changed by a zoom, a pan or autoscale.
    void ViewChanged();

private:
    class Curves;
    void FitRanges();
    void SetTimeRange(double t0, double t1);
    void OnAxisRangeChanged();
    std::optional<std::size_t> NearestIndex(const Trace& trace, double timeMs) const;

    std::vector<Trace> m_traces;
    std::vector<QValueAxis*> m_traceAxes;  // one per trace
    std::vector<QValueAxis*> m_valueAxes;  // one per unit
    std::vector<QLineSeries*> m_legend;    // empty series: legend entries and axis bindings
    QDateTimeAxis* m_timeAxis;
    Curves* m_curves;
    bool m_autoscale = true;
    bool m_settingRanges = false;
    std::optional<double> m_cursorTime;

    friend class Curves;
};

}  // namespace trend

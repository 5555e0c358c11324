/*
 * An interactive trend chart: QChart supplies axes, legend and layout, while the nested Curves
 * item paints the points itself over the plot area. SetTraces builds one value axis per unit and
 * keeps m_traceAxes parallel to m_traces. After the borrowed series grow, Refresh refits the
 * ranges if autoscaling is on and repaints. Every range change reaches OnAxisRangeChanged, where
 * m_settingRanges tells the chart's own fitting from a zoom or pan; the latter switches
 * autoscaling off until SetAutoscale turns it on again.
 */
#include "TrendChart.h"

#include <QDateTime>
#include <QGraphicsItem>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <limits>

#include "PlotModel.h"
#include "PlotPainter.h"

namespace trend {

namespace {

constexpr double kDefaultSpanMs = 60000;  // the time span shown around a single point

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The title of a value axis: its unit, or the quantity's name when it has none.
QString AxisTitle(const measure::Quantity& quantity) {
    return quantity.unit[0] != '\0' ? Utf8(quantity.unit) : Utf8(quantity.label);
}

// Groups traces into axes by the same rule ChartFigure uses for panels, "#" and the label standing
// in for an empty unit. Change both together, or an exported picture will group its curves
// differently from the chart.
QString UnitKey(const measure::Quantity& quantity) {
    return quantity.unit[0] != '\0' ? Utf8(quantity.unit) : QStringLiteral("#") + quantity.label;
}

// A round step for the time axis, at most about `ticks` of them in `spanMs`.
double TimeStep(double spanMs, int ticks) {
    // Must stay in ascending order, since the first step that fits wins. For 60000 ms and 6 ticks,
    // 5000 would need 12 steps and 10000 needs 6, so the step is 10 s.
    static const double kSteps[] = {
        1000,     2000,     5000,     10000,    15000,     30000,     60000,
        120000,   300000,   600000,   900000,   1800000,   3600000,   7200000,
        10800000, 21600000, 43200000, 86400000, 172800000, 604800000,
    };
    for (const double step : kSteps)
        if (spanMs / step <= ticks) return step;
    // Reached when even weekly steps are too many, above 42 days for 6 ticks. The step is then a
    // whole number of days: 60 days give 10.
    return std::ceil(spanMs / ticks / 86400000) * 86400000;
}

QString TimeFormatFor(double spanMs) {
    // The limits are exclusive: exactly ten minutes still shows seconds, and exactly two days
    // still shows hours without the date. NameTheDays recognises the long format by its "dd/MM"
    // beginning, so the two must agree.
    if (spanMs > 2.0 * 86400000) return QStringLiteral("dd/MM HH:mm");
    if (spanMs > 600000) return QStringLiteral("HH:mm");
    return QStringLiteral("HH:mm:ss");
}

// The time axis' title names the day (or days) its labels belong to, so that
// a past file's hours are not read as today's: "Ora — 05/06/2020".
void NameTheDays(QDateTimeAxis& axis) {
    const QDate first = axis.min().date();
    const QDate last = axis.max().date();
    const QString format = QStringLiteral("dd/MM/yyyy");
    QString title = QStringLiteral("Ora");
    // These labels already carry day and month, so the title adds only the year, taken from the
    // first day of the range.
    if (axis.format().startsWith(QLatin1String("dd/MM")))
        title = QStringLiteral("Data e ora — %1").arg(first.year());
    else if (first == last)
        title += QStringLiteral(" — ") + first.toString(format);
    else
        title += QStringLiteral(" — %1 – %2").arg(first.toString(format), last.toString(format));
    if (axis.titleText() != title) axis.setTitleText(title);
}

// Local time minus UTC at `ms`, so that steps fall on local round times.
double LocalOffsetMs(double ms) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms)).offsetFromUtc() * 1000.0;
}

}  // namespace

QColor TraceColour(int index) {
    return plot::PlotColour(index);
}

QColor QuantityColour(const measure::Quantity& quantity) {
    return plot::QuantityColour(quantity);
}

// Draws the curves over the plot area: polylines broken at every failed read
// and pause, a dot for a value standing alone, a red tick at the bottom for
// each failed read, and the reading cursor.
class TrendChart::Curves : public QGraphicsItem {
public:
    // Being a child of the chart, the item is drawn with it and deleted by it. The Z value lifts
    // it above the chart's own parts at lower values, and accepting no mouse buttons lets presses
    // through to what lies beneath.
    explicit Curves(TrendChart& chart) : QGraphicsItem(&chart), m_chart(chart) {
        setZValue(10);
        setAcceptedMouseButtons(Qt::NoButton);
    }

    QRectF boundingRect() const override { return m_chart.plotArea(); }

    void AreaChanged() { prepareGeometryChange(); }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        const QRectF area = m_chart.plotArea();
        if (area.width() < 2 || area.height() < 2) return;
        painter->save();
        painter->setClipRect(area);
        painter->setRenderHint(QPainter::Antialiasing, true);
        const double t0 = m_chart.TimeMin();
        const double t1 = m_chart.TimeMax();
        const int columns = std::max(1, static_cast<int>(area.width()));
        // The lower bound of 1 ms keeps an empty time range from dividing by zero; the value scale
        // below has a bound of its own.
        const double xScale = area.width() / std::max(1.0, t1 - t0);
        // At most 8 pixels and never more than a quarter of the height, so a plot area 20 pixels
        // high gets marks of 5.
        const double markHeight = std::min(8.0, area.height() / 4);
        for (std::size_t k = 0; k < m_chart.m_traces.size(); ++k) {
            const Trace& trace = m_chart.m_traces[k];
            if (trace.series == nullptr) continue;
            // The same runs and failure marks as every other plot of the
            // program (PlotPainter.h): broken at failed reads and pauses.
            const std::size_t shown = trace.Shown();
            const plot::PreparedCurve prepared =
                plot::PrepareCurve(trace.series->times, trace.series->values, t0, t1, columns,
                                   plot::PauseThresholdMs(trace.series->times, shown), shown);
            // The axes' scales once per curve: reading them per point would
            // convert the time axis' dates for every point.
            const QValueAxis* axis = m_chart.m_traceAxes[k];
            const double low = axis->min();
            const double yScale = area.height() / std::max(1e-12, axis->max() - low);
            painter->setPen(QPen(trace.colour, 1.0));
            painter->setBrush(trace.colour);
            for (const std::vector<plot::Point>& run : prepared.runs) {
                m_polyline.clear();
                for (const plot::Point& point : run)
                    m_polyline.push_back(QPointF(area.left() + (point.time - t0) * xScale,
                                                 area.bottom() - (point.value - low) * yScale));
                // A polyline through one point has no segment to draw, so a lone value between two
                // breaks would vanish without this dot.
                if (m_polyline.size() == 1)
                    painter->drawEllipse(m_polyline.front(), 2.0, 2.0);
                else
                    painter->drawPolyline(m_polyline.constData(),
                                          static_cast<int>(m_polyline.size()));
            }
            painter->setPen(QPen(plot::FailureColour(), 1.5, Qt::SolidLine, Qt::FlatCap));
            for (const double time : prepared.failures) {
                const double x = area.left() + (time - t0) * xScale;
                painter->drawLine(QPointF(x, area.bottom()),
                                  QPointF(x, area.bottom() - markHeight));
            }
        }
        if (m_chart.m_cursorTime) {
            const double x = m_chart.XAt(*m_chart.m_cursorTime);
            painter->setPen(QPen(QColor(0x60, 0x60, 0x60), 1.0, Qt::DashLine));
            painter->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
            for (const Trace& trace : m_chart.m_traces) {
                if (trace.series == nullptr) continue;
                // The dashed line stands at the requested time, but each circle sits at its
                // trace's nearest sample and may lie beside the line. When that sample is a failed
                // read there is no value to mark, so the circle is left out.
                const auto index = m_chart.NearestIndex(trace, *m_chart.m_cursorTime);
                if (!index || std::isnan(trace.series->values[*index])) continue;
                painter->setPen(QPen(trace.colour, 1.5));
                painter->setBrush(Qt::white);
                painter->drawEllipse(m_chart.PointOf(trace, trace.series->times[*index],
                                                     trace.series->values[*index]),
                                     4.0, 4.0);
            }
        }
        painter->restore();
    }

private:
    TrendChart& m_chart;
    QVector<QPointF> m_polyline;
};

TrendChart::TrendChart() : m_timeAxis(new QDateTimeAxis(this)) {
    setAnimationOptions(QChart::NoAnimation);
    // Decimal commas on the axes, as in every other figure of the program.
    // No thousands' dot: 1420 must not read as 1,42.
    QLocale italian(QLocale::Italian, QLocale::Italy);
    italian.setNumberOptions(QLocale::OmitGroupSeparator);
    setLocale(italian);
    setLocalizeNumbers(true);
    legend()->setAlignment(Qt::AlignBottom);
    setMargins(QMargins(6, 6, 6, 6));
    m_timeAxis->setTitleText(QStringLiteral("Ora"));
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTickCount(6);
    addAxis(m_timeAxis, Qt::AlignBottom);
    connect(m_timeAxis, &QDateTimeAxis::rangeChanged, this, [this] {
        NameTheDays(*m_timeAxis);
        OnAxisRangeChanged();
    });
    // Must exist before the first range change, because OnAxisRangeChanged calls update() on it;
    // SetTimeRange below already triggers that.
    m_curves = new Curves(*this);
    // The item's bounding rectangle is the plot area, so the scene has to be told whenever the
    // layout moves or resizes it.
    connect(this, &QChart::plotAreaChanged, this, [this] {
        m_curves->AreaChanged();
        m_curves->update();
    });
    // Without the guard this first range would count as a zoom by the operator and switch
    // autoscaling off.
    m_settingRanges = true;
    SetTimeRange(0, kDefaultSpanMs);
    m_settingRanges = false;
}

TrendChart::~TrendChart() = default;

void TrendChart::SetTraces(const std::vector<Trace>& traces) {
    // Building axes and series moves ranges; that is no zoom of the operator.
    m_settingRanges = true;
    // Series go before the axes they are attached to. removeSeries and removeAxis hand ownership
    // back to the caller, hence the deletes.
    for (QLineSeries* series : m_legend) {
        removeSeries(series);
        delete series;
    }
    m_legend.clear();
    for (QValueAxis* axis : m_valueAxes) {
        removeAxis(axis);
        delete axis;
    }
    m_valueAxes.clear();
    m_traceAxes.clear();
    // Copies the traces but not their points: each `series` pointer must stay valid until the
    // traces are replaced or the chart is gone.
    m_traces = traces;

    // One axis per unit: conductivities first, then temperature, then the
    // rest in the order given; the first on the left, the next on the right.
    std::vector<std::size_t> order(m_traces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only the indices are sorted. m_traces keeps the caller's order, which the legend and the
    // drawing follow, and m_traceAxes is filled at the original positions.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return measure::AxisRank(m_traces[a].quantity->axis) <
               measure::AxisRank(m_traces[b].quantity->axis);
    });
    std::vector<QString> units;
    m_traceAxes.assign(m_traces.size(), nullptr);
    for (const std::size_t i : order) {
        const QString key = UnitKey(*m_traces[i].quantity);
        const auto found = std::find(units.begin(), units.end(), key);
        if (found != units.end()) {
            // units and m_valueAxes grow together, so a position in one is valid in the other.
            m_traceAxes[i] = m_valueAxes[static_cast<std::size_t>(found - units.begin())];
            continue;
        }
        auto* axis = new QValueAxis(this);
        axis->setTitleText(AxisTitle(*m_traces[i].quantity));
        axis->setTickCount(6);
        axis->setLabelFormat(QStringLiteral("%.5g"));
        axis->setLinePenColor(m_traces[i].colour);
        // units does not hold this unit yet, so sizes 0, 1, 2 place the axes left, right, left.
        // Pushing the key earlier would swap the sides.
        addAxis(axis, units.size() % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
        // Only the first axis draws grid lines; those of a second scale would fall between them
        // and be hard to tell apart.
        if (units.size() > 0) axis->setGridLineVisible(false);
        connect(axis, &QValueAxis::rangeChanged, this, [this] { OnAxisRangeChanged(); });
        units.push_back(key);
        m_valueAxes.push_back(axis);
        m_traceAxes[i] = axis;
    }
    for (std::size_t i = 0; i < m_traces.size(); ++i) {
        // These series receive no points here. They provide the legend entries and tie the axes to
        // the chart, while Curves draws the data. A series must be added to the chart before
        // attachAxis can succeed.
        auto* series = new QLineSeries(this);
        series->setName(Utf8(measure::QuantityTitle(*m_traces[i].quantity).c_str()));
        series->setPen(QPen(m_traces[i].colour, 2));
        addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_traceAxes[i]);
        m_legend.push_back(series);
    }
    legend()->setVisible(!m_traces.empty());
    // Dropped before Refresh because FitRanges raises and lowers the same flag itself.
    m_settingRanges = false;
    Refresh();
}

QValueAxis* TrendChart::ValueAxisOf(const Trace& trace) const {
    // Compares addresses, not contents: pass a reference to an element of m_traces, since a copy
    // finds nothing and gets null.
    for (std::size_t i = 0; i < m_traces.size(); ++i)
        if (&m_traces[i] == &trace) return m_traceAxes[i];
    return nullptr;
}

void TrendChart::SetFrozen(bool frozen) {
    // Freezing notes the current length of each series. If it holds 500 points and 20 more arrive,
    // the chart goes on showing 500; unfreezing sets the largest possible count, which lifts the
    // limit.
    for (Trace& trace : m_traces)
        trace.shown = frozen && trace.series != nullptr ? trace.series->Size()
                                                        : std::numeric_limits<std::size_t>::max();
    Refresh();
}

void TrendChart::Refresh() {
    if (m_autoscale) FitRanges();
    m_curves->update();
}

void TrendChart::SetAutoscale(bool on) {
    // Switching on discards the operator's zoom by refitting at once; switching off leaves the
    // ranges where they are.
    m_autoscale = on;
    if (on) FitRanges();
    m_curves->update();
    emit ViewChanged();
}

double TrendChart::TimeMin() const {
    return static_cast<double>(m_timeAxis->min().toMSecsSinceEpoch());
}

double TrendChart::TimeMax() const {
    return static_cast<double>(m_timeAxis->max().toMSecsSinceEpoch());
}

void TrendChart::SetTimeRange(double t0, double t1) {
    // Rounds outwards to whole milliseconds, so that a point at either end is not cut off.
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(t0))),
                         QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(t1))));
    m_timeAxis->setFormat(TimeFormatFor(t1 - t0));
    // setRange has already named the days through rangeChanged, but with the previous format still
    // in place. Since the title depends on the format, it is made again here.
    NameTheDays(*m_timeAxis);
}

void TrendChart::FitRanges() {
    m_settingRanges = true;
    // Starting from infinities the wrong way round leaves t0 above t1 when no trace has a point,
    // which the negated test below catches.
    double t0 = std::numeric_limits<double>::infinity();
    double t1 = -t0;
    for (const Trace& trace : m_traces) {
        if (trace.series == nullptr || trace.Shown() == 0) continue;
        // Relies on times in ascending order: only the first and the last shown point are looked
        // at.
        t0 = std::min(t0, trace.series->times.front());
        t1 = std::max(t1, trace.series->times[trace.Shown() - 1]);
    }
    if (!(t0 <= t1)) {
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        t0 = now - kDefaultSpanMs;
        t1 = now;
    } else if (t1 - t0 < 1000) {
        // A single sample, or several within a second, gets 30 s added on each side.
        t0 -= kDefaultSpanMs / 2;
        t1 += kDefaultSpanMs / 2;
    }
    // Whole steps at both ends, so that every tick reads a round time.
    const double step = TimeStep(t1 - t0, 6);
    const double offset = LocalOffsetMs(t0);
    // Points from 12:00:07 to 12:00:57 span 50 s, so the step is 10 s and the axis runs from
    // 12:00:00 to 12:01:00. Adding the offset before rounding puts daily steps on local midnight
    // rather than UTC midnight. Both ends use the same offset, so their distance stays a whole
    // number of steps.
    t0 = std::floor((t0 + offset) / step) * step - offset;
    t1 = std::ceil((t1 + offset) / step) * step - offset;
    if (t0 != TimeMin() || t1 != TimeMax()) {
        SetTimeRange(t0, t1);
        // One tick more than there are steps: the 60 s of 10 s steps above need 7.
        m_timeAxis->setTickCount(static_cast<int>(std::lround((t1 - t0) / step)) + 1);
    }
    for (QValueAxis* axis : m_valueAxes) {
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (std::size_t i = 0; i < m_traces.size(); ++i) {
            if (m_traceAxes[i] != axis || m_traces[i].series == nullptr) continue;
            const std::vector<double>& values = m_traces[i].series->values;
            for (std::size_t k = 0; k < m_traces[i].Shown(); ++k) {
                const double v = values[k];
                if (std::isnan(v)) continue;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        if (!(low <= high)) {
            // With no valid value on this axis, an arbitrary but usable scale from 0 to 1 is
            // shown.
            low = 0;
            high = 1;
        } else if (high - low < 1e-9) {
            // A flat curve needs some height: a constant 7 is padded by 1 to 6–8, a constant 1000
            // by 5 percent to 950–1050.
            const double pad = std::max(1.0, std::fabs(low) * 0.05);
            low -= pad;
            high += pad;
        } else {
            const double pad = (high - low) * 0.05;
            low -= pad;
            high += pad;
        }
        // The range in use still fits: kept, so that a new sample does not
        // lay the chart out again.
        const double span = axis->max() - axis->min();
        // If the padded values need 10 to 20, an axis from 8 to 26 is kept, being 18 wide against
        // a limit of 25. One from 0 to 30 is too wide and is fitted again, so the curve does not
        // stay squeezed after a peak has gone.
        if (axis->min() <= low && axis->max() >= high && span <= 2.5 * (high - low)) continue;
        axis->setRange(low, high);
        // Rounds the range just set to even tick values, so it has to follow setRange. It changes
        // the range again, still under the guard.
        axis->applyNiceNumbers();
    }
    m_settingRanges = false;
}

void TrendChart::OnAxisRangeChanged() {
    if (!m_settingRanges) {
        // Only a zoom or pan gets here. Autoscaling must stop, or the next Refresh would undo the
        // operator's view.
        m_autoscale = false;
        const double span = TimeMax() - TimeMin();
        const QString format = TimeFormatFor(span);
        if (m_timeAxis->format() != format) m_timeAxis->setFormat(format);
    }
    m_curves->update();
    // Sent for the chart's own fitting as well, and once per axis that changes, so one fit can
    // send it several times.
    emit ViewChanged();
}

double TrendChart::TimeAt(double x) const {
    const QRectF area = plotArea();
    const double t0 = TimeMin(), t1 = TimeMax();
    // The inverse of XAt, and not limited to the plot area: an x left of it gives a time before
    // TimeMin.
    return t0 + (x - area.left()) / std::max(1.0, area.width()) * (t1 - t0);
}

double TrendChart::XAt(double timeMs) const {
    const QRectF area = plotArea();
    const double t0 = TimeMin(), t1 = TimeMax();
    return area.left() + (timeMs - t0) / std::max(1.0, t1 - t0) * area.width();
}

QPointF TrendChart::PointOf(const Trace& trace, double timeMs, double value) const {
    const QRectF area = plotArea();
    const QValueAxis* axis = nullptr;
    // Matches by series and quantity, so unlike ValueAxisOf it also works with a copy of a trace.
    // Without a match the value is placed on a scale from 0 to 1.
    for (std::size_t i = 0; i < m_traces.size(); ++i)
        if (m_traces[i].series == trace.series && m_traces[i].quantity == trace.quantity)
            axis = m_traceAxes[i];
    const double low = axis != nullptr ? axis->min() : 0;
    const double high = axis != nullptr ? axis->max() : 1;
    const double y = area.bottom() - (value - low) / std::max(1e-12, high - low) * area.height();
    return QPointF(XAt(timeMs), y);
}

void TrendChart::ZoomTime(double factor, double x) {
    const double centre = TimeAt(x);
    const double t0 = TimeMin(), t1 = TimeMax();
    // The time under `x` keeps its place while both ends move towards it for factors below 1. With
    // 0 to 60 s, the pointer at 20 s and factor 0.5, the new range is 10 to 40 s.
    SetTimeRange(centre - (centre - t0) * factor, centre + (t1 - centre) * factor);
}

void TrendChart::PanBy(const QPointF& pixels) {
    const QRectF area = plotArea();
    // The curves follow the pointer, so dragging right shows earlier times: 100 pixels of 600 over
    // a minute shift the range back by 10 s. Screen y grows downwards, which is why the value
    // shift below has no minus sign.
    const double dt = -pixels.x() / std::max(1.0, area.width()) * (TimeMax() - TimeMin());
    SetTimeRange(TimeMin() + dt, TimeMax() + dt);
    for (QValueAxis* axis : m_valueAxes) {
        const double dv = pixels.y() / std::max(1.0, area.height()) * (axis->max() - axis->min());
        axis->setRange(axis->min() + dv, axis->max() + dv);
    }
}

void TrendChart::ZoomToRect(const QRectF& rect) {
    const QRectF area = plotArea();
    const QRectF r = rect.normalized().intersected(area);
    if (r.width() < 3 || r.height() < 3) return;
    // Both times are read before the value axes change, because new axis labels can resize the
    // plot area that TimeAt measures against.
    const double t0 = TimeAt(r.left()), t1 = TimeAt(r.right());
    for (QValueAxis* axis : m_valueAxes) {
        const double span = axis->max() - axis->min();
        // Each axis is cut to the same fraction of its own span. On an axis from 0 to 100, a
        // rectangle from a quarter to three quarters of the height gives 25 to 75.
        const double high = axis->min() + (area.bottom() - r.top()) / area.height() * span;
        const double low = axis->min() + (area.bottom() - r.bottom()) / area.height() * span;
        axis->setRange(low, high);
    }
    SetTimeRange(t0, t1);
}

std::optional<std::size_t> TrendChart::NearestIndex(const Trace& trace, double timeMs) const {
    const Series& series = *trace.series;
    const std::size_t count = trace.Shown();
    if (count == 0) return std::nullopt;
    const auto end = series.times.begin() + static_cast<std::ptrdiff_t>(count);
    // The binary search needs ascending times and a trace whose series is not null; callers check
    // the latter. It finds the first sample at or after `timeMs`.
    const auto it = std::lower_bound(series.times.begin(), end, timeMs);
    std::size_t index = static_cast<std::size_t>(it - series.times.begin());
    if (index == count) return index - 1;
    // Steps back only if the earlier sample is strictly nearer. Between samples at 1000 and 2000,
    // 1400 picks the first and 1500 the second. There is no limit on distance, so times outside
    // the data give the first or last shown sample.
    if (index > 0 && timeMs - series.times[index - 1] < series.times[index] - timeMs) --index;
    return index;
}

void TrendChart::SetCursorTime(std::optional<double> timeMs) {
    m_cursorTime = timeMs;
    m_curves->update();
}

QString TrendChart::ReadingText(double timeMs) const {
    QString text;
    bool first = true;
    for (const Trace& trace : m_traces) {
        if (trace.series == nullptr) continue;
        const auto index = NearestIndex(trace, timeMs);
        if (!index) continue;
        if (first) {
            // The heading is the sample time of the first trace that has points, not the requested
            // time. Later traces use their own nearest sample, which may lie at a slightly
            // different moment. If no trace has points the text stays empty.
            text = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(trace.series->times[*index]))
                       .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
            first = false;
        }
        const double v = trace.series->values[*index];
        text += QStringLiteral("   ") + Utf8(trace.quantity->label) + QLatin1Char(' ');
        if (std::isnan(v)) {
            text += QStringLiteral("lacuna");
        } else {
            text += QString::number(v, 'f', trace.quantity->decimals);
            if (trace.quantity->unit[0] != '\0')
                text += QLatin1Char(' ') + Utf8(trace.quantity->unit);
        }
    }
    return text;
}

}  // namespace trend

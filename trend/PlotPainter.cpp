/*
 * Paints a figure, a stack of panels over one shared time axis, into a rectangle of any QPainter.
 * DrawFigure checks that there is something to draw and enough room, then runs a Drawer between a
 * save and a restore of the painter. The Drawer first fixes the time span, the frames and the
 * ticks, storing them in members, and the drawing steps then read those to turn times and values
 * into positions. Spacing and pen widths derive from the height of the painter's current font, so
 * the figure scales with it.
 */
#include "PlotPainter.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "PlotModel.h"

namespace plot {

namespace {

QString Heading(const Curve& curve) {
    return curve.unit.isEmpty() ? curve.name
                                : curve.name + QStringLiteral(" (") + curve.unit + QLatin1Char(')');
}

// A curve lacking either vector counts as empty, and the smallest of the three sizes keeps later
// indexing within both vectors. Callers skip a count of 0 before they dereference.
std::size_t CountOf(const Curve& curve) {
    if (curve.times == nullptr || curve.values == nullptr) return 0;
    return std::min({curve.count, curve.times->size(), curve.values->size()});
}

// The offset in force at that instant, summer time included: two hours ahead of UTC gives 7200000.
double UtcOffsetMs(double ms) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms)).offsetFromUtc() * 1000.0;
}

// Rounded because tick times come from floating-point products: a tick a fraction of a millisecond
// short of 10:05 would otherwise read 10:04.
QString TimeText(double ms, const QString& format) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms))).toString(format);
}

// "Ora — 05/06/2020", "Ora — 05/06/2020 – 06/06/2020", or, when the labels
// carry the day, "Data e ora — 2020": the day a past file's hours belong to.
QString TimeAxisTitle(double t0, double t1, bool labelsHaveDays) {
    const QDate first = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t0)).date();
    const QDate last = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t1)).date();
    const QString format = QStringLiteral("dd/MM/yyyy");
    if (labelsHaveDays) return QStringLiteral("Data e ora — %1").arg(first.year());
    if (first == last) return QStringLiteral("Ora — ") + first.toString(format);
    return QStringLiteral("Ora — %1 – %2").arg(first.toString(format), last.toString(format));
}

// Where one panel goes and its value scale. ticks.low lies on the bottom of the frame and
// ticks.high on its top, so the ticks serve Y as well as the grid and the labels.
struct PanelLayout {
    QRectF heading;
    QRectF frame;
    Ticks ticks;
};

// Draws one figure: the time span and the panels' frames and ticks are laid
// out first (the value labels' width sets where the frames begin), then each
// panel, then the time axis under the last one.
class Drawer {
public:
    // The metrics are taken for the painter's own device, so text is measured at the resolution it
    // is drawn at. The other sizes follow from m_line.
    Drawer(QPainter& painter, const QRectF& area, const Figure& figure)
        : m_painter(painter),
          m_area(area),
          m_figure(figure),
          m_metrics(painter.font(), painter.device()),
          m_line(m_metrics.height()),
          m_pen(std::max(1.0, m_line / 12)),
          m_tickLength(m_line * 0.3),
          // The time labels begin half a line under the frame, where the
          // lowest value label ends.
          m_labelDrop(std::max(m_tickLength, m_line * 0.5)) {
        m_numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    }

    // The order matters: panels need the height left by the title, time ticks need the frame width
    // that the value labels leave, and X needs the span that FitTimeTicks may widen. Without room
    // for the panels only the title is drawn.
    void Draw() {
        FitTimeSpan();
        const double top = DrawTitle();
        if (!LayOutPanels(top)) return;
        FitTimeTicks();
        bool failures = false;
        for (std::size_t p = 0; p < m_layouts.size(); ++p) {
            DrawHeading(m_figure.panels[p], m_layouts[p]);
            DrawGrid(m_layouts[p]);
            DrawBand(m_figure.panels[p], m_layouts[p]);
            // DrawCurves stands on the left of || so that it runs even after an earlier panel had
            // failures; swapped, the later panels would lose their curves.
            failures = DrawCurves(m_figure.panels[p], m_layouts[p]) || failures;
        }
        DrawTimeAxis(failures);
    }

private:
    // Linear from m_t0 at the left edge to m_t1 at the right, so the two must differ, also when
    // the figure gives its own time range. Times outside the span map outside the frame.
    double X(const QRectF& frame, double t) const {
        return frame.left() + (t - m_t0) / (m_t1 - m_t0) * frame.width();
    }
    // Painter coordinates grow downwards, hence the subtraction: on a scale of 0 to 100 in a frame
    // 200 high, 25 lies 50 above the bottom.
    static double Y(const PanelLayout& layout, double v) {
        const Ticks& ticks = layout.ticks;
        return layout.frame.bottom() -
               (v - ticks.low) / (ticks.high - ticks.low) * layout.frame.height();
    }

    // The time span: given, or that of the points (rounded out later).
    void FitTimeSpan() {
        // Starts inverted, so the first curve with points sets both ends. If none has any, m_t0
        // stays above m_t1, which is how the empty case is recognised below.
        m_t0 = std::numeric_limits<double>::infinity();
        m_t1 = -m_t0;
        for (const Panel& panel : m_figure.panels)
            for (const Curve& curve : panel.curves) {
                const std::size_t n = CountOf(curve);
                if (n == 0) continue;
                // Times are in order, so the first and last entries bound the curve.
                m_t0 = std::min(m_t0, (*curve.times)[0]);
                m_t1 = std::max(m_t1, (*curve.times)[n - 1]);
            }
        if (m_figure.timeRange) {
            m_t0 = m_figure.timeRange->first;
            m_t1 = m_figure.timeRange->second;
        } else if (!(m_t0 <= m_t1)) {
            // Nothing to show yet: the axis covers the minute up to now.
            m_t1 = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
            m_t0 = m_t1 - 60000;
        } else if (m_t1 - m_t0 < 1000) {
            // Less than a second of data, a single point included, gets half a minute on each
            // side, which also keeps X from dividing by zero.
            m_t0 -= 30000;
            m_t1 += 30000;
        }
    }

    // The title, wrapped on at most three lines; where the panels begin.
    double DrawTitle() {
        if (m_figure.title.isEmpty()) return m_area.top();
        const QRectF room(m_area.left(), m_area.top(), m_area.width(), m_line * 3);
        const QRectF used =
            m_painter.boundingRect(room, Qt::AlignLeft | Qt::TextWordWrap, m_figure.title);
        m_painter.setPen(Qt::black);
        m_painter.drawText(room, Qt::AlignLeft | Qt::TextWordWrap, m_figure.title);
        // The wrapped text may measure more than three lines, but the panels move down by three at
        // most.
        return m_area.top() + std::min(used.height(), room.height()) + m_line * 0.4;
    }

    // Per panel a heading and a frame sharing the height by weight, and
    // round value ticks for the frame's height. False when there is no room.
    bool LayOutPanels(double top) {
        // Room for the drop to the labels and for two rows of 1.2 lines each: the time labels and
        // the axis title.
        const double bottom = m_area.bottom() - m_labelDrop - m_line * 2.4;
        const double headingHeight = m_line * 1.15;
        const double headingGap = m_line * 0.6;  // the top value label sits half a line over
        const double panelGap = m_line * 0.5;
        const double count = static_cast<double>(m_figure.panels.size());
        double weights = 0;
        // The floor of 0.1 gives a panel of zero or negative weight a frame too and keeps the sum
        // above zero. Weights 2 and 1 share 300 of height as 200 and 100.
        for (const Panel& panel : m_figure.panels) weights += std::max(panel.weight, 0.1);
        const double frames =
            bottom - top - count * (headingHeight + headingGap) - (count - 1) * panelGap;
        // The frames must average at least one line of text in height.
        if (frames < m_line * count) return false;
        double y = top;
        m_layouts.resize(m_figure.panels.size());
        for (std::size_t p = 0; p < m_layouts.size(); ++p) {
            const Panel& panel = m_figure.panels[p];
            PanelLayout& layout = m_layouts[p];
            const double height = frames * std::max(panel.weight, 0.1) / weights;
            layout.heading = QRectF(m_area.left(), y, m_area.width(), headingHeight);
            // Full width for now: the left and right edges are set after the loop, once the widest
            // label of the panels is known. Sharing those edges puts the same time at the same x
            // in each panel.
            layout.frame =
                QRectF(m_area.left(), y + headingHeight + headingGap, m_area.width(), height);
            y = layout.frame.bottom() + panelGap;
            // One step per line and a half of height: 60 high with lines of 12 gives 60 / 18, so 3
            // steps.
            const int most = std::clamp(static_cast<int>(height / (m_line * 1.5)), 1, 8);
            layout.ticks = PanelTicks(panel, most);
            for (const double at : layout.ticks.at)
                m_labelWidth =
                    std::max(m_labelWidth, m_metrics.horizontalAdvance(
                                               m_numbers.toString(at, 'f', layout.ticks.decimals)));
        }
        // The frames begin after the widest value label and leave half a
        // time label of room on the right.
        const double left = m_area.left() + m_labelWidth + m_line * 0.6;
        const double right = m_area.right() - m_metrics.horizontalAdvance(kWidestTime) / 2;
        for (PanelLayout& layout : m_layouts) {
            layout.frame.setLeft(left);
            // In a very narrow area the frame keeps a width of 1, so it does not turn inside out.
            layout.frame.setRight(std::max(right, left + 1));
        }
        return true;
    }

    // The ticks of a panel: over its values in the time span, or over the
    // range asked for with the round values within it.
    Ticks PanelTicks(const Panel& panel, int most) const {
        // Inverted again: a panel without usable values or band reaches ValueTicks this way and
        // gets its default of 0 to 1.
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        if (panel.valueRange) {
            low = panel.valueRange->first;
            high = panel.valueRange->second;
        } else {
            for (const Curve& curve : panel.curves) {
                const std::size_t n = CountOf(curve);
                for (std::size_t i = 0; i < n; ++i) {
                    const double v = (*curve.values)[i];
                    const double t = (*curve.times)[i];
                    // With a given time range only the visible values set the scale; otherwise the
                    // span already covers the points.
                    if (std::isnan(v) || (m_figure.timeRange && (t < m_t0 || t > m_t1))) continue;
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
            if (panel.band) {
                // The scale stretches to take in the band, so it shows even when the values lie
                // far from it.
                low = std::min(low, panel.band->low);
                high = std::max(high, panel.band->high);
            }
        }
        Ticks ticks = ValueTicks(low, high, most);
        if (panel.valueRange) {
            const double slack = (high - low) * 1e-9;
            // ValueTicks moves the ends out to whole steps, but a requested range must stay as
            // asked. For 15 to 105 with `most` 5 it returns 0, 50, 100 and 150; 50 and 100 remain
            // and the scale is put back to 15 to 105. The slack keeps a tick that rounding has
            // moved just past an end.
            ticks.at.erase(
                std::remove_if(ticks.at.begin(), ticks.at.end(),
                               [&](double v) { return v < low - slack || v > high + slack; }),
                ticks.at.end());
            ticks.low = low;
            ticks.high = std::max(high, low + 1e-12);
        }
        return ticks;
    }

    // Round times, as many as the labels leave room for; a span that was
    // not given is rounded out to them.
    void FitTimeTicks() {
        // Any panel would do, as the frames share their left and right edges. There is at least
        // one, since DrawFigure turns away a figure without panels.
        const double width = m_layouts.front().frame.width();
        const double labelWidth = m_metrics.horizontalAdvance(kWidestTime);
        // Each label gets 1.3 times its widest width, so neighbours stay apart: a frame of 600 and
        // labels of 70 allow 600 / 91, so 6 steps.
        const int most = std::max(1, static_cast<int>(width / (labelWidth * 1.3)));
        m_timeTicks = TimeTicks(m_t0, m_t1, most, UtcOffsetMs(m_t0));
        if (m_figure.timeRange) {
            m_timeTicks.at.erase(std::remove_if(m_timeTicks.at.begin(), m_timeTicks.at.end(),
                                                [&](double t) { return t < m_t0 || t > m_t1; }),
                                 m_timeTicks.at.end());
        } else {
            // Has to happen before anything is drawn through X, and before the format is chosen,
            // because the rounded span can pass a day where the points alone did not.
            m_t0 = m_timeTicks.low;
            m_t1 = m_timeTicks.high;
        }
        m_timeFormat = QString::fromStdString(TimeLabelFormat(m_timeTicks.step, m_t1 - m_t0));
    }

    // Each curve's name and unit in its colour, after a stroke of it.
    void DrawHeading(const Panel& panel, const PanelLayout& layout) {
        double x = layout.frame.left();
        for (const Curve& curve : panel.curves) {
            const double room = layout.heading.right() - x;
            // Once less than two line heights remain, the other names are left out; their curves
            // are still drawn.
            if (room < m_line * 2) break;
            // The text below is drawn with this pen too, which gives the name its curve's colour.
            m_painter.setPen(QPen(curve.colour, m_pen * 2));
            const double mid = layout.heading.center().y();
            m_painter.drawLine(QPointF(x, mid), QPointF(x + m_line, mid));
            x += m_line * 1.4;
            const QString shown =
                m_metrics.elidedText(Heading(curve), Qt::ElideRight, room - m_line * 1.4);
            m_painter.drawText(QRectF(x, layout.heading.top(), room, layout.heading.height()),
                               Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += m_metrics.horizontalAdvance(shown) + m_line * 1.5;
        }
        // A band without a name is still shaded in the frame but gets no entry here.
        if (!panel.band || panel.band->name.isEmpty()) return;
        const double room = layout.heading.right() - x;
        if (room < m_line * 2) return;
        const double mid = layout.heading.center().y();
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(BandFill(*panel.band));
        m_painter.drawRect(QRectF(x, mid - m_line * 0.35, m_line, m_line * 0.7));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.setPen(Qt::black);
        x += m_line * 1.4;
        m_painter.drawText(
            QRectF(x, layout.heading.top(), room - m_line * 1.4, layout.heading.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            m_metrics.elidedText(panel.band->name, Qt::ElideRight, room - m_line * 1.4));
    }

    static QColor BandFill(const Band& band) {
        QColor fill = band.colour;
        // Translucent, because the band is painted after the grid and would otherwise hide it.
        fill.setAlpha(70);
        return fill;
    }

    // The band shaded across the frame, its edges drawn in its colour.
    void DrawBand(const Panel& panel, const PanelLayout& layout) {
        if (!panel.band) return;
        const QRectF& frame = layout.frame;
        // A band reaching past the scale, possible when the panel has its own value range, is cut
        // at the frame, and its edge line then runs along the border.
        const double top = std::clamp(Y(layout, panel.band->high), frame.top(), frame.bottom());
        const double bottom = std::clamp(Y(layout, panel.band->low), frame.top(), frame.bottom());
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(BandFill(*panel.band));
        m_painter.drawRect(QRectF(frame.left(), top, frame.width(), bottom - top));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.setPen(QPen(panel.band->colour, m_pen));
        m_painter.drawLine(QPointF(frame.left(), top), QPointF(frame.right(), top));
        m_painter.drawLine(QPointF(frame.left(), bottom), QPointF(frame.right(), bottom));
    }

    // Grid, frame, value ticks and their labels.
    void DrawGrid(const PanelLayout& layout) {
        const QRectF& frame = layout.frame;
        m_painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), m_pen * 0.7));
        for (const double at : layout.ticks.at)
            m_painter.drawLine(QPointF(frame.left(), Y(layout, at)),
                               QPointF(frame.right(), Y(layout, at)));
        for (const double at : m_timeTicks.at)
            m_painter.drawLine(QPointF(X(frame, at), frame.top()),
                               QPointF(X(frame, at), frame.bottom()));
        m_painter.setPen(QPen(Qt::black, m_pen));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawRect(frame);
        for (const double at : layout.ticks.at) {
            const double y = Y(layout, at);
            m_painter.drawLine(QPointF(frame.left() - m_tickLength, y), QPointF(frame.left(), y));
            // The label is centred on its tick and so reaches half a line above and below it. For
            // the top and bottom ticks that space comes from headingGap and m_labelDrop.
            m_painter.drawText(QRectF(m_area.left(), y - m_line / 2, m_labelWidth, m_line),
                               Qt::AlignRight | Qt::AlignVCenter,
                               m_numbers.toString(at, 'f', layout.ticks.decimals));
        }
    }

    // The curves, broken at failures and pauses, then a red tick at the
    // bottom for each failure. True when there was one.
    bool DrawCurves(const Panel& panel, const PanelLayout& layout) {
        const QRectF& frame = layout.frame;
        m_painter.save();
        // PrepareCurve keeps a point beyond each end so that lines reach the edge, and the clip
        // cuts off what sticks out. The margin of one pen width spares strokes running along the
        // frame. The save and restore around it keep the clip from the next heading and the time
        // axis.
        m_painter.setClipRect(frame.adjusted(-m_pen, -m_pen, m_pen, m_pen));
        const int columns = std::max(1, static_cast<int>(frame.width()));
        std::vector<double> failures;
        for (const Curve& curve : panel.curves) {
            const std::size_t n = CountOf(curve);
            if (n == 0) continue;
            // The pause is judged on the curve's own steps, not on the visible ones alone, so
            // zooming in does not change where the line breaks. Each unit of frame width counts as
            // one column.
            const PreparedCurve prepared =
                PrepareCurve(*curve.times, *curve.values, m_t0, m_t1, columns,
                             PauseThresholdMs(*curve.times, n), n);
            m_painter.setPen(
                QPen(curve.colour, m_pen * 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            m_painter.setBrush(curve.colour);
            for (const std::vector<Point>& run : prepared.runs) {
                // A single point has no line to join, so it becomes a filled dot; this is what the
                // brush above is for.
                if (run.size() == 1) {
                    m_painter.drawEllipse(QPointF(X(frame, run[0].time), Y(layout, run[0].value)),
                                          m_pen * 1.6, m_pen * 1.6);
                    continue;
                }
                QPolygonF polyline;
                polyline.reserve(static_cast<qsizetype>(run.size()));
                for (const Point& point : run)
                    polyline << QPointF(X(frame, point.time), Y(layout, point.value));
                m_painter.drawPolyline(polyline);
            }
            failures.insert(failures.end(), prepared.failures.begin(), prepared.failures.end());
        }
        // Drawn after the panel's curves so that none of them covers a mark.
        m_painter.setPen(QPen(FailureColour(), m_pen * 1.5, Qt::SolidLine, Qt::FlatCap));
        const double markHeight = std::min(m_line * 0.6, frame.height() / 4);
        for (const double t : failures) {
            const double x = X(frame, t);
            // The extra point that PrepareCurve keeps beyond each end may be a failure, and its
            // mark would fall outside the frame.
            if (x < frame.left() || x > frame.right()) continue;
            m_painter.drawLine(QPointF(x, frame.bottom()), QPointF(x, frame.bottom() - markHeight));
        }
        m_painter.restore();
        return !failures.empty();
    }

    // Time ticks and labels under the last panel, the axis' title naming the
    // day, and, when failures were marked, what the red ticks mean.
    void DrawTimeAxis(bool failures) {
        const QRectF last = m_layouts.back().frame;
        m_painter.setPen(QPen(Qt::black, m_pen));
        for (const double at : m_timeTicks.at) {
            const double x = X(last, at);
            m_painter.drawLine(QPointF(x, last.bottom()), QPointF(x, last.bottom() + m_tickLength));
            const QString text = TimeText(at, m_timeFormat);
            const double width = m_metrics.horizontalAdvance(text);
            // Labels near the ends are pushed inwards to stay in the area. The inner max keeps the
            // bounds of clamp in order when the text is wider than the area.
            const double left = std::clamp(x - width / 2, m_area.left(),
                                           std::max(m_area.left(), m_area.right() - width));
            m_painter.drawText(QRectF(left, last.bottom() + m_labelDrop, width + 1, m_line * 1.2),
                               Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        const QRectF row(last.left(), last.bottom() + m_labelDrop + m_line * 1.2, last.width(),
                         m_line * 1.2);
        const QString title =
            TimeAxisTitle(m_t0, m_t1, m_timeFormat.startsWith(QLatin1String("dd/MM")));
        m_painter.drawText(row, Qt::AlignHCenter | Qt::AlignVCenter, title);
        if (!failures) return;
        const QString legend = QStringLiteral("acquisizione non riuscita");
        const double legendWidth = m_metrics.horizontalAdvance(legend);
        const double titleRight = row.center().x() + m_metrics.horizontalAdvance(title) / 2;
        const double legendLeft = m_area.right() - legendWidth;
        // The legend is left out when it would come within a line height of the centred title; the
        // red ticks stay.
        if (legendLeft - m_line <= titleRight) return;
        m_painter.setPen(QPen(FailureColour(), m_pen * 1.5, Qt::SolidLine, Qt::FlatCap));
        m_painter.drawLine(QPointF(legendLeft - m_line * 0.6, row.bottom() - m_line * 0.25),
                           QPointF(legendLeft - m_line * 0.6, row.top() + m_line * 0.25));
        m_painter.setPen(Qt::black);
        m_painter.drawText(QRectF(legendLeft, row.top(), legendWidth + 1, m_line * 1.2),
                           Qt::AlignLeft | Qt::AlignVCenter, legend);
    }

    // Stands in for any time label when measuring: the room for labels must be known before the
    // step, and so the actual format, is chosen.
    static inline const QString kWidestTime = QStringLiteral("00/00 00:00");

    QPainter& m_painter;
    const QRectF m_area;
    const Figure& m_figure;
    const QFontMetricsF m_metrics;
    // Members are initialised in the order declared here: m_metrics has to come before m_line, and
    // m_line before the sizes computed from it.
    const double m_line, m_pen, m_tickLength, m_labelDrop;
    // Decimal commas and no thousands' dot (1420 must not read as 1,42).
    QLocale m_numbers{QLocale::Italian, QLocale::Italy};
    double m_t0 = 0, m_t1 = 1;
    std::vector<PanelLayout> m_layouts;
    double m_labelWidth = 0;
    Ticks m_timeTicks;
    QString m_timeFormat;
};

}  // namespace

QColor PlotColour(int index) {
    static const QColor kColours[] = {
        QColor(0x1f, 0x4e, 0xd8),  // blue
        QColor(0xd6, 0x27, 0x28),  // red
        QColor(0x2c, 0xa0, 0x2c),  // green
        QColor(0x94, 0x67, 0xbd),  // purple
        QColor(0xff, 0x7f, 0x0e),  // orange
        QColor(0x17, 0xbe, 0xcf),  // teal
    };
    // The colours repeat after six: index 7 gives the same red as index 1.
    return kColours[static_cast<std::size_t>(index) % std::size(kColours)];
}

QColor QuantityColour(const measure::Quantity& quantity) {
    // The index comes from the address, so `quantity` must refer to an element of the Quantities()
    // array itself; a copy would give a meaningless distance.
    return PlotColour(static_cast<int>(&quantity - measure::Quantities()));
}

QColor FailureColour() {
    return QColor(0xe0, 0x00, 0x00);
}

void DrawFigure(QPainter& painter, const QRectF& area, const Figure& figure) {
    // LayOutPanels and the time axis rely on at least one panel. Below 10 units either way nothing
    // is painted.
    if (figure.panels.empty() || area.width() < 10 || area.height() < 10) return;
    painter.save();
    Drawer(painter, area, figure).Draw();
    painter.restore();
}

}  // namespace plot

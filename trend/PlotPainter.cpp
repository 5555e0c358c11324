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

// Decimal commas and no thousands' dot (1420 must not read as 1,42).
QLocale ItalianNumbers() {
    QLocale italian(QLocale::Italian, QLocale::Italy);
    italian.setNumberOptions(QLocale::OmitGroupSeparator);
    return italian;
}

QString Heading(const Curve& curve) {
    return curve.unit.isEmpty() ? curve.name
                                : curve.name + QStringLiteral(" (") + curve.unit + QLatin1Char(')');
}

std::size_t CountOf(const Curve& curve) {
    if (curve.times == nullptr || curve.values == nullptr) return 0;
    return std::min({curve.count, curve.times->size(), curve.values->size()});
}

double UtcOffsetMs(double ms) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms)).offsetFromUtc() * 1000.0;
}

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

struct PanelLayout {
    QRectF heading;
    QRectF frame;
    Ticks ticks;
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
    return kColours[static_cast<std::size_t>(index) % std::size(kColours)];
}

QColor QuantityColour(const measure::Quantity& quantity) {
    return PlotColour(static_cast<int>(&quantity - measure::Quantities()));
}

QColor FailureColour() {
    return QColor(0xe0, 0x00, 0x00);
}

void DrawFigure(QPainter& painter, const QRectF& area, const Figure& figure) {
    if (figure.panels.empty() || area.width() < 10 || area.height() < 10) return;
    painter.save();
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double line = metrics.height();
    const double penWidth = std::max(1.0, line / 12);
    const QLocale numbers = ItalianNumbers();

    // The time span: given, or that of the points, out to round times.
    double t0 = std::numeric_limits<double>::infinity();
    double t1 = -t0;
    for (const Panel& panel : figure.panels)
        for (const Curve& curve : panel.curves) {
            const std::size_t n = CountOf(curve);
            if (n == 0) continue;
            t0 = std::min(t0, (*curve.times)[0]);
            t1 = std::max(t1, (*curve.times)[n - 1]);
        }
    const bool fixedTime = figure.timeRange.has_value();
    if (fixedTime) {
        t0 = figure.timeRange->first;
        t1 = figure.timeRange->second;
    } else if (!(t0 <= t1)) {
        t1 = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
        t0 = t1 - 60000;
    } else if (t1 - t0 < 1000) {
        t0 -= 30000;
        t1 += 30000;
    }

    // Rows from the top: title, then per panel a heading and its frame;
    // under the last frame the time labels and the time axis' title.
    double top = area.top();
    if (!figure.title.isEmpty()) {
        const QRectF room(area.left(), top, area.width(), line * 3);
        const QRectF used =
            painter.boundingRect(room, Qt::AlignLeft | Qt::TextWordWrap, figure.title);
        painter.setPen(Qt::black);
        painter.drawText(room, Qt::AlignLeft | Qt::TextWordWrap, figure.title);
        top += std::min(used.height(), room.height()) + line * 0.4;
    }
    const double tickLength = line * 0.3;
    // The time labels begin half a line under the frame, where the lowest
    // value label ends.
    const double labelDrop = std::max(tickLength, line * 0.5);
    const double bottom = area.bottom() - labelDrop - line * 2.4;
    const double headingHeight = line * 1.15;
    const double headingGap = line * 0.6;  // the top value label sits half a line over the frame
    const double panelGap = line * 0.5;
    const std::size_t panelCount = figure.panels.size();
    double weights = 0;
    for (const Panel& panel : figure.panels) weights += std::max(panel.weight, 0.1);
    const double frames = bottom - top -
                          static_cast<double>(panelCount) * (headingHeight + headingGap) -
                          static_cast<double>(panelCount - 1) * panelGap;
    if (frames < line * static_cast<double>(panelCount)) {
        painter.restore();
        return;
    }

    // Value ticks first: their labels' width sets where the frames begin.
    std::vector<PanelLayout> layouts(panelCount);
    double labelWidth = 0;
    double y = top;
    for (std::size_t p = 0; p < panelCount; ++p) {
        const Panel& panel = figure.panels[p];
        PanelLayout& layout = layouts[p];
        const double height = frames * std::max(panel.weight, 0.1) / weights;
        layout.heading = QRectF(area.left(), y, area.width(), headingHeight);
        layout.frame = QRectF(area.left(), y + headingHeight + headingGap, area.width(), height);
        y = layout.frame.bottom() + panelGap;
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
                    if (std::isnan(v) || (fixedTime && (t < t0 || t > t1))) continue;
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
        }
        const int most = std::clamp(static_cast<int>(height / (line * 1.5)), 1, 8);
        layout.ticks = ValueTicks(low, high, most);
        if (panel.valueRange) {
            // The range asked for, with the round values within it.
            Ticks& ticks = layout.ticks;
            ticks.at.erase(std::remove_if(ticks.at.begin(), ticks.at.end(),
                                          [&](double v) {
                                              const double slack = (high - low) * 1e-9;
                                              return v < low - slack || v > high + slack;
                                          }),
                           ticks.at.end());
            ticks.low = low;
            ticks.high = std::max(high, low + 1e-12);
        }
        for (const double at : layout.ticks.at)
            labelWidth = std::max(labelWidth, metrics.horizontalAdvance(numbers.toString(
                                                  at, 'f', layout.ticks.decimals)));
    }

    // Time ticks: as many as the labels leave room for.
    const QString widest = QStringLiteral("00/00 00:00");
    const double timeLabelWidth = metrics.horizontalAdvance(widest);
    const double left = area.left() + labelWidth + line * 0.6;
    const double right = area.right() - timeLabelWidth / 2;
    const double frameWidth = std::max(right - left, 1.0);
    const int timeMost = std::max(1, static_cast<int>(frameWidth / (timeLabelWidth * 1.3)));
    Ticks timeTicks = TimeTicks(t0, t1, timeMost, UtcOffsetMs(t0));
    if (fixedTime) {
        timeTicks.at.erase(std::remove_if(timeTicks.at.begin(), timeTicks.at.end(),
                                          [&](double t) { return t < t0 || t > t1; }),
                           timeTicks.at.end());
    } else {
        t0 = timeTicks.low;
        t1 = timeTicks.high;
    }
    const QString timeFormat = QString::fromStdString(TimeLabelFormat(timeTicks.step, t1 - t0));

    const QColor grid(0xdd, 0xdd, 0xdd);
    std::vector<double> failuresSeen;
    for (std::size_t p = 0; p < panelCount; ++p) {
        const Panel& panel = figure.panels[p];
        PanelLayout& layout = layouts[p];
        QRectF frame = layout.frame;
        frame.setLeft(left);
        frame.setRight(left + frameWidth);
        const Ticks& ticks = layout.ticks;
        auto xOf = [&](double t) { return frame.left() + (t - t0) / (t1 - t0) * frame.width(); };
        auto yOf = [&](double v) {
            return frame.bottom() - (v - ticks.low) / (ticks.high - ticks.low) * frame.height();
        };

        // Heading: each curve's name and unit in its colour.
        double x = frame.left();
        for (const Curve& curve : panel.curves) {
            const QString text = Heading(curve);
            const double room = layout.heading.right() - x;
            if (room < line * 2) break;
            painter.setPen(QPen(curve.colour, penWidth * 2));
            const double mid = layout.heading.center().y();
            painter.drawLine(QPointF(x, mid), QPointF(x + line, mid));
            x += line * 1.4;
            const QString shown = metrics.elidedText(text, Qt::ElideRight, room - line * 1.4);
            painter.drawText(QRectF(x, layout.heading.top(), room, layout.heading.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += metrics.horizontalAdvance(shown) + line * 1.5;
        }

        // Grid, frame and value labels.
        painter.setPen(QPen(grid, penWidth * 0.7));
        for (const double at : ticks.at)
            painter.drawLine(QPointF(frame.left(), yOf(at)), QPointF(frame.right(), yOf(at)));
        for (const double at : timeTicks.at)
            painter.drawLine(QPointF(xOf(at), frame.top()), QPointF(xOf(at), frame.bottom()));
        painter.setPen(QPen(Qt::black, penWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame);
        for (const double at : ticks.at) {
            const double ty = yOf(at);
            painter.drawLine(QPointF(frame.left() - tickLength, ty), QPointF(frame.left(), ty));
            painter.drawText(QRectF(area.left(), ty - line / 2, labelWidth, line),
                             Qt::AlignRight | Qt::AlignVCenter,
                             numbers.toString(at, 'f', ticks.decimals));
        }

        // The curves, broken at failures and pauses, then the failures' marks.
        painter.save();
        painter.setClipRect(frame.adjusted(-penWidth, -penWidth, penWidth, penWidth));
        const int columns = std::max(1, static_cast<int>(frame.width()));
        std::vector<double> failures;
        for (const Curve& curve : panel.curves) {
            const std::size_t n = CountOf(curve);
            if (n == 0) continue;
            const PreparedCurve prepared = PrepareCurve(
                *curve.times, *curve.values, t0, t1, columns, PauseThresholdMs(*curve.times, n), n);
            painter.setPen(
                QPen(curve.colour, penWidth * 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(curve.colour);
            for (const std::vector<Point>& run : prepared.runs) {
                if (run.size() == 1) {
                    painter.drawEllipse(QPointF(xOf(run[0].time), yOf(run[0].value)),
                                        penWidth * 1.6, penWidth * 1.6);
                    continue;
                }
                QPolygonF polyline;
                polyline.reserve(static_cast<qsizetype>(run.size()));
                for (const Point& point : run)
                    polyline << QPointF(xOf(point.time), yOf(point.value));
                painter.drawPolyline(polyline);
            }
            failures.insert(failures.end(), prepared.failures.begin(), prepared.failures.end());
        }
        painter.setPen(QPen(FailureColour(), penWidth * 1.5, Qt::SolidLine, Qt::FlatCap));
        const double markHeight = std::min(line * 0.6, frame.height() / 4);
        for (const double t : failures) {
            const double fx = xOf(t);
            if (fx < frame.left() || fx > frame.right()) continue;
            painter.drawLine(QPointF(fx, frame.bottom()), QPointF(fx, frame.bottom() - markHeight));
        }
        painter.restore();
        failuresSeen.insert(failuresSeen.end(), failures.begin(), failures.end());
        layout.frame = frame;
    }

    // The time axis under the last panel.
    const QRectF last = layouts.back().frame;
    painter.setPen(QPen(Qt::black, penWidth));
    for (const double at : timeTicks.at) {
        const double x = last.left() + (at - t0) / (t1 - t0) * last.width();
        painter.drawLine(QPointF(x, last.bottom()), QPointF(x, last.bottom() + tickLength));
        const QString text = TimeText(at, timeFormat);
        const double width = metrics.horizontalAdvance(text);
        const double textLeft =
            std::clamp(x - width / 2, area.left(), std::max(area.left(), area.right() - width));
        painter.drawText(QRectF(textLeft, last.bottom() + labelDrop, width + 1, line * 1.2),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    const QRectF axisTitle(last.left(), last.bottom() + labelDrop + line * 1.2, last.width(),
                           line * 1.2);
    const QString title = TimeAxisTitle(t0, t1, timeFormat.startsWith(QLatin1String("dd/MM")));
    painter.drawText(axisTitle, Qt::AlignHCenter | Qt::AlignVCenter, title);
    if (!failuresSeen.empty()) {
        // What the red ticks mean, at the right end of the axis title's row.
        const QString legend = QStringLiteral("acquisizione non riuscita");
        const double legendWidth = metrics.horizontalAdvance(legend);
        const double titleRight = axisTitle.center().x() + metrics.horizontalAdvance(title) / 2;
        const double legendLeft = area.right() - legendWidth;
        if (legendLeft - line > titleRight) {
            painter.setPen(QPen(FailureColour(), penWidth * 1.5, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QPointF(legendLeft - line * 0.6, axisTitle.bottom() - line * 0.25),
                             QPointF(legendLeft - line * 0.6, axisTitle.top() + line * 0.25));
            painter.setPen(Qt::black);
            painter.drawText(QRectF(legendLeft, axisTitle.top(), legendWidth + 1, line * 1.2),
                             Qt::AlignLeft | Qt::AlignVCenter, legend);
        }
    }
    painter.restore();
}

}  // namespace plot

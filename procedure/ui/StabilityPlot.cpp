/*
 * Copies a wait's readings into the widget and draws them later, when Qt asks for a repaint.
 * ShowWindow and Clear replace the stored state and call update(); paintEvent only reads that
 * state, building a one-panel figure from it each time. The caller's window is therefore not
 * needed once ShowWindow returns.
 */
#include "StabilityPlot.h"

#include <QPainter>
#include <chrono>

#include "PlotPainter.h"
#include "Quantities.h"

namespace procedure {

namespace {

// The band's colour: a pale green behind the curve.
const QColor kBandColour(0x3c, 0xa8, 0x3c);

}  // namespace

StabilityPlot::StabilityPlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("grafico"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StabilityPlot::ShowWindow(int code, const StabilityWindow& window) {
    const measure::Quantity* quantity = measure::FindQuantity(code);
    m_code = code;
    m_name = quantity != nullptr ? QString::fromUtf8(quantity->label) : QStringLiteral("Valore");
    m_unit = quantity != nullptr ? QString::fromUtf8(quantity->unit) : QString();
    const double start = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(window.start.time_since_epoch())
            .count());
    m_times.clear();
    // Offsets in seconds become absolute milliseconds: 2.5 gives start + 2500.
    for (const double seconds : window.seconds) m_times.push_back(start + seconds * 1000);
    m_values = window.values;
    m_band = AllowedBand(window);
    // The window's length, ending at the latest reading, so that the plot
    // moves along as the readings come.
    const double end = m_times.empty() ? start : m_times.back();
    // With windowS 60 and the latest reading at 45 s, the axis runs from start - 15 s to start +
    // 45 s. Without readings it ends at start.
    m_timeRange = {end - window.stability.windowS * 1000, end};
    update();
}

void StabilityPlot::Clear() {
    m_times.clear();
    m_values.clear();
    // Keeps Band() from reporting the old band; the name, unit and time range stay, unused while
    // m_values is empty.
    m_band = {0, 0};
    update();
}

QSize StabilityPlot::sizeHint() const {
    return QSize(520, 190);
}

QSize StabilityPlot::minimumSizeHint() const {
    return QSize(300, 150);
}

void StabilityPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Comes after the white fill, so a cleared plot also wipes the old curve.
    if (m_values.empty()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    plot::Figure figure;
    plot::Panel panel;
    plot::Curve curve;
    curve.name = m_name;
    curve.unit = m_unit;
    const measure::Quantity* quantity = measure::FindQuantity(m_code);
    curve.colour = quantity != nullptr ? plot::QuantityColour(*quantity) : plot::PlotColour(0);
    // Pointers to the members, not copies: both vectors must stay unchanged until DrawFigure
    // returns.
    curve.times = &m_times;
    curve.values = &m_values;
    panel.curves.push_back(curve);
    panel.band =
        plot::Band{m_band.first, m_band.second, QStringLiteral("banda ammessa"), kBandColour};
    figure.panels.push_back(panel);
    figure.timeRange = m_timeRange;
    plot::DrawFigure(painter, QRectF(rect()).adjusted(6, 4, -6, -4), figure);
}

}  // namespace procedure

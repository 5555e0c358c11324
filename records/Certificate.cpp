#include "Certificate.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>

#include "ExportFile.h"
#include "Statistics.h"
#include "Verdict.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString Latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString OrDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// "14/12/2026 10:22", local; "—" for no time.
QString ItalianTime(const QDateTime& time) {
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                          : QStringLiteral("—");
}

QString Count(std::optional<int64_t> value) {
    return value ? QString::number(*value) : QStringLiteral("—");
}

// The readings of one quantity against seconds from the first acquisition.
std::vector<QPointF> Points(const StoredSeries& series, Quantity quantity) {
    std::vector<QPointF> points;
    if (series.acquisitions.empty()) return points;
    const int64_t first = series.acquisitions.front().fields.stamp.Seconds();
    for (const AcquisitionRecord& a : series.acquisitions) {
        if (const auto value = a.fields.value[quantity])
            points.emplace_back(static_cast<double>(a.fields.stamp.Seconds() - first), *value);
    }
    return points;
}

void DrawOnePlot(QPainter& painter, const QRectF& area, const std::vector<QPointF>& points,
                 const QString& title, const QColor& colour) {
    const QFontMetricsF metrics(painter.font());
    const double labelWidth = metrics.horizontalAdvance(QStringLiteral("000000,0 "));
    const double lineHeight = metrics.height();
    const QRectF frame(area.left() + labelWidth, area.top() + lineHeight, area.width() - labelWidth,
                       area.height() - 2.5 * lineHeight);
    painter.setPen(QPen(Qt::black, 0));
    painter.drawText(QRectF(area.left(), area.top(), area.width(), lineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.drawRect(frame);
    if (points.empty()) {
        painter.drawText(frame, Qt::AlignCenter, QStringLiteral("nessun valore valido"));
        return;
    }
    double minX = points.front().x(), maxX = minX, minY = points.front().y(), maxY = minY;
    for (const QPointF& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    if (maxX <= minX) maxX = minX + 1;
    if (maxY <= minY) {
        const double pad = std::max(std::fabs(minY) * 0.01, 0.1);
        minY -= pad;
        maxY += pad;
    }
    auto map = [&](const QPointF& p) {
        return QPointF(frame.left() + (p.x() - minX) / (maxX - minX) * frame.width(),
                       frame.bottom() - (p.y() - minY) / (maxY - minY) * frame.height());
    };
    // Axis labels: the extremes of the values and of the time in minutes.
    painter.drawText(
        QRectF(area.left(), frame.top() - lineHeight / 2, labelWidth * 0.95, lineHeight),
        Qt::AlignRight | Qt::AlignVCenter, Q(FormatFigure(maxY, 1)));
    painter.drawText(
        QRectF(area.left(), frame.bottom() - lineHeight / 2, labelWidth * 0.95, lineHeight),
        Qt::AlignRight | Qt::AlignVCenter, Q(FormatFigure(minY, 1)));
    const QRectF under(frame.left(), frame.bottom(), frame.width(), lineHeight * 1.2);
    painter.drawText(under, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0 min"));
    painter.drawText(under, Qt::AlignRight | Qt::AlignVCenter,
                     Q(FormatFigure(maxX / 60.0, 1)) + QStringLiteral(" min"));
    QPainterPath path;
    path.moveTo(map(points.front()));
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(map(points[i]));
    painter.save();
    painter.setClipRect(frame.adjusted(-1, -1, 1, 1));
    painter.setPen(QPen(colour, frame.height() / 150.0));
    painter.drawPath(path);
    if (points.size() == 1) painter.drawEllipse(map(points.front()), 3, 3);
    painter.restore();
}

}  // namespace

// Paints the certificate of `series` as a PDF into `device`.
static bool PaintCertificate(const StoredSeries& series, QIODevice& device, QString& error);

std::vector<CertificateLine> CertificateLines(const StoredSeries& s) {
    const SeriesStart& start = s.start;
    std::vector<CertificateLine> lines = {
        {QStringLiteral("Matricola (N-MAT)"), OrDash(Latin1(start.identity.serialNumber))},
        {QStringLiteral("HW-PN"), OrDash(Latin1(start.identity.hwPartNumber))},
        {QStringLiteral("SW-PN"), OrDash(Latin1(start.identity.swPartNumber))},
        {QStringLiteral("k-cella"), OrDash(Latin1(start.identity.cellConstant))},
        {QStringLiteral("Inizio"), OrDash(start.startedAt)},
        {QStringLiteral("Fine"), OrDash(s.endedAt)},
        {QStringLiteral("Acquisizioni richieste (N)"), Count(start.planned)},
        {QStringLiteral("Secondi tra due acquisizioni (S)"), Count(start.intervalSeconds)},
        {QStringLiteral("Acquisizioni eseguite"), QString::number(s.taken)},
        {QStringLiteral("Acquisizioni non riuscite"), QString::number(s.failed)},
        {QStringLiteral("Postazione"), OrDash(start.station)},
        // Who imported a data file did not take its acquisitions.
        start.imported ? CertificateLine{QStringLiteral("Importazione"),
                                         QStringLiteral("importata da %1 il %2")
                                             .arg(OrDash(start.operatorName),
                                                  ItalianTime(QDateTime::fromMSecsSinceEpoch(
                                                      start.recordedUtcMs)))}
                       : CertificateLine{QStringLiteral("Operatore"), OrDash(start.operatorName)},
        {QStringLiteral("Stato della serie"), OrDash(start.state)},
        {QStringLiteral("Identificativo della serie"), start.id},
        {QStringLiteral("File dei dati"), OrDash(start.dataFile)},
        {QStringLiteral("SHA-256 del file dei dati"), OrDash(s.dataSha256)},
    };
    const std::vector<std::string> criteria = CriteriaLines(start.criteria);
    if (criteria.empty())
        lines.push_back({QStringLiteral("Criteri applicati"), QStringLiteral("nessuno")});
    for (std::size_t i = 0; i < criteria.size(); ++i)
        lines.push_back({i == 0 ? QStringLiteral("Criteri applicati") : QString(), Q(criteria[i])});
    QStringList notApplied;
    for (const std::string& name : CriteriaNotApplied(start.criteria)) notApplied << Q(name);
    lines.push_back(
        {QStringLiteral("Criteri non applicati"),
         notApplied.isEmpty() ? QStringLiteral("nessuno") : notApplied.join(QStringLiteral("; "))});
    if (!criteria.empty())
        lines.push_back({QStringLiteral("Confronto con i limiti"), Q(JudgementRuleText())});
    if (!s.judgedAt.isEmpty())
        lines.push_back(
            {QStringLiteral("Giudizio"),
             QStringLiteral("giudicata il %1 con i criteri correnti dopo l'importazione")
                 .arg(ItalianTime(
                     QDateTime::fromString(s.judgedAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"))))});
    lines.push_back({QStringLiteral("Esito"), OutcomeText(s)});
    return lines;
}

QString OutcomeText(const StoredSeries& s) {
    if (s.start.state == SeriesState::kImported && s.verdict.isEmpty())
        return QString::fromUtf8(kNotJudgedWord) +
               QStringLiteral(": serie importata da un file dei dati, senza criteri");
    const QString outcome = SeriesOutcome(s.start.state, s.verdict);
    if (s.verdictText.startsWith(outcome)) return s.verdictText;
    // An older archive judged a stopped series, or stored no outcome.
    if (outcome == QLatin1String(kInterruptedWord)) {
        Verdict verdict;
        MarkInterrupted(verdict, s.taken, s.start.planned);
        return Q(verdict.Text());
    }
    if (outcome == QLatin1String(kNotJudgedWord)) {
        Verdict verdict;
        return Q(verdict.Text());
    }
    return outcome;
}

void DrawSeriesPlot(QPainter& painter, const QRectF& area, const StoredSeries& series) {
    const double half = area.height() / 2;
    DrawOnePlot(painter, QRectF(area.left(), area.top(), area.width(), half * 0.96),
                Points(series, kSigma25), QStringLiteral("s_25_med (µS/cm)"), QColor(0, 70, 160));
    DrawOnePlot(painter, QRectF(area.left(), area.top() + half, area.width(), half * 0.96),
                Points(series, kT), QStringLiteral("T (°C)"), QColor(170, 40, 30));
}

bool WriteCertificate(const StoredSeries& series, const QString& path, QString& error) {
    // Made in memory, then written as an exported file is (ExportFile.h).
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        if (!PaintCertificate(series, buffer, error)) return false;
    }
    return WriteExportFile(path, pdf, error);
}

static bool PaintCertificate(const StoredSeries& series, QIODevice& device, QString& error) {
    QPdfWriter writer(&device);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle(QStringLiteral("Certificato di collaudo"));
    writer.setCreator(QStringLiteral("tarvo_prova3"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        error = QStringLiteral("impossibile scrivere il PDF");
        return false;
    }
    const QRectF page = painter.viewport();  // device pixels inside the margins
    const double width = page.width();
    QFont body(QStringLiteral("Liberation Sans"));
    body.setPointSizeF(9.5);
    QFont bold = body;
    bold.setBold(true);
    QFont title = body;
    title.setPointSizeF(16);
    title.setBold(true);

    double y = 0;
    painter.setFont(title);
    const double titleHeight = QFontMetricsF(title, &writer).height();
    painter.drawText(QRectF(0, y, width, titleHeight), Qt::AlignLeft,
                     QStringLiteral("Certificato di collaudo del conducimetro"));
    y += titleHeight * 1.4;

    painter.setFont(body);
    const double line = QFontMetricsF(body, &writer).height() * 1.15;
    const double labelWidth = width * 0.34;
    for (const CertificateLine& item : CertificateLines(series)) {
        const bool verdict = item.label == QStringLiteral("Esito");
        painter.setFont(verdict ? bold : body);
        painter.drawText(QRectF(0, y, labelWidth, line), Qt::AlignLeft | Qt::AlignVCenter,
                         item.label);
        const QRectF valueArea(labelWidth, y, width - labelWidth, line * 3);
        const QRectF used = painter.boundingRect(valueArea, Qt::TextWordWrap, item.value);
        painter.drawText(valueArea, Qt::TextWordWrap, item.value);
        y += std::max(line, used.height() + line * 0.15);
    }
    painter.setFont(body);
    y += line * 0.6;

    // The statistics table.
    painter.setFont(bold);
    painter.drawText(QRectF(0, y, width, line), Qt::AlignLeft, QStringLiteral("Statistiche"));
    y += line * 1.2;
    const QString heads[] = {QStringLiteral("Grandezza"),    QStringLiteral("n"),
                             QStringLiteral("non riuscite"), QStringLiteral("media"),
                             QStringLiteral("dev. std."),    QStringLiteral("min"),
                             QStringLiteral("max"),          QStringLiteral("deriva /h")};
    const double columns[] = {0.0, 0.17, 0.25, 0.37, 0.50, 0.63, 0.76, 0.89};
    for (int c = 0; c < 8; ++c)
        painter.drawText(QRectF(columns[c] * width, y, width * 0.13, line), Qt::AlignLeft,
                         heads[c]);
    y += line;
    painter.drawLine(QPointF(0, y), QPointF(width, y));
    y += line * 0.2;
    painter.setFont(body);
    for (int q = 0; q < kQuantityCount; ++q) {
        const QuantityStatistics& s = series.statistics[q];
        const QString unit = QString::fromUtf8(QuantityUnit(static_cast<Quantity>(q)));
        const QString cells[] = {
            QString::fromUtf8(QuantityName(static_cast<Quantity>(q))) +
                (unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QStringLiteral(")")),
            QString::number(s.count),
            QString::number(s.failed),
            Q(FormatFigure(s.mean)),
            Q(FormatFigure(s.standardDeviation)),
            Q(FormatFigure(s.minimum)),
            Q(FormatFigure(s.maximum)),
            Q(FormatFigure(s.driftPerHour))};
        for (int c = 0; c < 8; ++c)
            painter.drawText(QRectF(columns[c] * width, y, width * 0.15, line), Qt::AlignLeft,
                             cells[c]);
        y += line;
    }
    y += line;

    // The plot fills what is left of the page.
    const double plotHeight = page.height() - y - line;
    if (plotHeight > line * 6) DrawSeriesPlot(painter, QRectF(0, y, width, plotHeight), series);
    if (!painter.end()) {
        error = QStringLiteral("impossibile completare il PDF");
        return false;
    }
    return true;
}

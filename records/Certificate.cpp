#include "Certificate.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSettings>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <functional>

#include "ExportFile.h"
#include "PlotPainter.h"
#include "Quantities.h"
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

QString Count(std::optional<int64_t> value) {
    return value ? QString::number(*value) : QStringLiteral("—");
}

// The quantity table's entry of a data file's quantity: its unit and colour.
const measure::Quantity& TableEntry(Quantity quantity) {
    static const int kCodes[kQuantityCount] = {measure::kSigma25MeanCode, measure::kHCode,
                                               measure::kTemperatureCode};
    return *measure::FindQuantity(kCodes[quantity]);
}

QString UnitOf(Quantity quantity) {
    return QString::fromUtf8(TableEntry(quantity).unit);
}

// The times (ms since the epoch, local wall clock) and values (NaN for a
// failed reading) of one quantity.
struct SeriesPoints {
    std::vector<double> times;
    std::vector<double> values;
};

SeriesPoints PointsOf(const StoredSeries& series, Quantity quantity) {
    SeriesPoints points;
    points.times.reserve(series.acquisitions.size());
    points.values.reserve(series.acquisitions.size());
    for (const AcquisitionRecord& a : series.acquisitions) {
        const LocalStamp& t = a.fields.stamp;
        const QDateTime when(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
        points.times.push_back(static_cast<double>(when.toMSecsSinceEpoch()));
        const auto value = a.fields.value[quantity];
        points.values.push_back(value ? *value : std::nan(""));
    }
    return points;
}

// Drift is given only over at least this much time of valid readings: over
// seconds of data a slope per hour says nothing.
constexpr int64_t kDriftMinimumSeconds = 3600;

// Seconds between the first and the last valid reading of `quantity`.
int64_t ValidSpanSeconds(const StoredSeries& series, Quantity quantity) {
    std::optional<int64_t> first, last;
    for (const AcquisitionRecord& a : series.acquisitions) {
        if (!a.fields.value[quantity]) continue;
        const int64_t seconds = a.fields.stamp.Seconds();
        if (!first) first = seconds;
        last = seconds;
    }
    return first ? *last - *first : 0;
}

// "45 s", "12 min 5 s", "2 h 3 min".
QString DurationText(int64_t seconds) {
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600) return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

}  // namespace

// Paints the certificate of `series` as a PDF into `device`.
static bool PaintCertificate(const StoredSeries& series, const CertificateHeading& heading,
                             QIODevice& device, QString& error);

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
        {QStringLiteral("Operatore"), OrDash(start.operatorName)},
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
    const SeriesPoints sigma = PointsOf(series, kSigma25);
    const SeriesPoints temperature = PointsOf(series, kT);
    plot::Figure figure;
    const std::pair<Quantity, const SeriesPoints*> shown[] = {{kSigma25, &sigma},
                                                              {kT, &temperature}};
    for (const auto& [quantity, points] : shown) {
        plot::Curve curve;
        curve.name = QString::fromUtf8(QuantityName(quantity));
        curve.unit = UnitOf(quantity);
        curve.colour = plot::QuantityColour(TableEntry(quantity));
        curve.times = &points->times;
        curve.values = &points->values;
        plot::Panel panel;
        panel.curves.push_back(curve);
        figure.panels.push_back(panel);
    }
    plot::DrawFigure(painter, area, figure);
}

CertificateHeading LoadCertificateHeading(QSettings& settings) {
    CertificateHeading heading;
    settings.beginGroup(QStringLiteral("Certificato"));
    heading.company = settings.value(QStringLiteral("azienda")).toString();
    heading.logoPath = settings.value(QStringLiteral("logo")).toString();
    heading.place = settings.value(QStringLiteral("luogo")).toString();
    settings.endGroup();
    return heading;
}

void SaveCertificateHeading(QSettings& settings, const CertificateHeading& heading) {
    settings.beginGroup(QStringLiteral("Certificato"));
    settings.setValue(QStringLiteral("azienda"), heading.company);
    settings.setValue(QStringLiteral("logo"), heading.logoPath);
    settings.setValue(QStringLiteral("luogo"), heading.place);
    settings.endGroup();
}

bool WriteCertificate(const StoredSeries& series, const QString& path, QString& error) {
    return WriteCertificate(series, CertificateHeading(), path, error);
}

bool WriteCertificate(const StoredSeries& series, const CertificateHeading& heading,
                      const QString& path, QString& error) {
    // Made in memory, then written as an exported file is (ExportFile.h).
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        if (!PaintCertificate(series, heading, buffer, error)) return false;
    }
    return WriteExportFile(path, pdf, error);
}

namespace {

// A piece of the certificate laid out before painting: its height on the
// page, and how to paint it into the rectangle it is given. A stretching
// piece (the plot) takes the room left on its page down to `minimum`, less
// the pieces after it that should stay on the same page (`keep`).
struct Piece {
    double height = 0;
    std::function<void(QPainter&, const QRectF&)> paint;
    bool stretch = false;
    double minimum = 0;
};

// Text wrapped at word boundaries, or anywhere in a word longer than the
// line (a path, a hash): nothing is ever cut.
QTextOption Wrapping(Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The height `text` takes wrapped as Wrapping() wraps it, `width` wide.
double TextHeight(QPainter& painter, const QFont& font, double width, const QString& text) {
    painter.save();
    painter.setFont(font);
    const QRectF used = painter.boundingRect(QRectF(0, 0, width, 1e9), text, Wrapping());
    painter.restore();
    return std::max(used.height(), QFontMetricsF(font, painter.device()).height());
}

}  // namespace

static bool PaintCertificate(const StoredSeries& series, const CertificateHeading& heading,
                             QIODevice& device, QString& error) {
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
    const double mm = writer.resolution() / 25.4;
    QFont body(QStringLiteral("Liberation Sans"));
    body.setPointSizeF(9.5);
    QFont bold = body;
    bold.setBold(true);
    QFont title = body;
    title.setPointSizeF(16);
    title.setBold(true);
    QFont company = body;
    company.setPointSizeF(12);
    company.setBold(true);
    QFont small = body;
    small.setPointSizeF(8);
    QFont mono(QStringLiteral("Liberation Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(body.pointSizeF());
    const double line = QFontMetricsF(body, &writer).height() * 1.15;
    const double gap = line * 0.15;

    // Header of every page: the company's name and its logo, then a rule.
    QImage logo;
    if (!heading.logoPath.isEmpty()) logo.load(heading.logoPath);
    QSizeF logoSize;
    if (!logo.isNull()) {
        logoSize = QSizeF(logo.size()).scaled(QSizeF(50 * mm, 15 * mm), Qt::KeepAspectRatio);
    }
    const double companyWidth = width - (logo.isNull() ? 0 : logoSize.width() + 4 * mm);
    const double companyHeight =
        heading.company.isEmpty() ? 0 : TextHeight(painter, company, companyWidth, heading.company);
    const bool hasHeader = !logo.isNull() || !heading.company.isEmpty();
    const double headerHeight = hasHeader ? std::max(companyHeight, logoSize.height()) + 3 * mm : 0;
    const double footerHeight = QFontMetricsF(small, &writer).height() + 3 * mm;
    const double bodyTop = page.top() + headerHeight;
    const double bodyBottom = page.bottom() - footerHeight;

    std::vector<Piece> pieces;
    // The title.
    pieces.push_back(
        {QFontMetricsF(title, &writer).height() * 1.4, [&](QPainter& p, const QRectF& r) {
             p.setFont(title);
             p.drawText(r, Qt::AlignLeft | Qt::AlignTop,
                        QStringLiteral("Certificato di collaudo del conducimetro"));
         }});

    // The lines: label and value, each wrapped within its column.
    const double labelWidth = width * 0.34;
    const double valueWidth = width - labelWidth;
    const double labelRoom = labelWidth - 2 * mm;
    const QString hashLabel = QStringLiteral("SHA-256 del file dei dati");
    for (const CertificateLine& item : CertificateLines(series)) {
        const bool verdict = item.label == QStringLiteral("Esito");
        const bool hash = item.label == hashLabel && item.value != QStringLiteral("—");
        const QFont& labelFont = verdict ? bold : body;
        QFont valueFont = verdict ? bold : body;
        if (hash) {
            // The hash in a fixed-width font, set smaller until it fits one
            // line, down to 7 pt; wrapped beyond that.
            valueFont = mono;
            while (valueFont.pointSizeF() > 7 &&
                   QFontMetricsF(valueFont, &writer).horizontalAdvance(item.value) > valueWidth)
                valueFont.setPointSizeF(valueFont.pointSizeF() - 0.25);
        }
        const double height = std::max(TextHeight(painter, labelFont, labelRoom, item.label),
                                       TextHeight(painter, valueFont, valueWidth, item.value));
        pieces.push_back({height + gap, [=](QPainter& p, const QRectF& r) {
                              p.setFont(labelFont);
                              p.drawText(QRectF(r.left(), r.top(), labelRoom, r.height()),
                                         item.label, Wrapping());
                              p.setFont(valueFont);
                              p.drawText(
                                  QRectF(r.left() + labelWidth, r.top(), valueWidth, r.height()),
                                  item.value, Wrapping());
                          }});
    }

    // The statistics table: headings and cells wrapped within their columns.
    pieces.push_back({line * 1.6, [&](QPainter& p, const QRectF& r) {
                          p.setFont(bold);
                          p.drawText(r, Qt::AlignLeft | Qt::AlignBottom,
                                     QStringLiteral("Statistiche"));
                      }});
    const double columns[] = {0.0, 0.19, 0.25, 0.35, 0.48, 0.60, 0.72, 0.84, 1.0};
    auto tableRow = [&](const std::vector<QString>& cells, const QFont& font, bool rule) {
        double height = 0;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const double room = (columns[c + 1] - columns[c]) * width - 1.5 * mm;
            height = std::max(height, TextHeight(painter, font, room, cells[c]));
        }
        pieces.push_back(
            {height + gap * 2, [=](QPainter& p, const QRectF& r) {
                 p.setFont(font);
                 for (std::size_t c = 0; c < cells.size(); ++c) {
                     const double room = (columns[c + 1] - columns[c]) * width - 1.5 * mm;
                     p.drawText(QRectF(r.left() + columns[c] * width, r.top(), room, r.height()),
                                cells[c], Wrapping());
                 }
                 if (rule)
                     p.drawLine(QPointF(r.left(), r.bottom() - gap),
                                QPointF(r.right(), r.bottom() - gap));
             }});
    };
    tableRow({QStringLiteral("Grandezza"), QStringLiteral("n"), QStringLiteral("non riuscite"),
              QStringLiteral("media"), QStringLiteral("dev. std."), QStringLiteral("min"),
              QStringLiteral("max"), QStringLiteral("deriva")},
             bold, true);
    int64_t shortestSpan = -1;
    for (int q = 0; q < kQuantityCount; ++q) {
        const Quantity quantity = static_cast<Quantity>(q);
        const QuantityStatistics& s = series.statistics[q];
        const QString unit = UnitOf(quantity);
        const QString withUnit = unit.isEmpty() ? QString() : QStringLiteral(" ") + unit;
        const int64_t span = ValidSpanSeconds(series, quantity);
        QString drift = QStringLiteral("—");
        if (span >= kDriftMinimumSeconds && s.driftPerHour)
            drift = Q(FormatFigure(s.driftPerHour)) + withUnit + QStringLiteral("/h");
        else if (s.count >= 2 && (shortestSpan < 0 || span < shortestSpan))
            shortestSpan = span;
        auto figure = [&](std::optional<double> value) {
            return value ? Q(FormatFigure(value)) + withUnit : QStringLiteral("—");
        };
        tableRow({QString::fromUtf8(QuantityName(quantity)) +
                      (unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QLatin1Char(')')),
                  QString::number(s.count), QString::number(s.failed), figure(s.mean),
                  figure(s.standardDeviation), figure(s.minimum), figure(s.maximum), drift},
                 body, false);
    }
    if (shortestSpan >= 0) {
        const QString rule =
            QStringLiteral(
                "Deriva (pendenza della retta dei minimi quadrati, per ora) indicata "
                "solo quando le letture valide coprono almeno %1: qui coprono %2.")
                .arg(DurationText(kDriftMinimumSeconds), DurationText(shortestSpan));
        const double height = TextHeight(painter, small, width, rule);
        pieces.push_back({height + gap * 2, [=](QPainter& p, const QRectF& r) {
                              p.setFont(small);
                              p.drawText(r, rule, Wrapping());
                          }});
    }
    pieces.push_back({line * 0.6, [](QPainter&, const QRectF&) {}});

    // The plot takes the room left, at least 60 mm, else a page of its own.
    Piece plotPiece;
    plotPiece.height = 110 * mm;
    plotPiece.minimum = 60 * mm;
    plotPiece.stretch = true;
    plotPiece.paint = [&](QPainter& p, const QRectF& r) {
        p.setFont(small);
        DrawSeriesPlot(p, r.adjusted(0, line * 0.3, 0, -line * 0.6), series);
    };
    pieces.push_back(plotPiece);

    // Place, date and the two signatures, kept together.
    const QString operatorName = series.start.operatorName;
    const QString date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    const QString placeAndDate =
        heading.place.isEmpty() ? QStringLiteral("Data: ") + date
                                : QStringLiteral("Luogo e data: %1, %2").arg(heading.place, date);
    const double half = (width - 10 * mm) / 2;
    const double placeHeight = TextHeight(painter, body, width, placeAndDate);
    const QString whoOperator =
        QStringLiteral("L'operatore") +
        (operatorName.isEmpty() ? QString() : QStringLiteral(": ") + operatorName);
    const QString whoQuality = QStringLiteral("Il responsabile della qualità");
    const double whoHeight = std::max(TextHeight(painter, body, half, whoOperator),
                                      TextHeight(painter, body, half, whoQuality));
    const double signRoom = 14 * mm;
    const double captionHeight = QFontMetricsF(small, &writer).height();
    pieces.push_back({line * 0.6 + placeHeight + line * 0.8 + whoHeight + signRoom + captionHeight,
                      [=](QPainter& p, const QRectF& r) {
                          double y = r.top() + line * 0.6;
                          p.setFont(body);
                          p.drawText(QRectF(r.left(), y, width, placeHeight), placeAndDate,
                                     Wrapping());
                          y += placeHeight + line * 0.8;
                          const double lefts[] = {r.left(), r.left() + half + 10 * mm};
                          const QString whos[] = {whoOperator, whoQuality};
                          for (int k = 0; k < 2; ++k) {
                              p.setFont(body);
                              p.drawText(QRectF(lefts[k], y, half, whoHeight), whos[k], Wrapping());
                              const double ruleY = y + whoHeight + signRoom;
                              p.drawLine(QPointF(lefts[k], ruleY), QPointF(lefts[k] + half, ruleY));
                              p.setFont(small);
                              p.drawText(QRectF(lefts[k], ruleY, half, captionHeight),
                                         Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Firma"));
                          }
                      }});

    // Lay out first: which piece goes where on which page.
    struct Placed {
        std::size_t piece;
        QRectF rect;
    };
    std::vector<std::vector<Placed>> pages(1);
    double y = bodyTop;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        double height = piece.height;
        if (piece.stretch) {
            // Room for the plot and for everything after it (kept with it).
            double after = 0;
            for (std::size_t k = i + 1; k < pieces.size(); ++k) after += pieces[k].height;
            const double room = bodyBottom - y - after;
            if (room >= piece.minimum) {
                height = std::min(room, piece.height);
            } else if (bodyBottom - y < piece.height) {
                pages.emplace_back();
                y = bodyTop;
            }
        } else if (y + height > bodyBottom && y > bodyTop) {
            pages.emplace_back();
            y = bodyTop;
        }
        pages.back().push_back({i, QRectF(page.left(), y, width, height)});
        y += height;
    }

    // Then paint, knowing how many pages there are.
    const int pageCount = static_cast<int>(pages.size());
    const QString footerLeft =
        QStringLiteral("Certificato di collaudo, matricola %1, serie %2")
            .arg(OrDash(Latin1(series.start.identity.serialNumber)), series.start.id);
    for (int n = 0; n < pageCount; ++n) {
        if (n > 0 && !writer.newPage()) {
            error = QStringLiteral("impossibile aggiungere una pagina al PDF");
            return false;
        }
        painter.setPen(Qt::black);
        if (hasHeader) {
            if (!heading.company.isEmpty()) {
                painter.setFont(company);
                painter.drawText(QRectF(page.left(), page.top(), companyWidth, companyHeight),
                                 heading.company, Wrapping());
            }
            if (!logo.isNull())
                painter.drawImage(
                    QRectF(QPointF(page.right() - logoSize.width(), page.top()), logoSize), logo);
            const double ruleY = page.top() + headerHeight - 1.5 * mm;
            painter.drawLine(QPointF(page.left(), ruleY), QPointF(page.right(), ruleY));
        }
        for (const Placed& placed : pages[static_cast<std::size_t>(n)]) {
            painter.save();
            pieces[placed.piece].paint(painter, placed.rect);
            painter.restore();
        }
        painter.setFont(small);
        const QFontMetricsF metrics(small, &writer);
        const QString number = QStringLiteral("Pagina %1 di %2").arg(n + 1).arg(pageCount);
        const double numberWidth = metrics.horizontalAdvance(number) + 1;
        const QRectF footer(page.left(), page.bottom() - metrics.height(), width, metrics.height());
        painter.drawLine(QPointF(page.left(), footer.top() - 1.5 * mm),
                         QPointF(page.right(), footer.top() - 1.5 * mm));
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, number);
        painter.drawText(
            QRectF(footer.left(), footer.top(), width - numberWidth - 5 * mm, footer.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(footerLeft, Qt::ElideMiddle, width - numberWidth - 5 * mm));
    }
    if (!painter.end()) {
        error = QStringLiteral("impossibile completare il PDF");
        return false;
    }
    return true;
}

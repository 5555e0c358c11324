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
#include "SeriesRecorder.h"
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

// The quantity table's entry of a data file's quantity: its unit and colour.
const measure::Quantity& TableEntry(Quantity quantity) {
    static const int kCodes[kQuantityCount] = {measure::kSigma25MeanCode, measure::kHCode,
                                               measure::kTemperatureCode};
    return *measure::FindQuantity(kCodes[quantity]);
}

QString UnitOf(Quantity quantity) {
    return QString::fromUtf8(QuantityUnit(quantity));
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
// piece (the plot) takes the room left on its page, at least `minimum` and
// at most `height`, leaving room for the pieces after it.
struct Piece {
    double height = 0;
    std::function<void(QPainter&, const QRectF&)> paint;
    bool stretch = false;
    double minimum = 0;
};

// Where a piece goes on its page.
struct Placed {
    std::size_t piece;
    QRectF rect;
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

struct Fonts {
    Fonts() {
        body = QFont(QStringLiteral("Liberation Sans"));
        body.setPointSizeF(9.5);
        bold = body;
        bold.setBold(true);
        title = bold;
        title.setPointSizeF(16);
        company = bold;
        company.setPointSizeF(12);
        small = body;
        small.setPointSizeF(8);
        mono = QFont(QStringLiteral("Liberation Mono"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPointSizeF(body.pointSizeF());
    }
    QFont body, bold, title, company, small, mono;
};

// The certificate's pieces in reading order, measured with the PDF's
// painter, then placed on as many pages as they need.
class Layout {
public:
    Layout(QPainter& painter, const Fonts& fonts, double width, double mm)
        : m_painter(painter),
          m_fonts(fonts),
          m_width(width),
          m_mm(mm),
          m_line(QFontMetricsF(fonts.body, painter.device()).height() * 1.15),
          m_gap(m_line * 0.15) {}

    void AddTitle();
    void AddLines(const StoredSeries& series);
    void AddStatistics(const StoredSeries& series);
    void AddPlot(const StoredSeries& series);
    void AddSignatures(const StoredSeries& series, const CertificateHeading& heading);

    // The pieces of each page, between `top` and `bottom`.
    std::vector<std::vector<Placed>> Paginate(double left, double top, double bottom) const;
    void Paint(const Placed& placed) const {
        m_painter.save();
        m_pieces[placed.piece].paint(m_painter, placed.rect);
        m_painter.restore();
    }

private:
    double Height(const QFont& font, double width, const QString& text) const {
        return TextHeight(m_painter, font, width, text);
    }
    // One row of the statistics table: cells wrapped within their columns.
    void AddTableRow(const std::vector<QString>& cells, const QFont& font, bool rule);

    QPainter& m_painter;
    const Fonts m_fonts;
    const double m_width, m_mm, m_line, m_gap;
    std::vector<Piece> m_pieces;
};

void Layout::AddTitle() {
    const QFont font = m_fonts.title;
    m_pieces.push_back({QFontMetricsF(font, m_painter.device()).height() * 1.4,
                        [font](QPainter& p, const QRectF& r) {
                            p.setFont(font);
                            p.drawText(r, Qt::AlignLeft | Qt::AlignTop,
                                       QStringLiteral("Certificato di collaudo del conducimetro"));
                        }});
}

// Label and value, each wrapped within its column; the hash in a fixed-width
// font, set smaller until it fits one line, down to 7 pt, wrapped beyond.
void Layout::AddLines(const StoredSeries& series) {
    const double labelWidth = m_width * 0.34;
    const double valueWidth = m_width - labelWidth;
    const double labelRoom = labelWidth - 2 * m_mm;
    for (const CertificateLine& item : CertificateLines(series)) {
        const bool verdict = item.label == QStringLiteral("Esito");
        const bool hash = item.label == QStringLiteral("SHA-256 del file dei dati") &&
                          item.value != QStringLiteral("—");
        const QFont labelFont = verdict ? m_fonts.bold : m_fonts.body;
        QFont valueFont = verdict ? m_fonts.bold : m_fonts.body;
        if (hash) {
            valueFont = m_fonts.mono;
            while (valueFont.pointSizeF() > 7 &&
                   QFontMetricsF(valueFont, m_painter.device()).horizontalAdvance(item.value) >
                       valueWidth)
                valueFont.setPointSizeF(valueFont.pointSizeF() - 0.25);
        }
        const double height = std::max(Height(labelFont, labelRoom, item.label),
                                       Height(valueFont, valueWidth, item.value));
        m_pieces.push_back({height + m_gap, [=](QPainter& p, const QRectF& r) {
                                p.setFont(labelFont);
                                p.drawText(QRectF(r.left(), r.top(), labelRoom, r.height()),
                                           item.label, Wrapping());
                                p.setFont(valueFont);
                                p.drawText(
                                    QRectF(r.left() + labelWidth, r.top(), valueWidth, r.height()),
                                    item.value, Wrapping());
                            }});
    }
}

void Layout::AddTableRow(const std::vector<QString>& cells, const QFont& font, bool rule) {
    static const double kColumns[] = {0.0, 0.19, 0.25, 0.35, 0.48, 0.60, 0.72, 0.84, 1.0};
    const double width = m_width;
    const double pad = 1.5 * m_mm;
    const double gap = m_gap;
    double height = 0;
    for (std::size_t c = 0; c < cells.size(); ++c)
        height =
            std::max(height, Height(font, (kColumns[c + 1] - kColumns[c]) * width - pad, cells[c]));
    m_pieces.push_back({height + gap * 2, [=](QPainter& p, const QRectF& r) {
                            p.setFont(font);
                            for (std::size_t c = 0; c < cells.size(); ++c)
                                p.drawText(QRectF(r.left() + kColumns[c] * width, r.top(),
                                                  (kColumns[c + 1] - kColumns[c]) * width - pad,
                                                  r.height()),
                                           cells[c], Wrapping());
                            if (rule)
                                p.drawLine(QPointF(r.left(), r.bottom() - gap),
                                           QPointF(r.right(), r.bottom() - gap));
                        }});
}

// Figures in the unit the quantity's name gives (from the quantity table),
// the drift with its unit per hour, only over at least an hour of valid
// readings, and the rule when it is left out.
void Layout::AddStatistics(const StoredSeries& series) {
    const QFont bold = m_fonts.bold;
    m_pieces.push_back({m_line * 1.6, [bold](QPainter& p, const QRectF& r) {
                            p.setFont(bold);
                            p.drawText(r, Qt::AlignLeft | Qt::AlignBottom,
                                       QStringLiteral("Statistiche"));
                        }});
    AddTableRow({QStringLiteral("Grandezza"), QStringLiteral("n"), QStringLiteral("non riuscite"),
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
            return value ? Q(FormatFigure(value)) : QStringLiteral("—");
        };
        AddTableRow(
            {QString::fromUtf8(QuantityName(quantity)) +
                 (unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QLatin1Char(')')),
             QString::number(s.count), QString::number(s.failed), figure(s.mean),
             figure(s.standardDeviation), figure(s.minimum), figure(s.maximum), drift},
            m_fonts.body, false);
    }
    if (shortestSpan >= 0) {
        const QString rule =
            QStringLiteral(
                "Deriva (pendenza della retta dei minimi quadrati, per ora) indicata "
                "solo quando le letture valide coprono almeno %1: qui coprono %2.")
                .arg(Q(DurationText(kDriftMinimumSeconds)), Q(DurationText(shortestSpan)));
        const QFont small = m_fonts.small;
        m_pieces.push_back(
            {Height(small, m_width, rule) + m_gap * 2, [small, rule](QPainter& p, const QRectF& r) {
                 p.setFont(small);
                 p.drawText(r, rule, Wrapping());
             }});
    }
    m_pieces.push_back({m_line * 0.6, [](QPainter&, const QRectF&) {}});
}

// The plot takes the room left on the page, at least 60 mm, else 110 mm of
// the next page.
void Layout::AddPlot(const StoredSeries& series) {
    Piece piece;
    piece.height = 110 * m_mm;
    piece.minimum = 60 * m_mm;
    piece.stretch = true;
    const QFont small = m_fonts.small;
    const double line = m_line;
    piece.paint = [&series, small, line](QPainter& p, const QRectF& r) {
        p.setFont(small);
        DrawSeriesPlot(p, r.adjusted(0, line * 0.3, 0, -line * 0.6), series);
    };
    m_pieces.push_back(piece);
}

// Place and date, and the operator's and the quality manager's signature
// lines side by side, kept together.
void Layout::AddSignatures(const StoredSeries& series, const CertificateHeading& heading) {
    // An imported series names whoever imported it, not who took it.
    const QString operatorName = series.start.imported ? QString() : series.start.operatorName;
    const QString date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    const QString placeAndDate =
        heading.place.isEmpty() ? QStringLiteral("Data: ") + date
                                : QStringLiteral("Luogo e data: %1, %2").arg(heading.place, date);
    const double width = m_width;
    const double line = m_line;
    const double columnGap = 10 * m_mm;
    const double half = (width - columnGap) / 2;
    const QFont body = m_fonts.body;
    const QFont small = m_fonts.small;
    const double placeHeight = Height(body, width, placeAndDate);
    const QString whos[] = {
        QStringLiteral("L'operatore") +
            (operatorName.isEmpty() ? QString() : QStringLiteral(": ") + operatorName),
        QStringLiteral("Il responsabile della qualità")};
    const double whoHeight = std::max(Height(body, half, whos[0]), Height(body, half, whos[1]));
    const double signRoom = 14 * m_mm;
    const double captionHeight = QFontMetricsF(small, m_painter.device()).height();
    m_pieces.push_back({line * 1.4 + placeHeight + whoHeight + signRoom + captionHeight,
                        [=](QPainter& p, const QRectF& r) {
                            double y = r.top() + line * 0.6;
                            p.setFont(body);
                            p.drawText(QRectF(r.left(), y, width, placeHeight), placeAndDate,
                                       Wrapping());
                            y += placeHeight + line * 0.8;
                            for (int k = 0; k < 2; ++k) {
                                const double left = r.left() + k * (half + columnGap);
                                p.setFont(body);
                                p.drawText(QRectF(left, y, half, whoHeight), whos[k], Wrapping());
                                const double ruleY = y + whoHeight + signRoom;
                                p.drawLine(QPointF(left, ruleY), QPointF(left + half, ruleY));
                                p.setFont(small);
                                p.drawText(QRectF(left, ruleY, half, captionHeight),
                                           Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Firma"));
                            }
                        }});
}

std::vector<std::vector<Placed>> Layout::Paginate(double left, double top, double bottom) const {
    std::vector<std::vector<Placed>> pages(1);
    double y = top;
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces[i];
        double height = piece.height;
        if (piece.stretch) {
            double after = 0;
            for (std::size_t k = i + 1; k < m_pieces.size(); ++k) after += m_pieces[k].height;
            const double room = bottom - y - after;
            if (room >= piece.minimum) {
                height = std::min(room, piece.height);
            } else if (bottom - y < piece.height) {
                pages.emplace_back();
                y = top;
            }
        } else if (y + height > bottom && y > top) {
            pages.emplace_back();
            y = top;
        }
        pages.back().push_back({i, QRectF(left, y, m_width, height)});
        y += height;
    }
    return pages;
}

// The top of every page: the company's name, its logo on the right, a rule.
class PageHeader {
public:
    PageHeader(QPainter& painter, const CertificateHeading& heading, const QFont& font,
               double width, double mm)
        : m_heading(heading), m_font(font), m_mm(mm) {
        if (!heading.logoPath.isEmpty()) m_logo.load(heading.logoPath);
        if (!m_logo.isNull())
            m_logoSize =
                QSizeF(m_logo.size()).scaled(QSizeF(50 * mm, 15 * mm), Qt::KeepAspectRatio);
        m_companyWidth = width - (m_logo.isNull() ? 0 : m_logoSize.width() + 4 * mm);
        if (!heading.company.isEmpty())
            m_companyHeight = TextHeight(painter, font, m_companyWidth, heading.company);
        if (!m_logo.isNull() || !heading.company.isEmpty())
            m_height = std::max(m_companyHeight, m_logoSize.height()) + 3 * mm;
    }
    double Height() const { return m_height; }

    void Paint(QPainter& painter, const QRectF& page) const {
        if (m_height == 0) return;
        if (!m_heading.company.isEmpty()) {
            painter.setFont(m_font);
            painter.drawText(QRectF(page.left(), page.top(), m_companyWidth, m_companyHeight),
                             m_heading.company, Wrapping());
        }
        if (!m_logo.isNull())
            painter.drawImage(
                QRectF(QPointF(page.right() - m_logoSize.width(), page.top()), m_logoSize), m_logo);
        const double ruleY = page.top() + m_height - 1.5 * m_mm;
        painter.drawLine(QPointF(page.left(), ruleY), QPointF(page.right(), ruleY));
    }

private:
    const CertificateHeading& m_heading;
    QFont m_font;
    double m_mm;
    QImage m_logo;
    QSizeF m_logoSize;
    double m_companyWidth = 0, m_companyHeight = 0, m_height = 0;
};

// The bottom of every page: the series it belongs to and "Pagina N di M".
double FooterHeight(QPainter& painter, const QFont& font, double mm) {
    return QFontMetricsF(font, painter.device()).height() + 3 * mm;
}

void PaintFooter(QPainter& painter, const QRectF& page, const QFont& font, double mm,
                 const QString& text, int number, int count) {
    painter.setFont(font);
    const QFontMetricsF metrics(font, painter.device());
    const QString pageText = QStringLiteral("Pagina %1 di %2").arg(number).arg(count);
    const double room = page.width() - metrics.horizontalAdvance(pageText) - 6 * mm;
    const QRectF footer(page.left(), page.bottom() - metrics.height(), page.width(),
                        metrics.height());
    painter.drawLine(QPointF(page.left(), footer.top() - 1.5 * mm),
                     QPointF(page.right(), footer.top() - 1.5 * mm));
    painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, pageText);
    painter.drawText(QRectF(footer.left(), footer.top(), room, footer.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text, Qt::ElideMiddle, room));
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
    const double mm = writer.resolution() / 25.4;
    const Fonts fonts;

    // Lay out first: every piece measured, then placed on its page.
    const PageHeader header(painter, heading, fonts.company, page.width(), mm);
    Layout layout(painter, fonts, page.width(), mm);
    layout.AddTitle();
    layout.AddLines(series);
    layout.AddStatistics(series);
    layout.AddPlot(series);
    layout.AddSignatures(series, heading);
    const std::vector<std::vector<Placed>> pages =
        layout.Paginate(page.left(), page.top() + header.Height(),
                        page.bottom() - FooterHeight(painter, fonts.small, mm));

    // Then paint, knowing how many pages there are.
    const int count = static_cast<int>(pages.size());
    const QString footer =
        QStringLiteral("Certificato di collaudo, matricola %1, serie %2")
            .arg(OrDash(Latin1(series.start.identity.serialNumber)), series.start.id);
    for (int n = 0; n < count; ++n) {
        if (n > 0 && !writer.newPage()) {
            error = QStringLiteral("impossibile aggiungere una pagina al PDF");
            return false;
        }
        painter.setPen(Qt::black);
        header.Paint(painter, page);
        for (const Placed& placed : pages[static_cast<std::size_t>(n)]) layout.Paint(placed);
        PaintFooter(painter, page, fonts.small, mm, footer, n + 1, count);
    }
    if (!painter.end()) {
        error = QStringLiteral("impossibile completare il PDF");
        return false;
    }
    return true;
}

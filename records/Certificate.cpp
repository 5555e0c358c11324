/*
 * Turns one stored series into a printable test certificate and supplies its texts and plot
 * separately. CertificateLines and OutcomeText build wording from a StoredSeries without painting,
 * DrawSeriesPlot paints on whatever QPainter it is given, and WriteCertificate combines them in a
 * callback that certificate::WritePdf receives with the heading. The series is only read, and
 * nothing is remembered between calls. The plot piece keeps a reference to the series, so the
 * series has to outlive the writing of the PDF.
 */
#include "Certificate.h"

#include <QDate>
#include <QDateTime>
#include <QPainter>
#include <QSettings>
#include <cmath>
#include <functional>

#include "PlotPainter.h"
#include "Quantities.h"
#include "SeriesRecorder.h"
#include "Statistics.h"
#include "Verdict.h"

namespace {

// Reads the bytes as UTF-8, the encoding of the program's own texts; the identity fields go
// through Latin1 instead.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Each byte becomes exactly one character, so a byte above 0x7F cannot fail to decode. The length
// is passed explicitly, so a zero byte does not cut the text short.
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

// Only an absent value gives the dash; a stored zero is printed as "0".
QString Count(std::optional<int64_t> value) {
    return value ? QString::number(*value) : QStringLiteral("—");
}

// The quantity table's entry of a data file's quantity: its unit and colour.
const measure::Quantity& TableEntry(Quantity quantity) {
    // Indexed by the Quantity value, so the codes must stand in the order of that enum. A quantity
    // added without a code here would get code 0.
    static const int kCodes[kQuantityCount] = {measure::kSigma25MeanCode, measure::kHCode,
                                               measure::kTemperatureCode};
    // The result is dereferenced directly, so each code listed above has to be in the quantity
    // table.
    return *measure::FindQuantity(kCodes[quantity]);
}

QString UnitOf(Quantity quantity) {
    return QString::fromUtf8(QuantityUnit(quantity));
}

// The times (ms since the epoch, local wall clock) and values (NaN for a
// failed reading) of one quantity.
struct SeriesPoints {
    // Parallel vectors: index i in both belongs to the same acquisition.
    std::vector<double> times;
    std::vector<double> values;
};

// Gives one point per acquisition, in stored order. A failed reading keeps its time and gets NaN
// instead of being skipped, so the two vectors stay equally long.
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

// The lines come out in the order they are printed. AddLines recognises the outcome and the hash
// by their literal labels, so a label changed here must be changed there too, or its special font
// is lost.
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
    // With no criteria a single "nessuno" line is written and the loop below adds nothing. With
    // three, the label stands only on the first line and the other two have an empty label, so
    // they read as one block.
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
    // The comparison rule is stated only where some criterion was applied; without one there is no
    // limit to compare with.
    if (!criteria.empty())
        lines.push_back({QStringLiteral("Confronto con i limiti"), Q(JudgementRuleText())});
    // Present only for a series that carries a judgement time. The stored text must match the
    // format given here, otherwise the parsed time is invalid and ItalianTime prints the dash.
    if (!s.judgedAt.isEmpty())
        lines.push_back(
            {QStringLiteral("Giudizio"),
             QStringLiteral("giudicata il %1 con i criteri correnti dopo l'importazione")
                 .arg(ItalianTime(
                     QDateTime::fromString(s.judgedAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"))))});
    lines.push_back({QStringLiteral("Esito"), OutcomeText(s)});
    return lines;
}

// Cases are tried in order: an imported series with no verdict is explained as not judged;
// otherwise SeriesOutcome fixes the word, and the fuller stored text is used only if it begins
// with that word. Failing that, the text is rebuilt for an interrupted or unjudged series, and any
// other outcome is given as the bare word.
QString OutcomeText(const StoredSeries& s) {
    if (s.start.state == SeriesState::kImported && s.verdict.isEmpty())
        return QString::fromUtf8(kNotJudgedWord) +
               QStringLiteral(": serie importata da un file dei dati, senza criteri");
    const QString outcome = SeriesOutcome(s.start.state, s.verdict);
    if (s.verdictText.startsWith(outcome)) return s.verdictText;
    // An older archive judged a stopped series, or stored no outcome.
    if (outcome == QLatin1String(kInterruptedWord)) {
        // The sentence is made again from the acquisitions taken and planned, since the stored
        // text does not agree with the outcome.
        Verdict verdict;
        MarkInterrupted(verdict, s.taken, s.start.planned);
        return Q(verdict.Text());
    }
    if (outcome == QLatin1String(kNotJudgedWord)) {
        // A Verdict nobody has filled in supplies the wording for a series that was not judged.
        Verdict verdict;
        return Q(verdict.Text());
    }
    return outcome;
}

// The points live in these two locals while the overload below paints from them, so nothing has to
// be kept by the caller.
void DrawSeriesPlot(QPainter& painter, const QRectF& area, const StoredSeries& series) {
    const SeriesPoints sigma = PointsOf(series, kSigma25);
    const SeriesPoints temperature = PointsOf(series, kT);
    DrawSeriesPlot(painter, area, sigma.times, sigma.values, temperature.times, temperature.values);
}

// Draws one panel per quantity, so each curve has a panel to itself. The curves hold pointers to
// the caller's vectors, not copies; that works because the figure is painted before this returns.
void DrawSeriesPlot(QPainter& painter, const QRectF& area, const std::vector<double>& sigmaTimes,
                    const std::vector<double>& sigma, const std::vector<double>& temperatureTimes,
                    const std::vector<double>& temperature) {
    plot::Figure figure;
    struct Shown {
        Quantity quantity;
        const std::vector<double>* times;
        const std::vector<double>* values;
    };
    // The order here is the order of the panels: kSigma25 first, then kT.
    const Shown shown[] = {{kSigma25, &sigmaTimes, &sigma}, {kT, &temperatureTimes, &temperature}};
    for (const Shown& s : shown) {
        plot::Curve curve;
        curve.name = QString::fromUtf8(QuantityName(s.quantity));
        curve.unit = UnitOf(s.quantity);
        curve.colour = plot::QuantityColour(TableEntry(s.quantity));
        curve.times = s.times;
        curve.values = s.values;
        plot::Panel panel;
        panel.curves.push_back(curve);
        figure.panels.push_back(panel);
    }
    plot::DrawFigure(painter, area, figure);
}

// A key that was never saved reads as an empty string. The group is closed again so that the
// caller's settings object is left at the level it came in with.
CertificateHeading LoadCertificateHeading(QSettings& settings) {
    CertificateHeading heading;
    settings.beginGroup(QStringLiteral("Certificato"));
    heading.company = settings.value(QStringLiteral("azienda")).toString();
    heading.logoPath = settings.value(QStringLiteral("logo")).toString();
    heading.place = settings.value(QStringLiteral("luogo")).toString();
    settings.endGroup();
    return heading;
}

// Group and key names must stay the same as in LoadCertificateHeading. An empty field is written
// too, and so replaces an earlier value.
void SaveCertificateHeading(QSettings& settings, const CertificateHeading& heading) {
    settings.beginGroup(QStringLiteral("Certificato"));
    settings.setValue(QStringLiteral("azienda"), heading.company);
    settings.setValue(QStringLiteral("logo"), heading.logoPath);
    settings.setValue(QStringLiteral("luogo"), heading.place);
    settings.endGroup();
}

// For callers without a heading: a default-constructed one is used.
bool WriteCertificate(const StoredSeries& series, const QString& path, QString& error) {
    return WriteCertificate(series, CertificateHeading(), path, error);
}

namespace {

// Label and value, each wrapped within its column; the verdict in bold, the
// hash in a fixed-width font.
void AddLines(certificate::Layout& layout, const StoredSeries& series) {
    const certificate::Fonts& fonts = layout.Font();
    for (const CertificateLine& item : CertificateLines(series)) {
        const bool verdict = item.label == QStringLiteral("Esito");
        // A missing hash is shown as the dash, which stays in the ordinary font.
        const bool hash = item.label == QStringLiteral("SHA-256 del file dei dati") &&
                          item.value != QStringLiteral("—");
        // The value falls back to the label's font, so for the verdict both are bold.
        const QFont labelFont = verdict ? fonts.bold : fonts.body;
        const QFont valueFont = hash ? layout.HashFont(item.value) : labelFont;
        layout.AddLabelled(item.label, item.value, labelFont, valueFont);
    }
}

// Figures in the unit the quantity's name gives (from the quantity table),
// the drift with its unit per hour, only over at least an hour of valid
// readings, and the rule when it is left out.
void AddStatistics(certificate::Layout& layout, const StoredSeries& series) {
    layout.AddSection(QStringLiteral("Statistiche"));
    // Nine column edges from 0.0 to 1.0 bound the eight headings; the first column runs from 0.0
    // to 0.19. Each row added below must give eight cells in this same order.
    layout.BeginTable(
        {0.0, 0.19, 0.25, 0.35, 0.48, 0.60, 0.72, 0.84, 1.0},
        {QStringLiteral("Grandezza"), QStringLiteral("n"), QStringLiteral("non riuscite"),
         QStringLiteral("media"), QStringLiteral("dev. std."), QStringLiteral("min"),
         QStringLiteral("max"), QStringLiteral("deriva")});
    // Shortest span among the quantities whose drift is left out; -1 means there is none to
    // explain. Spans of 1200 s and then 900 s take it from -1 to 1200 to 900, and the note quotes
    // the 900.
    int64_t shortestSpan = -1;
    for (int q = 0; q < kQuantityCount; ++q) {
        const Quantity quantity = static_cast<Quantity>(q);
        const QuantityStatistics& s = series.statistics[q];
        const QString unit = UnitOf(quantity);
        const QString withUnit = unit.isEmpty() ? QString() : QStringLiteral(" ") + unit;
        const int64_t span = ValidSpanSeconds(series, quantity);
        QString drift = QStringLiteral("—");
        // A quantity with fewer than two valid readings gets the dash but does not count for the
        // note, because one reading covers no stretch of time.
        if (span >= kDriftMinimumSeconds && s.driftPerHour)
            drift = Q(FormatFigure(s.driftPerHour)) + withUnit + QStringLiteral("/h");
        else if (s.count >= 2 && (shortestSpan < 0 || span < shortestSpan))
            shortestSpan = span;
        auto figure = [&](std::optional<double> value) {
            return value ? Q(FormatFigure(value)) : QStringLiteral("—");
        };
        layout.AddRow(
            {QString::fromUtf8(QuantityName(quantity)) +
                 (unit.isEmpty() ? QString() : QStringLiteral(" (") + unit + QLatin1Char(')')),
             QString::number(s.count), QString::number(s.failed), figure(s.mean),
             figure(s.standardDeviation), figure(s.minimum), figure(s.maximum), drift},
            layout.Font().body);
    }
    layout.EndTable();
    // One note serves the whole table, and it is omitted when no span was recorded above.
    if (shortestSpan >= 0)
        layout.AddText(
            QStringLiteral("Deriva (pendenza della retta dei minimi quadrati, per ora) indicata "
                           "solo quando le letture valide coprono almeno %1: qui coprono %2.")
                .arg(Q(DurationText(kDriftMinimumSeconds)), Q(DurationText(shortestSpan))),
            layout.Font().small);
    layout.AddSpace(layout.Line() * 0.6);
}

// The plot takes the room left on the page, at least 60 mm, else 110 mm of
// the next page.
void AddPlot(certificate::Layout& layout, const StoredSeries& series) {
    certificate::Piece piece;
    piece.height = 110 * layout.Mm();
    piece.minimum = 60 * layout.Mm();
    piece.stretch = true;
    const QFont small = layout.Font().small;
    const double line = layout.Line();
    // The painting runs from the layout, possibly after this function has returned, so the font
    // and line height are captured by value. The series is captured by reference and must still
    // exist then.
    piece.paint = [&series, small, line](QPainter& p, const QRectF& r) {
        p.setFont(small);
        // Leaves 0.3 of a line above and 0.6 below: with a line of 10 units the plot starts 3
        // lower, ends 6 higher and is 9 shorter than the piece.
        DrawSeriesPlot(p, r.adjusted(0, line * 0.3, 0, -line * 0.6), series);
    };
    layout.Add(std::move(piece));
}

}  // namespace

bool WriteCertificate(const StoredSeries& series, const CertificateHeading& heading,
                      const QString& path, QString& error) {
    // The order of these calls is the order of the parts in the document.
    auto build = [&](certificate::Layout& layout) {
        layout.AddTitle(QStringLiteral("Certificato di collaudo del conducimetro"));
        AddLines(layout, series);
        AddStatistics(layout, series);
        AddPlot(layout, series);
        // An imported series names whoever imported it, not who took it.
        layout.AddSignatures(series.start.imported ? QString() : series.start.operatorName,
                             heading);
    };
    // Both values are filled in by one arg() call, so a "%2" inside a serial number is not taken
    // for a placeholder. The result and the error text are those of WritePdf.
    return certificate::WritePdf(
        heading,
        QStringLiteral("Certificato di collaudo, matricola %1, serie %2")
            .arg(OrDash(Latin1(series.start.identity.serialNumber)), series.start.id),
        build, path, error);
}

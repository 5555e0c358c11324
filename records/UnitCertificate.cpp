/*
 * Turns one unit record into a PDF by filling a certificate::Layout section by section.
 * WriteUnitCertificate hands certificate::WritePdf a callback that adds the title, identity,
 * outcome, references, steps and signatures in that order, so the order of the calls is the order
 * on the page. The Add functions only read the record and share the layout, while the small text
 * helpers above them turn absent values into a dash. AddSteps also reads a data file from disk for
 * each serie attempt that names one, so the result depends on files outside the record.
 * StartUnitCertificate runs the same work on a thread, using its own copies of the inputs.
 */
#include "UnitCertificate.h"

#include <QDateTime>
#include <QPainter>
#include <QThread>
#include <cmath>
#include <memory>

#include "Certificate.h"
#include "PlotFile.h"

using namespace procedure;

namespace {

// The measurement of a serie step that names the series' data file.
constexpr const char* kDataFileMeasurement = "file_dati";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString OrDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

QString YesNo(bool value) {
    return value ? QStringLiteral("sì") : QStringLiteral("no");
}

// "14/12/2026 10:22:05", local.
QString ItalianTime(WallTime time) {
    // The cast drops what is below a millisecond, and the format then drops the milliseconds, so
    // 10:22:05.900 prints as 10:22:05 and is not rounded up.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// A number as the operator reads it: up to seven significant digits, a
// decimal comma.
QString Figure(double value) {
    // NaN is caught first because QString::number would otherwise print it as "nan".
    if (std::isnan(value)) return QStringLiteral("—");
    // The 'g' format drops trailing zeros and turns to an exponent for large values: 1413.2 gives
    // "1413,2", while 12345678 gives "1,234568e+07".
    return QString::number(value, 'g', 7).replace(QLatin1Char('.'), QLatin1Char(','));
}

// An absent value and a NaN end in the same dash, so a measurement with only one limit shows a
// dash in the other column.
QString Figure(const std::optional<double>& value) {
    return value ? Figure(*value) : QStringLiteral("—");
}

// This function hides the enum of the same name inside this namespace, which is why the type is
// written procedure::Outcome wherever it is needed here.
QString Outcome(procedure::Outcome outcome) {
    return QString::fromLatin1(OutcomeText(outcome));
}

// The number wins: the text is shown only when there is no number. The unit is left out because
// the table gives it a column of its own.
QString ValueText(const Measurement& measurement) {
    if (measurement.value) return Figure(*measurement.value);
    return OrDash(Q(measurement.text));
}

// A value recorded for its own sake claims no outcome.
QString MeasurementOutcome(const Measurement& measurement) {
    QString text = measurement.judged ? Outcome(measurement.outcome) : QStringLiteral("—");
    if (measurement.marginal) text += QStringLiteral(" (marginale)");
    return text;
}

void AddIdentity(certificate::Layout& layout, const UnitRecord& unit) {
    const QFont& body = layout.Font().body;
    QString where = Q(unit.port);
    // With port "COM3" and device "X" the row reads "COM3 (X)"; with one of them it shows that
    // one, and with neither it stays empty and becomes a dash below.
    if (!unit.device.empty())
        where =
            where.isEmpty() ? Q(unit.device) : where + QStringLiteral(" (%1)").arg(Q(unit.device));
    const std::pair<QString, QString> lines[] = {
        {QStringLiteral("Matricola"), OrDash(Q(unit.serialNumber))},
        {QStringLiteral("Modello"), OrDash(Q(unit.model))},
        {QStringLiteral("Postazione"), OrDash(Q(unit.station))},
        {QStringLiteral("Operatore"), OrDash(Q(unit.operatorName))},
        {QStringLiteral("Porta o dispositivo"), OrDash(where)},
        {QStringLiteral("Inizio"), ItalianTime(unit.start)},
        {QStringLiteral("Fine"),
         unit.incomplete ? QStringLiteral("— (collaudo non terminato)") : ItalianTime(unit.end)},
        {QStringLiteral("Versione del programma"), OrDash(Q(unit.programVersion))},
        {QStringLiteral("Identificativo dell'unità"), OrDash(Q(unit.uuid))},
    };
    for (const auto& [label, value] : lines) layout.AddLabelled(label, value, body, body);
    // Unlike the rows above, an absent batch leaves out its row instead of showing a dash.
    if (!unit.batch.empty())
        layout.AddLabelled(QStringLiteral("Lotto di collaudo"), Q(unit.batch), body, body);
    layout.AddLabelled(QStringLiteral("Procedura"), OrDash(Q(unit.procedureName)), body, body);
    layout.AddLabelled(QStringLiteral("Versione della procedura"), OrDash(Q(unit.procedureVersion)),
                       body, body);
    const QString sha = OrDash(Q(unit.procedureSha256));
    // The test is on the record's field and not on `sha`, which is never empty after OrDash; a
    // missing hash prints its dash in the body font.
    layout.AddLabelled(QStringLiteral("SHA-256 della procedura"), sha, body,
                       unit.procedureSha256.empty() ? body : layout.HashFont(sha));
}

// The outcome large; an incomplete unit claims none.
void AddOutcome(certificate::Layout& layout, const UnitRecord& unit) {
    const certificate::Fonts& fonts = layout.Font();
    layout.AddSection(QStringLiteral("Esito dell'unità"));
    // For an incomplete unit the outcome, marginal and first-pass fields are not read at all, so
    // whatever they hold cannot reach the page.
    if (unit.incomplete) {
        layout.AddText(QStringLiteral("INCOMPLETA"), fonts.title);
        layout.AddText(QStringLiteral("Il collaudo non è terminato: l'unità non ha un esito. Sono "
                                      "riportati i passi eseguiti."),
                       fonts.body);
    } else {
        QString outcome = Outcome(unit.outcome);
        // The suffix goes only with a conforming outcome, while the "Marginale" row below shows
        // the flag whatever the outcome is.
        if (unit.outcome == procedure::Outcome::Conforme && unit.marginal)
            outcome += QStringLiteral(" (marginale)");
        layout.AddText(outcome, fonts.title);
        layout.AddLabelled(QStringLiteral("Marginale"), YesNo(unit.marginal), fonts.body,
                           fonts.body);
        layout.AddLabelled(QStringLiteral("Primo passaggio"), YesNo(unit.firstPass), fonts.body,
                           fonts.body);
    }
    // This runs for incomplete units too and lists each step that did not conform, not just the
    // one that decided the outcome: two such steps among four give two rows.
    for (const StepRecord& step : unit.steps)
        if (step.outcome != procedure::Outcome::Conforme)
            layout.AddLabelled(QStringLiteral("Passo non superato"),
                               QStringLiteral("«%1» (%2)").arg(Q(step.name), Outcome(step.outcome)),
                               fonts.body, fonts.body);
    // The warning stands outside the branches above because the output may be left forced whether
    // or not the run reached its end.
    if (unit.outputLeftForced)
        layout.AddText(QStringLiteral("ATTENZIONE: la corrente d'uscita del conducimetro potrebbe "
                                      "essere rimasta forzata."),
                       fonts.bold);
    layout.AddLabelled(QStringLiteral("Regola di decisione"), UnitDecisionRule(), fonts.body,
                       fonts.body);
}

void AddReferences(certificate::Layout& layout, const UnitRecord& unit) {
    const QFont& body = layout.Font().body;
    layout.AddSection(QStringLiteral("Campioni usati"));
    if (unit.standards.empty()) {
        layout.AddText(QStringLiteral("Nessuno."), body);
    } else {
        // Six column edges, as fractions of the width, bound five columns; each row added below
        // must carry five cells in the order of these headings. Changing a column means changing
        // the edges, the headings and the row together.
        layout.BeginTable({0.0, 0.30, 0.50, 0.70, 0.85, 1.0},
                          {QStringLiteral("Nome"), QStringLiteral("Valore (µS/cm a 25 °C)"),
                           QStringLiteral("Lotto"), QStringLiteral("Scadenza"),
                           QStringLiteral("Incertezza (%)")});
        for (const Standard& standard : unit.standards)
            layout.AddRow({Q(standard.name), Figure(standard.value), Q(standard.lot),
                           Q(DateText(standard.expiry)), Figure(standard.uncertainty)},
                          body);
        layout.EndTable();
    }
    layout.AddSection(QStringLiteral("Strumenti di riferimento usati"));
    if (unit.instruments.empty()) {
        layout.AddText(QStringLiteral("Nessuno."), body);
    } else {
        layout.BeginTable({0.0, 0.35, 0.75, 1.0},
                          {QStringLiteral("Nome"), QStringLiteral("Porta o dispositivo"),
                           QStringLiteral("Scadenza taratura")});
        // The device is shown only when the port is empty, whereas the unit's own row in
        // AddIdentity shows both.
        for (const Instrument& instrument : unit.instruments)
            layout.AddRow({Q(instrument.name),
                           OrDash(Q(instrument.port.empty() ? instrument.device : instrument.port)),
                           Q(DateText(instrument.calibrationDue))},
                          body);
        layout.EndTable();
    }
}

// The series' s_25_med and T from its data file, read tolerantly and drawn
// by the series certificate's plot; a file that cannot be read is said in a
// line instead.
void AddSeriesPlot(certificate::Layout& layout, const std::string& path) {
    const certificate::Fonts& fonts = layout.Font();
    std::string error;
    const trend::DataFileContents contents = trend::ReadDataFile(path, error);
    // An error and a file without rows both end here, so the certificate is still written without
    // the plot. The reader's error is preferred; the path is named only when there is none.
    if (!error.empty() || contents.rows.empty()) {
        layout.AddText(QStringLiteral("Grafico della serie non disponibile: %1")
                           .arg(error.empty() ? QStringLiteral("nessuna acquisizione leggibile "
                                                               "nel file dei dati %1.")
                                                    .arg(Q(path))
                                              : Q(error)),
                       fonts.body);
        return;
    }
    struct Points {
        std::vector<double> times, sigma, temperature;
    };
    // The points are held by a shared pointer so that the paint lambda can outlive this function,
    // and copying the lambda copies a pointer and not three vectors.
    auto points = std::make_shared<Points>();
    for (const trend::DataFileRow& row : contents.rows) {
        points->times.push_back(row.timeMs);
        points->sigma.push_back(row.sigma25);
        points->temperature.push_back(row.temperature);
    }
    // Rows that could not be used are reported above the plot, so a gap in the curves is
    // explained. Trimming removes the line break at the end of the list.
    if (!contents.problems.empty())
        layout.AddText(QStringLiteral("Righe del file dei dati non disegnate:\n") +
                           Q(trend::ProblemsText(contents, 5)).trimmed(),
                       fonts.small);
    certificate::Piece piece;
    piece.height = 90 * layout.Mm();
    piece.minimum = 60 * layout.Mm();
    const QFont small = fonts.small;
    const double line = layout.Line();
    // Everything is captured by value: a reference to `contents` or another local would dangle if
    // the piece were painted after this function returned.
    piece.paint = [points, small, line](QPainter& p, const QRectF& r) {
        p.setFont(small);
        // One vector of times serves both curves, since each row added one entry to all three
        // vectors. The rectangle loses 0.3 of a line at the top and 0.6 at the bottom: with a line
        // of 10 units, 9 units of height.
        DrawSeriesPlot(p, r.adjusted(0, line * 0.3, 0, -line * 0.6), points->times, points->sigma,
                       points->times, points->temperature);
    };
    layout.Add(std::move(piece));
}

void AddSteps(certificate::Layout& layout, const UnitRecord& unit) {
    const certificate::Fonts& fonts = layout.Font();
    // There is no return here because the loop below does nothing for an empty list.
    if (unit.steps.empty()) {
        layout.AddSection(QStringLiteral("Passi"));
        layout.AddText(QStringLiteral("Nessun passo eseguito."), fonts.body);
    }
    int number = 0;
    for (const StepRecord& step : unit.steps) {
        // The number is filled in before the names. The call with three strings then replaces its
        // markers in one go, so a step name that contains "%3" is printed as it stands.
        layout.AddSection(QStringLiteral("Passo %1: %2 (%3), %4")
                              .arg(++number)
                              .arg(Q(step.name), QString::fromLatin1(StepTypeName(step.type)),
                                   Outcome(step.outcome)));
        for (const Attempt& attempt : step.attempts) {
            layout.AddText(QStringLiteral("Tentativo %1: %2, dalle %3 alle %4")
                               .arg(attempt.number)
                               .arg(Outcome(attempt.outcome), ItalianTime(attempt.start),
                                    ItalianTime(attempt.end)),
                           fonts.body);
            if (!attempt.note.empty())
                layout.AddText(QStringLiteral("Nota: ") + Q(attempt.note), fonts.body);
            if (!attempt.seriesId.empty())
                layout.AddText(QStringLiteral("Serie nell'archivio: ") + Q(attempt.seriesId),
                               fonts.body);
            // Skipping the rest of the attempt also skips the plot, which loses nothing because
            // the plot's path comes from a measurement.
            if (attempt.measurements.empty()) {
                layout.AddText(QStringLiteral("Nessuna misura."), fonts.small);
                continue;
            }
            layout.BeginTable(
                {0.0, 0.28, 0.46, 0.56, 0.67, 0.78, 1.0},
                {QStringLiteral("Misura"), QStringLiteral("Valore"), QStringLiteral("Unità"),
                 QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Esito")});
            for (const Measurement& measurement : attempt.measurements)
                layout.AddRow({Q(measurement.name), ValueText(measurement), Q(measurement.unit),
                               Figure(measurement.min), Figure(measurement.max),
                               MeasurementOutcome(measurement)},
                              fonts.body);
            layout.EndTable();
            // A second pass over the measurements, so that plots come after the finished table and
            // not between its rows. The measurement's text is the path of the data file; a step
            // repeated three times can therefore give three plots, each under its own attempt.
            for (const Measurement& measurement : attempt.measurements)
                if (step.type == StepType::Serie && measurement.name == kDataFileMeasurement &&
                    !measurement.text.empty())
                    AddSeriesPlot(layout, measurement.text);
        }
        layout.AddSpace(layout.Line() * 0.4);
    }
}

}  // namespace

// The sentence lives in one place so that whoever states the rule uses the same words. It must
// change if the way measurements are judged changes.
QString UnitDecisionRule() {
    return QStringLiteral(
        "conforme quando il valore misurato è entro i limiti, senza banda di guardia");
}

bool WriteUnitCertificate(const UnitRecord& unit, const CertificateHeading& heading,
                          const QString& path, QString& error) {
    // Each page's foot names the unit; the record's id tells two tests of one
    // matricola apart.
    const QString footer = QStringLiteral("Certificato di collaudo, matricola %1, unità %2")
                               .arg(OrDash(Q(unit.serialNumber)), OrDash(Q(unit.uuid)));
    return certificate::WritePdf(
        heading, footer,
        [&](certificate::Layout& layout) {
            layout.AddTitle(QStringLiteral("Certificato di collaudo dell'unità"));
            AddIdentity(layout, unit);
            AddOutcome(layout, unit);
            AddReferences(layout, unit);
            AddSteps(layout, unit);
            // The name is passed without OrDash, so an unknown operator arrives as an empty
            // string.
            layout.AddSignatures(Q(unit.operatorName), heading);
        },
        path, error);
}

QThread* StartUnitCertificate(const UnitRecord& unit, const CertificateHeading& heading,
                              const QString& path, QObject* owner,
                              std::function<void(const QString& error)> done) {
    // Shared by the thread, which writes it, and the finished handler, which reads it. The handler
    // runs only after the writing has ended, so no lock is needed.
    auto error = std::make_shared<QString>();
    // The unit, heading and path are copied into the lambda, so the caller may change or destroy
    // its own as soon as this function returns.
    QThread* writer = QThread::create([unit, heading, path, error] {
        // `done` tells success by an empty string, so a failure that gave no reason needs a text
        // here or it would be taken for a success.
        if (!WriteUnitCertificate(unit, heading, path, *error) && error->isEmpty())
            *error = QStringLiteral("errore sconosciuto");
    });
    // Qt allows a parent only within the same thread, so this function must be called on the
    // thread `owner` lives in.
    writer->setParent(owner);
    // With `owner` as the context the handler is queued to its thread, and it is dropped if the
    // owner is destroyed first. It is connected before start(), so even a very quick write cannot
    // finish unnoticed.
    QObject::connect(writer, &QThread::finished, owner, [writer, error, done = std::move(done)] {
        writer->wait();  // past its last signal: at once
        // The deletion waits for the event loop, so the object still exists while `done` runs; a
        // caller that kept the returned pointer must forget it after that.
        writer->deleteLater();
        done(*error);
    });
    writer->start();
    return writer;
}

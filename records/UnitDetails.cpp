/*
 * Turns a unit record into Italian text without changing it or touching the archive. Small
 * functions each word one part (an outcome, a value, its limits, an attempt's times), and
 * UnitHeadingLines gathers the unit's own data as label and value pairs. UnitDetailsText joins
 * those pairs and then walks steps, attempts and measurements with the same functions, so a change
 * of wording in one of them shows wherever it is used. No state is kept between calls.
 */
#include "UnitDetails.h"

#include <QDateTime>

#include "Verdict.h"

using procedure::Attempt;
using procedure::Measurement;
using procedure::Outcome;
using procedure::UnitRecord;

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString OrDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// Six decimals at most: a cell constant (0,0853), an error in % of a span
// (0,0125) and a conductivity (1413,2) all keep their digits.
QString Figure(double value) {
    return Q(FormatFigure(value, 6));
}

QString OutcomeWord(Outcome outcome) {
    return QString::fromUtf8(procedure::OutcomeText(outcome));
}

QString Quoted(const std::string& text) {
    return QStringLiteral("«%1»").arg(Q(text));
}

QString StandardText(const procedure::Standard& standard) {
    QString text = QStringLiteral("%1: %2 µS/cm, lotto %3, scadenza %4")
                       .arg(Q(standard.name), Figure(standard.value), OrDash(Q(standard.lot)),
                            Q(procedure::DateText(standard.expiry)));
    // The presence of the value is tested and not its size, so a recorded uncertainty of 0 is
    // still printed, while an absent one leaves the words out.
    if (standard.uncertainty)
        text += QStringLiteral(", incertezza %1 %").arg(Figure(*standard.uncertainty));
    return text;
}

QString InstrumentText(const procedure::Instrument& instrument) {
    // The device stands in only when the port is empty; the two are not shown together as they are
    // for the unit itself.
    const QString where = instrument.port.empty() ? Q(instrument.device) : Q(instrument.port);
    return QStringLiteral("%1: %2, taratura valida fino al %3")
        .arg(Q(instrument.name), OrDash(where), Q(procedure::DateText(instrument.calibrationDue)));
}

// The first step that did not conform, the one that decided the outcome.
const procedure::StepRecord* DecidingStep(const UnitRecord& unit) {
    // The match is with the unit's outcome, not with just any failure: if step 2 is NON CONFORME,
    // step 3 is ERRORE and the unit is ERRORE, step 3 is returned. For a conforming unit it would
    // return the first conforming step, so callers must exclude that case. The pointer leads into
    // `unit.steps` and is valid only as long as that vector is.
    for (const procedure::StepRecord& step : unit.steps)
        if (step.outcome == unit.outcome) return &step;
    return nullptr;
}

}  // namespace

QString LocalTimeText(procedure::WallTime time) {
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // AttemptText cuts this text at a fixed position, so a change to the date part of the format
    // must be made there too.
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(
        QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString UnitOutcomeText(const UnitRecord& unit) {
    // Tested before the outcome, because a run that did not end has none to show, whatever the
    // field holds.
    if (unit.incomplete) return QStringLiteral("incompleta");
    QString text = OutcomeWord(unit.outcome);
    if (unit.outcome == Outcome::Conforme && unit.marginal) text += QStringLiteral(" (marginale)");
    return text;
}

QString UnitOutcomeLine(const UnitRecord& unit) {
    if (unit.incomplete)
        return QStringLiteral(
            "incompleta: il collaudo non è arrivato alla fine (programma fermato); restano i "
            "passi finiti");
    QString text = UnitOutcomeText(unit);
    // A conforming unit has no step to blame. For the others the step is named only if one carries
    // the same outcome, so a unit interrupted with no such step shows the bare outcome.
    if (unit.outcome != Outcome::Conforme) {
        if (const procedure::StepRecord* step = DecidingStep(unit))
            text += QStringLiteral(" nel passo %1").arg(Quoted(step->name));
    }
    return text;
}

std::vector<UnitDetailLine> UnitHeadingLines(const UnitRecord& unit) {
    QString port = Q(unit.port);
    // Port "COM3" with device "X" gives "COM3 (X)", and a device alone stands without brackets;
    // when both are empty the line below shows a dash.
    if (!unit.device.empty())
        port =
            port.isEmpty() ? Q(unit.device) : QStringLiteral("%1 (%2)").arg(port, Q(unit.device));
    // The order here is the order in which readers see the lines. Empty fields become a dash, so
    // these lines are present for every unit; those added afterwards depend on the record.
    std::vector<UnitDetailLine> lines = {
        {QStringLiteral("Identificativo"), Q(unit.uuid)},
        {QStringLiteral("Matricola"), OrDash(Q(unit.serialNumber))},
        {QStringLiteral("Modello"), OrDash(Q(unit.model))},
        {QStringLiteral("Esito"), UnitOutcomeLine(unit)},
        {QStringLiteral("Primo passaggio"),
         unit.incomplete ? QStringLiteral("—")
                         : (unit.firstPass ? QStringLiteral("sì") : QStringLiteral("no"))},
        {QStringLiteral("Inizio"), LocalTimeText(unit.start)},
        {QStringLiteral("Fine"), unit.incomplete ? QStringLiteral("—") : LocalTimeText(unit.end)},
        {QStringLiteral("Postazione"), OrDash(Q(unit.station))},
        {QStringLiteral("Operatore"), OrDash(Q(unit.operatorName))},
        {QStringLiteral("Lotto"), OrDash(Q(unit.batch))},
        {QStringLiteral("Procedura"),
         QStringLiteral("%1, versione %2")
             .arg(Quoted(unit.procedureName), Q(unit.procedureVersion))},
        {QStringLiteral("SHA-256 della procedura"), OrDash(Q(unit.procedureSha256))},
        {QStringLiteral("Versione del programma"), OrDash(Q(unit.programVersion))},
        {QStringLiteral("Porta"), OrDash(port)},
    };
    // Each standard and each instrument gets a line of its own under the same label, so labels are
    // not unique and cannot serve as keys.
    for (const procedure::Standard& standard : unit.standards)
        lines.push_back({QStringLiteral("Campione"), StandardText(standard)});
    for (const procedure::Instrument& instrument : unit.instruments)
        lines.push_back({QStringLiteral("Strumento"), InstrumentText(instrument)});
    if (unit.outputLeftForced)
        lines.push_back({QStringLiteral("Uscita di corrente"),
                         QStringLiteral("lasciata forzata: riportarla a Normale")});
    return lines;
}

QString AttemptText(const Attempt& attempt) {
    // The date and the space after it, as in "14/12/2026 ", take 11 characters, so mid(11) leaves
    // the time alone. An attempt that passes midnight therefore shows an end earlier than its
    // start.
    return QStringLiteral("Tentativo %1, %2 - %3")
        .arg(attempt.number)
        .arg(LocalTimeText(attempt.start).mid(11), LocalTimeText(attempt.end).mid(11));
}

QString AttemptOutcomeText(const Attempt& attempt) {
    QString text = OutcomeWord(attempt.outcome);
    if (!attempt.note.empty()) text += QStringLiteral(" (%1)").arg(Q(attempt.note));
    return text;
}

QString MeasurementValueText(const Measurement& measurement) {
    // Without a number the recorded text is returned as it is, with no unit added, even if the
    // measurement has one.
    if (!measurement.value) return OrDash(Q(measurement.text));
    const QString figure = Figure(*measurement.value);
    return measurement.unit.empty() ? figure
                                    : QStringLiteral("%1 %2").arg(figure, Q(measurement.unit));
}

QString MeasurementLimitsText(const Measurement& measurement) {
    // Each limit is tested for presence and not for value, so a minimum of 0 alone gives "almeno
    // 0". Both limits must be tested first, or a range would be worded as a minimum only.
    if (measurement.min && measurement.max)
        return QStringLiteral("da %1 a %2").arg(Figure(*measurement.min), Figure(*measurement.max));
    if (measurement.min) return QStringLiteral("almeno %1").arg(Figure(*measurement.min));
    if (measurement.max) return QStringLiteral("al massimo %1").arg(Figure(*measurement.max));
    // UnitDetailsText takes the empty string as the sign to leave out the word "limiti".
    return QString();
}

QString MeasurementOutcomeText(const Measurement& measurement) {
    // The outcome and the marginal flag are ignored here, since nothing was judged.
    if (!measurement.judged) return QStringLiteral("non giudicata");
    QString text = OutcomeWord(measurement.outcome);
    if (measurement.marginal) text += QStringLiteral(" (marginale)");
    return text;
}

std::string UnitDetailsText(const UnitRecord& unit) {
    QString text;
    for (const UnitDetailLine& line : UnitHeadingLines(unit))
        text += line.label + QLatin1Char('\t') + line.value + QLatin1Char('\n');
    if (unit.steps.empty()) text += QStringLiteral("\nNessun passo registrato.\n");
    int number = 0;
    for (const procedure::StepRecord& step : unit.steps) {
        // Steps are numbered by their position from 1. The number is filled in before the name, so
        // a "%1" inside a step's name cannot receive it.
        text += QStringLiteral("\nPasso %1 %2 (%3): %4\n")
                    .arg(++number)
                    .arg(Quoted(step.name), QString::fromUtf8(procedure::StepTypeName(step.type)),
                         OutcomeWord(step.outcome));
        for (const Attempt& attempt : step.attempts) {
            text +=
                QStringLiteral("  %1: %2\n").arg(AttemptText(attempt), AttemptOutcomeText(attempt));
            if (!attempt.seriesId.empty())
                text += QStringLiteral("    serie %1\n").arg(Q(attempt.seriesId));
            for (const Measurement& measurement : attempt.measurements) {
                // A value of 0,05 % with limits of -0,1 and 0,1 ends as "errore: 0,05 %, limiti da
                // -0,1 a 0,1: CONFORME"; without limits the middle part is missing and the outcome
                // follows the value directly.
                QString line = QStringLiteral("    %1: %2")
                                   .arg(Q(measurement.name), MeasurementValueText(measurement));
                const QString limits = MeasurementLimitsText(measurement);
                if (!limits.isEmpty()) line += QStringLiteral(", limiti %1").arg(limits);
                text += line + QStringLiteral(": ") + MeasurementOutcomeText(measurement) +
                        QLatin1Char('\n');
            }
        }
    }
    // The result is UTF-8, which the guillemets, the dash and "µS" need; a terminal set to another
    // encoding would show them wrongly.
    return text.toStdString();
}

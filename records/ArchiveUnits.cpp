// Writing and reading the units a procedure tested: the unit's row with the
// standards and instruments it used, one row per attempt of a step with its
// measurements, and the end. Every insert leaves a row already there as it
// is, so a step handed over twice, or a unit copied again, changes nothing.
#include <QSqlQuery>
#include <QVariant>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include "Archive.h"
#include "ArchiveSql.h"
#include "RecordJson.h"
#include "Runner.h"

using namespace archivesql;
using procedure::Attempt;
using procedure::Measurement;
using procedure::UnitRecord;

namespace {

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// A NULL column comes out as an empty string, so columns where NULL has its own meaning are tested
// before this is used.
std::string Std(const QVariant& value) {
    return value.toString().toStdString();
}

// The zero padding gives fixed-width text that ParseDay reads back and that sorts in date order.
QString IsoDay(const procedure::Date& date) {
    return QString::asprintf("%04d-%02d-%02d", date.year, date.month, date.day);
}

// True only when all three numbers were read; an empty text gives false. A failure may leave
// `date` partly filled, so the callers drop what they were loading.
bool ParseDay(const QString& text, procedure::Date& date) {
    return std::sscanf(text.toLatin1().constData(), "%4d-%2d-%2d", &date.year, &date.month,
                       &date.day) == 3;
}

QString Time(procedure::WallTime time) {
    return Utf8(procedure::IsoTime(time));
}

// %1 is the unit's id, %2 the Italian name of the field that could not be read.
const char* kUnreadable = "l'unità %1 ha una riga illeggibile nell'archivio (%2)";

}  // namespace

// Writes the unit, its standards and its instruments in one transaction, so a reader on another
// connection sees the lot or nothing. LoadUnit treats the unit as incomplete until EndUnit adds
// its row.
bool Archive::BeginUnit(const UnitRecord& unit, QString& error) {
    ClearLastFailureBusy();
    if (!Transaction(error)) return false;
    const QString id = Utf8(unit.uuid);
    const QString station = Utf8(unit.station);
    QSqlQuery q(m_db);
    // `done` carries success through the whole method: after the first failure the later steps are
    // skipped, and `error` keeps the reason of the step that failed.
    bool done =
        Prepare(q,
                Sql("INSERT INTO ${S}unit (id, station, matricola, model, operator, port, device,"
                    " batch, program_version, procedure_name, procedure_version, procedure_sha256,"
                    " started_at, recorded_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                    " ON CONFLICT (id) DO NOTHING"),
                error);
    if (done) {
        // The order is that of the first twelve columns in the INSERT. Placeholders are
        // positional, so swapping two fields here would store them in each other's column with no
        // error.
        for (const std::string* text :
             {&unit.uuid, &unit.station, &unit.serialNumber, &unit.model, &unit.operatorName,
              &unit.port, &unit.device, &unit.batch, &unit.programVersion, &unit.procedureName,
              &unit.procedureVersion, &unit.procedureSha256})
            q.addBindValue(Utf8(*text));
        q.addBindValue(Time(unit.start));
        // The start is stored a second time as a count of milliseconds, which compares correctly
        // between rows whose texts carry different offsets. It is the unit's start, not the moment
        // of this insert.
        q.addBindValue(static_cast<qlonglong>(
            std::chrono::duration_cast<std::chrono::milliseconds>(unit.start.time_since_epoch())
                .count()));
        done = Run(q, error);
    }
    // The standards and the instruments: a row per entry, numbered from 1.
    const auto insertList = [&](const QString& sql, size_t count,
                                const std::function<void(size_t, QSqlQuery&)>& bind) {
        // `done` is still false here if the unit's own row failed, so neither list is then
        // written. An empty list runs no statement and leaves `done` as it was.
        for (size_t i = 0; done && i < count; ++i) {
            QSqlQuery row(m_db);
            done = Prepare(row, sql, error);
            if (!done) break;
            row.addBindValue(id);
            row.addBindValue(station);
            // The position is the entry's index plus one. It is half of the conflict key, so the
            // same unit written again meets its own rows, and LoadUnit sorts by it to restore the
            // order.
            row.addBindValue(static_cast<int>(i + 1));
            // The callback binds what follows the three shared columns and must do so in column
            // order: five values here and three above fill the eight placeholders.
            bind(i, row);
            done = Run(row, error);
        }
    };
    insertList(Sql("INSERT INTO ${S}unit_standard (unit_id, station, position, name, value,"
                   " lot, expiry, uncertainty) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                   " ON CONFLICT (unit_id, position) DO NOTHING"),
               unit.standards.size(), [&](size_t i, QSqlQuery& row) {
                   const procedure::Standard& standard = unit.standards[i];
                   row.addBindValue(Utf8(standard.name));
                   row.addBindValue(standard.value);
                   row.addBindValue(Utf8(standard.lot));
                   row.addBindValue(IsoDay(standard.expiry));
                   // An unknown uncertainty is stored as NULL and comes back as no value, distinct
                   // from an uncertainty of 0.
                   row.addBindValue(Real(standard.uncertainty));
               });
    insertList(Sql("INSERT INTO ${S}unit_instrument (unit_id, station, position, name,"
                   " port, device, query, calibration_due) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                   " ON CONFLICT (unit_id, position) DO NOTHING"),
               unit.instruments.size(), [&](size_t i, QSqlQuery& row) {
                   const procedure::Instrument& instrument = unit.instruments[i];
                   row.addBindValue(Utf8(instrument.name));
                   row.addBindValue(Utf8(instrument.port));
                   row.addBindValue(Utf8(instrument.device));
                   row.addBindValue(Utf8(instrument.query));
                   row.addBindValue(IsoDay(instrument.calibrationDue));
               });
    // Rollback takes no `error`, so the message set by the failed statement reaches the caller.
    if (!done) {
        Rollback();
        return false;
    }
    return Commit(error);
}

// Stores one attempt and its measurements together, so an attempt is not seen with part of its
// measurements. The unit id, step number and attempt number identify it: handing over attempt 2 of
// step 3 again keeps the first copy, even if the second one differs.
bool Archive::AddUnitAttempt(const QString& unitId, const QString& station, int stepNo,
                             const std::string& stepName, const std::string& stepType,
                             const Attempt& attempt, QString& error) {
    ClearLastFailureBusy();
    if (!Transaction(error)) return false;
    QSqlQuery q(m_db);
    bool done = Prepare(q,
                        Sql("INSERT INTO ${S}unit_attempt (unit_id, station, step_no, step_name,"
                            " step_type, attempt_no, outcome, started_at, ended_at, note,"
                            " series_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                            " ON CONFLICT (unit_id, step_no, attempt_no) DO NOTHING"),
                        error);
    if (done) {
        q.addBindValue(unitId);
        q.addBindValue(station);
        q.addBindValue(stepNo);
        q.addBindValue(Utf8(stepName));
        q.addBindValue(Utf8(stepType));
        q.addBindValue(attempt.number);
        // Outcomes are stored as the text of OutcomeText, and LoadUnit reads them with
        // ParseOutcome; a text that ParseOutcome does not accept makes the whole unit unreadable.
        q.addBindValue(QString::fromUtf8(procedure::OutcomeText(attempt.outcome)));
        q.addBindValue(Time(attempt.start));
        q.addBindValue(Time(attempt.end));
        q.addBindValue(Utf8(attempt.note));
        // An attempt without a series stores NULL instead of an empty id; LoadUnit turns it back
        // into an empty string.
        q.addBindValue(attempt.seriesId.empty() ? QVariant(QMetaType::fromType<QString>())
                                                : QVariant(Utf8(attempt.seriesId)));
        done = Run(q, error);
    }
    // Measurements follow only if the attempt's statement succeeded. A row already there counts as
    // success, so on a repeated call these inserts run too and meet their own conflict key.
    for (size_t i = 0; done && i < attempt.measurements.size(); ++i) {
        const Measurement& m = attempt.measurements[i];
        QSqlQuery row(m_db);
        done = Prepare(row,
                       Sql("INSERT INTO ${S}unit_measurement (unit_id, station, step_no,"
                           " attempt_no, position, name, value, text, unit, min_limit, max_limit,"
                           " judged, outcome, marginal) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                           " ?, ?, ?) ON CONFLICT (unit_id, step_no, attempt_no, position)"
                           " DO NOTHING"),
                       error);
        if (!done) break;
        row.addBindValue(unitId);
        row.addBindValue(station);
        row.addBindValue(stepNo);
        row.addBindValue(attempt.number);
        // Numbered from 1 in the vector's order. Names need not differ within an attempt, because
        // the position tells the rows apart.
        row.addBindValue(static_cast<int>(i + 1));
        row.addBindValue(Utf8(m.name));
        // The value and both limits may each be missing. NULL keeps "no limit" apart from a limit
        // of 0.
        row.addBindValue(Real(m.value));
        row.addBindValue(Utf8(m.text));
        row.addBindValue(Utf8(m.unit));
        row.addBindValue(Real(m.min));
        row.addBindValue(Real(m.max));
        row.addBindValue(m.judged ? 1 : 0);
        // A measurement nobody judged has no outcome to store, whatever m.outcome holds. LoadUnit
        // checks `judged` before it parses this column, and the two must stay in agreement.
        row.addBindValue(m.judged ? QVariant(QString::fromUtf8(procedure::OutcomeText(m.outcome)))
                                  : QVariant(QMetaType::fromType<QString>()));
        row.addBindValue(m.marginal ? 1 : 0);
        done = Run(row, error);
    }
    if (!done) {
        Rollback();
        return false;
    }
    return Commit(error);
}

// Adds the row whose presence means the unit is finished; the unit's own row is not touched. The
// first end written stays: a second call with another outcome succeeds and changes nothing.
bool Archive::EndUnit(const UnitRecord& unit, QString& error) {
    ClearLastFailureBusy();
    if (!Transaction(error)) return false;
    QSqlQuery q(m_db);
    bool done =
        Prepare(q,
                Sql("INSERT INTO ${S}unit_end (unit_id, station, ended_at, outcome,"
                    " marginal, first_pass, output_left_forced) VALUES (?, ?, ?, ?, ?, ?, ?)"
                    " ON CONFLICT (unit_id) DO NOTHING"),
                error);
    if (done) {
        q.addBindValue(Utf8(unit.uuid));
        q.addBindValue(Utf8(unit.station));
        q.addBindValue(Time(unit.end));
        q.addBindValue(QString::fromUtf8(procedure::OutcomeText(unit.outcome)));
        // Flags are bound as 0 or 1, and the readers test them with toInt() != 0.
        q.addBindValue(unit.marginal ? 1 : 0);
        q.addBindValue(unit.firstPass ? 1 : 0);
        q.addBindValue(unit.outputLeftForced ? 1 : 0);
        done = Run(q, error);
    }
    if (!done) {
        Rollback();
        return false;
    }
    return Commit(error);
}

// Rebuilds a unit from its tables: the unit's row, standards, instruments, attempts grouped into
// steps, measurements hung on their attempts, then the end. `id` must be the whole id. `unit` is
// filled along the way, so after a false return it may hold only part of the data and must not be
// used.
bool Archive::LoadUnit(const QString& id, UnitRecord& unit, QString& error) {
    ClearLastFailureBusy();
    unit = UnitRecord();
    QSqlQuery q(m_db);
    if (!Prepare(q,
                 Sql("SELECT id, station, matricola, model, operator, port, device, batch,"
                     " program_version, procedure_name, procedure_version, procedure_sha256,"
                     " started_at FROM ${S}unit WHERE id = ?"),
                 error))
        return false;
    q.addBindValue(id);
    if (!Run(q, error)) return false;
    // No row is not a database error: Run succeeded, so the message has to be written here.
    if (!q.next()) {
        error = QStringLiteral("nessuna unità %1 nell'archivio").arg(id);
        return false;
    }
    unit.uuid = Std(q.value(0));
    unit.station = Std(q.value(1));
    unit.serialNumber = Std(q.value(2));
    unit.model = Std(q.value(3));
    unit.operatorName = Std(q.value(4));
    unit.port = Std(q.value(5));
    unit.device = Std(q.value(6));
    unit.batch = Std(q.value(7));
    unit.programVersion = Std(q.value(8));
    unit.procedureName = Std(q.value(9));
    unit.procedureVersion = Std(q.value(10));
    unit.procedureSha256 = Std(q.value(11));
    // Gives false so that a caller can report and leave in one `return`. A single unreadable field
    // stops the load, rather than showing a unit with a default in its place.
    auto unreadable = [&](const char* what) {
        error = QString::fromUtf8(kUnreadable).arg(id, QString::fromUtf8(what));
        return false;
    };
    if (!procedure::ParseIsoTime(Std(q.value(12)), unit.start)) return unreadable("inizio");

    QSqlQuery standards(m_db);
    if (!Prepare(standards,
                 Sql("SELECT name, value, lot, expiry, uncertainty FROM ${S}unit_standard"
                     " WHERE unit_id = ? ORDER BY position"),
                 error))
        return false;
    standards.addBindValue(id);
    if (!Run(standards, error)) return false;
    while (standards.next()) {
        procedure::Standard standard;
        standard.name = Std(standards.value(0));
        standard.value = standards.value(1).toDouble();
        standard.lot = Std(standards.value(2));
        if (!ParseDay(standards.value(3).toString(), standard.expiry))
            return unreadable("scadenza del campione");
        // Read as optional, where the nominal value above is read as a plain number: only the
        // uncertainty may be missing.
        standard.uncertainty = OptionalReal(standards.value(4));
        unit.standards.push_back(standard);
    }
    QSqlQuery instruments(m_db);
    if (!Prepare(instruments,
                 Sql("SELECT name, port, device, query, calibration_due FROM ${S}unit_instrument"
                     " WHERE unit_id = ? ORDER BY position"),
                 error))
        return false;
    instruments.addBindValue(id);
    if (!Run(instruments, error)) return false;
    while (instruments.next()) {
        procedure::Instrument instrument;
        instrument.name = Std(instruments.value(0));
        instrument.port = Std(instruments.value(1));
        instrument.device = Std(instruments.value(2));
        instrument.query = Std(instruments.value(3));
        if (!ParseDay(instruments.value(4).toString(), instrument.calibrationDue))
            return unreadable("scadenza della taratura");
        unit.instruments.push_back(instrument);
    }

    // Attempts in order, each step's after the one before; a step's outcome
    // is its last attempt's.
    QSqlQuery attempts(m_db);
    // The loop below opens a step when the number changes, so rows of the same step must come one
    // after the other. Sorting by attempt number as well makes the last row of a step its final
    // attempt.
    if (!Prepare(attempts,
                 Sql("SELECT step_no, step_name, step_type, attempt_no, outcome, started_at,"
                     " ended_at, note, series_id FROM ${S}unit_attempt WHERE unit_id = ?"
                     " ORDER BY step_no, attempt_no"),
                 error))
        return false;
    attempts.addBindValue(id);
    if (!Run(attempts, error)) return false;
    // Must differ from the first row's step_no, or that row would open no step and
    // unit.steps.back() would be called on an empty vector.
    int lastStep = -1;
    while (attempts.next()) {
        const int stepNo = attempts.value(0).toInt();
        // Rows with step numbers 1, 1, 3 give two steps, the first with two attempts. The name and
        // type of a step are taken from its first row.
        if (stepNo != lastStep) {
            procedure::StepRecord step;
            step.name = Std(attempts.value(1));
            if (!procedure::ParseStepType(Std(attempts.value(2)), step.type))
                return unreadable("tipo di passo");
            unit.steps.push_back(step);
            lastStep = stepNo;
        }
        Attempt attempt;
        attempt.number = attempts.value(3).toInt();
        if (!procedure::ParseOutcome(Std(attempts.value(4)), attempt.outcome))
            return unreadable("esito di un tentativo");
        if (!procedure::ParseIsoTime(Std(attempts.value(5)), attempt.start) ||
            !procedure::ParseIsoTime(Std(attempts.value(6)), attempt.end))
            return unreadable("orario di un tentativo");
        attempt.note = Std(attempts.value(7));
        attempt.seriesId = attempts.value(8).isNull() ? std::string() : Std(attempts.value(8));
        procedure::StepRecord& step = unit.steps.back();
        // Overwritten by each attempt in turn: a step that failed at attempt 1 and passed at
        // attempt 2 ends up with the outcome of attempt 2.
        step.outcome = attempt.outcome;
        step.attempts.push_back(attempt);
    }
    // Step numbers may have gaps, so they cannot serve as indexes: 1, 3, 4 sit at positions 0, 1,
    // 2. A step is in unit.steps only if it has an attempt.
    std::map<int, size_t> stepIndex;  // step_no → position in unit.steps
    {
        QSqlQuery numbers(m_db);
        // Same table, same condition and same order as the query for the attempts, so the n-th
        // number here belongs to the n-th step built above. Changing one query means changing the
        // other.
        if (!Prepare(numbers,
                     Sql("SELECT DISTINCT step_no FROM ${S}unit_attempt WHERE unit_id = ?"
                         " ORDER BY step_no"),
                     error))
            return false;
        numbers.addBindValue(id);
        if (!Run(numbers, error)) return false;
        while (numbers.next()) {
            // Taken before operator[] adds the new key: for the third number the map holds two
            // entries, and the position is 2.
            const size_t position = stepIndex.size();
            stepIndex[numbers.value(0).toInt()] = position;
        }
    }
    QSqlQuery measurements(m_db);
    // Sorted by position within an attempt, so appending restores the order in which
    // AddUnitAttempt received the measurements.
    if (!Prepare(measurements,
                 Sql("SELECT step_no, attempt_no, name, value, text, unit, min_limit, max_limit,"
                     " judged, outcome, marginal FROM ${S}unit_measurement WHERE unit_id = ?"
                     " ORDER BY step_no, attempt_no, position"),
                 error))
        return false;
    measurements.addBindValue(id);
    if (!Run(measurements, error)) return false;
    while (measurements.next()) {
        // find() is used because operator[] would add an unknown step at position 0 and hang the
        // measurement on the first step. The position is checked against the vector too, since the
        // map was filled by a separate query.
        const auto step = stepIndex.find(measurements.value(0).toInt());
        if (step == stepIndex.end() || step->second >= unit.steps.size())
            return unreadable("misura senza tentativo");
        Attempt* attempt = nullptr;
        // Attempts are matched by number, not by place in the vector. The pointer stays valid
        // because unit.steps and its attempts no longer grow in this loop.
        for (Attempt& candidate : unit.steps[step->second].attempts)
            if (candidate.number == measurements.value(1).toInt()) attempt = &candidate;
        if (attempt == nullptr) return unreadable("misura senza tentativo");
        Measurement m;
        m.name = Std(measurements.value(2));
        m.value = OptionalReal(measurements.value(3));
        m.text = Std(measurements.value(4));
        m.unit = Std(measurements.value(5));
        m.min = OptionalReal(measurements.value(6));
        m.max = OptionalReal(measurements.value(7));
        m.judged = measurements.value(8).toInt() != 0;
        // The outcome is parsed only for a judged measurement; otherwise the column is NULL, which
        // would not be a readable outcome, and m.outcome keeps its default.
        if (m.judged && !procedure::ParseOutcome(Std(measurements.value(9)), m.outcome))
            return unreadable("esito di una misura");
        m.marginal = measurements.value(10).toInt() != 0;
        attempt->measurements.push_back(m);
    }

    QSqlQuery end(m_db);
    if (!Prepare(end,
                 Sql("SELECT ended_at, outcome, marginal, first_pass, output_left_forced"
                     " FROM ${S}unit_end WHERE unit_id = ?"),
                 error))
        return false;
    end.addBindValue(id);
    if (!Run(end, error)) return false;
    // A unit without an end is a valid result, not a failure. Its end is set to its start, so the
    // duration comes out as zero, and the outcome and flags keep their defaults: callers must look
    // at `incomplete` first.
    if (!end.next()) {
        unit.incomplete = true;
        unit.end = unit.start;
        return true;
    }
    // From here the unit has ended, and an unreadable time or outcome is an error instead of being
    // taken for an incomplete unit.
    if (!procedure::ParseIsoTime(Std(end.value(0)), unit.end)) return unreadable("fine");
    if (!procedure::ParseOutcome(Std(end.value(1)), unit.outcome)) return unreadable("esito");
    unit.marginal = end.value(2).toInt() != 0;
    unit.firstPass = end.value(3).toInt() != 0;
    unit.outputLeftForced = end.value(4).toInt() != 0;
    return true;
}

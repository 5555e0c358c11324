// Reading the units a procedure tested: the list with its filters, a unit
// named by the first digits of its id, the models. The same statements run on
// the bench's file and on the server (the same tables in its schema).
#include <QSqlQuery>
#include <QVariant>

#include "Archive.h"
#include "ArchiveSchema.h"
#include "ArchiveSql.h"
#include "Runner.h"

using namespace archivesql;

namespace {

// The first version of the bench's file with the unit tables.
constexpr int kUnitsSchemaVersion = 3;

}  // namespace

// The outcomes a list can be filtered by. The last one is not read from a stored outcome:
// ListUnits derives it from the absence of a unit_end row.
QStringList UnitOutcomes() {
    QStringList outcomes;
    for (const procedure::Outcome outcome :
         {procedure::Outcome::Conforme, procedure::Outcome::NonConforme, procedure::Outcome::Errore,
          procedure::Outcome::Interrotto})
        outcomes << QString::fromUtf8(procedure::OutcomeText(outcome));
    return outcomes << kUnitIncomplete;
}

// Builds clauses and values together, has RunList execute them, and copies the rows out by column
// position. An empty text in the filter means no condition on that column. `rows` is emptied
// first, so a refused filter or a failed statement leaves no earlier result in it.
bool Archive::ListUnits(const UnitFilter& filter, std::vector<UnitRow>& rows, QString& error) {
    ClearLastFailureBusy();
    rows.clear();
    // A misspelt outcome is refused here; as a bound value it would simply match nothing and look
    // like an empty archive.
    if (!filter.outcome.isEmpty() && !UnitOutcomes().contains(filter.outcome)) {
        error = QStringLiteral("esito sconosciuto \"%1\"").arg(filter.outcome);
        return false;
    }
    // A file from before the units, read as it is: it has none.
    if (!m_server && m_schemaVersion < kUnitsSchemaVersion) return true;
    // The clauses are fixed texts; only their values are bound.
    QStringList where;
    QVariantList values;
    AddMatricolaAndDays("u.", m_dialect->caselessLike, filter.matricola, filter.since, filter.until,
                        where, values);
    // The LEFT JOIN keeps a unit without an end and fills the `e` columns with NULL, so this test
    // finds exactly those units.
    if (filter.outcome == kUnitIncomplete) {
        where << QStringLiteral("e.unit_id IS NULL");
    } else if (!filter.outcome.isEmpty()) {
        where << QStringLiteral("e.outcome = ?");
        values << filter.outcome;
    }
    // Model and station must match exactly, letter case included. The column names are fixed texts
    // of this loop, and only the pointed-to values are bound.
    for (const auto& [column, value] :
         {std::pair{"u.model", &filter.model}, std::pair{"u.station", &filter.station}}) {
        if (value->isEmpty()) continue;
        where << QStringLiteral("%1 = ?").arg(QLatin1String(column));
        values << *value;
    }
    if (!filter.batch.isEmpty()) {
        where << QStringLiteral("u.batch %1 ? ESCAPE '\\'")
                     .arg(QLatin1String(m_dialect->caselessLike));
        values << LikeStarting(filter.batch);
    }
    QSqlQuery q(m_db);
    // The id breaks ties between units started at the same time, so a limit cuts the list at the
    // same row each time. With a limit of 50, the 50 latest starts come back.
    if (!RunList(q,
                 Sql("SELECT u.id, u.started_at, u.matricola, u.model, e.outcome, e.marginal,"
                     " e.first_pass, u.station, u.procedure_name, u.procedure_version, u.batch"
                     " FROM ${S}unit u LEFT JOIN ${S}unit_end e ON e.unit_id = u.id"),
                 where, values, QStringLiteral("u.started_at DESC, u.id DESC"), filter.limit,
                 error))
        return false;
    while (q.next()) {
        UnitRow row;
        row.id = q.value(0).toString();
        row.startedAt = q.value(1).toString();
        row.matricola = q.value(2).toString();
        row.model = q.value(3).toString();
        // The column numbers follow the SELECT list; moving a column there means moving it here
        // too.
        const bool ended = !q.value(4).isNull();
        row.outcome = ended ? q.value(4).toString() : kUnitIncomplete;
        // Without an end the flags are NULL; they are reported as false.
        row.marginal = ended && q.value(5).toInt() != 0;
        row.firstPass = ended && q.value(6).toInt() != 0;
        row.station = q.value(7).toString();
        row.procedureName = q.value(8).toString();
        row.procedureVersion = q.value(9).toString();
        row.batch = q.value(10).toString();
        rows.push_back(std::move(row));
    }
    return true;
}

// Gives the whole id that LoadUnit needs, since LoadUnit compares ids for equality.
bool Archive::ResolveUnitId(const QString& prefix, QString& id, QString& error) {
    ClearLastFailureBusy();
    const PrefixTexts texts{"nessuna unità con identificativo \"%1\"",
                            "più unità cominciano con \"%1\": dare più cifre"};
    // An older file has no `unit` table to query, so the answer is the same as for a prefix that
    // matches nothing.
    if (!m_server && m_schemaVersion < kUnitsSchemaVersion) {
        error = QString::fromUtf8(texts.none).arg(prefix);
        return false;
    }
    // ResolvePrefix binds the length, then the lower-case prefix: "3F2a" compares the first 4
    // characters of an id with "3f2a". Two rows are enough to tell one match from several.
    return ResolvePrefix(
        m_db, Sql("SELECT id FROM ${S}unit WHERE substr(id, 1, ?) = ? ORDER BY id LIMIT 2"), prefix,
        texts, id, error);
}

// The list is empty both when there are no units and when the statement fails; only the failure
// writes `error`.
QStringList Archive::UnitModels(QString& error) {
    ClearLastFailureBusy();
    QStringList models;
    if (!m_server && m_schemaVersion < kUnitsSchemaVersion) return models;
    QSqlQuery q(m_db);
    if (!Prepare(q, Sql("SELECT DISTINCT model FROM ${S}unit ORDER BY model"), error))
        return models;
    if (!Run(q, error)) return models;
    while (q.next()) models << q.value(0).toString();
    return models;
}

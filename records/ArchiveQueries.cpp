// Reading the archive: the list with its filters, one series whole, the
// stations, and the outcomes as lists show them.
#include <QCryptographicHash>
#include <QSqlQuery>
#include <QVariant>

#include "Archive.h"
#include "ArchiveSchema.h"
#include "ArchiveSql.h"
#include "SeriesColumns.h"

using namespace archivesql;

// Turns stored rows back into what callers work with: the list of series, one whole series, and
// the outcome word shown for it. Load fills a StoredSeries from the series, acquisition and
// statistic tables. DataFileBytes and CheckWhole then work on that copy in memory, joining the
// header and the lines in order, so Load must have succeeded first. List and SeriesOutcome express
// the same outcome rules, one in SQL and one in code, so a change to either has to be made in
// both.
QByteArray StoredSeries::DataFileBytes() const {
    QByteArray bytes = start.header;
    for (const AcquisitionRecord& acquisition : acquisitions) bytes += acquisition.line;
    return bytes;
}

// Compares the count first, then the hash: a lost row is reported with its figures, while an
// altered one shows only in the SHA-256. `problem` is written only when the result is false.
bool StoredSeries::CheckWhole(QString& problem) const {
    const int64_t rows = static_cast<int64_t>(acquisitions.size());
    if (rows != taken) {
        problem = QStringLiteral(
                      "la serie nell'archivio non è integra: %1 acquisizioni registrate, %2 "
                      "presenti; il file dei dati originale resta la copia completa")
                      .arg(taken)
                      .arg(rows);
        return false;
    }
    // Without a stored hash there is nothing to compare, so the series passes on its row count
    // alone.
    if (!dataSha256.isEmpty()) {
        const QString sha256 = QString::fromLatin1(
            QCryptographicHash::hash(DataFileBytes(), QCryptographicHash::Sha256).toHex());
        if (sha256 != dataSha256) {
            problem = QStringLiteral(
                "la serie nell'archivio non è integra: le sue righe non danno lo SHA-256 "
                "registrato del file dei dati; il file dei dati originale resta la copia "
                "completa");
            return false;
        }
    }
    return true;
}

bool Archive::List(const SeriesFilter& filter, std::vector<SeriesRow>& rows, QString& error) {
    // The clauses are fixed texts; only their values are bound.
    QStringList where;
    QVariantList values;
    AddMatricolaAndDays("", m_dialect->caselessLike, filter.matricola, filter.since, filter.until,
                        where, values);
    if (!filter.verdict.isEmpty()) {
        // The outcome as SeriesOutcome shows it.
        const QString& outcome = filter.verdict;
        if (outcome == QLatin1String(kInterruptedWord)) {
            where << QStringLiteral("state = ?");
            // The state decides alone here: a stopped series may also hold a verdict, and
            // SeriesOutcome ignores it.
            values << SeriesState::kStopped;
        } else if (outcome == SeriesState::kRunning || outcome == SeriesState::kSuspended ||
                   outcome == SeriesState::kImported) {
            where << QStringLiteral("state = ? AND verdict IS NULL");
            // An imported series that has a verdict is shown under that verdict, hence the test
            // for NULL beside the state.
            values << outcome;
        } else if (outcome == QLatin1String(kNotJudgedWord)) {
            where << QStringLiteral("(verdict = ? OR (verdict IS NULL AND state = ?))");
            // Bound in the order of the two placeholders: the word stored as a verdict, then the
            // state of a completed series that has none. Both show the same word in the list.
            values << outcome << SeriesState::kCompleted;
        } else {
            where << QStringLiteral("verdict = ? AND state <> ?");
            // Leaves out stopped series that hold this verdict; they would come up in the search
            // and then show the interrupted word instead.
            values << outcome << SeriesState::kStopped;
        }
    }
    if (!filter.station.isEmpty()) {
        where << QStringLiteral("station = ?");
        values << filter.station;
    }
    QSqlQuery q(m_db);
    // The id breaks ties between series with the same start, so that their order, and what the
    // limit cuts off, stays the same from one call to the next.
    if (!RunList(q,
                 Sql("SELECT id, started_at, matricola, taken, failed, verdict, state, station,"
                     " planned FROM ${SERIES}"),
                 where, values, QStringLiteral("started_at DESC, id DESC"), filter.limit, error))
        return false;
    // Emptied only once the query has succeeded: on failure the caller's rows are left as they
    // were.
    rows.clear();
    while (q.next()) {
        SeriesRow row;
        // Read by position, so these indexes must follow the order of the SELECT above.
        row.id = q.value(0).toString();
        row.startedAt = q.value(1).toString();
        row.matricola = q.value(2).toString();
        row.taken = q.value(3).toLongLong();
        row.failed = q.value(4).toLongLong();
        // A NULL verdict becomes an empty string, which SeriesOutcome takes as no verdict.
        row.verdict = q.value(5).toString();
        row.state = q.value(6).toString();
        row.station = q.value(7).toString();
        row.planned = OptionalInteger(q.value(8));
        rows.push_back(std::move(row));
    }
    return true;
}

// Two rows are enough to tell a single match from an ambiguous prefix, hence the LIMIT 2.
bool Archive::ResolveId(const QString& prefix, QString& id, QString& error) {
    // substr rather than a range: a server's collation may order '-' and
    // characters past 'f' otherwise than byte by byte.
    return ResolvePrefix(
        m_db, Sql("SELECT id FROM ${SERIES} WHERE substr(id, 1, ?) = ? ORDER BY id LIMIT 2"),
        prefix,
        {"nessuna serie con identificativo \"%1\"",
         "più serie cominciano con \"%1\": dare più cifre"},
        id, error);
}

// `series` is reset at the start and filled step by step, so after a false it may be empty or
// partial and must not be used.
bool Archive::Load(const QString& id, StoredSeries& series, QString& error) {
    series = StoredSeries{};
    QSqlQuery q(m_db);
    if (!Prepare(q,
                 Sql("SELECT %1, %2 FROM ${SERIES} WHERE id = ?")
                     .arg(SeriesColumnNames(), JudgedAtColumn()),
                 error))
        return false;
    q.addBindValue(id);
    if (!Run(q, error)) return false;
    if (!q.next()) {
        error = QStringLiteral("nessuna serie con identificativo \"%1\"").arg(id);
        return false;
    }
    const std::vector<SeriesColumn>& columns = SeriesColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        columns[i].read(q.value(static_cast<int>(i)), series);
    // judged_at is selected after the columns of the table, so its index is their count: with 20
    // columns, 0 to 19 are theirs and 20 is this one.
    series.judgedAt = q.value(static_cast<int>(columns.size())).toString();
    q.finish();

    // The order by line_no matters beyond display: DataFileBytes joins the lines as they come, and
    // in another order the hash would not match.
    QSqlQuery lines(m_db);
    lines.setForwardOnly(true);
    if (!Prepare(lines,
                 Sql("SELECT line, recorded_utc FROM ${S}acquisition WHERE series_id = ?"
                     " ORDER BY line_no"),
                 error))
        return false;
    lines.addBindValue(id);
    if (!Run(lines, error)) return false;
    while (lines.next()) {
        AcquisitionRecord a;
        a.line = lines.value(0).toByteArray();
        a.recordedUtcMs = OptionalInteger(lines.value(1));
        std::string reason;
        // The result is not tested: a line that does not parse still keeps its bytes, which the
        // count and the hash need.
        ParseDataLine(a.line.toStdString(), a.fields, reason);
        series.acquisitions.push_back(std::move(a));
    }

    QSqlQuery stats(m_db);
    if (!Prepare(stats,
                 Sql("SELECT quantity, n, failed, mean, sd, minimum, maximum, drift_per_hour"
                     " FROM ${S}statistic WHERE series_id = ?"),
                 error))
        return false;
    stats.addBindValue(id);
    if (!Run(stats, error)) return false;
    while (stats.next()) {
        // Rows are matched by quantity name, not by position, so they may come in any order. A
        // name that matches no quantity is passed over, and without a match hasStatistics stays as
        // the reset left it.
        for (int i = 0; i < kQuantityCount; ++i) {
            if (stats.value(0).toString() != QString::fromUtf8(QuantityName(Quantity(i)))) continue;
            QuantityStatistics& st = series.statistics[i];
            st.count = static_cast<uint64_t>(stats.value(1).toLongLong());
            st.failed = static_cast<uint64_t>(stats.value(2).toLongLong());
            st.mean = OptionalReal(stats.value(3));
            st.standardDeviation = OptionalReal(stats.value(4));
            st.minimum = OptionalReal(stats.value(5));
            st.maximum = OptionalReal(stats.value(6));
            st.driftPerHour = OptionalReal(stats.value(7));
            series.hasStatistics = true;
        }
    }
    return true;
}

// Selecting NULL in place of the column keeps the number of results the same, so Load's index
// holds and judgedAt simply comes out empty.
QString Archive::JudgedAtColumn() const {
    // A file of the first version, read as it is, has no such column (a
    // server is always read at its current version).
    return m_server || m_schemaVersion >= 2 ? QStringLiteral("judged_at") : QStringLiteral("NULL");
}

// A failed query and an archive without series both give an empty list; only `error` tells them
// apart, and it is not cleared here.
QStringList Archive::Stations(QString& error) {
    QSqlQuery q(m_db);
    QStringList stations;
    if (!Prepare(q, Sql("SELECT DISTINCT station FROM ${SERIES} ORDER BY station"), error))
        return stations;
    if (!Run(q, error)) return stations;
    while (q.next()) stations << q.value(0).toString();
    return stations;
}

QString SeriesRow::Outcome() const {
    return SeriesOutcome(state, verdict);
}

// The order of the tests is the rule: stopped, running and suspended win over any verdict, and a
// verdict wins over the remaining states. An imported series thus shows its verdict once it has
// one, and its state until then.
QString SeriesOutcome(const QString& state, const QString& verdict) {
    if (state == SeriesState::kStopped) return QString::fromUtf8(kInterruptedWord);
    if (state == SeriesState::kRunning || state == SeriesState::kSuspended) return state;
    if (!verdict.isEmpty()) return verdict;
    if (state == SeriesState::kCompleted) return QString::fromUtf8(kNotJudgedWord);
    return state;
}

// Each word here is one that List accepts as its verdict filter; the first two fall to its last
// branch.
QStringList SeriesOutcomes() {
    return {QString::fromUtf8(kConformeWord),
            QString::fromUtf8(kNonConformeWord),
            QString::fromUtf8(kInterruptedWord),
            QString::fromUtf8(kNotJudgedWord),
            SeriesState::kRunning,
            SeriesState::kSuspended,
            SeriesState::kImported};
}

QDate ParseFilterDate(const QString& text) {
    // Exactly these shapes: QDate would take "1/2/2020" for "d/M/yyyy" too.
    static const struct {
        const char* format;
        int length;
    } kForms[] = {{"dd/MM/yyyy", 10}, {"yyyy-MM-dd", 10}};
    const QString trimmed = text.trimmed();
    for (const auto& form : kForms) {
        if (trimmed.size() != form.length) continue;
        // "2020-02-01" has the right length but fails the first form and is taken by the second;
        // "31/02/2020" fits the first but is no real day, so the result is a null date.
        const QDate date = QDate::fromString(trimmed, QLatin1String(form.format));
        if (date.isValid()) return date;
    }
    return {};
}

// Gives an empty string for a field made only of 'k', ',' and '.' with at least one 'k', and
// otherwise the field unchanged: "kk,k" becomes empty, while "k12" and "..." come back as they
// are.
std::string KnownIdentityField(const std::string& field) {
    bool marker = false;
    for (const char c : field) {
        if (c == 'k')
            marker = true;
        else if (c != ',' && c != '.')
            return field;
    }
    return marker ? std::string() : field;
}

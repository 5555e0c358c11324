#include "ServerOutbox.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "ArchiveSchema.h"
#include "SeriesColumns.h"

namespace {

// Lines sent in one server transaction, and rows in one INSERT statement.
constexpr int kLinesPerRound = 2000;
constexpr int kRowsPerInsert = 250;

// Set on the server only when the series has ended and every line is there.
const char* const kEndColumns[] = {"ended_at", "state", "data_sha256", "verdict", "verdict_text"};
// An imported series judged on this bench after it was imported.
const char* const kJudgementColumns[] = {"judged_at",       "crit_reference", "crit_tolerance",
                                         "crit_max_sd",     "crit_temp_min",  "crit_temp_max",
                                         "crit_max_failed", "verdict",        "verdict_text"};
const char* const kAcquisitionColumns[] = {"series_id",    "station", "line_no", "taken_at",
                                           "recorded_utc", "sigma25", "h",       "t",
                                           "failed",       "line"};
const char* const kStatisticColumns[] = {"series_id", "station",       "quantity", "n",
                                         "failed",    "mean",          "sd",       "minimum",
                                         "maximum",   "drift_per_hour"};

template <std::size_t N>
QString Columns(const char* const (&names)[N]) {
    QStringList list;
    for (const char* name : names) list << QLatin1String(name);
    return list.join(QStringLiteral(", "));
}

template <std::size_t N>
int IndexOf(const char* const (&names)[N], const char* name) {
    for (std::size_t i = 0; i < N; ++i)
        if (qstrcmp(names[i], name) == 0) return static_cast<int>(i);
    return -1;
}

QString Marks(int count) {
    QStringList marks;
    for (int i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

// "(?, ?), (?, ?)" for `rows` rows of `columns` values.
QString Placeholders(int columns, int rows) {
    const QString row = QLatin1Char('(') + Marks(columns) + QLatin1Char(')');
    QStringList all;
    for (int i = 0; i < rows; ++i) all << row;
    return all.join(QStringLiteral(", "));
}

QString Reason(const QSqlError& error) {
    return SqlErrorText(error);
}

// Qt's PostgreSQL driver prepares on the server, which can fail (a lock
// not granted in time): the reason is kept, not left for a bare EXECUTE.
bool Prepare(QSqlQuery& query, const QString& statement, QString& error) {
    if (query.prepare(statement)) return true;
    error = Reason(query.lastError());
    return false;
}

bool Exec(QSqlQuery& query, QString& error) {
    if (query.exec()) return true;
    error = Reason(query.lastError());
    return false;
}

bool Exec(QSqlDatabase& db, const QString& statement, QString& error) {
    QSqlQuery query(db);
    if (query.exec(statement)) return true;
    error = Reason(query.lastError());
    return false;
}

// A write transaction on the local file that takes the write lock at once
// (waiting for it as long as the busy time-out says), so that it never has to
// turn a read into a write while the archive writer commits.
bool BeginWrite(QSqlDatabase& local, QString& error) {
    return Exec(local, QStringLiteral("BEGIN IMMEDIATE"), error);
}

using Row = std::vector<QVariant>;

// One local snapshot of a series: what the server may still lack.
struct Snapshot {
    bool exists = false;
    int64_t changes = 0;
    Row series;
    int64_t lastSent = 0;
    std::vector<Row> lines;
    std::vector<Row> statistics;
    bool final = false;  // every line is in `lines` (or was sent before)
    bool ended = false;
    bool imported = false;
    Row judgement;  // kJudgementColumns; empty when not judged afterwards
};

bool ReadSnapshot(QSqlDatabase& local, const QString& id, Snapshot& s, QString& error) {
    QSqlQuery q(local);
    q.prepare(QStringLiteral("SELECT changes FROM server_outbox WHERE series_id = ?"));
    q.addBindValue(id);
    if (!Exec(q, error)) return false;
    s.changes = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();

    q.prepare(QStringLiteral("SELECT %1 FROM series WHERE id = ?").arg(SeriesColumnNames()));
    q.addBindValue(id);
    if (!Exec(q, error)) return false;
    if (!q.next()) return true;  // gone from the local file: nothing to send
    s.exists = true;
    for (std::size_t i = 0; i < SeriesColumns().size(); ++i)
        s.series.push_back(q.value(static_cast<int>(i)));
    const QString state = s.series[SeriesColumnIndex("state")].toString();
    s.ended = state != SeriesState::kRunning && state != SeriesState::kSuspended;
    s.imported = s.series[SeriesColumnIndex("imported")].toInt() != 0;
    q.finish();

    if (s.imported) {
        q.prepare(QStringLiteral("SELECT %1 FROM series WHERE id = ? AND judged_at IS NOT NULL")
                      .arg(Columns(kJudgementColumns)));
        q.addBindValue(id);
        if (!Exec(q, error)) return false;
        if (q.next())
            for (std::size_t i = 0; i < std::size(kJudgementColumns); ++i)
                s.judgement.push_back(q.value(static_cast<int>(i)));
        q.finish();
    }

    q.prepare(QStringLiteral("SELECT last_line FROM server_sent WHERE series_id = ?"));
    q.addBindValue(id);
    if (!Exec(q, error)) return false;
    s.lastSent = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();

    QSqlQuery lines(local);
    lines.setForwardOnly(true);
    lines.prepare(QStringLiteral("SELECT %1 FROM acquisition WHERE series_id = ? AND line_no > ?"
                                 " ORDER BY line_no LIMIT ?")
                      .arg(Columns(kAcquisitionColumns)));
    lines.addBindValue(id);
    lines.addBindValue(static_cast<qlonglong>(s.lastSent));
    lines.addBindValue(kLinesPerRound);
    if (!Exec(lines, error)) return false;
    while (lines.next()) {
        Row row;
        for (std::size_t i = 0; i < std::size(kAcquisitionColumns); ++i)
            row.push_back(lines.value(static_cast<int>(i)));
        s.lines.push_back(std::move(row));
    }
    s.final = static_cast<int>(s.lines.size()) < kLinesPerRound;

    if (s.final && s.ended) {
        QSqlQuery stats(local);
        stats.prepare(QStringLiteral("SELECT %1 FROM statistic WHERE series_id = ?")
                          .arg(Columns(kStatisticColumns)));
        stats.addBindValue(id);
        if (!Exec(stats, error)) return false;
        while (stats.next()) {
            Row row;
            for (std::size_t i = 0; i < std::size(kStatisticColumns); ++i)
                row.push_back(stats.value(static_cast<int>(i)));
            s.statistics.push_back(std::move(row));
        }
    }
    return true;
}

// A statement on the server, its tables named with their schema.
QString OnServer(const QString& statement) {
    return InDialect(statement.toUtf8().constData(), PostgresDialect());
}

// The series row on the server: made once, as the series started, and never
// changed (its end is a row of series_end). Counts are those of its rows.
bool InsertSeriesRow(QSqlDatabase& server, const Snapshot& s, QString& error) {
    Row values = s.series;
    for (const char* column : kEndColumns) {
        QVariant& value = values[SeriesColumnIndex(column)];
        value = qstrcmp(column, "state") == 0 ? QVariant(SeriesState::kRunning)
                                              : QVariant(QMetaType::fromType<QString>());
    }
    for (const char* column : {"taken", "failed"}) values[SeriesColumnIndex(column)] = 0;
    QSqlQuery q(server);
    if (!Prepare(q,
                 OnServer(QStringLiteral("INSERT INTO ${S}series (%1) VALUES (%2)"
                                         " ON CONFLICT (id) DO NOTHING")
                              .arg(SeriesColumnNames(), Marks(static_cast<int>(values.size())))),
                 error))
        return false;
    for (const QVariant& value : values) q.addBindValue(value);
    return Exec(q, error);
}

// The end of a series, once it has ended and every line is on the server.
bool InsertSeriesEnd(QSqlDatabase& server, const QString& id, const Snapshot& s, QString& error) {
    QSqlQuery q(server);
    if (!Prepare(q,
                 OnServer(QStringLiteral(
                     "INSERT INTO ${S}series_end (series_id, station, ended_at, state, "
                     "data_sha256, verdict,"
                     " verdict_text, taken, failed) SELECT ?, ?, ?, ?, ?, ?, ?, COUNT(*),"
                     " COUNT(*) FILTER (WHERE failed <> 0) FROM ${S}acquisition WHERE series_id = ?"
                     " ON CONFLICT (series_id) DO NOTHING")),
                 error))
        return false;
    q.addBindValue(id);
    q.addBindValue(s.series[SeriesColumnIndex("station")]);
    for (const char* column : {"ended_at", "state", "data_sha256", "verdict", "verdict_text"})
        q.addBindValue(s.series[SeriesColumnIndex(column)]);
    q.addBindValue(id);
    return Exec(q, error);
}

// The judgement of an imported series, once, to the series of that id the
// bench put there (none when the server had the data file under another).
bool InsertJudgement(QSqlDatabase& server, const QString& id, const Snapshot& s, QString& error) {
    if (s.judgement.empty()) return true;
    QSqlQuery q(server);
    if (!Prepare(q,
                 OnServer(QStringLiteral("INSERT INTO ${S}judgement (series_id, station, %1)"
                                         " SELECT ?, ?, %2 WHERE EXISTS (SELECT 1 FROM ${S}series"
                                         " WHERE id = ? AND login_role = session_user::text)"
                                         " ON CONFLICT (series_id) DO NOTHING")
                              .arg(Columns(kJudgementColumns),
                                   Marks(static_cast<int>(std::size(kJudgementColumns))))),
                 error))
        return false;
    q.addBindValue(id);
    q.addBindValue(s.series[SeriesColumnIndex("station")]);
    for (const QVariant& value : s.judgement) q.addBindValue(value);
    q.addBindValue(id);
    return Exec(q, error);
}

// Inserts the lines the server lacks; `inserted` and `failed` count only the
// rows it did not have.
bool InsertLines(QSqlDatabase& server, const std::vector<Row>& lines, int64_t& inserted,
                 int64_t& failed, QString& error) {
    const int columns = static_cast<int>(std::size(kAcquisitionColumns));
    QSqlQuery full(server);
    bool fullPrepared = false;
    for (std::size_t first = 0; first < lines.size(); first += kRowsPerInsert) {
        const int rows =
            static_cast<int>(std::min<std::size_t>(kRowsPerInsert, lines.size() - first));
        QSqlQuery part(server);
        QSqlQuery& q = rows == kRowsPerInsert ? full : part;
        if (rows != kRowsPerInsert || !fullPrepared) {
            if (!Prepare(
                    q,
                    OnServer(QStringLiteral("INSERT INTO ${S}acquisition (%1) VALUES %2"
                                            " ON CONFLICT (series_id, line_no) DO NOTHING"
                                            " RETURNING failed")
                                 .arg(Columns(kAcquisitionColumns), Placeholders(columns, rows))),
                    error))
                return false;
            if (rows == kRowsPerInsert) fullPrepared = true;
        }
        for (int r = 0; r < rows; ++r)
            for (const QVariant& value : lines[first + r]) q.addBindValue(value);
        if (!Exec(q, error)) return false;
        while (q.next()) {
            ++inserted;
            if (q.value(0).toInt() != 0) ++failed;
        }
    }
    return true;
}

bool InsertStatistics(QSqlDatabase& server, const std::vector<Row>& statistics, QString& error) {
    for (const Row& row : statistics) {
        QSqlQuery q(server);
        if (!Prepare(
                q,
                OnServer(QStringLiteral("INSERT INTO ${S}statistic (%1) VALUES %2"
                                        " ON CONFLICT (series_id, quantity) DO NOTHING")
                             .arg(Columns(kStatisticColumns),
                                  Placeholders(static_cast<int>(std::size(kStatisticColumns)), 1))),
                error))
            return false;
        for (const QVariant& value : row) q.addBindValue(value);
        if (!Exec(q, error)) return false;
    }
    return true;
}

// The local note that the server has the series up to `lastLine`; the outbox
// entry goes when nothing changed since the snapshot.
bool NoteSent(QSqlDatabase& local, const QString& id, int64_t lastLine, bool final, int64_t changes,
              QString& error) {
    if (!BeginWrite(local, error)) return false;
    QSqlQuery q(local);
    q.prepare(
        QStringLiteral("INSERT INTO server_sent (series_id, last_line) VALUES (?, ?)"
                       " ON CONFLICT (series_id) DO UPDATE SET last_line ="
                       " MAX(last_line, excluded.last_line)"));
    q.addBindValue(id);
    q.addBindValue(static_cast<qlonglong>(lastLine));
    bool ok = Exec(q, error);
    if (ok && final) {
        QSqlQuery done(local);
        done.prepare(
            QStringLiteral("DELETE FROM server_outbox WHERE series_id = ? AND changes = ?"));
        done.addBindValue(id);
        done.addBindValue(static_cast<qlonglong>(changes));
        ok = Exec(done, error);
    }
    if (ok && Exec(local, QStringLiteral("COMMIT"), error)) return true;
    QString ignored;
    Exec(local, QStringLiteral("ROLLBACK"), ignored);
    return false;
}

// Whether the server still answers: tells a lost connection from a refusal.
bool ServerAnswers(QSqlDatabase& server) {
    QSqlQuery q(server);
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

// kLocal: the local archive could not be read or noted (another writer held
// it too long, say), which is no fault of the server.
enum class SendOutcome { kSent, kRefused, kLost, kLocal };

SendOutcome SendSeries(QSqlDatabase& local, QSqlDatabase& server, const QString& id,
                       SendResult& result, QString& error) {
    for (;;) {
        Snapshot s;
        // One read transaction: the series row, its counts and its lines agree.
        if (!Exec(local, QStringLiteral("BEGIN"), error)) return SendOutcome::kLocal;
        const bool read = ReadSnapshot(local, id, s, error);
        QString ignored;
        Exec(local, QStringLiteral("COMMIT"), ignored);
        if (!read) return SendOutcome::kLocal;
        if (!s.exists) {
            return NoteSent(local, id, 0, true, s.changes, error) ? SendOutcome::kSent
                                                                  : SendOutcome::kLocal;
        }
        const int64_t lastLine =
            s.lines.empty() ? s.lastSent
                            : s.lines.back()[IndexOf(kAcquisitionColumns, "line_no")].toLongLong();

        if (!server.transaction()) {
            error = Reason(server.lastError());
            return SendOutcome::kLost;
        }
        auto refuse = [&]() {
            server.rollback();
            return ServerAnswers(server) ? SendOutcome::kRefused : SendOutcome::kLost;
        };
        {
            // Ended on the server already (sent before the local note was
            // made, or before the outbox started afresh): nothing to add, and
            // nothing may be added to an ended series.
            QSqlQuery q(server);
            if (!Prepare(
                    q, OnServer(QStringLiteral("SELECT 1 FROM ${S}series_end WHERE series_id = ?")),
                    error))
                return refuse();
            q.addBindValue(id);
            if (!Exec(q, error)) return refuse();
            if (q.next()) {
                // A judgement made since is all it may still lack.
                q.finish();
                if (!InsertJudgement(server, id, s, error)) return refuse();
                if (!server.commit()) {
                    error = Reason(server.lastError());
                    return refuse();
                }
                if (!NoteSent(local, id, INT64_MAX, true, s.changes, error))
                    return SendOutcome::kLost;
                ++result.series;
                return SendOutcome::kSent;
            }
        }
        const QVariant dataSha256 = s.series[SeriesColumnIndex("data_sha256")];
        if (s.ended && s.lastSent == 0 && !dataSha256.toString().isEmpty()) {
            // One data file, one series: the same data already on the server
            // under another identifier (recorded on a bench, imported on
            // another, or imported twice) is not stored again. The data's
            // SHA-256 is the key, as for `records import`.
            QSqlQuery q(server);
            if (!Prepare(q,
                         OnServer(QStringLiteral(
                             "SELECT id FROM ${SERIES} WHERE data_sha256 = ? AND id <> ? LIMIT 1")),
                         error))
                return refuse();
            q.addBindValue(dataSha256);
            q.addBindValue(id);
            if (!Exec(q, error)) return refuse();
            if (q.next()) {
                server.rollback();
                if (!NoteSent(local, id, INT64_MAX, true, s.changes, error))
                    return SendOutcome::kLocal;
                ++result.series;
                return SendOutcome::kSent;
            }
        }
        int64_t inserted = 0, failed = 0;
        if (!InsertSeriesRow(server, s, error)) return refuse();
        if (!InsertLines(server, s.lines, inserted, failed, error)) return refuse();
        if (s.final && s.ended) {
            if (!InsertStatistics(server, s.statistics, error)) return refuse();
            if (!InsertSeriesEnd(server, id, s, error)) return refuse();
            if (!InsertJudgement(server, id, s, error)) return refuse();
        }
        if (!server.commit()) {
            error = Reason(server.lastError());
            return refuse();
        }
        result.acquisitions += inserted;
        if (!NoteSent(local, id, lastLine, s.final, s.changes, error)) return SendOutcome::kLocal;
        if (s.final) {
            ++result.series;
            return SendOutcome::kSent;
        }
    }
}

// A unit's tables as the sender copies them: the bench's columns, read and
// inserted in this order.
struct UnitTable {
    const char* name;
    std::vector<const char*> columns;
};
const UnitTable kUnitRow{"unit",
                         {"id", "station", "matricola", "model", "operator", "port", "device",
                          "batch", "program_version", "procedure_name", "procedure_version",
                          "procedure_sha256", "started_at", "recorded_utc"}};
const UnitTable kUnitStandards{
    "unit_standard",
    {"unit_id", "station", "position", "name", "value", "lot", "expiry", "uncertainty"}};
const UnitTable kUnitInstruments{
    "unit_instrument",
    {"unit_id", "station", "position", "name", "port", "device", "query", "calibration_due"}};
const UnitTable kUnitAttempts{
    "unit_attempt",
    {"unit_id", "station", "step_no", "step_name", "step_type", "attempt_no", "outcome",
     "started_at", "ended_at", "note", "series_id"}};
const UnitTable kUnitMeasurements{
    "unit_measurement",
    {"unit_id", "station", "step_no", "attempt_no", "position", "name", "value", "text", "unit",
     "min_limit", "max_limit", "judged", "outcome", "marginal"}};
const UnitTable kUnitEnd{
    "unit_end",
    {"unit_id", "station", "ended_at", "outcome", "marginal", "first_pass", "output_left_forced"}};

// "a, b, c", or "m.a, m.b, m.c" with a prefix.
QString ColumnList(const UnitTable& table, const char* prefix = "") {
    QStringList list;
    for (const char* column : table.columns) list << QLatin1String(prefix) + QLatin1String(column);
    return list.join(QStringLiteral(", "));
}

// The rows `statement` gives with the values of `binds`, `columns` values each.
bool ReadRows(QSqlDatabase& local, const QString& statement, const std::vector<QVariant>& binds,
              std::size_t columns, std::vector<Row>& rows, QString& error) {
    QSqlQuery q(local);
    q.setForwardOnly(true);
    if (!Prepare(q, statement, error)) return false;
    for (const QVariant& value : binds) q.addBindValue(value);
    if (!Exec(q, error)) return false;
    while (q.next()) {
        Row row;
        for (std::size_t i = 0; i < columns; ++i) row.push_back(q.value(static_cast<int>(i)));
        rows.push_back(std::move(row));
    }
    return true;
}

// One local snapshot of a unit: what the server may still lack. The server
// has a unit's row (with its standards and instruments) once server_sent has
// a row for the unit; that row's last_line is the local rowid of the last
// attempt the server has (attempts are only ever added, each after the last).
struct UnitSnapshot {
    bool exists = false;
    int64_t changes = 0;
    bool headSent = false;
    int64_t lastSent = 0;
    Row unit;
    std::vector<Row> standards, instruments, attempts, measurements;
    int64_t lastAttempt = 0;  // rowid of the last of `attempts`
    Row end;                  // empty while the unit has not ended
};

bool ReadUnitSnapshot(QSqlDatabase& local, const QString& id, UnitSnapshot& s, QString& error) {
    std::vector<Row> rows;
    if (!ReadRows(local, QStringLiteral("SELECT changes FROM server_outbox WHERE series_id = ?"),
                  {id}, 1, rows, error))
        return false;
    s.changes = rows.empty() ? 0 : rows[0][0].toLongLong();
    rows.clear();
    if (!ReadRows(local,
                  QStringLiteral("SELECT %1 FROM unit WHERE id = ?").arg(ColumnList(kUnitRow)),
                  {id}, kUnitRow.columns.size(), rows, error))
        return false;
    if (rows.empty()) return true;  // gone from the local file: nothing to send
    s.exists = true;
    s.unit = std::move(rows[0]);
    rows.clear();
    if (!ReadRows(local, QStringLiteral("SELECT last_line FROM server_sent WHERE series_id = ?"),
                  {id}, 1, rows, error))
        return false;
    s.headSent = !rows.empty();
    s.lastSent = s.headSent ? rows[0][0].toLongLong() : 0;
    rows.clear();
    if (!s.headSent) {
        for (auto [table, into] : {std::pair{&kUnitStandards, &s.standards},
                                   std::pair{&kUnitInstruments, &s.instruments}}) {
            if (!ReadRows(local,
                          QStringLiteral("SELECT %1 FROM %2 WHERE unit_id = ? ORDER BY position")
                              .arg(ColumnList(*table), QLatin1String(table->name)),
                          {id}, table->columns.size(), *into, error))
                return false;
        }
    }
    if (!ReadRows(
            local,
            QStringLiteral("SELECT %1 FROM unit_end WHERE unit_id = ?").arg(ColumnList(kUnitEnd)),
            {id}, kUnitEnd.columns.size(), rows, error))
        return false;
    if (!rows.empty()) s.end = std::move(rows[0]);
    // The attempts the server lacks, their rowid last, and their measurements.
    // With the end, every attempt goes again (the server keeps those it has):
    // whatever became of the rowids meanwhile (a VACUUM may renumber them),
    // nothing is left behind once a unit has ended.
    const qlonglong after = s.end.empty() ? static_cast<qlonglong>(s.lastSent) : 0;
    if (!ReadRows(local,
                  QStringLiteral("SELECT %1, rowid FROM unit_attempt WHERE unit_id = ?"
                                 " AND rowid > ? ORDER BY rowid")
                      .arg(ColumnList(kUnitAttempts)),
                  {id, after}, kUnitAttempts.columns.size() + 1, s.attempts, error))
        return false;
    for (Row& attempt : s.attempts) {
        s.lastAttempt = attempt.back().toLongLong();
        attempt.pop_back();
    }
    if (!ReadRows(local,
                  QStringLiteral("SELECT %1 FROM unit_measurement m JOIN unit_attempt a"
                                 " ON a.unit_id = m.unit_id AND a.step_no = m.step_no"
                                 " AND a.attempt_no = m.attempt_no WHERE m.unit_id = ?"
                                 " AND a.rowid > ? ORDER BY a.rowid, m.position")
                      .arg(ColumnList(kUnitMeasurements, "m.")),
                  {id, after}, kUnitMeasurements.columns.size(), s.measurements, error))
        return false;
    return true;
}

// Inserts the rows of `table` the server lacks, a few hundred per statement.
bool InsertUnitRows(QSqlDatabase& server, const UnitTable& table, const std::vector<Row>& rows,
                    QString& error) {
    const int columns = static_cast<int>(table.columns.size());
    for (std::size_t first = 0; first < rows.size(); first += kRowsPerInsert) {
        const int count =
            static_cast<int>(std::min<std::size_t>(kRowsPerInsert, rows.size() - first));
        QSqlQuery q(server);
        if (!Prepare(q,
                     OnServer(QStringLiteral("INSERT INTO ${S}%1 (%2) VALUES %3"
                                             " ON CONFLICT DO NOTHING")
                                  .arg(QLatin1String(table.name), ColumnList(table),
                                       Placeholders(columns, count))),
                     error))
            return false;
        for (int r = 0; r < count; ++r)
            for (const QVariant& value : rows[first + r]) q.addBindValue(value);
        if (!Exec(q, error)) return false;
    }
    return true;
}

// A transaction the server would not finish: refused, or the connection lost.
SendOutcome Refused(QSqlDatabase& server) {
    server.rollback();
    return ServerAnswers(server) ? SendOutcome::kRefused : SendOutcome::kLost;
}

// Sends what the server lacks of a unit, in the order its policies ask: the
// unit's row, its standards and instruments, the attempts, their
// measurements, the end; all in one transaction.
SendOutcome SendUnit(QSqlDatabase& local, QSqlDatabase& server, const QString& id,
                     SendResult& result, QString& error) {
    UnitSnapshot s;
    // One read transaction: the attempts, their measurements and the end agree.
    if (!Exec(local, QStringLiteral("BEGIN"), error)) return SendOutcome::kLocal;
    const bool read = ReadUnitSnapshot(local, id, s, error);
    QString ignored;
    Exec(local, QStringLiteral("COMMIT"), ignored);
    if (!read) return SendOutcome::kLocal;
    if (!s.exists)
        return NoteSent(local, id, 0, true, s.changes, error) ? SendOutcome::kSent
                                                              : SendOutcome::kLocal;
    if (!server.transaction()) {
        error = Reason(server.lastError());
        return SendOutcome::kLost;
    }
    {
        // Ended on the server already (sent before the local note was made,
        // or before the outbox started afresh): nothing may be added to it,
        // and it lacks nothing.
        QSqlQuery q(server);
        if (!Prepare(q, OnServer(QStringLiteral("SELECT 1 FROM ${S}unit_end WHERE unit_id = ?")),
                     error))
            return Refused(server);
        q.addBindValue(id);
        if (!Exec(q, error)) return Refused(server);
        if (q.next()) {
            q.finish();
            server.rollback();
            if (!NoteSent(local, id, INT64_MAX, true, s.changes, error)) return SendOutcome::kLocal;
            ++result.units;
            return SendOutcome::kSent;
        }
    }
    if (!s.headSent && (!InsertUnitRows(server, kUnitRow, {s.unit}, error) ||
                        !InsertUnitRows(server, kUnitStandards, s.standards, error) ||
                        !InsertUnitRows(server, kUnitInstruments, s.instruments, error)))
        return Refused(server);
    if (!InsertUnitRows(server, kUnitAttempts, s.attempts, error) ||
        !InsertUnitRows(server, kUnitMeasurements, s.measurements, error))
        return Refused(server);
    if (!s.end.empty() && !InsertUnitRows(server, kUnitEnd, {s.end}, error)) return Refused(server);
    if (!server.commit()) {
        error = Reason(server.lastError());
        return Refused(server);
    }
    if (!NoteSent(local, id, std::max(s.lastSent, s.lastAttempt), true, s.changes, error))
        return SendOutcome::kLocal;
    ++result.units;
    return SendOutcome::kSent;
}

}  // namespace

bool PrepareOutbox(QSqlDatabase& local, const QString& target, QString& error) {
    static const char* const kStatements[] = {
        "CREATE TABLE IF NOT EXISTS server_outbox ("
        " series_id TEXT PRIMARY KEY, changes INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS server_sent ("
        " series_id TEXT PRIMARY KEY, last_line INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS server_target (target TEXT NOT NULL)",
        "CREATE TRIGGER IF NOT EXISTS server_outbox_new AFTER INSERT ON series BEGIN"
        " INSERT INTO server_outbox (series_id, changes) VALUES (NEW.id, 1)"
        " ON CONFLICT (series_id) DO UPDATE SET changes = changes + 1; END",
        "CREATE TRIGGER IF NOT EXISTS server_outbox_changed AFTER UPDATE ON series BEGIN"
        " INSERT INTO server_outbox (series_id, changes) VALUES (NEW.id, 1)"
        " ON CONFLICT (series_id) DO UPDATE SET changes = changes + 1; END",
        // A unit waits under its own UUID in the same outbox (the column
        // keeps the name it had when only series were sent): as it begins,
        // at each attempt that ends (its measurements come in the same
        // transaction), and at its end. Units never change a row.
        "CREATE TRIGGER IF NOT EXISTS server_outbox_unit AFTER INSERT ON unit BEGIN"
        " INSERT INTO server_outbox (series_id, changes) VALUES (NEW.id, 1)"
        " ON CONFLICT (series_id) DO UPDATE SET changes = changes + 1; END",
        "CREATE TRIGGER IF NOT EXISTS server_outbox_unit_attempt AFTER INSERT ON unit_attempt"
        " BEGIN INSERT INTO server_outbox (series_id, changes) VALUES (NEW.unit_id, 1)"
        " ON CONFLICT (series_id) DO UPDATE SET changes = changes + 1; END",
        "CREATE TRIGGER IF NOT EXISTS server_outbox_unit_end AFTER INSERT ON unit_end BEGIN"
        " INSERT INTO server_outbox (series_id, changes) VALUES (NEW.unit_id, 1)"
        " ON CONFLICT (series_id) DO UPDATE SET changes = changes + 1; END",
    };
    if (!BeginWrite(local, error)) return false;
    auto fail = [&]() {
        QString ignored;
        Exec(local, QStringLiteral("ROLLBACK"), ignored);
        return false;
    };
    // Units written before this outbox noted units wait too.
    bool unitsNoted = false;
    {
        QSqlQuery triggers(local);
        if (!triggers.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'trigger'"
                                          " AND name = 'server_outbox_unit'"))) {
            error = Reason(triggers.lastError());
            return fail();
        }
        unitsNoted = triggers.next();
    }
    for (const char* statement : kStatements)
        if (!Exec(local, QString::fromLatin1(statement), error)) return fail();
    if (!unitsNoted &&
        !Exec(local,
              QStringLiteral("INSERT INTO server_outbox (series_id, changes) SELECT id, 1 FROM unit"
                             " WHERE true ON CONFLICT (series_id) DO UPDATE SET"
                             " changes = changes + 1"),
              error))
        return fail();
    QSqlQuery q(local);
    if (!q.exec(QStringLiteral("SELECT target FROM server_target"))) {
        error = Reason(q.lastError());
        return fail();
    }
    const bool same = q.next() && q.value(0).toString() == target;
    q.finish();
    if (!same) {
        // Another server, or the first: everything the archive holds waits.
        static const char* const kAfresh[] = {
            "DELETE FROM server_sent",
            "DELETE FROM server_outbox",
            "INSERT INTO server_outbox (series_id, changes) SELECT id, 1 FROM series",
            "INSERT INTO server_outbox (series_id, changes) SELECT id, 1 FROM unit",
            "DELETE FROM server_target",
        };
        for (const char* statement : kAfresh)
            if (!Exec(local, QString::fromLatin1(statement), error)) return fail();
        QSqlQuery set(local);
        set.prepare(QStringLiteral("INSERT INTO server_target (target) VALUES (?)"));
        set.addBindValue(target);
        if (!Exec(set, error)) return fail();
    }
    if (Exec(local, QStringLiteral("COMMIT"), error)) return true;
    return fail();
}

namespace {

// Entries of the outbox that are units (`units`) or not.
int CountWaiting(QSqlDatabase& local, bool units, QString& error) {
    QSqlQuery q(local);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM server_outbox o WHERE %1 EXISTS"
                               " (SELECT 1 FROM unit u WHERE u.id = o.series_id)")
                    .arg(units ? QString() : QStringLiteral("NOT"))) ||
        !q.next()) {
        error = Reason(q.lastError());
        return -1;
    }
    return q.value(0).toInt();
}

}  // namespace

int WaitingSeries(QSqlDatabase& local, QString& error) {
    return CountWaiting(local, false, error);
}

int WaitingUnits(QSqlDatabase& local, QString& error) {
    return CountWaiting(local, true, error);
}

bool SendWaiting(QSqlDatabase& local, QSqlDatabase& server, SendResult& result, QString& error,
                 const std::atomic<bool>* stop) {
    // The oldest first, so that a queue of days drains in the order it filled;
    // series and units in one queue.
    std::vector<std::pair<QString, bool>> waiting;  // id, whether a unit
    {
        QSqlQuery q(local);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT o.series_id, EXISTS (SELECT 1 FROM unit u"
                                   " WHERE u.id = o.series_id) FROM server_outbox o"
                                   " ORDER BY o.rowid"))) {
            error = Reason(q.lastError());
            result.localFailure = true;
            return false;
        }
        while (q.next()) waiting.emplace_back(q.value(0).toString(), q.value(1).toInt() != 0);
    }
    for (const auto& [id, unit] : waiting) {
        if (stop != nullptr && stop->load()) break;
        QString reason;
        switch (unit ? SendUnit(local, server, id, result, reason)
                     : SendSeries(local, server, id, result, reason)) {
            case SendOutcome::kSent:
                break;
            case SendOutcome::kRefused:
                ++result.refused;
                if (unit) ++result.refusedUnits;
                result.refusedIds << id;
                // The database's first line says why; the rest quotes the statement.
                if (result.refusal.isEmpty())
                    result.refusal =
                        QStringLiteral("%1 %2: %3")
                            .arg(unit ? QStringLiteral("unità") : QStringLiteral("serie"), id,
                                 reason.section(QLatin1Char('\n'), 0, 0));
                break;
            case SendOutcome::kLost:
                error = reason;
                return false;
            case SendOutcome::kLocal:
                error = reason;
                result.localFailure = true;
                return false;
        }
    }
    return true;
}

#include "ServerSender.h"

#include <libpq-fe.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "Archive.h"
#include "ArchiveSchema.h"

namespace {

// Lines sent in one server transaction, and rows in one INSERT statement.
constexpr int kLinesPerRound = 2000;
constexpr int kRowsPerInsert = 250;

const char* const kSeriesColumns[] = {
    "id",           "station",       "operator",      "started_at",      "ended_at",
    "recorded_utc", "state",         "imported",      "source_sha256",   "data_file",
    "data_sha256",  "hw_pn",         "sw_pn",         "matricola",       "k_cella",
    "header",       "planned",       "interval_s",    "crit_reference",  "crit_tolerance",
    "crit_max_sd",  "crit_temp_min", "crit_temp_max", "crit_max_failed", "verdict",
    "verdict_text"};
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

    q.prepare(QStringLiteral("SELECT %1 FROM series WHERE id = ?").arg(Columns(kSeriesColumns)));
    q.addBindValue(id);
    if (!Exec(q, error)) return false;
    if (!q.next()) return true;  // gone from the local file: nothing to send
    s.exists = true;
    for (std::size_t i = 0; i < std::size(kSeriesColumns); ++i)
        s.series.push_back(q.value(static_cast<int>(i)));
    const QString state = s.series[IndexOf(kSeriesColumns, "state")].toString();
    s.ended = state != SeriesState::kRunning && state != SeriesState::kSuspended;
    s.imported = s.series[IndexOf(kSeriesColumns, "imported")].toInt() != 0;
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
        QVariant& value = values[IndexOf(kSeriesColumns, column)];
        value = qstrcmp(column, "state") == 0 ? QVariant(SeriesState::kRunning)
                                              : QVariant(QMetaType::fromType<QString>());
    }
    QSqlQuery q(server);
    if (!Prepare(q,
                 OnServer(QStringLiteral("INSERT INTO ${S}series (%1, taken, failed) VALUES (%2)"
                                         " ON CONFLICT (id) DO NOTHING")
                              .arg(Columns(kSeriesColumns),
                                   Marks(static_cast<int>(std::size(kSeriesColumns)) + 2))),
                 error))
        return false;
    for (const QVariant& value : values) q.addBindValue(value);
    q.addBindValue(0);
    q.addBindValue(0);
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
    q.addBindValue(s.series[IndexOf(kSeriesColumns, "station")]);
    for (const char* column : {"ended_at", "state", "data_sha256", "verdict", "verdict_text"})
        q.addBindValue(s.series[IndexOf(kSeriesColumns, column)]);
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
    q.addBindValue(s.series[IndexOf(kSeriesColumns, "station")]);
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
        const QVariant dataSha256 = s.series[IndexOf(kSeriesColumns, "data_sha256")];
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

// The sender's own connection to the local file. The sender does not make
// the file nor its schema: that is the archive writer's, and two connections
// making one schema at once would get in each other's way. Until the writer
// has made it there is nothing to send.
class LocalFile {
public:
    explicit LocalFile(const QString& path)
        : m_name(QStringLiteral("tarvo_sender_%1").arg(++s_count)), m_path(path) {}
    ~LocalFile() {
        if (m_db.isValid()) {
            m_db.close();
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
        }
    }
    // False with `error` empty: not made yet.
    bool Open(QString& error) {
        error.clear();
        if (!QFileInfo::exists(m_path)) return false;
        if (!m_db.isValid()) {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            m_db.setDatabaseName(m_path);
            m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        }
        if (!m_db.isOpen() && !m_db.open()) {
            error = Reason(m_db.lastError());
            return false;
        }
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next() ||
            q.value(0).toInt() < CurrentSchemaVersion())
            return false;  // the writer is still making it
        return true;
    }
    QSqlDatabase& Database() { return m_db; }

private:
    static inline std::atomic<int> s_count{0};
    QString m_name;
    QString m_path;
    QSqlDatabase m_db;
};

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
    };
    if (!BeginWrite(local, error)) return false;
    auto fail = [&]() {
        QString ignored;
        Exec(local, QStringLiteral("ROLLBACK"), ignored);
        return false;
    };
    for (const char* statement : kStatements)
        if (!Exec(local, QString::fromLatin1(statement), error)) return fail();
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

int WaitingSeries(QSqlDatabase& local, QString& error) {
    QSqlQuery q(local);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM server_outbox")) || !q.next()) {
        error = Reason(q.lastError());
        return -1;
    }
    return q.value(0).toInt();
}

bool SendWaiting(QSqlDatabase& local, QSqlDatabase& server, SendResult& result, QString& error,
                 const std::atomic<bool>* stop) {
    // The oldest first, so that a queue of days drains in the order it filled.
    QStringList waiting;
    {
        QSqlQuery q(local);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT series_id FROM server_outbox ORDER BY rowid"))) {
            error = Reason(q.lastError());
            result.localFailure = true;
            return false;
        }
        while (q.next()) waiting << q.value(0).toString();
    }
    for (const QString& id : waiting) {
        if (stop != nullptr && stop->load()) break;
        QString reason;
        switch (SendSeries(local, server, id, result, reason)) {
            case SendOutcome::kSent:
                break;
            case SendOutcome::kRefused:
                ++result.refused;
                result.refusedIds << id;
                // The database's first line says why; the rest quotes the statement.
                if (result.refusal.isEmpty())
                    result.refusal = QStringLiteral("serie %1: %2")
                                         .arg(id, reason.section(QLatin1Char('\n'), 0, 0));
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

// ---------------------------------------------------------------------------

QString ServerOutageText(const QString& reason, int waiting) {
    QString text = QStringLiteral(
                       "Attenzione: il server dell'archivio non è raggiungibile (%1).\n"
                       "Le serie restano nell'archivio locale e saranno inviate al server "
                       "quando tornerà raggiungibile.")
                       .arg(reason);
    if (waiting >= 0) text += QStringLiteral("\nSerie in attesa di invio: %1.").arg(waiting);
    return text;
}

QString ServerRefusalText(int refused, const QString& refusal) {
    return QStringLiteral(
               "Attenzione: il server dell'archivio non accetta %1 serie (%2).\n"
               "Restano nell'archivio locale e saranno ritentate; le altre serie sono "
               "inviate.")
        .arg(refused)
        .arg(refusal);
}

ServerSender::ServerSender(const QString& localPath, const ServerAddress& server)
    : ServerSender(localPath, server, Options{}) {}

ServerSender::ServerSender(const QString& localPath, const ServerAddress& server,
                           const Options& options)
    : m_localPath(localPath), m_server(server), m_options(options) {
    m_thread = std::thread([this] { Run(); });
}

ServerSender::~ServerSender() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_stop = true;
    m_wake.notify_all();
    // A pass ends at its next series; a statement that the server keeps
    // waiting (a lock another session holds) is cancelled after a while.
    if (!m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_finished; }) &&
        m_cancel != nullptr) {
        char message[256];
        PQcancel(static_cast<PGcancel*>(m_cancel), message, sizeof message);
    }
    lock.unlock();
    m_thread.join();
}

void ServerSender::Nudge() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nudged = true;
    }
    m_wake.notify_all();
}

ServerSender::Status ServerSender::CurrentStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

QString ServerSender::StatusText() const {
    const Status status = CurrentStatus();
    if (status.online)
        return status.waiting > 0
                   ? QStringLiteral("Server dell'archivio: invio in corso, %1 serie in attesa")
                         .arg(status.waiting)
                   : QStringLiteral("Server dell'archivio: in linea");
    if (status.reason.isEmpty()) return QStringLiteral("Server dell'archivio: connessione...");
    return status.waiting >= 0
               ? QStringLiteral("Server dell'archivio non raggiungibile: %1 serie in attesa")
                     .arg(status.waiting)
               : QStringLiteral("Server dell'archivio non raggiungibile");
}

std::optional<QString> ServerSender::TakeWarning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<QString> warning = std::move(m_warning);
    m_warning.reset();
    return warning;
}

bool ServerSender::WaitUntilSent(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t round = ++m_requested;
    m_nudged = true;
    m_wake.notify_all();
    m_changed.wait_for(lock, timeout, [&] { return m_completed >= round; });
    return m_completed >= round && m_status.online && m_status.waiting == 0;
}

void ServerSender::LocalFault(const QString& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_warnedThisOutage) return;
    m_warnedThisOutage = true;
    m_warning = QStringLiteral(
                    "Attenzione: l'invio al server dell'archivio attende l'archivio locale "
                    "(%1).\nLe serie restano nell'archivio locale e saranno inviate appena "
                    "si potrà leggerlo.")
                    .arg(reason);
}

void ServerSender::Offline(const QString& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.online = false;
    m_status.reason = reason;
    if (!m_warnedThisOutage) {
        m_warnedThisOutage = true;
        m_warning = ServerOutageText(reason, m_status.waiting);
    }
}

void ServerSender::Run() {
    using Clock = std::chrono::steady_clock;
    bool connected = false;
    auto nextAttempt = Clock::now();
    std::chrono::milliseconds retry = m_options.firstRetry;
    {
        std::unique_ptr<LocalFile> local;
        bool localReady = false;
        std::unique_ptr<Archive> server;
        // The cancel handle of the server connection, for the destructor;
        // made and freed here, used there under the mutex.
        auto dropServer = [&] {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                if (m_cancel != nullptr) PQfreeCancel(static_cast<PGcancel*>(m_cancel));
                m_cancel = nullptr;
            }
            server.reset();
        };
        auto keepCancel = [&] {
            const QVariant handle = server->Database().driver()->handle();
            if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0) return;
            PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
            if (connection == nullptr) return;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_cancel = PQgetCancel(connection);
        };
        qlonglong seenVersion = -1;
        auto lastPass = Clock::now();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            const bool nudged = m_nudged;
            m_nudged = false;
            const uint64_t round = m_requested;
            lock.unlock();

            QString error;
            bool ok = true;
            bool localFault = false;  // the local archive failed, not the server
            if (nudged && !connected) nextAttempt = Clock::now();
            if (!localReady) {
                if (!local) local = std::make_unique<LocalFile>(m_localPath);
                if (local->Open(error) &&
                    PrepareOutbox(local->Database(), m_server.Identity(), error)) {
                    localReady = true;
                } else if (!error.isEmpty()) {
                    ok = false;
                    localFault = true;
                    error = QStringLiteral("archivio locale %1: %2").arg(m_localPath, error);
                    local.reset();
                } else {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.waiting = 0;  // no archive yet, nothing to send
                }
            }
            bool work = nudged;
            if (localReady) {
                // A commit by any other connection, this process's writer or
                // another program, changes the file's data version.
                QSqlQuery q(local->Database());
                if (q.exec(QStringLiteral("PRAGMA data_version")) && q.next()) {
                    const qlonglong version = q.value(0).toLongLong();
                    if (version != seenVersion) work = true;
                    seenVersion = version;
                }
                q.finish();
                const int waiting = WaitingSeries(local->Database(), error);
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.waiting = waiting;
                }
                if (waiting > 0 && Clock::now() - lastPass > std::chrono::seconds(30)) work = true;
            }
            if (ok && !connected && Clock::now() >= nextAttempt) {
                server = std::make_unique<Archive>(m_server);
                if (server->Open(error)) {
                    keepCancel();
                    connected = true;
                    work = true;
                    retry = m_options.firstRetry;
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.online = true;
                    m_status.reason.clear();
                    m_warnedThisOutage = false;
                } else {
                    dropServer();
                    ok = false;
                    error = ServerUnreachableText(m_server, error);
                    nextAttempt = Clock::now() + retry;
                    retry = std::min(retry * 2, m_options.longestRetry);
                }
            }
            if (ok && localReady && connected && work) {
                lastPass = Clock::now();
                SendResult result;
                if (SendWaiting(local->Database(), server->Database(), result, error, &m_stop)) {
                    QString ignored;
                    const int waiting = WaitingSeries(local->Database(), ignored);
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.online = true;
                    m_status.reason.clear();
                    m_status.waiting = waiting;
                    m_status.sentAcquisitions += result.acquisitions;
                    m_status.refused = result.refused;
                    m_warnedThisOutage = false;
                    // Refused series are said once, while the same ones are
                    // refused; they are tried again at every pass, the others
                    // go on.
                    if (result.refused > 0 && result.refusedIds != m_lastRefused && !m_stop)
                        m_warning = ServerRefusalText(result.refused, result.refusal);
                    m_lastRefused = result.refusedIds;
                } else if (result.localFailure) {
                    // The server is not to blame; the next turn tries again.
                    ok = false;
                    localFault = true;
                    error = QStringLiteral("archivio locale %1: %2").arg(m_localPath, error);
                } else {
                    ok = false;
                    error = ServerUnreachableText(m_server, error);
                    dropServer();
                    connected = false;
                    nextAttempt = Clock::now() + retry;
                    retry = std::min(retry * 2, m_options.longestRetry);
                }
            }
            if (!ok && localFault)
                LocalFault(error);
            else if (!ok)
                Offline(error);

            lock.lock();
            // Every turn after a request tried the server: the request is answered.
            if (round > m_completed) {
                m_completed = round;
                m_changed.notify_all();
            }
            if (m_stopping) break;
            if (!m_nudged) m_wake.wait_for(lock, m_options.poll);
        }
        lock.unlock();
        dropServer();
        local.reset();  // the connections belong to this thread
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

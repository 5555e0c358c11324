#include "Archive.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "ArchiveConnection.h"
#include "ArchiveSchema.h"
#include "RegularFile.h"
#include "RunningSeries.h"

namespace {

std::atomic<int> g_connectionCount{0};

QString Latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QString& latin1) {
    const QByteArray bytes = latin1.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QVariant Real(std::optional<double> value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

QVariant Integer(std::optional<int64_t> value) {
    return value ? QVariant(static_cast<qlonglong>(*value))
                 : QVariant(QMetaType::fromType<qlonglong>());
}

std::optional<double> OptionalReal(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toDouble();
}

std::optional<int64_t> OptionalInteger(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toLongLong();
}

// An archive made by a newer program: this one does not know its schema.
QString NewerSchemaText(int version, int current) {
    return QStringLiteral(
               "archivio di una versione più recente del programma (schema %1, questo "
               "programma conosce fino alla %2)")
        .arg(version)
        .arg(current);
}

// How long `records migrate` tries for the server's migration lock.
constexpr int kMigrationLockWaitMs = 10000;

// How long a connection to the SQLite file waits for another one's lock.
constexpr int kSqliteBusyMs = 5000;

// SQLITE_BUSY or SQLITE_LOCKED, extended codes included. SQLite's codes are
// small numbers; PostgreSQL's are five-character SQLSTATEs, some of them
// all digits ("22021"), which must not be taken for SQLite's.
bool IsSqliteBusy(const QSqlError& error) {
    const QString native = error.nativeErrorCode();
    bool number = false;
    const int code = native.toInt(&number);
    return number && native.size() < 5 && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

// Whether the last failure on this thread was another connection holding the
// SQLite file (see Archive::LastFailureBusy).
thread_local bool t_lastFailureBusy = false;

QString Reason(const QSqlError& error) {
    t_lastFailureBusy = IsSqliteBusy(error);
    return SqlErrorText(error);
}

// Qt's PostgreSQL driver prepares on the server, which can fail (a lock
// not granted in time): the reason is kept, not left for a bare EXECUTE.
bool Prepare(QSqlQuery& query, const QString& statement, QString& error) {
    if (query.prepare(statement)) return true;
    error = Reason(query.lastError());
    return false;
}

bool Run(QSqlQuery& query, QString& error) {
    if (query.exec()) return true;
    error = Reason(query.lastError());
    return false;
}

QString Iso(const LocalStamp& stamp) {
    return QString::fromStdString(stamp.Iso());
}

// A data file checked for import: what its series row needs before its lines.
struct ImportFile {
    QString path;
    QString sha256;
    MeterIdentity identity;
    std::string header;
    int64_t lines = 0;
    QString firstStamp, lastStamp;  // of the first and last data lines
};

// A descriptor read one line at a time, a line never held past
// kMaxDataFileLineBytes + 1 bytes (the reader refuses such a line).
class LineSource {
public:
    explicit LineSource(int fd) : m_fd(fd) {}
    // The next line with its LF (the last piece of a file may lack it); false
    // at the end of the file or on a read error (then Error() is not 0).
    bool Next(std::string& line) {
        line.clear();
        for (;;) {
            if (m_at == m_end) {
                const ssize_t n = read(m_fd, m_buffer, sizeof m_buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) m_error = errno;
                if (n <= 0) return !line.empty() && m_error == 0;
                m_at = 0;
                m_end = static_cast<std::size_t>(n);
            }
            const char* begin = m_buffer + m_at;
            const void* lf = std::memchr(begin, '\n', m_end - m_at);
            const std::size_t take =
                lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1
                              : m_end - m_at;
            const std::size_t room = kMaxDataFileLineBytes + 1 - line.size();
            line.append(begin, std::min(take, room));
            m_at += take;
            if (lf != nullptr || line.size() > kMaxDataFileLineBytes) return true;
        }
    }
    int Error() const { return m_error; }

private:
    int m_fd;
    char m_buffer[65536];
    std::size_t m_at = 0, m_end = 0;
    int m_error = 0;
};

QString SystemText(int error) {
    if (error == kNotARegularFileError)
        return QStringLiteral("non è un file normale (è una pipe, un dispositivo o un socket)");
    if (error == EISDIR) return QStringLiteral("è una cartella");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads the data file at `path` line by line through `reader`, giving every
// data line to `each` and its SHA-256 in `sha256`. False with "path: reason".
bool ScanDataFile(const QString& path, DataFileReader& reader, QString& sha256,
                  const std::function<bool(const std::string& line, QString& error)>& each,
                  QString& error) {
    int fd = -1;
    if (const int failure = OpenRegularFile(QFile::encodeName(path).toStdString(), O_RDONLY, fd)) {
        error = QStringLiteral("%1: %2").arg(path, SystemText(failure));
        return false;
    }
    LineSource source(fd);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::string line, reason;
    bool ok = true;
    while (ok && source.Next(line)) {
        hash.addData(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
        if (!reader.Add(line, reason)) {
            error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(reason));
            ok = false;
        } else if (reader.DataLines() > 0 && !each(line, error)) {
            error = QStringLiteral("%1: %2").arg(path, error);
            ok = false;
        }
    }
    if (ok && source.Error() != 0) {
        error = QStringLiteral("%1: %2").arg(path, SystemText(source.Error()));
        ok = false;
    }
    if (ok && !reader.Finish(reason)) {
        error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(reason));
        ok = false;
    }
    close(fd);
    sha256 = QString::fromLatin1(hash.result().toHex());
    return ok;
}

}  // namespace

QString StationName() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("sconosciuta") : host;
}

QString OperatorName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(found->pw_name);
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QString::number(geteuid()) : user;
}

QString LocalNowIso() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Archive::DefaultPath() {
    // The desktop program's application name; tarvo_cli sets the same, so
    // that both find the one archive of the user.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/archivio_collaudi.sqlite");
}

QByteArray StoredSeries::DataFileBytes() const {
    QByteArray bytes = start.header;
    for (const AcquisitionRecord& acquisition : acquisitions) bytes += acquisition.line;
    return bytes;
}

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

Archive::Archive(const QString& path)
    : m_path(path),
      m_connection(QStringLiteral("tarvo_archive_%1").arg(++g_connectionCount)),
      m_dialect(&SqliteDialect()) {}

Archive::Archive(const ServerAddress& server)
    : m_path(server.Masked()),
      m_server(std::make_unique<ServerAddress>(server)),
      m_connection(QStringLiteral("tarvo_archive_%1").arg(++g_connectionCount)),
      m_dialect(&PostgresDialect()) {}

bool Archive::OnServer() const {
    return m_server != nullptr;
}

Archive::~Archive() {
    m_insertAcquisition.reset();
    m_countAcquisition.reset();
    if (m_added) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool Archive::Exec(const QString& statement, QString& error) {
    QSqlQuery query(m_db);
    if (query.exec(statement)) return true;
    error = Reason(query.lastError());
    return false;
}

QString Archive::Sql(const char* statement) const {
    return InDialect(statement, *m_dialect);
}

bool Archive::Open(QString& error) {
    return OpenFor(Use::kWrite, error);
}

bool Archive::OpenToRead(QString& error) {
    return OpenFor(Use::kRead, error);
}

bool Archive::OpenToMigrate(int& from, int& to, QString& error) {
    if (!OpenFor(Use::kMigrate, error)) return false;
    from = m_versionBefore;
    to = m_versionAfter;
    return true;
}

bool Archive::OpenFor(Use use, QString& error) {
    t_lastFailureBusy = false;
    if (m_server) return OpenServer(use, error);
    const QFileInfo info(m_path);
    if (use == Use::kRead && !info.exists()) {
        error = QStringLiteral("il file non esiste");
        return false;
    }
    if (use == Use::kRead && !info.isFile()) {
        error = QStringLiteral("non è un file regolare");
        return false;
    }
    const QString folder = info.absolutePath();
    if (use != Use::kRead && !QDir().mkpath(folder)) {
        error = QStringLiteral("impossibile creare la cartella %1").arg(folder);
        return false;
    }
    m_db = QSqlDatabase::addDatabase(QLatin1String(m_dialect->driver), m_connection);
    m_added = true;  // registered even when the driver is missing
    if (!m_db.isValid()) {
        error = QStringLiteral("driver %1 di Qt SQL non disponibile")
                    .arg(QLatin1String(m_dialect->driver));
        return false;
    }
    m_db.setDatabaseName(m_path);
    // The window and tarvo_cli read while a series writes: wait for a lock
    // rather than fail at once. A reader opens the file read-only: it makes
    // nothing, changes neither the schema nor the journal mode.
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs);
    if (use == Use::kRead) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    m_db.setConnectOptions(options);
    if (!m_db.open()) {
        error = Reason(m_db.lastError());
        return false;
    }
    if (use == Use::kRead) return CheckSchema(error);
    // Turning a fresh file to WAL fails at once, without the busy timeout,
    // while another connection (the desktop program and tarvo_cli on one
    // bench) does the same: such a statement is tried again within the
    // same time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyMs);
    for (const QString& statement : m_dialect->sessionSetup) {
        for (;;) {
            QSqlQuery query(m_db);
            if (query.exec(statement)) break;
            if (!IsSqliteBusy(query.lastError()) || std::chrono::steady_clock::now() >= deadline) {
                error = Reason(query.lastError());
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return Migrate(error);
}

bool Archive::CheckSchema(QString& error) {
    QSqlQuery query(m_db);
    if (!query.exec(Sql("SELECT MAX(version) FROM ${S}schema_version"))) {
        const QSqlError failure = query.lastError();
        const QString code = failure.nativeErrorCode();
        if (!m_server) {
            error = QStringLiteral("non è un archivio dei collaudi (%1)").arg(Reason(failure));
        } else if (code == QLatin1String("42P01") || code == QLatin1String("3F000")) {
            // undefined_table, invalid_schema_name
            error = QStringLiteral(
                "sul server non c'è l'archivio dei collaudi (schema tarvo): lo crea "
                "l'amministratore con tarvo_cli records migrate --db \"...user=tarvo_admin\"");
        } else {
            error = Reason(failure);
        }
        return false;
    }
    const int version = query.next() && !query.value(0).isNull() ? query.value(0).toInt() : 0;
    m_schemaVersion = version;
    const int current = m_server ? CurrentServerSchemaVersion() : CurrentSchemaVersion();
    if (version > current) {
        error = NewerSchemaText(version, current);
        return false;
    }
    if (version == 0) {
        error = m_server ? QStringLiteral(
                               "sul server l'archivio dei collaudi non è completo (schema "
                               "vuoto): lo crea l'amministratore con tarvo_cli records migrate")
                         : QStringLiteral("non è un archivio dei collaudi (schema vuoto)");
        return false;
    }
    // A file of an older version reads as it is; a server of an older
    // version is brought up by its administrator, not by a bench.
    if (m_server && version < current) {
        error = QStringLiteral(
                    "l'archivio sul server è alla versione %1 dello schema, questo programma "
                    "vuole la %2: lo aggiorna l'amministratore con tarvo_cli records migrate "
                    "--db \"...user=tarvo_admin\"")
                    .arg(version)
                    .arg(current);
        return false;
    }
    return true;
}

bool Archive::OpenServer(Use use, QString& error) {
    m_db = QSqlDatabase::addDatabase(QLatin1String(m_dialect->driver), m_connection);
    m_added = true;
    if (!m_db.isValid()) {
        error = QStringLiteral("driver %1 di Qt SQL non disponibile (pacchetto libqt6sql6-psql)")
                    .arg(QLatin1String(m_dialect->driver));
        return false;
    }
    if (!m_server->ApplyTo(m_db, error)) return false;
    if (!m_db.open()) {
        error = Reason(m_db.lastError());
        return false;
    }
    for (const QString& statement : m_dialect->sessionSetup)
        if (!Exec(statement, error)) return false;
    if (use != Use::kMigrate) return CheckSchema(error);
    if (!TakeMigrationLock(error)) return false;
    const bool migrated = Migrate(error);
    QString ignored;
    Exec(m_dialect->migrationUnlock, ignored);
    return migrated;
}

bool Archive::TakeMigrationLock(QString& error) {
    // Tried again and again rather than waited for: whoever holds it (an
    // administrator's migration, or any session at all) cannot keep this one
    // waiting without end.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kMigrationLockWaitMs);
    for (;;) {
        QSqlQuery query(m_db);
        if (!query.exec(m_dialect->migrationTryLock) || !query.next()) {
            error = Reason(query.lastError());
            return false;
        }
        if (query.value(0).toBool()) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    error = QStringLiteral(
                "un'altra sessione tiene il blocco degli aggiornamenti dell'archivio sul server "
                "da più di %1 s: nulla è stato cambiato, riprovare più tardi")
                .arg(kMigrationLockWaitMs / 1000);
    return false;
}

bool Archive::Transaction(QString& error) {
    if (m_server) {
        if (m_db.transaction()) return true;
        error = Reason(m_db.lastError());
        return false;
    }
    // Takes the write lock at once (waiting the busy timeout for it), so that
    // a transaction never fails half-way because another connection writes.
    return Exec(QStringLiteral("BEGIN IMMEDIATE"), error);
}

bool Archive::LastFailureBusy() {
    return t_lastFailureBusy;
}

bool Archive::Commit(QString& error) {
    if (m_db.commit()) return true;
    error = Reason(m_db.lastError());
    Rollback();
    return false;
}

void Archive::Rollback() {
    m_db.rollback();
}

bool Archive::Migrate(QString& error) {
    const std::vector<Migration>& migrations = m_server ? ServerMigrations() : Migrations();
    const int current = migrations.back().version;
    if (m_server) {
        // The administrator's schema; made here when the roles' script has
        // not made it (a database without those roles).
        QSqlQuery schema(m_db);
        if (!schema.exec(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = 'tarvo'"))) {
            error = Reason(schema.lastError());
            return false;
        }
        if (!schema.next() && !Exec(QStringLiteral("CREATE SCHEMA tarvo"), error)) return false;
    }
    if (!Exec(Sql(kSchemaVersionTable), error)) return false;
    if (m_dialect->beginMigration != nullptr) {
        // Waits (busy timeout) for another connection's migration to end.
        if (!Exec(QLatin1String(m_dialect->beginMigration), error)) return false;
    } else if (!Transaction(error)) {
        return false;
    }
    QSqlQuery query(m_db);
    query.prepare(Sql("SELECT MAX(version) FROM ${S}schema_version"));
    if (!Run(query, error)) {
        Rollback();
        return false;
    }
    const int version = query.next() && !query.value(0).isNull() ? query.value(0).toInt() : 0;
    query.finish();
    m_versionBefore = m_versionAfter = version;
    if (version > current) {
        Rollback();
        error = NewerSchemaText(version, current);
        return false;
    }
    for (const Migration& migration : migrations) {
        if (migration.version <= version) continue;
        for (const char* statement : migration.statements) {
            if (!Exec(Sql(statement), error)) {
                Rollback();
                return false;
            }
        }
        QSqlQuery record(m_db);
        record.prepare(Sql("INSERT INTO ${S}schema_version (version) VALUES (?)"));
        record.addBindValue(migration.version);
        if (!Run(record, error)) {
            Rollback();
            return false;
        }
        m_versionAfter = migration.version;
    }
    if (m_server && !Exec(QLatin1String(kServerRights), error)) {
        Rollback();
        return false;
    }
    m_schemaVersion = m_versionAfter;
    return Commit(error);
}

bool Archive::InsertSeries(const SeriesStart& s, QString& error) {
    QSqlQuery q(m_db);
    q.prepare(Sql(
        "INSERT INTO ${S}series (id, station, operator, started_at, recorded_utc, state, imported,"
        " source_sha256, data_file, data_sha256, hw_pn, sw_pn, matricola, k_cella, header,"
        " planned, interval_s, crit_reference, crit_tolerance, crit_max_sd, crit_temp_min,"
        " crit_temp_max, crit_max_failed)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(s.id);
    q.addBindValue(s.station);
    q.addBindValue(s.operatorName);
    q.addBindValue(s.startedAt);
    q.addBindValue(static_cast<qlonglong>(s.recordedUtcMs));
    q.addBindValue(s.state);
    q.addBindValue(s.imported ? 1 : 0);
    q.addBindValue(s.sourceSha256.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                                            : QVariant(s.sourceSha256));
    q.addBindValue(s.dataFile);
    q.addBindValue(s.imported ? QVariant(s.sourceSha256)
                              : QVariant(QMetaType::fromType<QString>()));
    q.addBindValue(Latin1(KnownIdentityField(s.identity.hwPartNumber)));
    q.addBindValue(Latin1(KnownIdentityField(s.identity.swPartNumber)));
    q.addBindValue(Latin1(KnownIdentityField(s.identity.serialNumber)));
    q.addBindValue(Latin1(KnownIdentityField(s.identity.cellConstant)));
    q.addBindValue(s.header);
    q.addBindValue(Integer(s.planned));
    q.addBindValue(Integer(s.intervalSeconds));
    q.addBindValue(Real(s.criteria.reference));
    q.addBindValue(Real(s.criteria.tolerancePercent));
    q.addBindValue(Real(s.criteria.maxRelativeSdPercent));
    q.addBindValue(Real(s.criteria.temperatureMin));
    q.addBindValue(Real(s.criteria.temperatureMax));
    q.addBindValue(s.criteria.maxFailed ? QVariant(static_cast<qlonglong>(*s.criteria.maxFailed))
                                        : QVariant(QMetaType::fromType<qlonglong>()));
    return Run(q, error);
}

bool Archive::InsertAcquisition(const QString& seriesId, const QString& station,
                                const AcquisitionRecord& a, QString& error) {
    if (!m_insertAcquisition) {
        m_insertAcquisition = std::make_unique<QSqlQuery>(m_db);
        if (!m_insertAcquisition->prepare(
                Sql("INSERT INTO ${S}acquisition (series_id, station, line_no, taken_at,"
                    " recorded_utc, sigma25, h, t, failed, line)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
            error = Reason(m_insertAcquisition->lastError());
            m_insertAcquisition.reset();
            return false;
        }
        // The file keeps its counts in the series' row; the server counts the
        // rows (its series rows are never changed).
        if (!m_server) {
            m_countAcquisition = std::make_unique<QSqlQuery>(m_db);
            if (!m_countAcquisition->prepare(QStringLiteral(
                    "UPDATE series SET taken = taken + 1, failed = failed + ? WHERE id = ?"))) {
                error = Reason(m_countAcquisition->lastError());
                m_insertAcquisition.reset();
                m_countAcquisition.reset();
                return false;
            }
        }
    }
    QSqlQuery& q = *m_insertAcquisition;
    q.addBindValue(seriesId);
    q.addBindValue(station);
    q.addBindValue(static_cast<qlonglong>(a.fields.number));
    q.addBindValue(Iso(a.fields.stamp));
    q.addBindValue(Integer(a.recordedUtcMs));
    q.addBindValue(Real(a.fields.value[kSigma25]));
    q.addBindValue(Real(a.fields.value[kH]));
    q.addBindValue(Real(a.fields.value[kT]));
    q.addBindValue(a.fields.Failed() ? 1 : 0);
    q.addBindValue(a.line);
    if (!Run(q, error)) return false;
    if (!m_countAcquisition) return true;
    QSqlQuery& count = *m_countAcquisition;
    count.addBindValue(a.fields.Failed() ? 1 : 0);
    count.addBindValue(seriesId);
    return Run(count, error);
}

bool Archive::StoreEnd(const QString& seriesId, const QString& station, const SeriesEnd& end,
                       QString& error) {
    for (int i = 0; i < kQuantityCount; ++i) {
        const Quantity quantity = static_cast<Quantity>(i);
        const QuantityStatistics s = end.statistics.Of(quantity);
        QSqlQuery stat(m_db);
        stat.prepare(m_server
                         ? Sql("INSERT INTO ${S}statistic (series_id, station, quantity, n,"
                               " failed, mean, sd, minimum, maximum, drift_per_hour)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                               " ON CONFLICT (series_id, quantity) DO NOTHING")
                         : QStringLiteral("INSERT INTO statistic (series_id, station, quantity, n,"
                                          " failed, mean, sd, minimum, maximum, drift_per_hour)"
                                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                          " ON CONFLICT (series_id, quantity) DO UPDATE SET"
                                          " n = excluded.n, failed = excluded.failed,"
                                          " mean = excluded.mean, sd = excluded.sd,"
                                          " minimum = excluded.minimum, maximum = excluded.maximum,"
                                          " drift_per_hour = excluded.drift_per_hour"));
        stat.addBindValue(seriesId);
        stat.addBindValue(station);
        stat.addBindValue(QString::fromUtf8(QuantityName(quantity)));
        stat.addBindValue(static_cast<qlonglong>(s.count));
        stat.addBindValue(static_cast<qlonglong>(s.failed));
        stat.addBindValue(Real(s.mean));
        stat.addBindValue(Real(s.standardDeviation));
        stat.addBindValue(Real(s.minimum));
        stat.addBindValue(Real(s.maximum));
        stat.addBindValue(Real(s.driftPerHour));
        if (!Run(stat, error)) return false;
    }
    QSqlQuery q(m_db);
    // A series of this bench always has its outcome; an imported one only
    // once it is judged.
    const QVariant none(QMetaType::fromType<QString>());
    const bool outcome = end.verdict.judged || end.state != SeriesState::kImported;
    const QVariant verdict = outcome ? QVariant(QString::fromStdString(end.verdict.Word())) : none;
    const QVariant verdictText =
        outcome ? QVariant(QString::fromStdString(end.verdict.Text())) : none;
    if (m_server) {
        // The end is a row of its own, written once, its counts those of the
        // rows the server holds.
        q.prepare(
            Sql("INSERT INTO ${S}series_end (series_id, station, ended_at, state, data_sha256,"
                " verdict, verdict_text, taken, failed) SELECT ?, ?, ?, ?, ?, ?, ?, COUNT(*),"
                " COUNT(*) FILTER (WHERE failed <> 0) FROM ${S}acquisition WHERE series_id = ?"
                " ON CONFLICT (series_id) DO NOTHING"));
        q.addBindValue(seriesId);
        q.addBindValue(station);
        q.addBindValue(end.endedAt);
        q.addBindValue(end.state);
        q.addBindValue(end.dataSha256);
        q.addBindValue(verdict);
        q.addBindValue(verdictText);
        q.addBindValue(seriesId);
    } else {
        q.prepare(QStringLiteral(
            "UPDATE series SET ended_at = ?, state = ?, data_sha256 = ?, verdict = ?,"
            " verdict_text = ? WHERE id = ?"));
        q.addBindValue(end.endedAt);
        q.addBindValue(end.state);
        q.addBindValue(end.dataSha256);
        q.addBindValue(verdict);
        q.addBindValue(verdictText);
        q.addBindValue(seriesId);
    }
    return Run(q, error);
}

bool Archive::BeginSeries(const SeriesStart& start, QString& error) {
    t_lastFailureBusy = false;
    if (!Transaction(error)) return false;
    if (!InsertSeries(start, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

bool Archive::AddAcquisition(const QString& seriesId, const QString& station,
                             const AcquisitionRecord& acquisition, QString& error) {
    t_lastFailureBusy = false;
    if (!Transaction(error)) return false;
    if (!InsertAcquisition(seriesId, station, acquisition, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

bool Archive::EndSeries(const QString& seriesId, const QString& station, const SeriesEnd& end,
                        QString& error) {
    t_lastFailureBusy = false;
    if (!Transaction(error)) return false;
    if (!StoreEnd(seriesId, station, end, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

bool Archive::SetSeriesState(const QString& seriesId, const QString& state, QString& error) {
    if (!Transaction(error)) return false;
    QSqlQuery q(m_db);
    // Only a running series changes this way: an ended one keeps its end.
    q.prepare(QStringLiteral("UPDATE series SET state = ? WHERE id = ? AND state = ?"));
    q.addBindValue(state);
    q.addBindValue(seriesId);
    q.addBindValue(SeriesState::kRunning);
    if (!Run(q, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

bool Archive::List(const SeriesFilter& filter, std::vector<SeriesRow>& rows, QString& error) {
    // The clauses are fixed texts; only their values are bound.
    QStringList where;
    QVariantList values;
    if (!filter.matricola.isEmpty()) {
        // Any part of it: the typed text is a LIKE pattern's middle with its
        // wildcards and the escape itself escaped; letters in either case.
        QString pattern = filter.matricola;
        pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        pattern.replace(QLatin1Char('%'), QLatin1String("\\%"));
        pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
        where << QStringLiteral("matricola %1 ? ESCAPE '\\'")
                     .arg(QLatin1String(m_dialect->caselessLike));
        values << QLatin1Char('%') + pattern + QLatin1Char('%');
    }
    if (filter.since.isValid()) {
        where << QStringLiteral("started_at >= ?");
        values << filter.since.toString(Qt::ISODate);
    }
    if (filter.until.isValid()) {
        where << QStringLiteral("started_at < ?");
        values << filter.until.addDays(1).toString(Qt::ISODate);
    }
    if (!filter.verdict.isEmpty()) {
        // The outcome as SeriesOutcome shows it.
        const QString& outcome = filter.verdict;
        if (outcome == QLatin1String(kInterruptedWord)) {
            where << QStringLiteral("state = ?");
            values << SeriesState::kStopped;
        } else if (outcome == SeriesState::kRunning || outcome == SeriesState::kSuspended ||
                   outcome == SeriesState::kImported) {
            where << QStringLiteral("state = ? AND verdict IS NULL");
            values << outcome;
        } else if (outcome == QLatin1String(kNotJudgedWord)) {
            where << QStringLiteral("(verdict = ? OR (verdict IS NULL AND state = ?))");
            values << outcome << SeriesState::kCompleted;
        } else {
            where << QStringLiteral("verdict = ? AND state <> ?");
            values << outcome << SeriesState::kStopped;
        }
    }
    if (!filter.station.isEmpty()) {
        where << QStringLiteral("station = ?");
        values << filter.station;
    }
    QString sql =
        Sql("SELECT id, started_at, matricola, taken, failed, verdict, state, station, planned"
            " FROM ${SERIES}");
    if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY started_at DESC, id DESC");
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << filter.limit;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!Prepare(q, sql, error)) return false;
    for (const QVariant& value : values) q.addBindValue(value);
    if (!Run(q, error)) return false;
    rows.clear();
    while (q.next()) {
        SeriesRow row;
        row.id = q.value(0).toString();
        row.startedAt = q.value(1).toString();
        row.matricola = q.value(2).toString();
        row.taken = q.value(3).toLongLong();
        row.failed = q.value(4).toLongLong();
        row.verdict = q.value(5).toString();
        row.state = q.value(6).toString();
        row.station = q.value(7).toString();
        row.planned = OptionalInteger(q.value(8));
        rows.push_back(std::move(row));
    }
    return true;
}

bool Archive::ResolveId(const QString& prefix, QString& id, QString& error) {
    static const QString kAllowed = QStringLiteral("0123456789abcdefABCDEF-");
    for (const QChar c : prefix) {
        if (!kAllowed.contains(c)) {
            error = QStringLiteral("identificativo non valido \"%1\"").arg(prefix);
            return false;
        }
    }
    if (prefix.isEmpty()) {
        error = QStringLiteral("identificativo vuoto");
        return false;
    }
    QSqlQuery q(m_db);
    // substr rather than a range: a server's collation may order '-' and
    // characters past 'f' otherwise than byte by byte.
    if (!Prepare(q, Sql("SELECT id FROM ${SERIES} WHERE substr(id, 1, ?) = ? ORDER BY id LIMIT 2"),
                 error))
        return false;
    const QString lower = prefix.toLower();
    q.addBindValue(static_cast<int>(lower.size()));
    q.addBindValue(lower);
    if (!Run(q, error)) return false;
    QStringList found;
    while (q.next()) found << q.value(0).toString();
    if (found.isEmpty()) {
        error = QStringLiteral("nessuna serie con identificativo \"%1\"").arg(prefix);
        return false;
    }
    if (found.size() > 1) {
        error = QStringLiteral("più serie cominciano con \"%1\": dare più cifre").arg(prefix);
        return false;
    }
    id = found.front();
    return true;
}

bool Archive::Load(const QString& id, StoredSeries& series, QString& error) {
    series = StoredSeries{};
    QSqlQuery q(m_db);
    if (!Prepare(q,
                 Sql("SELECT id, station, operator, started_at, recorded_utc, state, imported, "
                     "source_sha256,"
                     " data_file, data_sha256, hw_pn, sw_pn, matricola, k_cella, header, planned, "
                     "interval_s,"
                     " crit_reference, crit_tolerance, crit_max_sd, crit_temp_min, crit_temp_max,"
                     " crit_max_failed, taken, failed, verdict, verdict_text, ended_at, %1"
                     " FROM ${SERIES} WHERE id = ?")
                     .arg(JudgedAtColumn()),
                 error))
        return false;
    q.addBindValue(id);
    if (!Run(q, error)) return false;
    if (!q.next()) {
        error = QStringLiteral("nessuna serie con identificativo \"%1\"").arg(id);
        return false;
    }
    SeriesStart& s = series.start;
    s.id = q.value(0).toString();
    s.station = q.value(1).toString();
    s.operatorName = q.value(2).toString();
    s.startedAt = q.value(3).toString();
    s.recordedUtcMs = q.value(4).toLongLong();
    s.state = q.value(5).toString();
    s.imported = q.value(6).toInt() != 0;
    s.sourceSha256 = q.value(7).toString();
    s.dataFile = q.value(8).toString();
    series.dataSha256 = q.value(9).toString();
    s.identity.hwPartNumber = Bytes(q.value(10).toString());
    s.identity.swPartNumber = Bytes(q.value(11).toString());
    s.identity.serialNumber = Bytes(q.value(12).toString());
    s.identity.cellConstant = Bytes(q.value(13).toString());
    s.header = q.value(14).toByteArray();
    s.planned = OptionalInteger(q.value(15));
    s.intervalSeconds = OptionalInteger(q.value(16));
    s.criteria.reference = OptionalReal(q.value(17));
    s.criteria.tolerancePercent = OptionalReal(q.value(18));
    s.criteria.maxRelativeSdPercent = OptionalReal(q.value(19));
    s.criteria.temperatureMin = OptionalReal(q.value(20));
    s.criteria.temperatureMax = OptionalReal(q.value(21));
    if (!q.value(22).isNull())
        s.criteria.maxFailed = static_cast<uint32_t>(q.value(22).toLongLong());
    series.taken = q.value(23).toLongLong();
    series.failed = q.value(24).toLongLong();
    series.verdict = q.value(25).toString();
    series.verdictText = q.value(26).toString();
    series.endedAt = q.value(27).toString();
    series.judgedAt = q.value(28).toString();
    q.finish();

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

QString Archive::JudgedAtColumn() const {
    // A file of the first version, read as it is, has no such column (a
    // server is always read at its current version).
    return m_server || m_schemaVersion >= 2 ? QStringLiteral("judged_at") : QStringLiteral("NULL");
}

bool Archive::JudgeImported(const QString& id, const Criteria& criteria, const QString& judgedAt,
                            QString& error) {
    if (m_server) {
        // The bench's sender copies the judgement there.
        error = QStringLiteral(
            "una serie si giudica nell'archivio del banco che l'ha importata, non sul server");
        return false;
    }
    if (!criteria.AnyOnValues()) {
        error = QStringLiteral(
            "nessun criterio sui valori misurati: impostarli in \"Criteri di collaudo\" prima "
            "di giudicare la serie");
        return false;
    }
    StoredSeries series;
    if (!Load(id, series, error)) return false;
    if (!series.start.imported || !series.verdict.isEmpty()) {
        error = QStringLiteral("la serie %1 non è una serie importata ancora da giudicare").arg(id);
        return false;
    }
    SeriesStatistics statistics;
    for (const AcquisitionRecord& a : series.acquisitions) statistics.Add(a.fields);
    const Verdict verdict = Judge(statistics, criteria);
    if (!Transaction(error)) return false;
    QSqlQuery q(m_db);
    // Once: the condition holds only for a series nobody judged meanwhile.
    q.prepare(QStringLiteral(
        "UPDATE series SET crit_reference = ?, crit_tolerance = ?, crit_max_sd = ?,"
        " crit_temp_min = ?, crit_temp_max = ?, crit_max_failed = ?, verdict = ?,"
        " verdict_text = ?, judged_at = ? WHERE id = ? AND imported <> 0 AND verdict IS NULL"));
    q.addBindValue(Real(criteria.reference));
    q.addBindValue(Real(criteria.tolerancePercent));
    q.addBindValue(Real(criteria.maxRelativeSdPercent));
    q.addBindValue(Real(criteria.temperatureMin));
    q.addBindValue(Real(criteria.temperatureMax));
    q.addBindValue(criteria.maxFailed ? QVariant(static_cast<qlonglong>(*criteria.maxFailed))
                                      : QVariant(QMetaType::fromType<qlonglong>()));
    q.addBindValue(QString::fromStdString(verdict.Word()));
    q.addBindValue(QString::fromStdString(verdict.Text()));
    q.addBindValue(judgedAt);
    q.addBindValue(id);
    if (!Run(q, error)) {
        Rollback();
        return false;
    }
    if (q.numRowsAffected() != 1) {
        Rollback();
        error = QStringLiteral("la serie %1 è già stata giudicata").arg(id);
        return false;
    }
    return Commit(error);
}

QStringList Archive::Stations(QString& error) {
    QSqlQuery q(m_db);
    QStringList stations;
    if (!Prepare(q, Sql("SELECT DISTINCT station FROM ${SERIES} ORDER BY station"), error))
        return stations;
    if (!Run(q, error)) return stations;
    while (q.next()) stations << q.value(0).toString();
    return stations;
}

bool Archive::ImportFiles(const QStringList& paths, const QString& station,
                          const QString& operatorName, ImportResult& result, QString& error) {
    result = ImportResult{};
    // Every file is read and checked before anything is written, one line at
    // a time: a file of any size costs the memory of a line.
    std::vector<ImportFile> files;
    for (const QString& path : paths) {
        ImportFile item;
        item.path = path;
        DataFileReader reader;
        const auto each = [&](const std::string&, QString&) {
            const QString stamp = Iso(reader.LastFields().stamp);
            if (item.lines++ == 0) item.firstStamp = stamp;
            item.lastStamp = stamp;
            return true;
        };
        if (!ScanDataFile(path, reader, item.sha256, each, error)) return false;
        item.identity = reader.Identity();
        item.header = reader.Header();
        files.push_back(std::move(item));
    }

    // Whole files in transactions of about kImportBatch each, so that a
    // series running beside a long import gets its turn between two of them
    // (and a thousand small files do not cost a thousand syncs).
    constexpr auto kImportBatch = std::chrono::milliseconds(250);
    bool open = false;
    int pending = 0;  // files in the open transaction
    auto batchBegun = std::chrono::steady_clock::now();
    const auto commitBatch = [&]() {
        if (!open) return true;
        open = false;
        const int files = pending;
        pending = 0;
        if (!Commit(error)) return false;
        result.imported += files;
        return true;
    };
    for (const ImportFile& file : files) {
        // The same file named twice in one import comes once.
        bool repeated = false;
        for (const ImportFile& earlier : files) {
            if (&earlier == &file) break;
            if (earlier.sha256 == file.sha256) repeated = true;
        }
        if (repeated) {
            ++result.skipped;
            continue;
        }
        if (!open) {
            // Waits its turn while another connection writes (a series,
            // another import), for a good while: nothing of it is written yet.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!Transaction(error)) {
                if (!LastFailureBusy() || std::chrono::steady_clock::now() >= giveUp) {
                    error = QStringLiteral("%1: %2").arg(file.path, error);
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            open = true;
            pending = 0;
            batchBegun = std::chrono::steady_clock::now();
        }
        const auto fail = [&](const QString& reason) {
            Rollback();
            open = false;
            error = reason.startsWith(file.path) ? reason
                                                 : QStringLiteral("%1: %2").arg(file.path, reason);
            return false;
        };
        QSqlQuery known(m_db);
        // Imported before, or recorded here while it ran (on a server: on
        // any bench): the data's SHA-256 is the one key of a data file.
        known.prepare(Sql("SELECT 1 FROM ${SERIES} WHERE data_sha256 = ?"));
        known.addBindValue(file.sha256);
        if (!Run(known, error)) return fail(error);
        const bool present = known.next();
        known.finish();
        if (present) {
            ++result.skipped;
            continue;
        }
        SeriesStart start;
        start.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        start.station = station;
        start.operatorName = operatorName;
        start.recordedUtcMs = QDateTime::currentMSecsSinceEpoch();
        start.state = SeriesState::kImported;
        start.imported = true;
        start.sourceSha256 = file.sha256;
        start.dataFile = QFileInfo(file.path).fileName();
        start.identity = file.identity;
        start.header = QByteArray::fromStdString(file.header);
        start.planned = file.lines;
        // A file without data lines starts when it was last written.
        start.startedAt = file.lines == 0 ? QFileInfo(file.path).lastModified().toString(
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                          : file.firstStamp;
        SeriesEnd end;
        end.state = SeriesState::kImported;
        end.dataSha256 = file.sha256;
        end.endedAt = file.lines == 0 ? start.startedAt : file.lastStamp;
        if (!InsertSeries(start, error)) return fail(error);
        // Read again for its lines: the file must still be the one checked.
        DataFileReader reader;
        QString sha256;
        const auto each = [&](const std::string& line, QString& reason) {
            AcquisitionRecord a;
            a.fields = reader.LastFields();
            a.line = QByteArray::fromStdString(line);
            end.statistics.Add(a.fields);
            return InsertAcquisition(start.id, station, a, reason);
        };
        if (!ScanDataFile(file.path, reader, sha256, each, error)) return fail(error);
        if (sha256 != file.sha256)
            return fail(QStringLiteral("il file è cambiato durante l'importazione"));
        if (!StoreEnd(start.id, station, end, error)) return fail(error);
        ++pending;
        if (std::chrono::steady_clock::now() - batchBegun >= kImportBatch && !commitBatch()) {
            error = QStringLiteral("%1: %2").arg(file.path, error);
            return false;
        }
    }
    return commitBatch();
}

bool Archive::ReconcileInterrupted(const QString& station, QString& error, int* reconciled) {
    if (reconciled != nullptr) *reconciled = 0;
    if (m_server) return true;
    QStringList running;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // Running, or suspended by a panel that was closed: either was left
        // open by a process that may have died since.
        q.prepare(
            QStringLiteral("SELECT id FROM series WHERE (state = ? OR state = ?) AND station = ?"));
        q.addBindValue(SeriesState::kRunning);
        q.addBindValue(SeriesState::kSuspended);
        q.addBindValue(station);
        if (!Run(q, error)) return false;
        while (q.next()) running << q.value(0).toString();
    }
    bool ok = true;
    for (const QString& id : running) {
        // A mark held by a live process: its series is running.
        AbandonedSeriesMark mark(m_path, id);
        if (mark.Exists() && !mark.Taken()) continue;
        bool done = false;
        QString reason;
        if (!ReconcileSeries(id, mark.DataFilePath(), done, reason)) {
            error = QStringLiteral("serie %1: %2").arg(id, reason);
            ok = false;
            continue;
        }
        mark.Remove();
        if (done && reconciled != nullptr) ++*reconciled;
    }
    // Marks of series the archive never got: their process died before its
    // writer stored the start. The series is made from the mark, then taken
    // back from its data file like the others.
    const QDir marks(RunningSeriesFolder(m_path));
    for (const QString& id : marks.entryList(QDir::Files | QDir::Hidden)) {
        if (id.contains(QLatin1Char('.')) || running.contains(id)) continue;  // partial marks
        AbandonedSeriesMark mark(m_path, id);
        if (!mark.Taken()) continue;
        bool known = false;
        {
            QSqlQuery q(m_db);
            q.prepare(QStringLiteral("SELECT 1 FROM series WHERE id = ?"));
            q.addBindValue(id);
            if (!Run(q, error)) return false;
            known = q.next();
        }
        // A series the archive has is taken back above when it was left
        // running; a mark of an older program says nothing more than a path.
        SeriesStart start;
        if (known || !ParseSeriesStartRecord(mark.StartRecord(), start) || start.id != id) continue;
        if (start.station != station) continue;
        QString reason;
        bool done = false;
        if (!BeginSeries(start, reason) ||
            !ReconcileSeries(id, mark.DataFilePath(), done, reason)) {
            error = QStringLiteral("serie %1: %2").arg(id, reason);
            ok = false;
            continue;
        }
        mark.Remove();
        if (done && reconciled != nullptr) ++*reconciled;
    }
    return ok;
}

bool Archive::ReconcileSeries(const QString& id, const QString& dataFilePath, bool& done,
                              QString& error) {
    done = false;
    StoredSeries series;
    if (!Load(id, series, error)) return false;
    std::vector<AcquisitionRecord> missing;
    if (!dataFilePath.isEmpty()) {
        // The file's lines past those the archive has, as long as the file
        // agrees with the archive: same header, the same lines before them.
        // A last line cut short by the end of the process is not one.
        int fd = -1;
        if (OpenRegularFile(QFile::encodeName(dataFilePath).toStdString(), O_RDONLY, fd) == 0) {
            LineSource source(fd);
            DataFileReader reader;
            std::string line, reason;
            std::size_t index = 0;  // data lines read
            while (source.Next(line) && reader.Add(line, reason)) {
                if (reader.DataLines() == 0) {
                    if (QByteArray::fromStdString(line) != series.start.header) break;
                    continue;
                }
                if (index < series.acquisitions.size()) {
                    if (QByteArray::fromStdString(line) != series.acquisitions[index].line) break;
                } else {
                    AcquisitionRecord a;
                    a.fields = reader.LastFields();
                    a.line = QByteArray::fromStdString(line);
                    missing.push_back(std::move(a));
                }
                ++index;
            }
            close(fd);
        }
    }
    SeriesStatistics statistics;
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    sha256.addData(series.start.header);
    for (const std::vector<AcquisitionRecord>* lines : {&series.acquisitions, &missing}) {
        for (const AcquisitionRecord& a : *lines) {
            statistics.Add(a.fields);
            sha256.addData(a.line);
        }
    }
    SeriesEnd end;
    end.state = SeriesState::kStopped;
    end.dataSha256 = QString::fromLatin1(sha256.result().toHex());
    end.statistics = statistics;
    end.verdict = Judge(statistics, series.start.criteria);
    // It did not run to its end: whatever its figures, it is INTERROTTA.
    MarkInterrupted(end.verdict, static_cast<int64_t>(series.acquisitions.size() + missing.size()),
                    series.start.planned);
    const AcquisitionRecord* last = !missing.empty()               ? &missing.back()
                                    : !series.acquisitions.empty() ? &series.acquisitions.back()
                                                                   : nullptr;
    end.endedAt = last != nullptr ? Iso(last->fields.stamp) : series.start.startedAt;

    if (!Transaction(error)) return false;
    // Once: a series another process closed meanwhile is left as it is.
    QSqlQuery state(m_db);
    state.prepare(QStringLiteral("SELECT state FROM series WHERE id = ?"));
    state.addBindValue(id);
    if (!Run(state, error)) {
        Rollback();
        return false;
    }
    const bool stillRunning =
        state.next() && (state.value(0).toString() == SeriesState::kRunning ||
                         state.value(0).toString() == SeriesState::kSuspended);
    state.finish();
    if (!stillRunning) {
        Rollback();
        return true;
    }
    for (const AcquisitionRecord& a : missing) {
        if (!InsertAcquisition(id, series.start.station, a, error)) {
            Rollback();
            return false;
        }
    }
    if (!StoreEnd(id, series.start.station, end, error)) {
        Rollback();
        return false;
    }
    if (!Commit(error)) return false;
    done = true;
    return true;
}

QString SeriesRow::Outcome() const {
    return SeriesOutcome(state, verdict);
}

QString SeriesOutcome(const QString& state, const QString& verdict) {
    if (state == SeriesState::kStopped) return QString::fromUtf8(kInterruptedWord);
    if (state == SeriesState::kRunning || state == SeriesState::kSuspended) return state;
    if (!verdict.isEmpty()) return verdict;
    if (state == SeriesState::kCompleted) return QString::fromUtf8(kNotJudgedWord);
    return state;
}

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
        const QDate date = QDate::fromString(trimmed, QLatin1String(form.format));
        if (date.isValid()) return date;
    }
    return {};
}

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

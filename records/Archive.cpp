#include "Archive.h"

#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <thread>

#include "ArchiveConnection.h"
#include "ArchiveSchema.h"
#include "ArchiveSql.h"

// Opening an archive (the bench's file or the server), bringing its schema up
// to date, and the transactions every other part of Archive runs in.

using namespace archivesql;

namespace {

std::atomic<int> g_connectionCount{0};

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
    ClearLastFailureBusy();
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
    return archivesql::LastFailureBusy();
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

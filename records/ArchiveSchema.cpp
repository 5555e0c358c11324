#include "ArchiveSchema.h"

const SqlDialect& SqliteDialect() {
    static const SqlDialect dialect{"QSQLITE",
                                    "BLOB",
                                    "REAL",
                                    "INTEGER",
                                    {
                                        QStringLiteral("PRAGMA journal_mode=WAL"),
                                        // In WAL mode FULL syncs the log at every commit: a
                                        // committed acquisition survives a power cut.
                                        QStringLiteral("PRAGMA synchronous=FULL"),
                                        QStringLiteral("PRAGMA foreign_keys=ON"),
                                    },
                                    {},
                                    {},
                                    "BEGIN IMMEDIATE"};
    return dialect;
}

const SqlDialect& PostgresDialect() {
    static const SqlDialect dialect{
        "QPSQL",
        "BYTEA",
        "DOUBLE PRECISION",
        "BIGINT",
        {
            // Notices such as "already exists, skipping" are not for the operator.
            QStringLiteral("SET client_min_messages = warning"),
        },
        // A session lock with a number of our own: the benches of a plant
        // migrate one after the other.
        {QStringLiteral("SELECT pg_advisory_lock(7246315)")},
        {QStringLiteral("SELECT pg_advisory_unlock(7246315)")},
        nullptr};
    return dialect;
}

const std::vector<Migration>& Migrations() {
    static const std::vector<Migration> migrations = {
        {1,
         {
             // One row per series. Times are local wall-clock readings
             // "YYYY-MM-DD HH:MM:SS" as the bench's data file has them.
             "CREATE TABLE series ("
             " id TEXT PRIMARY KEY,"     // UUID made on the bench
             " station TEXT NOT NULL,"   // host name of the bench
             " operator TEXT NOT NULL,"  // login name
             " started_at TEXT NOT NULL,"
             " ended_at TEXT,"
             " recorded_utc ${BIGINT} NOT NULL,"  // ms since 1970 when the row was made
             " state TEXT NOT NULL,"  // 'in corso', 'completa', 'interrotta', 'importata'
             " imported INTEGER NOT NULL DEFAULT 0,"
             " source_sha256 TEXT UNIQUE,"  // imported file: its SHA-256, so it comes once
             " data_file TEXT NOT NULL,"
             " data_sha256 TEXT,"  // of the data file's bytes, at the end
             " hw_pn TEXT NOT NULL,"
             " sw_pn TEXT NOT NULL,"
             " matricola TEXT NOT NULL,"
             " k_cella TEXT NOT NULL,"
             " header ${BLOB} NOT NULL,"  // the header line, byte for byte
             " planned INTEGER,"          // N asked for
             " interval_s INTEGER,"       // S
             " crit_reference ${REAL},"
             " crit_tolerance ${REAL},"
             " crit_max_sd ${REAL},"
             " crit_temp_min ${REAL},"
             " crit_temp_max ${REAL},"
             " crit_max_failed INTEGER,"
             " taken INTEGER NOT NULL DEFAULT 0,"
             " failed INTEGER NOT NULL DEFAULT 0,"
             " verdict TEXT,"  // 'CONFORME', 'NON CONFORME'; NULL not judged
             " verdict_text TEXT"
             ")",
             // One row per acquisition, its data line byte for byte beside the
             // figures read from it (NULL where the reading failed).
             "CREATE TABLE acquisition ("
             " series_id TEXT NOT NULL REFERENCES series(id),"
             " station TEXT NOT NULL,"
             " line_no INTEGER NOT NULL,"
             " taken_at TEXT NOT NULL,"
             " recorded_utc ${BIGINT},"  // NULL when imported
             " sigma25 ${REAL},"
             " h ${REAL},"
             " t ${REAL},"
             " failed INTEGER NOT NULL,"
             " line ${BLOB} NOT NULL,"
             " PRIMARY KEY (series_id, line_no)"
             ")",
             "CREATE TABLE statistic ("
             " series_id TEXT NOT NULL REFERENCES series(id),"
             " station TEXT NOT NULL,"
             " quantity TEXT NOT NULL,"  // 's_25_med', 'H', 'T'
             " n INTEGER NOT NULL,"
             " failed INTEGER NOT NULL,"
             " mean ${REAL}, sd ${REAL}, minimum ${REAL}, maximum ${REAL}, drift_per_hour ${REAL},"
             " PRIMARY KEY (series_id, quantity)"
             ")",
             // The archive window and `records list`: newest first, filtered
             // by matricola, verdict or station.
             // Each ends in the listing's order, so no query sorts.
             "CREATE INDEX series_by_start ON series (started_at, id)",
             "CREATE INDEX series_by_matricola ON series (matricola, started_at, id)",
             "CREATE INDEX series_by_verdict ON series (verdict, started_at, id)",
             "CREATE INDEX series_by_station ON series (station, started_at, id)",
             // Import: a file the bench recorded itself or imported before
             // comes once.
             "CREATE INDEX series_by_data_sha256 ON series (data_sha256)",
         }},
    };
    return migrations;
}

int CurrentSchemaVersion() {
    return Migrations().back().version;
}

QString InDialect(const char* statement, const SqlDialect& dialect) {
    QString text = QString::fromUtf8(statement);
    text.replace(QLatin1String("${BLOB}"), QLatin1String(dialect.blob));
    text.replace(QLatin1String("${REAL}"), QLatin1String(dialect.real));
    text.replace(QLatin1String("${BIGINT}"), QLatin1String(dialect.bigint));
    return text;
}

const char kSchemaVersionTable[] =
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)";

#include "ArchiveSchema.h"

#include <cstdlib>

#include "SeriesColumns.h"

const SqlDialect& SqliteDialect() {
    static const SqlDialect dialect{"QSQLITE",
                                    "BLOB",
                                    "REAL",
                                    "INTEGER",
                                    "",
                                    "series",
                                    {
                                        QStringLiteral("PRAGMA journal_mode=WAL"),
                                        // In WAL mode FULL syncs the log at every commit: a
                                        // committed acquisition survives a power cut.
                                        QStringLiteral("PRAGMA synchronous=FULL"),
                                        QStringLiteral("PRAGMA foreign_keys=ON"),
                                    },
                                    QString(),
                                    QString(),
                                    "BEGIN IMMEDIATE",
                                    "LIKE"};
    return dialect;
}

const SqlDialect& PostgresDialect() {
    static const SqlDialect dialect{
        "QPSQL",
        "BYTEA",
        "DOUBLE PRECISION",
        "BIGINT",
        "tarvo.",
        "tarvo.series_view",
        {
            // Notices such as "already exists, skipping" are not for the operator.
            QStringLiteral("SET client_min_messages = warning"),
            // No statement waits for ever: not for a lock another session
            // holds (a migration, a report's transaction), not for a server
            // that has stopped answering. Ours take milliseconds.
            QStringLiteral("SET lock_timeout = '5s'"),
            QStringLiteral("SET statement_timeout = '60s'"),
        },
        // A session lock with a number of our own, tried rather than waited
        // for: administrators migrate one after the other.
        QStringLiteral("SELECT pg_try_advisory_lock(7246315)"),
        QStringLiteral("SELECT pg_advisory_unlock(7246315)"),
        nullptr,
        "ILIKE"};
    return dialect;
}

const std::vector<Migration>& Migrations() {
    static const std::vector<Migration> migrations = {
        {1,
         {
             // One row per series: its columns are listed in SeriesColumns.
             SeriesTableStatement(),
             // One row per acquisition, its data line byte for byte beside the
             // figures read from it (NULL where the reading failed).
             "CREATE TABLE ${S}acquisition ("
             " series_id TEXT NOT NULL REFERENCES ${S}series(id),"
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
             "CREATE TABLE ${S}statistic ("
             " series_id TEXT NOT NULL REFERENCES ${S}series(id),"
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
             "CREATE INDEX series_by_start ON ${S}series (started_at, id)",
             "CREATE INDEX series_by_matricola ON ${S}series (matricola, started_at, id)",
             "CREATE INDEX series_by_verdict ON ${S}series (verdict, started_at, id)",
             "CREATE INDEX series_by_station ON ${S}series (station, started_at, id)",
             // Import: a file the bench recorded itself or imported before
             // comes once.
             "CREATE INDEX series_by_data_sha256 ON ${S}series (data_sha256)",
         }},
        {2,
         {
             // An imported series judged afterwards with the criteria of the
             // day: when. Its verdict and criteria go in the columns above.
             "ALTER TABLE ${S}series ADD COLUMN judged_at TEXT",
             // The listing's order with the matricola beside it: a part of a
             // matricola is looked for in the index, and only the series that
             // have it are read (a fortieth of the time on 100,000 series).
             "CREATE INDEX series_by_start_matricola ON ${S}series (started_at, id, matricola)",
             "DROP INDEX series_by_start",
         }},
        {3,
         {
             // Units tested by a procedure. A unit's row is written as its
             // run starts and never changed; each attempt of a step is added
             // as it ends, with its measurements; the end comes once, in a row
             // of its own. A unit without an end is "incompleta": its program
             // died, and the steps it finished are all there is.
             "CREATE TABLE ${S}unit ("
             " id TEXT PRIMARY KEY,"  // the record's UUID
             " station TEXT NOT NULL,"
             " matricola TEXT NOT NULL,"
             " model TEXT NOT NULL,"
             " operator TEXT NOT NULL,"
             " port TEXT NOT NULL,"    // COM name, '' when a device path was given
             " device TEXT NOT NULL,"  // the path the link opened
             " batch TEXT NOT NULL,"   // shared by the units started together, or ''
             " program_version TEXT NOT NULL,"
             " procedure_name TEXT NOT NULL,"
             " procedure_version TEXT NOT NULL,"
             " procedure_sha256 TEXT NOT NULL,"
             " started_at TEXT NOT NULL,"  // ISO 8601 with offset
             " recorded_utc ${BIGINT} NOT NULL"
             ")",
             // The certified standards and reference instruments the unit's
             // procedure used, as its file gave them when the unit ran.
             "CREATE TABLE ${S}unit_standard ("
             " unit_id TEXT NOT NULL REFERENCES ${S}unit(id),"
             " station TEXT NOT NULL,"
             " position INTEGER NOT NULL,"
             " name TEXT NOT NULL,"
             " value ${REAL} NOT NULL,"
             " lot TEXT NOT NULL,"
             " expiry TEXT NOT NULL,"  // 2027-06-30
             " uncertainty ${REAL},"   // %, NULL when not given
             " PRIMARY KEY (unit_id, position)"
             ")",
             "CREATE TABLE ${S}unit_instrument ("
             " unit_id TEXT NOT NULL REFERENCES ${S}unit(id),"
             " station TEXT NOT NULL,"
             " position INTEGER NOT NULL,"
             " name TEXT NOT NULL,"
             " port TEXT NOT NULL,"
             " device TEXT NOT NULL,"
             " query TEXT NOT NULL,"
             " calibration_due TEXT NOT NULL,"  // 2027-03-31
             " PRIMARY KEY (unit_id, position)"
             ")",
             // One row per attempt of a step; the step's outcome is its last
             // attempt's.
             "CREATE TABLE ${S}unit_attempt ("
             " unit_id TEXT NOT NULL REFERENCES ${S}unit(id),"
             " station TEXT NOT NULL,"
             " step_no INTEGER NOT NULL,"  // 1 for the procedure's first step
             " step_name TEXT NOT NULL,"
             " step_type TEXT NOT NULL,"  // 'identita', 'parametri', ...
             " attempt_no INTEGER NOT NULL,"
             " outcome TEXT NOT NULL,"  // 'CONFORME', 'NON CONFORME', 'ERRORE', 'INTERROTTO'
             " started_at TEXT NOT NULL,"
             " ended_at TEXT NOT NULL,"
             " note TEXT NOT NULL,"
             " series_id TEXT,"  // a serie step's series, NULL otherwise
             " PRIMARY KEY (unit_id, step_no, attempt_no)"
             ")",
             "CREATE TABLE ${S}unit_measurement ("
             " unit_id TEXT NOT NULL,"
             " station TEXT NOT NULL,"
             " step_no INTEGER NOT NULL,"
             " attempt_no INTEGER NOT NULL,"
             " position INTEGER NOT NULL,"
             " name TEXT NOT NULL,"
             " value ${REAL},"       // NULL for a text or a value not obtained
             " text TEXT NOT NULL,"  // the value as text ('0000101'), or ''
             " unit TEXT NOT NULL,"
             " min_limit ${REAL},"
             " max_limit ${REAL},"
             " judged INTEGER NOT NULL,"
             " outcome TEXT,"  // NULL when not judged
             " marginal INTEGER NOT NULL,"
             " PRIMARY KEY (unit_id, step_no, attempt_no, position),"
             " FOREIGN KEY (unit_id, step_no, attempt_no)"
             "  REFERENCES ${S}unit_attempt(unit_id, step_no, attempt_no)"
             ")",
             "CREATE TABLE ${S}unit_end ("
             " unit_id TEXT PRIMARY KEY REFERENCES ${S}unit(id),"
             " station TEXT NOT NULL,"
             " ended_at TEXT NOT NULL,"
             " outcome TEXT NOT NULL,"
             " marginal INTEGER NOT NULL,"
             " first_pass INTEGER NOT NULL,"
             " output_left_forced INTEGER NOT NULL"
             ")",
             // The archive window and `records unita list`: newest first,
             // filtered by matricola, model or batch.
             "CREATE INDEX unit_by_start ON ${S}unit (started_at, id)",
             "CREATE INDEX unit_by_matricola ON ${S}unit (matricola, started_at, id)",
             "CREATE INDEX unit_by_model ON ${S}unit (model, started_at, id)",
             "CREATE INDEX unit_by_batch ON ${S}unit (batch, started_at, id)",
         }},
    };
    return migrations;
}

namespace {

// The bench's migration that brings `version`.
const Migration& LocalMigration(int version) {
    for (const Migration& migration : Migrations())
        if (migration.version == version) return migration;
    std::abort();  // a version this program does not have: a mistake in this file
}

}  // namespace

int CurrentSchemaVersion() {
    return Migrations().back().version;
}

const std::vector<Migration>& ServerMigrations() {
    static const std::vector<Migration> migrations = [] {
        std::vector<Migration> list = {Migrations().front()};
        list.push_back(
            {2,
             {
                 // Who wrote each row: the session's login role, which the
                 // client cannot choose. Rows from before stay without one.
                 "ALTER TABLE ${S}series ADD COLUMN login_role TEXT",
                 "ALTER TABLE ${S}series ALTER COLUMN login_role SET DEFAULT session_user",
                 "ALTER TABLE ${S}acquisition ADD COLUMN login_role TEXT",
                 "ALTER TABLE ${S}acquisition ALTER COLUMN login_role SET DEFAULT session_user",
                 "ALTER TABLE ${S}statistic ADD COLUMN login_role TEXT",
                 "ALTER TABLE ${S}statistic ALTER COLUMN login_role SET DEFAULT session_user",
                 // The end of a series, once: its state, the data file's
                 // hash, its counts and verdict. A series' own row keeps what
                 // was known when it started and is never changed.
                 "CREATE TABLE ${S}series_end ("
                 " series_id TEXT PRIMARY KEY REFERENCES ${S}series(id),"
                 " station TEXT NOT NULL,"
                 " ended_at TEXT,"
                 " state TEXT NOT NULL,"
                 " data_sha256 TEXT,"
                 " taken INTEGER NOT NULL,"
                 " failed INTEGER NOT NULL,"
                 " verdict TEXT,"
                 " verdict_text TEXT,"
                 " login_role TEXT DEFAULT session_user"
                 ")",
                 "INSERT INTO ${S}series_end (series_id, station, ended_at, state, data_sha256,"
                 " taken, failed, verdict, verdict_text, login_role)"
                 " SELECT id, station, ended_at, state, data_sha256, taken, failed, verdict,"
                 " verdict_text, NULL FROM ${S}series WHERE state <> 'in corso'",
                 // A data file comes once, however it came (see ServerSender).
                 "CREATE INDEX series_end_by_data_sha256 ON ${S}series_end (data_sha256)",
                 // What every reader sees: the columns of the bench's own
                 // series table, the end and the counts from the rows that
                 // hold them (a running series: its lines so far).
                 "CREATE VIEW ${SERIES} AS SELECT s.id, s.station, s.operator, s.started_at,"
                 " e.ended_at, s.recorded_utc, COALESCE(e.state, s.state) AS state, s.imported,"
                 " s.source_sha256, s.data_file, e.data_sha256, s.hw_pn, s.sw_pn, s.matricola,"
                 " s.k_cella, s.header, s.planned, s.interval_s, s.crit_reference,"
                 " s.crit_tolerance, s.crit_max_sd, s.crit_temp_min, s.crit_temp_max,"
                 " s.crit_max_failed,"
                 " COALESCE(e.taken, (SELECT COUNT(*) FROM ${S}acquisition a"
                 " WHERE a.series_id = s.id)) AS taken,"
                 " COALESCE(e.failed, (SELECT COUNT(*) FROM ${S}acquisition a"
                 " WHERE a.series_id = s.id AND a.failed <> 0)) AS failed,"
                 " e.verdict, e.verdict_text, s.login_role"
                 " FROM ${S}series s LEFT JOIN ${S}series_end e ON e.series_id = s.id",
                 // Row-level security: everyone allowed to read reads every
                 // row; a new row must carry the session's login role, and
                 // the rows of a series may be added only by the role that
                 // started it, and only until its end is there. The owner
                 // (the administrator) is not bound.
                 "ALTER TABLE ${S}series ENABLE ROW LEVEL SECURITY",
                 "CREATE POLICY series_read ON ${S}series FOR SELECT USING (true)",
                 "CREATE POLICY series_own ON ${S}series FOR INSERT"
                 " WITH CHECK (login_role = session_user::text)",
                 "ALTER TABLE ${S}acquisition ENABLE ROW LEVEL SECURITY",
                 "CREATE POLICY acquisition_read ON ${S}acquisition FOR SELECT USING (true)",
                 "CREATE POLICY acquisition_own ON ${S}acquisition FOR INSERT"
                 " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                 " ${S}series s WHERE s.id = series_id AND s.login_role = session_user::text)"
                 " AND NOT EXISTS (SELECT 1 FROM ${S}series_end e"
                 " WHERE e.series_id = acquisition.series_id))",
                 "ALTER TABLE ${S}statistic ENABLE ROW LEVEL SECURITY",
                 "CREATE POLICY statistic_read ON ${S}statistic FOR SELECT USING (true)",
                 "CREATE POLICY statistic_own ON ${S}statistic FOR INSERT"
                 " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                 " ${S}series s WHERE s.id = series_id AND s.login_role = session_user::text)"
                 " AND NOT EXISTS (SELECT 1 FROM ${S}series_end e"
                 " WHERE e.series_id = statistic.series_id))",
                 "ALTER TABLE ${S}series_end ENABLE ROW LEVEL SECURITY",
                 "CREATE POLICY series_end_read ON ${S}series_end FOR SELECT USING (true)",
                 "CREATE POLICY series_end_own ON ${S}series_end FOR INSERT"
                 " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                 " ${S}series s WHERE s.id = series_id AND s.login_role = session_user::text))",
             }});
        list.push_back(
            {3,
             {
                 // An imported series judged afterwards on the bench that
                 // imported it: once, a row of its own like the end.
                 "CREATE TABLE ${S}judgement ("
                 " series_id TEXT PRIMARY KEY REFERENCES ${S}series(id),"
                 " station TEXT NOT NULL,"
                 " judged_at TEXT NOT NULL,"
                 " crit_reference ${REAL}, crit_tolerance ${REAL}, crit_max_sd ${REAL},"
                 " crit_temp_min ${REAL}, crit_temp_max ${REAL}, crit_max_failed INTEGER,"
                 " verdict TEXT NOT NULL,"
                 " verdict_text TEXT NOT NULL,"
                 " login_role TEXT DEFAULT session_user"
                 ")",
                 "ALTER TABLE ${S}judgement ENABLE ROW LEVEL SECURITY",
                 "CREATE POLICY judgement_read ON ${S}judgement FOR SELECT USING (true)",
                 "CREATE POLICY judgement_own ON ${S}judgement FOR INSERT"
                 " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                 " ${S}series s WHERE s.id = series_id AND s.login_role = session_user::text"
                 " AND s.imported <> 0))",
                 // The view gives a judged series its judgement's verdict and
                 // criteria, and when it was judged (a column added at its end).
                 "CREATE OR REPLACE VIEW ${SERIES} AS SELECT s.id, s.station, s.operator,"
                 " s.started_at, e.ended_at, s.recorded_utc, COALESCE(e.state, s.state) AS state,"
                 " s.imported, s.source_sha256, s.data_file, e.data_sha256, s.hw_pn, s.sw_pn,"
                 " s.matricola, s.k_cella, s.header, s.planned, s.interval_s,"
                 " COALESCE(j.crit_reference, s.crit_reference) AS crit_reference,"
                 " COALESCE(j.crit_tolerance, s.crit_tolerance) AS crit_tolerance,"
                 " COALESCE(j.crit_max_sd, s.crit_max_sd) AS crit_max_sd,"
                 " COALESCE(j.crit_temp_min, s.crit_temp_min) AS crit_temp_min,"
                 " COALESCE(j.crit_temp_max, s.crit_temp_max) AS crit_temp_max,"
                 " COALESCE(j.crit_max_failed, s.crit_max_failed) AS crit_max_failed,"
                 " COALESCE(e.taken, (SELECT COUNT(*) FROM ${S}acquisition a"
                 " WHERE a.series_id = s.id)) AS taken,"
                 " COALESCE(e.failed, (SELECT COUNT(*) FROM ${S}acquisition a"
                 " WHERE a.series_id = s.id AND a.failed <> 0)) AS failed,"
                 " COALESCE(j.verdict, e.verdict) AS verdict,"
                 " COALESCE(j.verdict_text, e.verdict_text) AS verdict_text, s.login_role,"
                 " j.judged_at"
                 " FROM ${S}series s LEFT JOIN ${S}series_end e ON e.series_id = s.id"
                 " LEFT JOIN ${S}judgement j ON j.series_id = s.id",
             }});
        // The units tested by procedures: the bench's own tables (the file's
        // version 3), then who wrote each row and what each role may add.
        Migration units{4, LocalMigration(3).statements};
        units.statements.insert(
            units.statements.end(),
            {
                "ALTER TABLE ${S}unit ADD COLUMN login_role TEXT DEFAULT session_user",
                "ALTER TABLE ${S}unit_standard ADD COLUMN login_role TEXT DEFAULT session_user",
                "ALTER TABLE ${S}unit_instrument ADD COLUMN login_role TEXT DEFAULT session_user",
                "ALTER TABLE ${S}unit_attempt ADD COLUMN login_role TEXT DEFAULT session_user",
                "ALTER TABLE ${S}unit_measurement ADD COLUMN login_role TEXT DEFAULT session_user",
                "ALTER TABLE ${S}unit_end ADD COLUMN login_role TEXT DEFAULT session_user",
                // As for the series: everyone allowed to read reads every row;
                // a new row carries the session's login role; a unit's other
                // rows are added only by the role that wrote the unit's row,
                // and only until its end is there; the end comes once (its
                // key). The owner (the administrator) is not bound.
                "ALTER TABLE ${S}unit ENABLE ROW LEVEL SECURITY",
                "CREATE POLICY unit_read ON ${S}unit FOR SELECT USING (true)",
                "CREATE POLICY unit_own ON ${S}unit FOR INSERT"
                " WITH CHECK (login_role = session_user::text)",
                "ALTER TABLE ${S}unit_standard ENABLE ROW LEVEL SECURITY",
                "CREATE POLICY unit_standard_read ON ${S}unit_standard FOR SELECT USING (true)",
                "CREATE POLICY unit_standard_own ON ${S}unit_standard FOR INSERT"
                " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                " ${S}unit u WHERE u.id = unit_standard.unit_id"
                " AND u.login_role = session_user::text) AND NOT EXISTS (SELECT 1 FROM"
                " ${S}unit_end e WHERE e.unit_id = unit_standard.unit_id))",
                "ALTER TABLE ${S}unit_instrument ENABLE ROW LEVEL SECURITY",
                "CREATE POLICY unit_instrument_read ON ${S}unit_instrument FOR SELECT"
                " USING (true)",
                "CREATE POLICY unit_instrument_own ON ${S}unit_instrument FOR INSERT"
                " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                " ${S}unit u WHERE u.id = unit_instrument.unit_id"
                " AND u.login_role = session_user::text) AND NOT EXISTS (SELECT 1 FROM"
                " ${S}unit_end e WHERE e.unit_id = unit_instrument.unit_id))",
                "ALTER TABLE ${S}unit_attempt ENABLE ROW LEVEL SECURITY",
                "CREATE POLICY unit_attempt_read ON ${S}unit_attempt FOR SELECT USING (true)",
                "CREATE POLICY unit_attempt_own ON ${S}unit_attempt FOR INSERT"
                " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                " ${S}unit u WHERE u.id = unit_attempt.unit_id"
                " AND u.login_role = session_user::text) AND NOT EXISTS (SELECT 1 FROM"
                " ${S}unit_end e WHERE e.unit_id = unit_attempt.unit_id))",
                "ALTER TABLE ${S}unit_measurement ENABLE ROW LEVEL SECURITY",
                "CREATE POLICY unit_measurement_read ON ${S}unit_measurement FOR SELECT"
                " USING (true)",
                "CREATE POLICY unit_measurement_own ON ${S}unit_measurement FOR INSERT"
                " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                " ${S}unit u WHERE u.id = unit_measurement.unit_id"
                " AND u.login_role = session_user::text) AND NOT EXISTS (SELECT 1 FROM"
                " ${S}unit_end e WHERE e.unit_id = unit_measurement.unit_id))",
                "ALTER TABLE ${S}unit_end ENABLE ROW LEVEL SECURITY",
                "CREATE POLICY unit_end_read ON ${S}unit_end FOR SELECT USING (true)",
                "CREATE POLICY unit_end_own ON ${S}unit_end FOR INSERT"
                " WITH CHECK (login_role = session_user::text AND EXISTS (SELECT 1 FROM"
                " ${S}unit u WHERE u.id = unit_end.unit_id"
                " AND u.login_role = session_user::text))",
            });
        list.push_back(std::move(units));
        return list;
    }();
    return migrations;
}

int CurrentServerSchemaVersion() {
    return ServerMigrations().back().version;
}

// Benches: read everything, add rows; nothing else (no UPDATE, DELETE,
// TRUNCATE, no schema_version rows). Readers: read everything.
const char kServerRights[] =
    "DO $$ BEGIN"
    " REVOKE ALL ON ALL TABLES IN SCHEMA tarvo FROM PUBLIC;"
    " IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvo_banco') THEN"
    "  GRANT USAGE ON SCHEMA tarvo TO tarvo_banco;"
    "  REVOKE ALL ON ALL TABLES IN SCHEMA tarvo FROM tarvo_banco;"
    "  GRANT SELECT ON ALL TABLES IN SCHEMA tarvo TO tarvo_banco;"
    "  GRANT INSERT ON tarvo.series, tarvo.acquisition, tarvo.statistic, tarvo.series_end,"
    "   tarvo.judgement, tarvo.unit, tarvo.unit_standard, tarvo.unit_instrument,"
    "   tarvo.unit_attempt, tarvo.unit_measurement, tarvo.unit_end TO tarvo_banco;"
    " END IF;"
    " IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'tarvo_lettura') THEN"
    "  GRANT USAGE ON SCHEMA tarvo TO tarvo_lettura;"
    "  REVOKE ALL ON ALL TABLES IN SCHEMA tarvo FROM tarvo_lettura;"
    "  GRANT SELECT ON ALL TABLES IN SCHEMA tarvo TO tarvo_lettura;"
    " END IF;"
    " END $$";

QString InDialect(const char* statement, const SqlDialect& dialect) {
    QString text = QString::fromUtf8(statement);
    text.replace(QLatin1String("${BLOB}"), QLatin1String(dialect.blob));
    text.replace(QLatin1String("${REAL}"), QLatin1String(dialect.real));
    text.replace(QLatin1String("${BIGINT}"), QLatin1String(dialect.bigint));
    text.replace(QLatin1String("${SERIES}"), QLatin1String(dialect.seriesRead));
    text.replace(QLatin1String("${S}"), QLatin1String(dialect.schema));
    return text;
}

const char kSchemaVersionTable[] =
    "CREATE TABLE IF NOT EXISTS ${S}schema_version (version INTEGER NOT NULL)";

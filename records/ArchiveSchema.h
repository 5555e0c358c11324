// The archive's schema as data: one list of versioned migrations written once
// for every database engine, and the few things the engines spell differently
// in one table of dialects. Keys are UUIDs made on the bench and every row
// carries its station, so that the archives of several benches can be
// gathered in one database without renumbering.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// What one engine spells its own way.
struct SqlDialect {
    const char* driver;  // the Qt SQL driver
    const char* blob;    // bytes as they came
    const char* real;    // a double
    const char* bigint;  // 64-bit integer
    // Where the archive's tables are: "" (the file's own) or "tarvo." (the
    // server's schema, always named so that no search_path is needed).
    const char* schema;
    // What reading a series names: the table itself, or on the server the
    // view that joins a series' start with its end.
    const char* seriesRead;
    // Statements run on every new connection before anything else.
    QStringList sessionSetup;
    // Around the migrations, where several clients may open at once: one
    // attempt at taking the lock (true in the first column when taken), and
    // its release.
    QString migrationTryLock, migrationUnlock;
    // Starts the migrations' transaction; empty: the driver's own. SQLite's
    // deferred transaction would read the version and then fail to write if
    // another connection wrote meanwhile, so it takes the write lock first.
    const char* beginMigration;
    // LIKE that takes letters in either case (SQLite's own LIKE does).
    const char* caselessLike;
};

// SQLite: the bench's own file, in WAL mode with synchronous commits.
const SqlDialect& SqliteDialect();
// PostgreSQL: a server shared by several benches.
const SqlDialect& PostgresDialect();

// One step of the schema: the version it brings, its statements.
struct Migration {
    int version;
    // ${BLOB}, ${REAL}, ${BIGINT} stand for the dialect's words, ${S} for its
    // schema, ${SERIES} for what reads a series.
    std::vector<const char*> statements;
};

// The bench's own SQLite file: every migration in version order; the last
// one's version is the current.
const std::vector<Migration>& Migrations();
int CurrentSchemaVersion();

// The plant's server: the same first version, then the steps that make it
// append-only for the benches (a series' end is a row of its own, every row
// carries the login role that wrote it, row-level security lets a bench add
// rows to its own series only), the judgements of imported series, and the
// units tested by procedures under the same rules (a bench adds steps and the
// end only to the units it wrote, nothing after a unit's end).
const std::vector<Migration>& ServerMigrations();
int CurrentServerSchemaVersion();
// Run by the administrator after every migration, again and again without
// harm: what the roles of packaging/archivio_server.sql may do on the tables
// (those roles that exist).
extern const char kServerRights[];

// A statement with the dialect's words put in.
QString InDialect(const char* statement, const SqlDialect& dialect);

// The table that holds the schema's version, made before any migration.
extern const char kSchemaVersionTable[];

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
    // Statements run on every new connection before anything else.
    QStringList sessionSetup;
    // Around the migrations, where several clients may open at once.
    QStringList migrationLock, migrationUnlock;
    // Starts the migrations' transaction; empty: the driver's own. SQLite's
    // deferred transaction would read the version and then fail to write if
    // another connection wrote meanwhile, so it takes the write lock first.
    const char* beginMigration;
};

// SQLite: the bench's own file, in WAL mode with synchronous commits.
const SqlDialect& SqliteDialect();
// PostgreSQL: a server shared by several benches.
const SqlDialect& PostgresDialect();

// One step of the schema: the version it brings, its statements.
struct Migration {
    int version;
    std::vector<const char*> statements;  // ${BLOB}, ${REAL}, ${BIGINT} stand for the dialect's
};

// Every migration in version order; the last one's version is the current.
const std::vector<Migration>& Migrations();
int CurrentSchemaVersion();

// A statement with the dialect's words put in.
QString InDialect(const char* statement, const SqlDialect& dialect);

// The table that holds the schema's version, made before any migration.
extern const char kSchemaVersionTable[];

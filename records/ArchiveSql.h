// What the archive's source files share (Archive.cpp opens and migrates,
// ArchiveWrite.cpp writes, ArchiveQueries.cpp reads, ArchiveImport.cpp takes
// data files in): values as they are bound and read back, and statements run
// with the database's reason kept.
#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <string>

#include "Archive.h"

namespace archivesql {

// The identity fields are bytes of the meter's replies, kept as Latin-1 text.
QString Latin1(const std::string& bytes);
std::string Bytes(const QString& latin1);
// A figure or NULL, of the column's type.
QVariant Real(std::optional<double> value);
QVariant Integer(std::optional<int64_t> value);
std::optional<double> OptionalReal(const QVariant& value);
std::optional<int64_t> OptionalInteger(const QVariant& value);

// SQLITE_BUSY or SQLITE_LOCKED, extended codes included. SQLite's codes are
// small numbers; PostgreSQL's are five-character SQLSTATEs, some of them
// all digits ("22021"), which must not be taken for SQLite's.
bool IsSqliteBusy(const QSqlError& error);
// Whether the last failure on this thread was another connection holding the
// SQLite file (Archive::LastFailureBusy); each public call clears it first.
bool LastFailureBusy();
void ClearLastFailureBusy();
// The database's reason for `error` (see SqlErrorText), noting whether it
// was a busy file.
QString Reason(const QSqlError& error);
bool Prepare(QSqlQuery& query, const QString& statement, QString& error);
bool Run(QSqlQuery& query, QString& error);

// The LIKE pattern (with ESCAPE '\') that finds `text` anywhere in a
// column: its wildcards and the escape itself taken as the characters they
// are.
QString LikeContaining(const QString& text);
// The same, for a column that starts with `text`.
QString LikeStarting(const QString& text);

// The clauses a series' and a unit's list share, on the columns
// `<prefix>matricola` and `<prefix>started_at`: any part of the matricola,
// letters in either case (`caselessLike`, the dialect's LIKE), and the days of
// the start, both inclusive. Times are ISO 8601 with the bench's offset: a
// day's rows are those whose text lies from that day up to the next one.
// Fixed texts only go into `where`; the values are bound.
void AddMatricolaAndDays(const char* prefix, const char* caselessLike, const QString& matricola,
                         const QDate& since, const QDate& until, QStringList& where,
                         QVariantList& values);

// Runs a list's `select`: the clauses of `where` joined by AND, its rows in
// the order `orderBy` gives, at most `limit` of them (0: all), `values`
// bound in order. `query` is then read forward.
bool RunList(QSqlQuery& query, QString select, const QStringList& where, QVariantList values,
             const QString& orderBy, int limit, QString& error);

// The whole id of the one row whose id starts with `prefix` (hexadecimal
// digits and hyphens, either case), by `select`: a statement that binds the
// prefix's length and the prefix in lower case and gives at most two ids.
// The texts say, with %1 for the prefix, that none or several were found.
struct PrefixTexts {
    const char* none;
    const char* several;
};
bool ResolvePrefix(QSqlDatabase& db, const QString& select, const QString& prefix,
                   const PrefixTexts& texts, QString& id, QString& error);

// "YYYY-MM-DD HH:MM:SS" of a data line's stamp.
QString Iso(const LocalStamp& stamp);

}  // namespace archivesql

// What the archive's source files share (Archive.cpp opens and migrates,
// ArchiveWrite.cpp writes, ArchiveQueries.cpp reads, ArchiveImport.cpp takes
// data files in): values as they are bound and read back, and statements run
// with the database's reason kept.
#pragma once

#include <QSqlError>
#include <QSqlQuery>
#include <QString>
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

// "YYYY-MM-DD HH:MM:SS" of a data line's stamp.
QString Iso(const LocalStamp& stamp);

}  // namespace archivesql

// Where the archive lives: the bench's own SQLite file, or a PostgreSQL
// server named by a libpq connection string ("host=db.stabilimento
// dbname=collaudi" or "postgresql://banco1@db.stabilimento/collaudi").
//
// The string is read by libpq's own parser and handed to the server as libpq
// reads it, so the password file (~/.pgpass, PGPASSFILE), the service file
// (service=..., pg_service.conf), sslmode and the PG* environment variables
// work as for any other PostgreSQL client. A password written in the string is
// used but never shown: every message prints the string with it masked.
#pragma once

#include <QString>
#include <utility>
#include <vector>

class QSqlDatabase;
class QSqlError;

class ServerAddress {
public:
    // Reads a libpq connection string (key=value pairs or a postgresql:// URL).
    // False with an Italian reason that does not repeat the string.
    static bool Parse(const QString& conninfo, ServerAddress& address, QString& error);

    bool Valid() const { return m_parsed; }
    // The connection string as key=value pairs, every secret as "***": the one
    // form that goes into messages.
    QString Masked() const;
    // What names the server and the database, without any secret: the local
    // queue is kept for one target (stored in the local archive) and starts
    // afresh when it changes.
    QString Identity() const;
    // A password or another secret (any keyword with "password" in it, as
    // sslpassword) is in the string.
    bool HasSecret() const;
    // The value of a keyword, empty when not given.
    QString Value(const char* keyword) const;

    // Sets `db` (a QPSQL connection) to connect as the string says. Keywords
    // that Qt's driver has no setter for go in its connect options; a value
    // there cannot hold ';' (the driver splits on it): false with a reason.
    bool ApplyTo(QSqlDatabase& db, QString& error) const;

private:
    std::vector<std::pair<QString, QString>> m_options;  // keyword, value; only those given
    bool m_parsed = false;
};

// True for the libpq keywords whose value is a secret: every one with
// "password" in its name (password, sslpassword). Their values are never shown
// nor stored: masked as "***" in messages, left out of Identity().
bool IsSecretKeyword(const QString& keyword);

// True when `text` names a server rather than a file: a postgresql:// or
// postgres:// URL or key=value pairs.
bool LooksLikeConnectionString(const QString& text);

// The Italian message for a server that cannot be reached or refused us.
QString ServerUnreachableText(const ServerAddress& address, const QString& reason);

// Releases what the TLS library keeps for the calling thread (its random
// generators, its error queue). A pooled thread that spoke to the server calls
// it once its connection is closed: left to the thread's own exit, that
// release may run while the program is ending and the library's global state
// is already gone, and the thread's state is then lost instead of freed.
void ReleaseServerThreadState();

// The reason of a failed statement, in the database's words; a wait that the
// server's lock_timeout or statement_timeout ended says so in Italian.
QString SqlErrorText(const QSqlError& error);

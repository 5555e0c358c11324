// A PostgreSQL server of the tests' own: initdb and pg_ctl in a temporary
// folder, listening on a Unix socket in that folder only, with password
// authentication; the password is in a libpq password file that PGPASSFILE
// names, as a plant would keep it. initdb refuses to run as root, so as root
// the server's programs run as the postgres user through runuser, in a folder
// that user owns. One server serves every case of a test program: it starts
// before the first case (PostgresEnvironment, added to every program that
// links this fixture) and goes after the last; each case has a database of
// its own (PostgresCase).
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <string>

class PostgresServer {
public:
    // Makes the cluster. False with what failed.
    bool Create(std::string& error);
    bool Start(std::string& error);
    bool Stop(std::string& error);
    // Removes the folder (the server stopped first).
    void Destroy();

    // The superuser and its password.
    static constexpr const char* kUser = "tarvo";
    static constexpr const char* kPassword = "prova-collaudi";

    const std::string& Folder() const { return m_folder; }
    // "host=FOLDER dbname=NAME user=USER": no password, libpq finds it.
    QString ConnInfo(const QString& database,
                     const QString& user = QString::fromLatin1(kUser)) const;
    // A new database with a name of its own; with `archive`, the archive's
    // schema made in it by its administrator (the superuser), as
    // `tarvo_cli records migrate` does.
    bool CreateDatabase(QString& name, std::string& error, bool archive = true);
    // Runs SQL statements as the login role `user` (its password is the
    // superuser's, from the password file); stops at the first that fails.
    bool ExecuteAs(const QString& database, const QString& user, const QStringList& statements,
                   std::string& error);
    // Runs SQL statements one after the other, as the superuser, on one
    // connection to `database`; stops at the first that fails.
    bool Execute(const QString& database, const QStringList& statements, std::string& error);
    // Runs an SQL script file with psql as the superuser in `database`.
    bool RunScript(const QString& database, const std::string& path, std::string& error);

private:
    bool RunAsOwner(const std::vector<std::string>& args, std::string& error);
    std::string m_folder;
    std::string m_bin;
    bool m_running = false;
    int m_databases = 0;
};

// The server of this test program, started before the first case.
PostgresServer& TestServer();

class PostgresEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

// A case on the server: a database of its own with the archive's schema,
// reached as the superuser through `conninfo`. A case may stop the server (a
// plant's server going down); the tear-down starts it again for the next.
class PostgresCase : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString database;
    QString conninfo;
};

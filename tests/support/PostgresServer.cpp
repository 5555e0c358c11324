/*
 * Runs a private, throwaway PostgreSQL server for the tests and gives each case a database of its
 * own. The global environment calls Create, then Start, before the first test, and Destroy after
 * the last; everything goes through the single instance from TestServer. The cluster, its socket,
 * log and password files share one temporary folder, so removing it removes every trace. Server
 * programs run through RunAsOwner, SQL through ExecuteAs on short-lived Qt connections, and script
 * files through psql. Failures come back as false with the text in `error`.
 */
#include "PostgresServer.h"

#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "TestMain.h"

namespace {

// The newest installed server's programs: /usr/lib/postgresql/N/bin.
std::string ServerBinaries() {
    glob_t found{};
    std::string best;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
        int bestVersion = -1;
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string path = found.gl_pathv[i];
            // atoi stops at the slash, so ".../16/bin/initdb" gives 16. Comparing numbers matters
            // because glob sorts by text, which puts 10 before 9.
            const int version = std::atoi(path.c_str() + std::strlen("/usr/lib/postgresql/"));
            if (version > bestVersion) {
                bestVersion = version;
                best = path.substr(0, path.size() - std::strlen("/initdb"));
            }
        }
    }
    globfree(&found);
    return best;
}

// Runs words[0] with the rest as its arguments, without a shell, so paths need no quoting; `words`
// must not be empty. Success means a normal exit with code 0 within two minutes. Both output
// channels are merged so that `error` carries whatever the program printed.
bool RunProcess(const std::vector<std::string>& words, std::string& error) {
    QStringList args;
    for (size_t i = 1; i < words.size(); ++i) args << QString::fromStdString(words[i]);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(words[0]), args);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = words[0] + " " + (words.size() > 1 ? words[1] : "") + ": " +
                process.readAll().toStdString() + process.errorString().toStdString();
        return false;
    }
    return true;
}

// Makes each Qt connection name unique: adding a connection under a name already in use would
// replace the existing one.
std::atomic<int> g_adminConnections{0};

// Every program with server cases gets the server.
const TestMainHook kServer(TestMainHook::WithApplication, [](int, char**) {
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);
    return TestMainHook::kGoOn;
});

}  // namespace

// initdb and pg_ctl refuse to run as root, so root goes through runuser to the postgres account;
// any other user runs them directly and owns the cluster.
bool PostgresServer::RunAsOwner(const std::vector<std::string>& args, std::string& error) {
    std::vector<std::string> words;
    if (geteuid() == 0) words = {"runuser", "-u", "postgres", "--"};
    words.insert(words.end(), args.begin(), args.end());
    return RunProcess(words, error);
}

bool PostgresServer::Create(std::string& error) {
    m_bin = ServerBinaries();
    if (m_bin.empty()) {
        error = "no PostgreSQL server under /usr/lib/postgresql (scripts/setup.sh installs it)";
        return false;
    }
    // A writable array, because mkdtemp replaces the X's in place.
    char templ[] = "/tmp/tarvo_pg_XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        error = "mkdtemp failed";
        return false;
    }
    m_folder = templ;
    // mkdtemp gives the folder mode 0700, so under root the postgres account could not even enter
    // it without this change of owner.
    if (geteuid() == 0) {
        const passwd* owner = getpwnam("postgres");
        if (owner == nullptr || chown(m_folder.c_str(), owner->pw_uid, owner->pw_gid) != 0) {
            error = "cannot give " + m_folder + " to the postgres user";
            return false;
        }
    }
    // The superuser's password, for initdb; the same in the password file
    // every client of the tests reads.
    const std::string pwfile = m_folder + "/pwfile";
    std::ofstream(pwfile) << kPassword << "\n";
    // Readable by all, since under root initdb reads it as the postgres user.
    chmod(pwfile.c_str(), 0644);
    const std::string pgpass = m_folder + "/pgpass";
    std::ofstream(pgpass) << "*:*:*:*:" << kPassword << "\n";
    // libpq ignores a password file that group or others can access. The four stars in its line
    // match any host, port, database and user.
    chmod(pgpass.c_str(), 0600);
    setenv("PGPASSFILE", pgpass.c_str(), 1);
    // Should this program die without its tear-down (a crash, a kill), a
    // watcher stops the server and removes the folder once it is gone.
    const std::string owner = geteuid() == 0 ? "runuser -u postgres -- " : "";
    // Started before initdb, so a half-made cluster is cleaned up too. `kill -0` sends no signal
    // and only tests that the process exists. After an ordinary tear-down the watcher finds
    // nothing left to stop or remove.
    QProcess::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QString::fromStdString("while kill -0 " + std::to_string(getpid()) +
                                                      " 2>/dev/null; do sleep 1; done; " + owner +
                                                      m_bin + "/pg_ctl -D " + m_folder +
                                                      "/data -m immediate stop "
                                                      ">/dev/null 2>&1; rm -rf " +
                                                      m_folder)});
    // scram on local connections as well makes every client give a password, even over the socket.
    // --no-sync skips flushing to disk, which a disposable cluster can do without.
    if (!RunAsOwner({m_bin + "/initdb", "-D", m_folder + "/data", "-U", kUser, "--pwfile=" + pwfile,
                     "--auth-local=scram-sha-256", "--auth-host=scram-sha-256", "--no-sync",
                     "--locale=C.UTF-8", "-E", "UTF8"},
                    error))
        return false;
    return true;
}

// With listen_addresses empty the server opens no TCP port and is reached only by the socket that
// -k puts in the folder, so test programs running together do not compete for one. -F turns fsync
// off, and -w returns only once the server is ready. Calling it while m_running is set does
// nothing.
bool PostgresServer::Start(std::string& error) {
    if (m_running) return true;
    if (!RunAsOwner({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-o",
                     "-k " + m_folder + " -c listen_addresses='' -F", "-l", m_folder + "/log", "-w",
                     "start"},
                    error))
        return false;
    m_running = true;
    return true;
}

bool PostgresServer::Stop(std::string& error) {
    if (!m_running) return true;
    // fast: the server ends every session at once, as a crash or a cut cable
    // looks to the benches.
    if (!RunAsOwner({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-m", "fast", "-w", "stop"},
                    error))
        return false;
    m_running = false;
    return true;
}

// Tear-down goes on whatever fails: the result of Stop is dropped, and the error_code overload
// keeps remove_all from throwing. The folder name is empty when Create ended before making it.
void PostgresServer::Destroy() {
    std::string ignored;
    Stop(ignored);
    if (!m_folder.empty()) {
        std::error_code code;
        std::filesystem::remove_all(m_folder, code);
    }
}

// A host that is a directory path makes libpq connect through the socket in it.
QString PostgresServer::ConnInfo(const QString& database, const QString& user) const {
    return QStringLiteral("host=%1 dbname=%2 user=%3")
        .arg(QString::fromStdString(m_folder), database, user);
}

bool PostgresServer::Execute(const QString& database, const QStringList& statements,
                             std::string& error) {
    return ExecuteAs(database, QString::fromLatin1(kUser), statements, error);
}

// Runs the statements in order and stops at the first that fails. There is no surrounding
// transaction, so those before it stay in effect; CREATE DATABASE could not run inside one anyway.
// No password is set here: libpq takes it from PGPASSFILE.
bool PostgresServer::ExecuteAs(const QString& database, const QString& user,
                               const QStringList& statements, std::string& error) {
    const QString name = QStringLiteral("tarvo_test_admin_%1").arg(++g_adminConnections);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QString::fromStdString(m_folder));
        db.setDatabaseName(database);
        db.setUserName(user);
        if (!db.open()) {
            error = db.lastError().text().toStdString();
        } else {
            ok = true;
            for (const QString& statement : statements) {
                QSqlQuery q(db);
                if (!q.exec(statement)) {
                    error = q.lastError().text().toStdString();
                    ok = false;
                    break;
                }
            }
        }
        db.close();
    }
    // The inner block has ended by now, so the QSqlDatabase and its queries are gone; Qt requires
    // that before a connection is removed.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Names run prova_1, prova_2 and so on, and a failed creation still uses up its number. With
// `archive` true the new database is also opened through OpenToMigrate; otherwise it is left as
// CREATE DATABASE made it.
bool PostgresServer::CreateDatabase(QString& name, std::string& error, bool archive) {
    name = QStringLiteral("prova_%1").arg(++m_databases);
    if (!Execute(QStringLiteral("postgres"), {QStringLiteral("CREATE DATABASE ") + name}, error))
        return false;
    if (!archive) return true;
    ServerAddress address;
    QString reason;
    int from = 0, to = 0;
    if (!ServerAddress::Parse(ConnInfo(name), address, reason)) {
        error = reason.toStdString();
        return false;
    }
    Archive administrator(address);
    if (!administrator.OpenToMigrate(from, to, reason)) {
        error = reason.toStdString();
        return false;
    }
    return true;
}

// Without ON_ERROR_STOP psql would carry on after a failed statement and exit with 0, which
// RunProcess takes for success. -X keeps a personal psqlrc from changing the run.
bool PostgresServer::RunScript(const QString& database, const std::string& path,
                               std::string& error) {
    return RunProcess({m_bin + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", m_folder, "-U",
                       kUser, "-d", database.toStdString(), "-f", path},
                      error);
}

// Built on first use and shared by the environment and all cases.
PostgresServer& TestServer() {
    static PostgresServer server;
    return server;
}

void PostgresEnvironment::SetUp() {
    std::string error;
    ASSERT_TRUE(TestServer().Create(error)) << error;
    ASSERT_TRUE(TestServer().Start(error)) << error;
}

void PostgresEnvironment::TearDown() {
    TestServer().Destroy();
}

// Cases cannot see each other's data. The database is not dropped afterwards; it goes with the
// folder in Destroy.
void PostgresCase::SetUp() {
    std::string error;
    ASSERT_TRUE(TestServer().CreateDatabase(database, error)) << error;
    conninfo = TestServer().ConnInfo(database);
}

// A case may have stopped the server, and the next SetUp needs it to create a database. When it is
// still running, Start returns at once.
void PostgresCase::TearDown() {
    std::string error;
    EXPECT_TRUE(TestServer().Start(error) || error.find("already") != std::string::npos) << error;
}

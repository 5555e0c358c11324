// tarvo_cli with the archive's server: acceptance series against the simulated
// meter going to the server through TARVO_DB, two benches at once, a server
// down during the series caught up by `records sync` (a procedure's units
// too, counted as units), `records list`
// reading the server, the local file, or whatever --db names (read only),
// held locks that end in bounded time, and a reader role from the command line.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "CliProcess.h"
#include "Files.h"
#include "MeterSim.h"
#include "PostgresServer.h"

namespace {

// Only text that ends in a newline becomes a row, so a last line cut short is dropped: "a\tb\nc"
// gives the single row {"a", "b"}. Empty text gives no rows, which is why the callers check the
// row count before they index.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::string::size_type start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        std::string::size_type from = 0, tab;
        while ((tab = line.find('\t', from)) != std::string::npos) {
            fields.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        // What follows the last tab is a field too, even when empty: a line with n tabs always has
        // n + 1 fields, and an empty line is a row with one empty field. Column numbers therefore
        // stay put when a value is missing.
        fields.push_back(line.substr(from));
        rows.push_back(fields);
    }
    return rows;
}

// Hex digest of the whole file, used to show that reading leaves an archive unchanged. A file that
// cannot be opened gives an empty array, whereas an empty file still gives a full digest.
QByteArray Sha256(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Measured on the steady clock, so a change of the system time during a test cannot upset the time
// bounds.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A connection of the test's own, kept open while the case runs: another
// user's session holding locks.
class Session {
public:
    // With QPSQL only databaseName is used and path is ignored; with any other driver it is the
    // reverse. Each session needs its own connection name, because Qt replaces a connection when
    // addDatabase is given a name already in use. A failed open is recorded as a test failure, but
    // the object is still built.
    Session(const QString& databaseName, const QString& driver, const QString& path = QString())
        : m_name(QStringLiteral("tarvo_test_session_%1").arg(++s_count)) {
        m_db = QSqlDatabase::addDatabase(driver, m_name);
        if (driver == QLatin1String("QPSQL")) {
            // libpq takes a host that begins with a slash as the directory of a Unix socket, so a
            // folder can stand where a host name would.
            m_db.setHostName(QString::fromStdString(TestServer().Folder()));
            m_db.setDatabaseName(databaseName);
            m_db.setUserName(QString::fromLatin1(PostgresServer::kUser));
        } else {
            m_db.setDatabaseName(path);
        }
        EXPECT_TRUE(m_db.open()) << m_db.lastError().text().toStdString();
    }
    // Closing ends the server session, and with it go its advisory locks and any open transaction.
    // The tests rely on this to release locks at the end of a block.
    ~Session() {
        m_db.close();
        // The handle has to be dropped before removeDatabase, otherwise Qt warns that the
        // connection is still in use.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Runs one statement and keeps the first column of its first row for Value(). A statement that
    // returns no row leaves the earlier value in place. A failure is reported here with its SQL
    // text, and the return value lets the caller stop with ASSERT_TRUE.
    bool Exec(const QString& statement) {
        QSqlQuery q(m_db);
        const bool ok = q.exec(statement);
        EXPECT_TRUE(ok) << statement.toStdString() << ": " << q.lastError().text().toStdString();
        if (ok && q.next()) m_value = q.value(0).toString();
        return ok;
    }
    const QString& Value() const { return m_value; }

private:
    // Shared by all sessions of the process, so names stay distinct across tests too. It has no
    // lock: sessions are to be made from one thread.
    static inline int s_count = 0;
    QString m_name;
    QSqlDatabase m_db;
    QString m_value;
};

// A bench: a simulated meter and a data folder (its local archive) of its own.
struct CliBench {
    // Everything the bench owns derives from folder and name, so two benches in one folder need
    // different names, or they would share an archive and a data file. Failures are only recorded,
    // since a constructor cannot use the ASSERT macros.
    explicit CliBench(const QString& folder, const std::string& name)
        : data(folder.toStdString() + "/" + name),
          file(folder.toStdString() + "/" + name + ".txt") {
        meter = std::make_unique<PtyMeter>();
        EXPECT_TRUE(meter->Ok()) << meter->Error();
        QDir().mkpath(QString::fromStdString(data));
    }
    // tarvo_cli `args` with this bench's data folder and `db` as TARVO_DB
    // (empty: none).
    std::unique_ptr<CliProcess> Start(std::vector<std::string> args, const QString& db) {
        // The variable is first removed from the inherited environment, so a TARVO_DB set in the
        // developer's shell cannot reach the program: only `db` decides. The option must come
        // before the assignments, because env stops reading options at the first NAME=value.
        std::vector<std::string> prefix = {"/usr/bin/env", "-u", "TARVO_DB",
                                           "XDG_DATA_HOME=" + data};
        if (!db.isEmpty()) prefix.push_back("TARVO_DB=" + db.toStdString());
        return std::make_unique<CliProcess>(args, prefix);
    }
    // Start and Finish in one step, blocking the test meanwhile. Cases that need two programs at
    // once, or a signal while one runs, call the two themselves.
    CliResult Run(std::vector<std::string> args, const QString& db) {
        return Start(std::move(args), db)->Finish(120000);
    }
    // Each call writes to the same `file`, so after several series it is the latest one that
    // FileBytes(file) is compared with. The local archive, by contrast, gathers them all.
    CliResult Series(int lines, const QString& db) {
        return Run({"acceptance", "-n", std::to_string(lines), "-s", "1", "-o", file, "--tick-ms",
                    "30", "--device", meter->SlavePath()},
                   db);
    }
    // Follows from XDG_DATA_HOME being set to `data` in Start; it has to match the place where
    // tarvo_cli keeps its archive under that directory.
    std::string LocalArchive() const { return data + "/tarvo_prova3/archivio_collaudi.sqlite"; }

    std::unique_ptr<PtyMeter> meter;
    std::string data;
    std::string file;
};

class ServerCli : public PostgresCase {
protected:
    // A fatal failure here makes gtest skip the test body. Each test has its own fixture object,
    // hence a fresh folder, which QTemporaryDir deletes with all the archives and data files in
    // it.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        PostgresCase::SetUp();
    }
    QTemporaryDir folder;
};

TEST_F(ServerCli, AcceptanceSeriesGoesToTheServerAndListsFromIt) {
    CliBench bench(folder.path(), "banco");
    const CliResult series = bench.Series(5, conninfo);
    ASSERT_EQ(series.exitStatus, 0) << series.err;
    // The notes about an unreachable server or series still waiting all contain this word, so its
    // absence shows that the series was sent without complaint.
    EXPECT_EQ(series.err.find("server"), std::string::npos) << series.err;

    // From the server (TARVO_DB), from --db with the same string, and from
    // the bench's own file: the same series.
    const std::string station = QSysInfo::machineHostName().toStdString();
    // All four commands have run before the first pass of the loop, because the braced list is
    // built whole. The second and third run without TARVO_DB, so what they read can come only from
    // --db.
    for (const CliResult& list :
         {bench.Run({"records", "list"}, conninfo),
          bench.Run({"records", "list", "--db", conninfo.toStdString()}, QString()),
          bench.Run({"records", "list", "--db", bench.LocalArchive()}, QString()),
          bench.Run({"records", "list", "--station", station}, conninfo)}) {
        ASSERT_EQ(list.exitStatus, 0) << list.err;
        const auto rows = Rows(list.out);
        ASSERT_EQ(rows.size(), 1u) << list.out;
        ASSERT_EQ(rows[0].size(), 7u);
        // Column 3 is the number of acquisitions, here the 5 asked of the series; column 6 is the
        // station, which is the machine's host name.
        EXPECT_EQ(rows[0][3], "5");
        EXPECT_EQ(rows[0][6], station);
    }
    const CliResult other = bench.Run({"records", "list", "--station", "altro"}, conninfo);
    // No match means no output at all: the list of series prints no heading, unlike the list of
    // units.
    EXPECT_EQ(other.out, "");

    // The data file back from the server, byte for byte.
    const std::string id = Rows(bench.Run({"records", "list"}, conninfo).out)[0][0];
    const std::string exported = folder.path().toStdString() + "/dal_server.txt";
    // The first 8 characters of the id are enough to name the series, as only one is stored.
    ASSERT_EQ(
        bench.Run({"records", "export", id.substr(0, 8), "--data", exported}, conninfo).exitStatus,
        0);
    EXPECT_EQ(FileBytes(exported), FileBytes(bench.file));
}

TEST_F(ServerCli, TwoBenchesRunSeriesIntoOneServerAtOnce) {
    CliBench first(folder.path(), "banco1");
    CliBench second(folder.path(), "banco2");
    // Both programs are started before either is waited for, so their series overlap while they
    // write to the same database.
    auto one = first.Start({"acceptance", "-n", "30", "-s", "1", "-o", first.file, "--tick-ms",
                            "30", "--device", first.meter->SlavePath()},
                           conninfo);
    auto two = second.Start({"acceptance", "-n", "30", "-s", "1", "-o", second.file, "--tick-ms",
                             "30", "--device", second.meter->SlavePath()},
                            conninfo);
    const CliResult a = one->Finish(120000);
    const CliResult b = two->Finish(120000);
    ASSERT_EQ(a.exitStatus, 0) << a.err;
    ASSERT_EQ(b.exitStatus, 0) << b.err;
    // The first bench's own archive holds one series only; two rows show that the list comes from
    // the server.
    const auto rows = Rows(first.Run({"records", "list"}, conninfo).out);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row[3], "30");
        EXPECT_EQ(row[5], "NON GIUDICATA");  // ran to its end, no criteria
    }
}

TEST_F(ServerCli, ServerDownDuringTheSeriesThenSync) {
    CliBench bench(folder.path(), "banco");
    // The schema is there from an earlier series; then the server goes.
    ASSERT_EQ(bench.Series(2, conninfo).exitStatus, 0);
    std::string failure;
    ASSERT_TRUE(TestServer().Stop(failure)) << failure;
    const CliResult series = bench.Series(4, conninfo);
    // An unreachable server does not fail the series: the exit status stays 0 and the outage is
    // told on stderr only.
    ASSERT_EQ(series.exitStatus, 0) << series.err;
    EXPECT_NE(series.err.find("non è raggiungibile"), std::string::npos) << series.err;
    EXPECT_NE(series.err.find("Serie in attesa di invio al server: 1"), std::string::npos)
        << series.err;
    EXPECT_NE(series.out.find("SCRITTURA NEL FILE TERMINATA"), std::string::npos);

    // The list falls back to the bench's own file, and says so.
    const CliResult offline = bench.Run({"records", "list"}, conninfo);
    ASSERT_EQ(offline.exitStatus, 0) << offline.err;
    EXPECT_NE(offline.err.find("archivio locale"), std::string::npos) << offline.err;
    // The local file holds both series, the one already sent and the one still waiting.
    EXPECT_EQ(Rows(offline.out).size(), 2u);
    const CliResult failed = bench.Run({"records", "sync"}, conninfo);
    // With the server still down sync fails, but the waiting series stays in the queue and is
    // counted.
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_NE(failed.out.find("in attesa: 1."), std::string::npos) << failed.out;

    ASSERT_TRUE(TestServer().Start(failure)) << failure;
    const CliResult sync = bench.Run({"records", "sync"}, conninfo);
    ASSERT_EQ(sync.exitStatus, 0) << sync.err;
    // Only the second series travels, with its 4 acquisitions. Had the first been sent again, the
    // line would say 2 series.
    EXPECT_EQ(sync.out, "Serie inviate al server: 1 (acquisizioni nuove: 4); in attesa: 0.\n");
    const CliResult again = bench.Run({"records", "sync"}, conninfo);
    // A repeated sync finds nothing left, so a series once sent is not sent twice.
    EXPECT_EQ(again.out, "Serie inviate al server: 0 (acquisizioni nuove: 0); in attesa: 0.\n");
    const auto rows = Rows(bench.Run({"records", "list"}, conninfo).out);
    ASSERT_EQ(rows.size(), 2u);
    // Both may have started within one second: the order is not the point.
    std::multiset<std::string> taken = {rows[0][3], rows[1][3]};
    EXPECT_EQ(taken, (std::multiset<std::string>{"2", "4"}));
}

// A unit tested while the server is down waits in the bench's outbox, said as
// a unit, and `records sync` sends it once the server is back.
TEST_F(ServerCli, ProcedureUnitsWaitThroughAnOutageThenSync) {
    CliBench bench(folder.path(), "banco");
    const std::string procedure = bench.data + "/collaudo.toml";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before tarvo_cli reads it. Its folder already exists, made by the bench's
    // constructor.
    std::ofstream(procedure, std::ios::binary | std::ios::trunc)
        << "[procedura]\nnome = \"Server\"\nversione = \"1\"\nmodello = \"TC-100\"\n"
           "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n";
    // Runs the one-step procedure on a unit with the given serial; both calls share the bench, and
    // so the same outbox.
    const auto unit = [&](const std::string& serial) {
        return bench.Run(
            {"procedura", procedure, "--device", bench.meter->SlavePath(), "--matricola", serial},
            conninfo);
    };
    // The schema from a first unit; then the server goes.
    const CliResult first = unit("TC000901");
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    EXPECT_EQ(first.err.find("in attesa di invio"), std::string::npos) << first.err;
    std::string failure;
    ASSERT_TRUE(TestServer().Stop(failure)) << failure;
    const CliResult second = unit("TC000902");
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_NE(second.err.find("Unità in attesa di invio al server: 1."), std::string::npos)
        << second.err;
    const CliResult failed = bench.Run({"records", "sync"}, conninfo);
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_NE(failed.out.find("Unità inviate al server: 0; in attesa: 1."), std::string::npos)
        << failed.out;

    ASSERT_TRUE(TestServer().Start(failure)) << failure;
    const CliResult sync = bench.Run({"records", "sync"}, conninfo);
    ASSERT_EQ(sync.exitStatus, 0) << sync.err;
    // The whole output is compared. The series line comes first and stays at zero, as no series
    // was run; the units have a line of their own, which the sync of a bench with series alone
    // does not print.
    EXPECT_EQ(sync.out,
              "Serie inviate al server: 0 (acquisizioni nuove: 0); in attesa: 0.\n"
              "Unità inviate al server: 1; in attesa: 0.\n");
    const auto rows = Rows(bench.Run({"records", "unita", "list"}, conninfo).out);
    ASSERT_EQ(rows.size(), 3u) << "the heading and two units";
    // Row 0 is the heading, so the units are rows 1 and 2, with the serial in column 2. A set is
    // compared because either may come first.
    EXPECT_EQ((std::set<std::string>{rows[1][2], rows[2][2]}),
              (std::set<std::string>{"TC000901", "TC000902"}));
}

TEST_F(ServerCli, BadConnectionStringsAreClearAndKeepThePassword) {
    CliBench bench(folder.path(), "banco");
    const std::string host = TestServer().Folder();
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* says;
    };
    // Every case runs without TARVO_DB, so the string under test is the one in the arguments, and
    // a bare `records sync` has no server to turn to. Exit status 1 is a command that failed; 2 is
    // an option the command does not accept.
    const Case cases[] = {
        {{"records", "list", "--db",
          "host=" + host + " dbname=" + database.toStdString() + " user=tarvo password=Segreta1"},
         1,
         "password authentication failed"},
        {{"records", "list", "--db", "host=" + host + " dbname=manca user=tarvo"},
         1,
         "\"manca\" does not exist"},
        {{"records", "list", "--db", "host=" + host + " password=Segreta1 nome=x"},
         1,
         "stringa di connessione al server non valida"},
        {{"records", "sync"}, 1, "Nessun server dell'archivio"},
        {{"records", "list", "--db", "x", "--pdf", "y"}, 2, "--pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const CliResult result = bench.Run(c.args, QString());
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Checked in every case, though only two carry the password: one refused by the server,
        // the other by the parsing of the string.
        EXPECT_EQ(result.err.find("Segreta1"), std::string::npos) << result.err;
    }
    // A series with a server that refuses it still runs, into the local file.
    const CliResult series = bench.Series(
        2, QString::fromStdString("host=" + host + " dbname=manca user=tarvo password=Segreta1"));
    EXPECT_EQ(series.exitStatus, 0) << series.err;
    // The connection string is shown in the message with its password masked, so the reader can
    // still see which server was meant.
    EXPECT_NE(series.err.find("password=***"), std::string::npos) << series.err;
    EXPECT_EQ(series.err.find("Segreta1"), std::string::npos) << series.err;
    // Without TARVO_DB the list reads the local file. The cases above stored nothing, so its one
    // row is this series.
    EXPECT_EQ(Rows(bench.Run({"records", "list"}, QString()).out).size(), 1u);
}

TEST_F(ServerCli, HeldLocksEndInBoundedTimeWithAClearMessage) {
    using Clock = std::chrono::steady_clock;
    CliBench bench(folder.path(), "banco");
    ASSERT_EQ(bench.Series(2, conninfo).exitStatus, 0);
    {
        // Anyone may take the migrations' advisory lock and keep it.
        Session other(database, QStringLiteral("QPSQL"));
        // A session-level advisory lock outlives transactions and is held until it is unlocked or
        // the connection closes. The key has to be the one tarvo_cli takes for its migrations,
        // otherwise the migration below would not wait.
        ASSERT_TRUE(other.Exec(QStringLiteral("SELECT pg_advisory_lock(7246315)")));
        // Reading takes no such lock.
        CliResult list = bench.Run({"records", "list"}, conninfo);
        EXPECT_EQ(list.exitStatus, 0) << list.err;
        EXPECT_EQ(Rows(list.out).size(), 1u);
        // A migration tries for a while, then gives up, changing nothing.
        const auto start = Clock::now();
        const CliResult migrate =
            bench.Run({"records", "migrate", "--db", conninfo.toStdString()}, QString());
        EXPECT_EQ(migrate.exitStatus, 1) << migrate.out;
        EXPECT_NE(migrate.err.find("blocco degli aggiornamenti"), std::string::npos) << migrate.err;
        EXPECT_LT(SecondsSince(start), 60);
    }
    // The block above has ended and its Session with it, so the lock is free. The schema came with
    // the first series, hence there is nothing left to do but say so.
    const CliResult migrate =
        bench.Run({"records", "migrate", "--db", conninfo.toStdString()}, QString());
    EXPECT_EQ(migrate.exitStatus, 0) << migrate.err;
    EXPECT_NE(migrate.out.find("già alla versione"), std::string::npos) << migrate.out;

    // A session that locks the tables and keeps them, as well as the lock.
    Session other(database, QStringLiteral("QPSQL"));
    ASSERT_TRUE(other.Exec(QStringLiteral("SELECT pg_advisory_lock(7246315)")));
    // Table locks last until the transaction ends, and PostgreSQL refuses LOCK TABLE outside one.
    // ACCESS EXCLUSIVE conflicts even with a plain SELECT, so from here readers are blocked as
    // well.
    ASSERT_TRUE(other.Exec(QStringLiteral("BEGIN")));
    ASSERT_TRUE(other.Exec(QStringLiteral(
        "LOCK TABLE tarvo.series, tarvo.acquisition, tarvo.series_end IN ACCESS EXCLUSIVE MODE")));
    auto start = Clock::now();
    const CliResult list = bench.Run({"records", "list"}, conninfo);
    // A server that answers but is blocked counts as an error. The list does not fall back to the
    // local file, as it does when the server is down.
    EXPECT_EQ(list.exitStatus, 1);
    EXPECT_NE(list.err.find("l'attesa (5 s) è scaduta"), std::string::npos) << list.err;
    EXPECT_LT(SecondsSince(start), 60);

    // A series: the file is written whole, the sender's wait is bounded and
    // said, and the program ends on its own.
    start = Clock::now();
    const CliResult series = bench.Series(3, conninfo);
    EXPECT_EQ(series.exitStatus, 0) << series.err;
    EXPECT_NE(series.out.find("SCRITTURA NEL FILE TERMINATA"), std::string::npos);
    // The count is 1 because the first series reached the server before the locks were taken.
    EXPECT_NE(series.err.find("Serie in attesa di invio al server: 1"), std::string::npos)
        << series.err;
    // A wider bound than for the list, since this time includes the series itself as well as the
    // sender's wait.
    EXPECT_LT(SecondsSince(start), 90);

    // SIGTERM once the file is whole: the program ends at once.
    auto running = bench.Start({"acceptance", "-n", "3", "-s", "1", "-o", bench.file, "--tick-ms",
                                "30", "--device", bench.meter->SlavePath()},
                               conninfo);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const std::string text = FileBytes(bench.file);
        if (std::count(text.begin(), text.end(), '\n') == 4) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    start = Clock::now();
    running->Signal(SIGTERM);
    const CliResult stopped = running->Finish(120000);
    EXPECT_NE(stopped.exitStatus, -1);
    EXPECT_LT(SecondsSince(start), 20) << stopped.err;
    // This frees the tables; the advisory lock survives the rollback and goes when `other` is
    // destroyed at the end of the test.
    ASSERT_TRUE(other.Exec(QStringLiteral("ROLLBACK")));
}

TEST_F(ServerCli, ReaderRoleListsAndShowsFromTheCommandLine) {
    std::string failure;
    // Has to come before the next statement, which puts the new role in tarvo_lettura: PostgreSQL
    // refuses IN ROLE for a role that does not exist.
    ASSERT_TRUE(TestServer().RunScript(database, TARVO_SERVER_SCRIPT, failure)) << failure;
    // Roles belong to the whole server, not to one database, so 'maria' may still be there when
    // the test runs again on the same server. The check keeps CREATE ROLE from failing then.
    ASSERT_TRUE(TestServer().Execute(
        database,
        {QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname ="
                        " 'maria') THEN CREATE ROLE maria LOGIN PASSWORD 'prova-collaudi'"
                        " IN ROLE tarvo_lettura; END IF; END $$")},
        failure))
        << failure;
    CliBench bench(folder.path(), "banco");
    // The rights of the roles that now exist, given by the administrator.
    const CliResult migrate =
        bench.Run({"records", "migrate", "--db", conninfo.toStdString()}, QString());
    ASSERT_EQ(migrate.exitStatus, 0) << migrate.err;
    ASSERT_EQ(bench.Series(3, conninfo).exitStatus, 0);
    // From here the commands differ from the bench's usual ones only in the user they connect as.
    const QString reader = TestServer().ConnInfo(database, QStringLiteral("maria"));
    const CliResult list = bench.Run({"records", "list"}, reader);
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const auto rows = Rows(list.out);
    ASSERT_EQ(rows.size(), 1u);
    const CliResult show = bench.Run({"records", "show", rows[0][0]}, reader);
    EXPECT_EQ(show.exitStatus, 0) << show.err;
    const std::string exported = folder.path().toStdString() + "/letto.txt";
    EXPECT_EQ(bench.Run({"records", "export", rows[0][0], "--data", exported}, reader).exitStatus,
              0);
    EXPECT_EQ(FileBytes(exported), FileBytes(bench.file));
    // And nothing else.
    const CliResult migrateAsReader =
        bench.Run({"records", "migrate", "--db", reader.toStdString()}, QString());
    // Migrating needs rights that the reading role lacks, so the same command that worked for the
    // administrator must fail.
    EXPECT_EQ(migrateAsReader.exitStatus, 1);
}

TEST_F(ServerCli, ReadingAnArchiveFileLeavesItAsItWas) {
    CliBench bench(folder.path(), "banco");
    ASSERT_EQ(bench.Series(3, QString()).exitStatus, 0);
    const std::string archive = bench.LocalArchive();
    const std::string exported = folder.path().toStdString() + "/esportato.txt";
    // Lists, shows and exports through --db, the three ways of reading an archive. The failed row
    // count only records an error, so the early return is what keeps rows[0] from being read when
    // the list is empty.
    const auto readAll = [&](const std::string& db) {
        const CliResult list = bench.Run({"records", "list", "--db", db}, QString());
        EXPECT_EQ(list.exitStatus, 0) << list.err;
        const auto rows = Rows(list.out);
        EXPECT_EQ(rows.size(), 1u);
        if (rows.empty()) return;
        const CliResult show = bench.Run({"records", "show", rows[0][0], "--db", db}, QString());
        EXPECT_EQ(show.exitStatus, 0) << show.err;
        const CliResult data =
            bench.Run({"records", "export", rows[0][0], "--data", exported, "--db", db}, QString());
        EXPECT_EQ(data.exitStatus, 0) << data.err;
        EXPECT_EQ(FileBytes(exported), FileBytes(bench.file));
    };
    // As the bench leaves it (WAL), and as a plain rollback-journal file,
    // which reading must not turn to WAL.
    for (const char* mode : {"wal", "delete"}) {
        SCOPED_TRACE(mode);
        if (std::string(mode) == "delete") {
            // Leaving WAL needs the file to itself, which holds because every tarvo_cli run has
            // ended by now. The session closes with this block, before the digest is taken.
            Session file(QString(), QStringLiteral("QSQLITE"), QString::fromStdString(archive));
            ASSERT_TRUE(file.Exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
        }
        // Taken after the switch of mode, which itself changes the file; only what readAll does is
        // measured.
        const QByteArray before = Sha256(archive);
        readAll(archive);
        EXPECT_EQ(Sha256(archive), before);
        if (std::string(mode) == "delete") {
            // Asked of the rollback-journal pass only: in WAL mode SQLite may itself create a -wal
            // file beside the archive for a reader.
            EXPECT_FALSE(QFile::exists(QString::fromStdString(archive + "-wal")));
        }
        Session file(QString(), QStringLiteral("QSQLITE"), QString::fromStdString(archive));
        file.Exec(QStringLiteral("PRAGMA journal_mode"));
        EXPECT_EQ(file.Value(), QString::fromLatin1(mode));
    }

    // A path that does not exist is an error and stays so; a database that is
    // not an archive gets no table.
    const std::string missing = folder.path().toStdString() + "/archivio_sbagliato.sqlite";
    const std::string other = folder.path().toStdString() + "/altro.sqlite";
    {
        Session file(QString(), QStringLiteral("QSQLITE"), QString::fromStdString(other));
        ASSERT_TRUE(file.Exec(QStringLiteral("CREATE TABLE note (testo TEXT)")));
    }
    const QByteArray otherBefore = Sha256(other);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"records", "list", "--db", missing}, "il file non esiste"},
        {{"records", "show", "abc", "--db", missing}, "il file non esiste"},
        {{"records", "export", "abc", "--data", exported, "--db", missing}, "il file non esiste"},
        {{"records", "list", "--db", other}, "non è un archivio dei collaudi"},
        {{"records", "list", "--db", folder.path().toStdString()}, "non è un file regolare"},
    };
    for (const Case& c : cases) {
        // Several cases expect the same message, so the trace names the subcommand and the path
        // instead.
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const CliResult result = bench.Run(c.args, QString());
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // SQLite by default creates a missing file on opening it, so three failed reads could have
    // left an empty archive under the mistyped name.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(missing)));
    EXPECT_EQ(Sha256(other), otherBefore);
}

}  // namespace

// The archive on a real PostgreSQL server that this program starts itself:
// series copied from the bench's local file by the sender, a server down at
// the start or stopped in the middle of a series, two benches at once, a
// connection refused, the same series sent twice, and text that SQL would
// choke on. Each case has a database of its own on the one server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <thread>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "ArchiveWriter.h"
#include "PostgresServer.h"
#include "ServerSender.h"

using namespace std::chrono_literals;

namespace {

const ServerSender::Options kQuick{50ms, 100ms, 500ms};

const std::string kHeader =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
    "085\t\r\n";

AcquisitionRecord Line(int n, bool failed = false) {
    char text[128];
    std::snprintf(text, sizeof text, "14/12/2026\t09:%02d:%02d\t%d\t%s\t000050,0\t000025,0\r\n",
                  (n / 60) % 60, n % 60, n, failed ? "kkkkkk,k" : "001413,0");
    AcquisitionRecord a;
    a.line = QByteArray(text);
    std::string reason;
    EXPECT_TRUE(ParseDataLine(text, a.fields, reason)) << reason;
    a.recordedUtcMs = 1765702800000 + n * 1000;
    return a;
}

SeriesStart Start(const QString& station, int planned, const QString& dataFile = "serie.txt",
                  const QString& operatorName = "tecnico") {
    SeriesStart s;
    s.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s.station = station;
    s.operatorName = operatorName;
    s.startedAt = QStringLiteral("2026-12-14 09:00:00");
    s.recordedUtcMs = 1765702800000;
    s.state = SeriesState::kRunning;
    s.dataFile = dataFile;
    std::string reason;
    ParseHeaderLine(kHeader, s.identity, reason);
    s.header = QByteArray::fromStdString(kHeader);
    s.planned = planned;
    s.intervalSeconds = 1;
    s.criteria.maxFailed = 0;
    return s;
}

SeriesEnd End(const std::vector<AcquisitionRecord>& lines, const Criteria& criteria) {
    SeriesEnd end;
    end.endedAt = QStringLiteral("2026-12-14 09:10:00");
    end.state = SeriesState::kCompleted;
    end.dataSha256 = QStringLiteral("00");
    for (const AcquisitionRecord& a : lines) end.statistics.Add(a.fields);
    end.verdict = Judge(end.statistics, criteria);
    return end;
}

// A bench: its local archive file written by the archive writer, as during a
// series, and (when it has a server) the sender copying it.
struct Bench {
    Bench(const QString& folder, const QString& station) : station(station) {
        path = folder + QStringLiteral("/%1.sqlite").arg(station.size() > 8 ? "banco" : station);
        writer = std::make_unique<ArchiveWriter>(path);
    }
    void Connect(const QString& conninfo) {
        ServerAddress address;
        QString error;
        ASSERT_TRUE(ServerAddress::Parse(conninfo, address, error)) << error.toStdString();
        sender = std::make_unique<ServerSender>(path, address, kQuick);
    }
    // A whole series of `n` lines; `between` runs after each line.
    SeriesStart RunSeries(int n, const std::function<void(int)>& between = nullptr,
                          SeriesStart start = SeriesStart{}) {
        if (start.id.isEmpty()) start = Start(station, n);
        writer->BeginSeries(start);
        std::vector<AcquisitionRecord> lines;
        for (int i = 1; i <= n; ++i) {
            lines.push_back(Line(i, i == 2));
            writer->AddAcquisition(start.id, start.station, lines.back());
            if (between) {
                writer->Flush();
                between(i);
            }
        }
        writer->EndSeries(start.id, start.station, End(lines, start.criteria));
        writer->Flush();
        return start;
    }
    StoredSeries Local(const QString& id) {
        Archive archive(path);
        QString error;
        StoredSeries series;
        EXPECT_TRUE(archive.Open(error) && archive.Load(id, series, error)) << error.toStdString();
        return series;
    }
    QString station;
    QString path;
    std::unique_ptr<ArchiveWriter> writer;
    std::unique_ptr<ServerSender> sender;
};

class ServerArchive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        std::string error;
        ASSERT_TRUE(TestServer().CreateDatabase(database, error)) << error;
        conninfo = TestServer().ConnInfo(database);
    }
    void TearDown() override {
        std::string error;
        EXPECT_TRUE(TestServer().Start(error) || error.find("already") != std::string::npos)
            << error;
    }

    std::unique_ptr<Archive> Server() {
        ServerAddress address;
        QString error;
        EXPECT_TRUE(ServerAddress::Parse(conninfo, address, error));
        auto archive = std::make_unique<Archive>(address);
        EXPECT_TRUE(archive->Open(error)) << error.toStdString();
        return archive;
    }
    StoredSeries OnServer(const QString& id) {
        StoredSeries series;
        QString error;
        EXPECT_TRUE(Server()->Load(id, series, error)) << error.toStdString();
        return series;
    }
    // Rows of the server's acquisition table for a series, and distinct line numbers.
    std::pair<int, int> LineRows(const QString& id) {
        auto server = Server();
        QSqlQuery q(server->Database());
        q.prepare(QStringLiteral(
            "SELECT COUNT(*), COUNT(DISTINCT line_no) FROM acquisition WHERE series_id = ?"));
        q.addBindValue(id);
        EXPECT_TRUE(q.exec() && q.next());
        return {q.value(0).toInt(), q.value(1).toInt()};
    }
    void ExpectSame(const StoredSeries& local, const StoredSeries& server) {
        EXPECT_EQ(server.start.id, local.start.id);
        EXPECT_EQ(server.start.station, local.start.station);
        EXPECT_EQ(server.start.operatorName, local.start.operatorName);
        EXPECT_EQ(server.start.dataFile, local.start.dataFile);
        EXPECT_EQ(server.start.identity.serialNumber, local.start.identity.serialNumber);
        EXPECT_EQ(server.start.state, local.start.state);
        EXPECT_EQ(server.taken, local.taken);
        EXPECT_EQ(server.failed, local.failed);
        EXPECT_EQ(server.verdictText, local.verdictText);
        EXPECT_EQ(server.hasStatistics, local.hasStatistics);
        EXPECT_EQ(server.statistics[kSigma25].mean, local.statistics[kSigma25].mean);
        EXPECT_EQ(server.DataFileBytes(), local.DataFileBytes());
    }

    QTemporaryDir folder;
    QString database;
    QString conninfo;
};

TEST_F(ServerArchive, SeriesReachesServerWhileItRunsAndWhenItEnds) {
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.Connect(conninfo);
    const SeriesStart start = bench.RunSeries(6, [&](int line) {
        if (line != 3) return;
        // Under way: the server already has the series and its first lines.
        ASSERT_TRUE(bench.sender->WaitUntilSent(10s));
        std::vector<SeriesRow> rows;
        QString error;
        ASSERT_TRUE(Server()->List(SeriesFilter{}, rows, error)) << error.toStdString();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].state, SeriesState::kRunning);
        EXPECT_EQ(rows[0].taken, 3);
        EXPECT_EQ(rows[0].failed, 1);
    });
    ASSERT_TRUE(bench.sender->WaitUntilSent(10s));
    ExpectSame(bench.Local(start.id), OnServer(start.id));
    EXPECT_EQ(OnServer(start.id).verdict, QStringLiteral("NON CONFORME"));
    EXPECT_EQ(bench.sender->CurrentStatus().waiting, 0);
    EXPECT_TRUE(bench.sender->CurrentStatus().online);
    EXPECT_FALSE(bench.sender->TakeWarning());
}

TEST_F(ServerArchive, SameSeriesSentTwiceIsStoredOnce) {
    Bench bench(folder.path(), QStringLiteral("banco1"));
    const SeriesStart start = bench.RunSeries(5);
    Archive local(bench.path);
    QString error;
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    auto server = Server();
    ServerAddress address;
    ServerAddress::Parse(conninfo, address, error);
    ASSERT_TRUE(PrepareOutbox(local.Database(), address.Identity(), error));
    for (int round = 0; round < 3; ++round) {
        SendResult result;
        ASSERT_TRUE(SendWaiting(local.Database(), server->Database(), result, error))
            << error.toStdString();
        EXPECT_EQ(result.acquisitions, round == 0 ? 5 : 0) << "round " << round;
        EXPECT_EQ(result.series, 1);
        // As if the note of what was sent had been lost after the server's
        // commit: everything is sent again.
        QSqlQuery forget(local.Database());
        ASSERT_TRUE(forget.exec(QStringLiteral("DELETE FROM server_sent")));
        ASSERT_TRUE(forget.exec(QStringLiteral(
            "INSERT INTO server_outbox (series_id, changes) SELECT id, 1 FROM series")));
    }
    EXPECT_EQ(LineRows(start.id), std::make_pair(5, 5));
    ExpectSame(bench.Local(start.id), OnServer(start.id));
}

TEST_F(ServerArchive, DataFileImportedOnTwoBenchesIsStoredOnce) {
    const QString file = folder.filePath(QStringLiteral("vecchia_serie.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(kHeader) + Line(1).line + Line(2, true).line);
    }
    auto server = Server();
    QString error;
    ServerAddress address;
    ServerAddress::Parse(conninfo, address, error);
    int imported = 0;
    for (const QString& station : {QStringLiteral("banco1"), QStringLiteral("banco2")}) {
        Archive local(folder.filePath(station + QStringLiteral(".sqlite")));
        Archive::ImportResult result;
        ASSERT_TRUE(local.Open(error) &&
                    local.ImportFiles({file}, station, QStringLiteral("tecnico"), result, error))
            << error.toStdString();
        imported += result.imported;
        ASSERT_TRUE(PrepareOutbox(local.Database(), address.Identity(), error));
        SendResult sent;
        ASSERT_TRUE(SendWaiting(local.Database(), server->Database(), sent, error))
            << error.toStdString();
        EXPECT_EQ(sent.refused, 0) << sent.refusal.toStdString();
        EXPECT_EQ(WaitingSeries(local.Database(), error), 0);
    }
    EXPECT_EQ(imported, 2);  // once in each bench's own file
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(server->List(SeriesFilter{}, rows, error));
    ASSERT_EQ(rows.size(), 1u);  // once on the server
    EXPECT_EQ(rows[0].station, QStringLiteral("banco1"));
    EXPECT_EQ(rows[0].taken, 2);
    EXPECT_EQ(rows[0].failed, 1);
    EXPECT_EQ(rows[0].state, SeriesState::kImported);
}

TEST_F(ServerArchive, ServerDownAtTheStartGetsEverythingWhenItComesBack) {
    std::string failure;
    ASSERT_TRUE(TestServer().Stop(failure)) << failure;
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.Connect(conninfo);
    const SeriesStart first = bench.RunSeries(4);
    const SeriesStart second = bench.RunSeries(3);
    EXPECT_FALSE(bench.sender->WaitUntilSent(5s));
    // One warning for the outage, with what is waiting; the series are whole
    // in the local file.
    const std::optional<QString> warning = bench.sender->TakeWarning();
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->contains(QStringLiteral("non è raggiungibile"))) << warning->toStdString();
    EXPECT_FALSE(bench.sender->TakeWarning());
    EXPECT_EQ(bench.sender->CurrentStatus().waiting, 2);
    EXPECT_TRUE(bench.sender->StatusText().contains(QStringLiteral("2 serie in attesa")));
    EXPECT_EQ(bench.Local(first.id).taken, 4);
    EXPECT_EQ(bench.Local(second.id).taken, 3);

    ASSERT_TRUE(TestServer().Start(failure)) << failure;
    ASSERT_TRUE(bench.sender->WaitUntilSent(20s));
    ExpectSame(bench.Local(first.id), OnServer(first.id));
    ExpectSame(bench.Local(second.id), OnServer(second.id));
}

TEST_F(ServerArchive, ServerStoppedMidSeriesAndStartedAgain) {
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.Connect(conninfo);
    std::string failure;
    const int kLines = 30;
    const SeriesStart start = bench.RunSeries(kLines, [&](int line) {
        if (line == 10) {
            ASSERT_TRUE(bench.sender->WaitUntilSent(10s));
            ASSERT_TRUE(TestServer().Stop(failure)) << failure;
        }
        if (line == 20) {
            ASSERT_TRUE(TestServer().Start(failure)) << failure;
        }
        std::this_thread::sleep_for(20ms);
    });
    ASSERT_TRUE(bench.sender->WaitUntilSent(20s));
    EXPECT_TRUE(bench.sender->TakeWarning());
    EXPECT_EQ(bench.Local(start.id).taken, kLines);
    EXPECT_EQ(LineRows(start.id), std::make_pair(kLines, kLines));
    ExpectSame(bench.Local(start.id), OnServer(start.id));
}

TEST_F(ServerArchive, RefusedConnectionSaysWhyAndTheSeriesRuns) {
    struct Case {
        const char* name;
        QString conninfo;
        const char* reason;  // in libpq's words, within our message
    };
    const QString host = QString::fromStdString(TestServer().Folder());
    const Case cases[] = {
        {"wrong password",
         QStringLiteral("host=%1 dbname=%2 user=tarvo password=Sbagliata;1'").arg(host, database),
         "password authentication failed"},
        {"no such database", QStringLiteral("postgresql:///nessuna?host=%1&user=tarvo").arg(host),
         "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir own;
        Bench bench(own.path(), QStringLiteral("banco1"));
        ServerAddress address;
        QString error;
        ASSERT_TRUE(ServerAddress::Parse(c.conninfo, address, error)) << error.toStdString();
        bench.sender = std::make_unique<ServerSender>(bench.path, address, kQuick);
        const SeriesStart start = bench.RunSeries(3);
        EXPECT_FALSE(bench.sender->WaitUntilSent(5s));
        EXPECT_EQ(bench.Local(start.id).taken, 3);
        const std::optional<QString> warning = bench.sender->TakeWarning();
        ASSERT_TRUE(warning);
        EXPECT_TRUE(warning->contains(QLatin1String(c.reason))) << warning->toStdString();
        EXPECT_FALSE(warning->contains(QStringLiteral("Sbagliata"))) << warning->toStdString();
        EXPECT_FALSE(bench.sender->CurrentStatus().reason.contains(QStringLiteral("Sbagliata")));
        EXPECT_EQ(bench.sender->CurrentStatus().waiting, 1);
    }
}

TEST_F(ServerArchive, QuotesAndSemicolonsAreStoredVerbatim) {
    const QString station = QStringLiteral("banco'1; DROP TABLE series;--");
    const QString operatorName = QStringLiteral("o'brien;\"capo\"\\");
    const QString dataFile = QStringLiteral("serie'; DELETE FROM acquisition; \"x\".txt");
    Bench bench(folder.path(), station);
    bench.Connect(conninfo);
    const SeriesStart start =
        bench.RunSeries(3, nullptr, Start(station, 3, dataFile, operatorName));
    ASSERT_TRUE(bench.sender->WaitUntilSent(10s));
    const StoredSeries stored = OnServer(start.id);
    EXPECT_EQ(stored.start.station, station);
    EXPECT_EQ(stored.start.operatorName, operatorName);
    EXPECT_EQ(stored.start.dataFile, dataFile);
    ExpectSame(bench.Local(start.id), stored);
    SeriesFilter filter;
    filter.station = station;
    std::vector<SeriesRow> rows;
    QString error;
    ASSERT_TRUE(Server()->List(filter, rows, error));
    ASSERT_EQ(rows.size(), 1u);
}

// A bench in a process of its own: this program run again with --banco.
int RunBenchProcess(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(), QStringList{"--banco"} + args);
    if (!process.waitForFinished(120000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST_F(ServerArchive, TwoBenchesInTwoProcessesAtOnce) {
    // Both meet an empty database: one makes the schema, the other waits.
    int status[2] = {-1, -1};
    std::thread one([&] {
        status[0] = RunBenchProcess({folder.path(), conninfo, "banco1", "40"});
    });
    std::thread two([&] {
        status[1] = RunBenchProcess({folder.path(), conninfo, "banco2", "40"});
    });
    one.join();
    two.join();
    ASSERT_EQ(status[0], 0);
    ASSERT_EQ(status[1], 0);
    auto server = Server();
    QString error;
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(server->List(SeriesFilter{}, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(server->Stations(error), (QStringList{"banco1", "banco2"}));
    for (const SeriesRow& row : rows) {
        EXPECT_EQ(row.taken, 40);
        EXPECT_EQ(row.state, SeriesState::kCompleted);
        EXPECT_EQ(LineRows(row.id), std::make_pair(40, 40));
    }
    SeriesFilter filter;
    filter.station = QStringLiteral("banco2");
    ASSERT_TRUE(server->List(filter, rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].station, QStringLiteral("banco2"));
}

TEST_F(ServerArchive, RoleScriptGivesTheBenchWhatItNeeds) {
    std::string failure;
    ASSERT_TRUE(TestServer().RunScript(database, TARVO_SERVER_SCRIPT, failure)) << failure;
    // Running it twice changes nothing.
    ASSERT_TRUE(TestServer().RunScript(database, TARVO_SERVER_SCRIPT, failure)) << failure;
    ASSERT_TRUE(TestServer().Execute(
        database, {QStringLiteral("ALTER ROLE tarvo_banco PASSWORD 'prova-collaudi'")}, failure))
        << failure;
    conninfo = TestServer().ConnInfo(database, QStringLiteral("tarvo_banco"));
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.Connect(conninfo);
    const SeriesStart start = bench.RunSeries(3);
    ASSERT_TRUE(bench.sender->WaitUntilSent(10s));
    ExpectSame(bench.Local(start.id), OnServer(start.id));
    // The tables are in the bench's schema, readable by the reading role.
    const QString reader = QStringLiteral("SET ROLE tarvo_lettura");
    ASSERT_TRUE(TestServer().Execute(
        database, {reader, QStringLiteral("SELECT COUNT(*) FROM tarvo.acquisition")}, failure))
        << failure;
    EXPECT_FALSE(TestServer().Execute(
        database, {reader, QStringLiteral("DELETE FROM tarvo.acquisition")}, failure));
    EXPECT_NE(failure.find("permission denied"), std::string::npos) << failure;
}

TEST(ArchiveTarget, ConnectionStringsAreReadByLibpqAndNeverShowThePassword) {
    struct Case {
        const char* text;
        bool valid;
        QStringList shown;  // in Masked(), or in the error
    };
    const Case cases[] = {
        {"host=db.stabilimento dbname=collaudi", true, {"host=db.stabilimento", "dbname=collaudi"}},
        {"postgresql://banco1:segreta@db.stabilimento:5433/collaudi?sslmode=verify-full",
         true,
         {"user=banco1", "password=***", "dbname=collaudi", "host=db.stabilimento", "port=5433",
          "sslmode=verify-full"}},
        {"service=collaudi", true, {"service=collaudi"}},
        {"host=a password='se gre\\'ta'", true, {"host=a", "password=***"}},
        {"host=a application_name='banco 1'", true, {"application_name='banco 1'"}},
        {"host=a dbnome=x", false, {"stringa di connessione al server non valida"}},
        {"host=a password", false, {"stringa di connessione al server non valida"}},
        {"", false, {"stringa di connessione al server vuota"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ServerAddress address;
        QString error;
        const bool valid = ServerAddress::Parse(QString::fromUtf8(c.text), address, error);
        ASSERT_EQ(valid, c.valid) << error.toStdString();
        const QString shown = valid ? address.Masked() : error;
        for (const QString& part : c.shown)
            EXPECT_TRUE(shown.contains(part)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("segreta")));
        EXPECT_FALSE(shown.contains(QStringLiteral("gre")));
        EXPECT_FALSE(address.Identity().contains(QStringLiteral("password")));
    }
}

TEST(ArchiveTarget, CommandLineThenEnvironmentThenSettings) {
    QTemporaryDir folder;
    QSettings settings(folder.path() + QStringLiteral("/impostazioni.conf"), QSettings::IniFormat);
    struct Case {
        const char* commandLine;
        const char* environment;  // nullptr: not set
        const char* stored;       // nullptr: not set
        const char* server;       // chosen, or nullptr for an error
        const char* source;
    };
    const Case cases[] = {
        {"", nullptr, nullptr, "", ""},
        {"", nullptr, "host=qa dbname=collaudi", "host=qa dbname=collaudi", "impostazioni"},
        {"", "host=env", "host=qa", "host=env", "TARVO_DB"},
        {"host=cli", "host=env", "host=qa", "host=cli", "--db"},
        {"", nullptr, "host=qa password=segreta", nullptr, ""},
        {"host=cli password=segreta", nullptr, nullptr, "host=cli password=segreta", "--db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine) + "|" + (c.environment ? c.environment : "-") +
                     "|" + (c.stored ? c.stored : "-"));
        if (c.environment != nullptr)
            qputenv("TARVO_DB", c.environment);
        else
            qunsetenv("TARVO_DB");
        settings.remove(QStringLiteral("Archivio/server"));
        if (c.stored != nullptr) settings.setValue(QStringLiteral("Archivio/server"), c.stored);
        ArchiveTarget target;
        QString error;
        const bool ok =
            ChooseArchiveTarget(QString::fromUtf8(c.commandLine), &settings, target, error);
        ASSERT_EQ(ok, c.server != nullptr) << error.toStdString();
        if (!ok) {
            EXPECT_TRUE(error.contains(QStringLiteral("pgpass"))) << error.toStdString();
            EXPECT_FALSE(error.contains(QStringLiteral("segreta")));
            continue;
        }
        EXPECT_EQ(target.server, QString::fromUtf8(c.server));
        EXPECT_EQ(target.source, QString::fromUtf8(c.source));
    }
    qunsetenv("TARVO_DB");
}

// --banco FOLDER CONNINFO STATION LINES: one series of LINES lines, written
// locally and sent; exit 0 once the server has it.
int BenchMain(int argc, char** argv) {
    if (argc != 6) return 2;
    QTemporaryDir own(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bancoXXXXXX"));
    Bench bench(own.path(), QString::fromLocal8Bit(argv[4]));
    bench.Connect(QString::fromLocal8Bit(argv[3]));
    bench.RunSeries(std::atoi(argv[5]), [](int) { std::this_thread::sleep_for(10ms); });
    return bench.sender->WaitUntilSent(30s) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--banco") return BenchMain(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);
    return RUN_ALL_TESTS();
}

// tarvo_cli with the archive's server: acceptance series against the simulated
// meter going to the server through TARVO_DB, two benches at once, a server
// down during the series caught up by `records sync`, and `records list`
// reading the server, the local file, or whatever --db names.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <memory>
#include <set>
#include <thread>

#include "CliProcess.h"
#include "MeterSim.h"
#include "PostgresServer.h"

namespace {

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
        fields.push_back(line.substr(from));
        rows.push_back(fields);
    }
    return rows;
}

std::string ReadFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A bench: a simulated meter and a data folder (its local archive) of its own.
struct CliBench {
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
        std::vector<std::string> prefix = {"/usr/bin/env", "-u", "TARVO_DB",
                                           "XDG_DATA_HOME=" + data};
        if (!db.isEmpty()) prefix.push_back("TARVO_DB=" + db.toStdString());
        return std::make_unique<CliProcess>(args, prefix);
    }
    CliResult Run(std::vector<std::string> args, const QString& db) {
        return Start(std::move(args), db)->Finish(120000);
    }
    CliResult Series(int lines, const QString& db) {
        return Run({"acceptance", "-n", std::to_string(lines), "-s", "1", "-o", file, "--tick-ms",
                    "30", "--device", meter->SlavePath()},
                   db);
    }
    std::string LocalArchive() const { return data + "/tarvo_prova3/archivio_collaudi.sqlite"; }

    std::unique_ptr<PtyMeter> meter;
    std::string data;
    std::string file;
};

class ServerCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        std::string error;
        ASSERT_TRUE(TestServer().CreateDatabase(database, error)) << error;
        conninfo = TestServer().ConnInfo(database);
    }
    void TearDown() override {
        std::string error;
        EXPECT_TRUE(TestServer().Start(error)) << error;
    }
    QTemporaryDir folder;
    QString database;
    QString conninfo;
};

TEST_F(ServerCli, AcceptanceSeriesGoesToTheServerAndListsFromIt) {
    CliBench bench(folder.path(), "banco");
    const CliResult series = bench.Series(5, conninfo);
    ASSERT_EQ(series.exitStatus, 0) << series.err;
    EXPECT_EQ(series.err.find("server"), std::string::npos) << series.err;

    // From the server (TARVO_DB), from --db with the same string, and from
    // the bench's own file: the same series.
    const std::string station = QSysInfo::machineHostName().toStdString();
    for (const CliResult& list :
         {bench.Run({"records", "list"}, conninfo),
          bench.Run({"records", "list", "--db", conninfo.toStdString()}, QString()),
          bench.Run({"records", "list", "--db", bench.LocalArchive()}, QString()),
          bench.Run({"records", "list", "--station", station}, conninfo)}) {
        ASSERT_EQ(list.exitStatus, 0) << list.err;
        const auto rows = Rows(list.out);
        ASSERT_EQ(rows.size(), 1u) << list.out;
        ASSERT_EQ(rows[0].size(), 7u);
        EXPECT_EQ(rows[0][3], "5");
        EXPECT_EQ(rows[0][6], station);
    }
    const CliResult other = bench.Run({"records", "list", "--station", "altro"}, conninfo);
    EXPECT_EQ(other.out, "");

    // The data file back from the server, byte for byte.
    const std::string id = Rows(bench.Run({"records", "list"}, conninfo).out)[0][0];
    const std::string exported = folder.path().toStdString() + "/dal_server.txt";
    ASSERT_EQ(
        bench.Run({"records", "export", id.substr(0, 8), "--data", exported}, conninfo).exitStatus,
        0);
    EXPECT_EQ(ReadFile(exported), ReadFile(bench.file));
}

TEST_F(ServerCli, TwoBenchesRunSeriesIntoOneServerAtOnce) {
    CliBench first(folder.path(), "banco1");
    CliBench second(folder.path(), "banco2");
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
    ASSERT_EQ(series.exitStatus, 0) << series.err;
    EXPECT_NE(series.err.find("non è raggiungibile"), std::string::npos) << series.err;
    EXPECT_NE(series.err.find("Serie in attesa di invio al server: 1"), std::string::npos)
        << series.err;
    EXPECT_NE(series.out.find("SCRITTURA NEL FILE TERMINATA"), std::string::npos);

    // The list falls back to the bench's own file, and says so.
    const CliResult offline = bench.Run({"records", "list"}, conninfo);
    ASSERT_EQ(offline.exitStatus, 0) << offline.err;
    EXPECT_NE(offline.err.find("archivio locale"), std::string::npos) << offline.err;
    EXPECT_EQ(Rows(offline.out).size(), 2u);
    const CliResult failed = bench.Run({"records", "sync"}, conninfo);
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_NE(failed.out.find("in attesa: 1."), std::string::npos) << failed.out;

    ASSERT_TRUE(TestServer().Start(failure)) << failure;
    const CliResult sync = bench.Run({"records", "sync"}, conninfo);
    ASSERT_EQ(sync.exitStatus, 0) << sync.err;
    EXPECT_EQ(sync.out, "Serie inviate al server: 1 (acquisizioni nuove: 4); in attesa: 0.\n");
    const CliResult again = bench.Run({"records", "sync"}, conninfo);
    EXPECT_EQ(again.out, "Serie inviate al server: 0 (acquisizioni nuove: 0); in attesa: 0.\n");
    const auto rows = Rows(bench.Run({"records", "list"}, conninfo).out);
    ASSERT_EQ(rows.size(), 2u);
    // Both may have started within one second: the order is not the point.
    std::multiset<std::string> taken = {rows[0][3], rows[1][3]};
    EXPECT_EQ(taken, (std::multiset<std::string>{"2", "4"}));
}

TEST_F(ServerCli, BadConnectionStringsAreClearAndKeepThePassword) {
    CliBench bench(folder.path(), "banco");
    const std::string host = TestServer().Folder();
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* says;
    };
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
        EXPECT_EQ(result.err.find("Segreta1"), std::string::npos) << result.err;
    }
    // A series with a server that refuses it still runs, into the local file.
    const CliResult series = bench.Series(
        2, QString::fromStdString("host=" + host + " dbname=manca user=tarvo password=Segreta1"));
    EXPECT_EQ(series.exitStatus, 0) << series.err;
    EXPECT_NE(series.err.find("password=***"), std::string::npos) << series.err;
    EXPECT_EQ(series.err.find("Segreta1"), std::string::npos) << series.err;
    EXPECT_EQ(Rows(bench.Run({"records", "list"}, QString()).out).size(), 1u);
}

}  // namespace

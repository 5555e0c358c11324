// The archive on a real PostgreSQL server that this program starts itself:
// series copied from the bench's local file by the sender, a server down at
// the start or stopped in the middle of a series, two benches at once, a
// connection refused, the same series sent twice, text that SQL would choke
// on, one data file by two paths, a series the server refuses, and the roles
// of the server's script (ServerRoles). Each case has a database of its own
// on the one server, its schema made by the administrator first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <thread>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "ArchiveSchema.h"
#include "ArchiveWriter.h"
#include "CliProcess.h"
#include "MatricolaFilterCases.h"
#include "PostgresServer.h"
#include "RecordJson.h"
#include "ServerSender.h"
#include "TestMain.h"
#include "UnitCases.h"
#include "Waits.h"

using namespace std::chrono_literals;
using procedure::UnitRecord;
using procedure::UnitRecordJson;
using unitcases::SampleUnit;
using unitcases::WriteSteps;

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

// The end of series `start`. The lines of these series are alike from one to
// the other; their data files would differ (the bench's clock), and so does
// the hash that stands for them here.
SeriesEnd End(const SeriesStart& start, const std::vector<AcquisitionRecord>& lines) {
    const Criteria& criteria = start.criteria;
    SeriesEnd end;
    end.endedAt = QStringLiteral("2026-12-14 09:10:00");
    end.state = SeriesState::kCompleted;
    end.dataSha256 = QString::fromLatin1(
        QCryptographicHash::hash(start.id.toLatin1(), QCryptographicHash::Sha256).toHex());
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
        writer->EndSeries(start.id, start.station, End(start, lines));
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

class ServerArchive : public PostgresCase {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        PostgresCase::SetUp();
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
};

TEST_F(ServerArchive, SeriesReachesServerWhileItRunsAndWhenItEnds) {
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.Connect(conninfo);
    const SeriesStart start = bench.RunSeries(6, [&](int line) {
        if (line != 3) return;
        // Under way: the server already has the series and its first lines.
        ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
        std::vector<SeriesRow> rows;
        QString error;
        ASSERT_TRUE(Server()->List(SeriesFilter{}, rows, error)) << error.toStdString();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].state, SeriesState::kRunning);
        EXPECT_EQ(rows[0].taken, 3);
        EXPECT_EQ(rows[0].failed, 1);
    });
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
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
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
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
            ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
            ASSERT_TRUE(TestServer().Stop(failure)) << failure;
        }
        if (line == 20) {
            ASSERT_TRUE(TestServer().Start(failure)) << failure;
        }
        std::this_thread::sleep_for(20ms);
    });
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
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
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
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

// A series imported on a bench and judged there afterwards, before or after
// it was first sent: the server gets the judgement once, with its criteria
// and date, and lists the series by it. The server itself judges nothing.
TEST_F(ServerArchive, AnImportedSeriesJudgedOnItsBenchIsJudgedOnTheServer) {
    ServerAddress address;
    QString error;
    ASSERT_TRUE(ServerAddress::Parse(conninfo, address, error));
    auto server = Server();
    Archive local(folder.filePath(QStringLiteral("banco1.sqlite")));
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    ASSERT_TRUE(PrepareOutbox(local.Database(), address.Identity(), error));
    const auto send = [&] {
        SendResult sent;
        ASSERT_TRUE(SendWaiting(local.Database(), server->Database(), sent, error))
            << error.toStdString();
        EXPECT_EQ(sent.refused, 0) << sent.refusal.toStdString();
        EXPECT_EQ(WaitingSeries(local.Database(), error), 0);
    };
    // Imports `lines` as a data file; its series' id.
    const auto import = [&](const QString& name, std::initializer_list<int> lines) {
        const QString file = folder.filePath(name);
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(kHeader));
        for (const int n : lines) out.write(Line(n, n == 2).line);
        out.close();
        Archive::ImportResult result;
        EXPECT_TRUE(local.ImportFiles({file}, QStringLiteral("banco1"), QStringLiteral("tecnico"),
                                      result, error))
            << error.toStdString();
        std::vector<SeriesRow> rows;
        EXPECT_TRUE(local.List(SeriesFilter{}, rows, error));
        for (const SeriesRow& row : rows)
            if (row.taken == static_cast<int64_t>(lines.size())) return row.id;
        return QString();
    };
    Criteria criteria;
    criteria.reference = 1413;
    criteria.tolerancePercent = 1;
    criteria.maxFailed = 0;

    const QString sentFirst = import(QStringLiteral("prima.txt"), {1, 2, 3});
    send();
    EXPECT_EQ(OnServer(sentFirst).verdict, QString());
    EXPECT_FALSE(server->JudgeImported(sentFirst, criteria, "2026-12-14 10:00:00", error));

    const QString judgedFirst = import(QStringLiteral("seconda.txt"), {1});
    ASSERT_TRUE(local.JudgeImported(judgedFirst, criteria, "2026-12-14 10:30:00", error))
        << error.toStdString();
    ASSERT_TRUE(local.JudgeImported(sentFirst, criteria, "2026-12-14 10:31:00", error))
        << error.toStdString();
    send();
    for (const auto& [id, when] : {std::pair{sentFirst, "2026-12-14 10:31:00"},
                                   std::pair{judgedFirst, "2026-12-14 10:30:00"}}) {
        SCOPED_TRACE(when);
        StoredSeries mine;
        ASSERT_TRUE(local.Load(id, mine, error));
        const StoredSeries there = OnServer(id);
        EXPECT_EQ(there.judgedAt, QString::fromLatin1(when));
        EXPECT_EQ(there.verdict, mine.verdict);
        EXPECT_EQ(there.verdictText, mine.verdictText);
        EXPECT_EQ(there.start.criteria, criteria);
        EXPECT_EQ(there.start.state, SeriesState::kImported);
    }
    EXPECT_EQ(OnServer(sentFirst).verdict, QStringLiteral("NON CONFORME"));
    EXPECT_EQ(OnServer(judgedFirst).verdict, QStringLiteral("CONFORME"));
    SeriesFilter filter;
    filter.verdict = QStringLiteral("NON CONFORME");
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(server->List(filter, rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, sentFirst);
}

TEST_F(ServerArchive, MatricolaMatchesAnyPartTakenLiterally) {
    CheckMatricolaFilter(*Server());
}

// The unit `id` read back from `archive`, as its JSON record.
std::string UnitJson(Archive& archive, const std::string& id) {
    UnitRecord unit;
    QString error;
    EXPECT_TRUE(archive.LoadUnit(QString::fromStdString(id), unit, error)) << error.toStdString();
    return UnitRecordJson(unit);
}

// Rows of each unit table (unit, standards, instruments, attempts,
// measurements, end), in `schema` ("" for the bench's file, "tarvo.").
std::vector<int> UnitRows(QSqlDatabase& db, const QString& schema) {
    std::vector<int> counts;
    for (const char* table : {"unit", "unit_standard", "unit_instrument", "unit_attempt",
                              "unit_measurement", "unit_end"}) {
        QSqlQuery q(db);
        EXPECT_TRUE(
            q.exec(QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(schema, QLatin1String(table))) &&
            q.next())
            << q.lastError().text().toStdString();
        counts.push_back(q.value(0).toInt());
    }
    return counts;
}

// A unit written on the bench as its procedure runs reaches the server as it
// goes, in the one queue with the series: first incomplete, then whole; read
// back there it is the same record.
TEST_F(ServerArchive, AUnitReachesTheServerAsItRunsAndReadsBackTheSame) {
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.Connect(conninfo);
    Archive local(bench.path);
    QString error;
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    const UnitRecord unit = SampleUnit();
    ASSERT_TRUE(local.BeginUnit(unit, error)) << error.toStdString();
    WriteSteps(local, unit, 2);
    const SeriesStart start = bench.RunSeries(3);
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
    const std::string partial = UnitJson(*Server(), unit.uuid);
    EXPECT_EQ(partial, UnitJson(local, unit.uuid));
    EXPECT_NE(partial.find("\"incompleta\": true"), std::string::npos) << partial;
    ExpectSame(bench.Local(start.id), OnServer(start.id));

    WriteSteps(local, unit, unit.steps.size());
    ASSERT_TRUE(local.EndUnit(unit, error)) << error.toStdString();
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
    EXPECT_EQ(UnitJson(*Server(), unit.uuid), UnitRecordJson(unit));
    EXPECT_EQ(bench.sender->CurrentStatus().waitingUnits, 0);
    EXPECT_FALSE(bench.sender->TakeWarning());
}

// The bench writes its units whatever the server does; the outage is said
// once with the units waiting, and they go when the server is back.
TEST_F(ServerArchive, UnitsWrittenWhileTheServerIsDownGoWhenItIsBack) {
    std::string failure;
    ASSERT_TRUE(TestServer().Stop(failure)) << failure;
    Bench bench(folder.path(), QStringLiteral("banco1"));
    Archive local(bench.path);
    QString error;
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    const UnitRecord ended = SampleUnit(), running = SampleUnit();
    for (const UnitRecord* unit : {&ended, &running}) {
        ASSERT_TRUE(local.BeginUnit(*unit, error)) << error.toStdString();
        WriteSteps(local, *unit, unit == &ended ? unit->steps.size() : 1);
    }
    ASSERT_TRUE(local.EndUnit(ended, error)) << error.toStdString();
    // The program starts with its units waiting and the server down: a
    // round of the sender ends, without sending.
    bench.Connect(conninfo);
    EXPECT_FALSE(bench.sender->WaitUntilSent(kProcessWait));
    const std::optional<QString> warning = bench.sender->TakeWarning();
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->contains(QStringLiteral("non è raggiungibile"))) << warning->toStdString();
    EXPECT_TRUE(warning->contains(QStringLiteral("Unità in attesa di invio: 2.")))
        << warning->toStdString();
    EXPECT_EQ(bench.sender->CurrentStatus().waitingUnits, 2);
    EXPECT_TRUE(
        bench.sender->StatusText().contains(QStringLiteral("non raggiungibile: 2 unità in attesa")))
        << bench.sender->StatusText().toStdString();

    ASSERT_TRUE(TestServer().Start(failure)) << failure;
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
    for (const UnitRecord* unit : {&ended, &running})
        EXPECT_EQ(UnitJson(*Server(), unit->uuid), UnitJson(local, unit->uuid));
}

// Units the file got while its outbox did not note units yet (kept by an
// older program for the same server) wait like the others once the sender
// prepares it.
TEST_F(ServerArchive, UnitsWrittenBeforeTheOutboxNotedUnitsAreSent) {
    ServerAddress address;
    QString error;
    ASSERT_TRUE(ServerAddress::Parse(conninfo, address, error));
    Archive local(folder.filePath(QStringLiteral("banco1.sqlite")));
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    ASSERT_TRUE(PrepareOutbox(local.Database(), address.Identity(), error));
    QSqlQuery older(local.Database());
    for (const char* trigger :
         {"server_outbox_unit", "server_outbox_unit_attempt", "server_outbox_unit_end"})
        ASSERT_TRUE(older.exec(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(trigger))));
    const UnitRecord unit = SampleUnit();
    ASSERT_TRUE(local.BeginUnit(unit, error)) << error.toStdString();
    WriteSteps(local, unit, unit.steps.size());
    ASSERT_TRUE(local.EndUnit(unit, error)) << error.toStdString();
    EXPECT_EQ(WaitingUnits(local.Database(), error), 0);

    ASSERT_TRUE(PrepareOutbox(local.Database(), address.Identity(), error));
    EXPECT_EQ(WaitingUnits(local.Database(), error), 1);
    EXPECT_EQ(WaitingSeries(local.Database(), error), 0);
    SendResult result;
    ASSERT_TRUE(SendWaiting(local.Database(), Server()->Database(), result, error))
        << error.toStdString();
    EXPECT_EQ(result.units, 1);
    EXPECT_EQ(WaitingUnits(local.Database(), error), 0);
    EXPECT_EQ(UnitJson(*Server(), unit.uuid), UnitRecordJson(unit));
}

// A bench in a process of its own: this program run again with --banco.
int RunBenchProcess(const QStringList& args) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(), QStringList{"--banco"} + args);
    if (!process.waitForFinished(static_cast<int>(2 * kProcessWait.count()))) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST_F(ServerArchive, TwoBenchesInTwoProcessesAtOnce) {
    // Both send to one database at once.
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

// The roles of packaging/archivio_server.sql, on a database where the
// administrator (tarvo_admin) makes the schema: two benches (tarvo_banco, and
// banco2, a bench's own login granted tarvo_banco) append, a person granted
// tarvo_lettura reads, and nobody but the administrator changes anything.
class ServerRoles : public ServerArchive {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        std::string error;
        ASSERT_TRUE(TestServer().CreateDatabase(database, error, false)) << error;
        ASSERT_TRUE(TestServer().RunScript(database, TARVO_SERVER_SCRIPT, error)) << error;
        // Running it twice changes nothing.
        ASSERT_TRUE(TestServer().RunScript(database, TARVO_SERVER_SCRIPT, error)) << error;
        // Roles belong to the whole server: made once for every case.
        ASSERT_TRUE(TestServer().Execute(
            database,
            {QStringLiteral("ALTER ROLE tarvo_admin PASSWORD 'prova-collaudi'"),
             QStringLiteral("ALTER ROLE tarvo_banco PASSWORD 'prova-collaudi'"),
             QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname ="
                            " 'banco2') THEN CREATE ROLE banco2 LOGIN PASSWORD 'prova-collaudi'"
                            " IN ROLE tarvo_banco; END IF; END $$"),
             QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname ="
                            " 'maria') THEN CREATE ROLE maria LOGIN PASSWORD 'prova-collaudi'"
                            " IN ROLE tarvo_lettura; END IF; END $$")},
            error))
            << error;
        conninfo = TestServer().ConnInfo(database);  // the superuser, for checks
    }
    QString As(const char* role) const {
        return TestServer().ConnInfo(database, QString::fromLatin1(role));
    }
    bool Migrate(const char* role, int& from, int& to, QString& error) {
        ServerAddress address;
        ServerAddress::Parse(As(role), address, error);
        Archive administrator(address);
        return administrator.OpenToMigrate(from, to, error);
    }
};

TEST_F(ServerRoles, AdministratorMigratesBenchesAppendReadersReadNobodyRewrites) {
    // Before the administrator: a bench says what is missing and makes nothing.
    {
        ServerAddress address;
        QString error;
        ASSERT_TRUE(ServerAddress::Parse(As("tarvo_banco"), address, error));
        Archive bench(address);
        EXPECT_FALSE(bench.Open(error));
        EXPECT_TRUE(error.contains(QStringLiteral("records migrate"))) << error.toStdString();
    }
    int from = -1, to = -1;
    QString error;
    ASSERT_TRUE(Migrate("tarvo_admin", from, to, error)) << error.toStdString();
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, CurrentServerSchemaVersion());
    ASSERT_TRUE(Migrate("tarvo_admin", from, to, error)) << error.toStdString();
    EXPECT_EQ(from, to);
    // A bench cannot migrate.
    EXPECT_FALSE(Migrate("tarvo_banco", from, to, error));

    // The benches' flow: series sent while they run, ended, judged.
    Bench first(folder.path(), QStringLiteral("banco1"));
    first.Connect(As("tarvo_banco"));
    const SeriesStart one = first.RunSeries(4, [&](int n) {
        if (n == 2) {
            ASSERT_TRUE(first.sender->WaitUntilSent(10s));
        }
    });
    Bench second(folder.path(), QStringLiteral("banco2"));
    second.Connect(As("banco2"));
    const SeriesStart two = second.RunSeries(3);
    ASSERT_TRUE(first.sender->WaitUntilSent(10s));
    ASSERT_TRUE(second.sender->WaitUntilSent(10s));
    ExpectSame(first.Local(one.id), OnServer(one.id));
    ExpectSame(second.Local(two.id), OnServer(two.id));
    EXPECT_EQ(OnServer(one.id).verdict, QStringLiteral("NON CONFORME"));

    // Each row says who wrote it.
    {
        auto server = Server();
        QSqlQuery q(server->Database());
        ASSERT_TRUE(q.exec(QStringLiteral(
            "SELECT DISTINCT s.login_role, a.login_role, e.login_role FROM tarvo.series s"
            " JOIN tarvo.acquisition a ON a.series_id = s.id"
            " JOIN tarvo.series_end e ON e.series_id = s.id ORDER BY 1")));
        QStringList roles;
        while (q.next())
            roles << q.value(0).toString() + '/' + q.value(1).toString() + '/' +
                         q.value(2).toString();
        EXPECT_EQ(roles,
                  (QStringList{"banco2/banco2/banco2", "tarvo_banco/tarvo_banco/tarvo_banco"}));
    }

    // A reader lists and shows, with nothing set on its role.
    {
        ServerAddress address;
        ASSERT_TRUE(ServerAddress::Parse(As("maria"), address, error));
        Archive reader(address);
        ASSERT_TRUE(reader.OpenToRead(error)) << error.toStdString();
        std::vector<SeriesRow> rows;
        ASSERT_TRUE(reader.List(SeriesFilter{}, rows, error)) << error.toStdString();
        EXPECT_EQ(rows.size(), 2u);
        StoredSeries series;
        ASSERT_TRUE(reader.Load(one.id, series, error)) << error.toStdString();
        EXPECT_EQ(series.taken, 4);
        EXPECT_EQ(series.DataFileBytes(), first.Local(one.id).DataFileBytes());
    }

    // Everything but reading and adding to one's own open series, as each role.
    const QString mine = one.id, theirs = two.id;
    const auto line = [](const QString& id) {
        return QStringLiteral(
                   "INSERT INTO tarvo.acquisition (series_id, station, line_no, taken_at, failed,"
                   " line) VALUES ('%1', 'x', 99, 'x', 0, 'x')")
            .arg(id);
    };
    const auto end = [](const QString& id) {
        return QStringLiteral(
                   "INSERT INTO tarvo.series_end (series_id, station, state, taken, failed,"
                   " verdict) VALUES ('%1', 'x', 'completa', 0, 0, 'CONFORME')")
            .arg(id);
    };
    const QStringList everyone = {
        "UPDATE tarvo.series_end SET verdict = 'CONFORME'",
        "UPDATE tarvo.series SET matricola = 'x'",
        "UPDATE tarvo.acquisition SET sigma25 = 0",
        "UPDATE tarvo.statistic SET mean = 0",
        "DELETE FROM tarvo.series_end",
        "DELETE FROM tarvo.statistic",
        "DELETE FROM tarvo.acquisition",
        "DELETE FROM tarvo.series",
        "TRUNCATE tarvo.acquisition",
        "TRUNCATE tarvo.series_end",
        "TRUNCATE tarvo.series CASCADE",
        "INSERT INTO tarvo.schema_version VALUES (99)",
        "DELETE FROM tarvo.schema_version",
        "DROP VIEW tarvo.series_view",
        "DROP TABLE tarvo.series_end",
        "ALTER TABLE tarvo.series DISABLE ROW LEVEL SECURITY",
        "DROP POLICY acquisition_own ON tarvo.acquisition",
        "CREATE TABLE tarvo.altro (x INTEGER)",
        // Another bench's series: no line, no end.
        line(theirs),
        end(theirs),
        // A series under another role's name.
        "INSERT INTO tarvo.series (id, station, operator, started_at, recorded_utc, state,"
        " data_file, hw_pn, sw_pn, matricola, k_cella, header, login_role) VALUES"
        " ('finto', 'x', 'x', 'x', 0, 'in corso', 'x', 'x', 'x', 'x', 'x', 'x', 'banco2')",
        // One's own ended series: nothing more.
        line(mine),
        end(mine),
    };
    struct Role {
        const char* name;
        QStringList forbidden;
    };
    const Role roles[] = {
        {"tarvo_banco", everyone},
        {"maria",
         everyone + QStringList{"INSERT INTO tarvo.series (id, station, operator, started_at,"
                                " recorded_utc, state, data_file, hw_pn, sw_pn, matricola,"
                                " k_cella, header) VALUES ('finto2', 'x', 'x', 'x', 0,"
                                " 'in corso', 'x', 'x', 'x', 'x', 'x', 'x')"}},
    };
    for (const Role& role : roles) {
        for (const QString& statement : role.forbidden) {
            SCOPED_TRACE(std::string(role.name) + ": " + statement.toStdString());
            std::string failure;
            EXPECT_FALSE(TestServer().ExecuteAs(database, QString::fromLatin1(role.name),
                                                {statement}, failure));
            EXPECT_TRUE(failure.find("permission denied") != std::string::npos ||
                        failure.find("row-level security") != std::string::npos ||
                        failure.find("must be owner") != std::string::npos ||
                        failure.find("duplicate key") != std::string::npos)
                << failure;
        }
    }
    // banco2 on tarvo_banco's series, the other way round.
    for (const QString& statement : {line(mine), end(mine)}) {
        SCOPED_TRACE(statement.toStdString());
        std::string failure;
        EXPECT_FALSE(
            TestServer().ExecuteAs(database, QStringLiteral("banco2"), {statement}, failure));
    }
    // All as it was.
    ExpectSame(first.Local(one.id), OnServer(one.id));
    ExpectSame(second.Local(two.id), OnServer(two.id));
    EXPECT_EQ(OnServer(one.id).verdict, QStringLiteral("NON CONFORME"));
}

// A bench's role may add the judgement of a series it imported itself, once;
// no other role may add one, and nobody may change one.
TEST_F(ServerRoles, OnlyTheImportingBenchAddsAJudgementAndNobodyChangesIt) {
    int from = -1, to = -1;
    QString error;
    ASSERT_TRUE(Migrate("tarvo_admin", from, to, error)) << error.toStdString();
    Bench bench(folder.path(), QStringLiteral("banco2"));
    QString id;
    {
        Archive local(bench.path);
        ASSERT_TRUE(local.Open(error)) << error.toStdString();
        const QString file = folder.filePath(QStringLiteral("vecchia.txt"));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(kHeader) + Line(1).line + Line(2).line);
        out.close();
        Archive::ImportResult result;
        ASSERT_TRUE(
            local.ImportFiles({file}, bench.station, QStringLiteral("tecnico"), result, error))
            << error.toStdString();
        std::vector<SeriesRow> rows;
        ASSERT_TRUE(local.List(SeriesFilter{}, rows, error));
        ASSERT_EQ(rows.size(), 1u);
        id = rows[0].id;
        Criteria criteria;
        criteria.temperatureMin = 20;
        criteria.temperatureMax = 30;
        ASSERT_TRUE(local.JudgeImported(id, criteria, "2026-12-14 11:00:00", error))
            << error.toStdString();
    }
    bench.Connect(As("banco2"));
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
    const StoredSeries judged = OnServer(id);
    EXPECT_EQ(judged.verdict, QStringLiteral("CONFORME"));
    EXPECT_EQ(judged.judgedAt, QStringLiteral("2026-12-14 11:00:00"));

    const QString another = QStringLiteral(
                                "INSERT INTO tarvo.judgement (series_id, station, judged_at,"
                                " verdict, verdict_text) VALUES ('%1', 'x', 'x', 'NON CONFORME',"
                                " 'x')")
                                .arg(id);
    const struct {
        const char* role;
        QString statement;
    } refused[] = {
        {"tarvo_banco", another},
        {"maria", another},
        {"banco2", another},  // once
        {"banco2", QStringLiteral("UPDATE tarvo.judgement SET verdict = 'NON CONFORME'")},
        {"banco2", QStringLiteral("DELETE FROM tarvo.judgement")},
    };
    for (const auto& attempt : refused) {
        SCOPED_TRACE(std::string(attempt.role) + ": " + attempt.statement.toStdString());
        std::string failure;
        EXPECT_FALSE(TestServer().ExecuteAs(database, QString::fromLatin1(attempt.role),
                                            {attempt.statement}, failure));
    }
    EXPECT_EQ(OnServer(id).verdict, QStringLiteral("CONFORME"));
}

TEST_F(ServerRoles, BenchMeetingAMissingOrOlderSchemaSaysSoAndChangesNothing) {
    ServerAddress address;
    QString error;
    ASSERT_TRUE(ServerAddress::Parse(conninfo, address, error));
    {
        Archive bench(address);
        EXPECT_FALSE(bench.Open(error));
        EXPECT_TRUE(error.contains(QStringLiteral("non c'è l'archivio"))) << error.toStdString();
        Archive reader(address);
        EXPECT_FALSE(reader.OpenToRead(error));
        EXPECT_TRUE(error.contains(QStringLiteral("records migrate"))) << error.toStdString();
    }
    // An archive of the first version, as the benches of an older program
    // made it, owning its schema and tables: one series ended, one under way.
    QStringList statements = {QStringLiteral("ALTER SCHEMA tarvo OWNER TO tarvo_banco"),
                              QStringLiteral("SET ROLE tarvo_banco"),
                              QStringLiteral("SET search_path = tarvo"),
                              QString::fromLatin1(kSchemaVersionTable).remove("${S}"),
                              QStringLiteral("INSERT INTO schema_version VALUES (1)")};
    for (const char* statement : Migrations().front().statements)
        statements << InDialect(statement, PostgresDialect()).remove(QStringLiteral("tarvo."));
    for (const char* id : {"vecchia", "aperta"})
        statements << QStringLiteral(
                          "INSERT INTO series (id, station, operator, started_at, recorded_utc,"
                          " state, data_file, hw_pn, sw_pn, matricola, k_cella, header, taken,"
                          " failed, verdict, ended_at) VALUES ('%1', 'banco1', 'x',"
                          " '2025-01-01 08:00:00', 0, '%2', 'x', 'x', 'x', 'x', 'x', 'x', 2, 1,"
                          " %3, %4)")
                          .arg(QLatin1String(id),
                               qstrcmp(id, "vecchia") == 0 ? "completa" : "in corso",
                               qstrcmp(id, "vecchia") == 0 ? "'NON CONFORME'" : "NULL",
                               qstrcmp(id, "vecchia") == 0 ? "'2025-01-01 09:00:00'" : "NULL");
    for (int n = 1; n <= 2; ++n)
        statements << QStringLiteral(
                          "INSERT INTO acquisition (series_id, station, line_no, taken_at,"
                          " failed, line) VALUES ('vecchia', 'banco1', %1, 'x', %2, 'riga')")
                          .arg(n)
                          .arg(n - 1);
    std::string failure;
    ASSERT_TRUE(TestServer().Execute(database, statements, failure)) << failure;
    {
        ServerAddress bench;
        ASSERT_TRUE(ServerAddress::Parse(As("tarvo_banco"), bench, error));
        Archive archive(bench);
        EXPECT_FALSE(archive.Open(error));
        EXPECT_TRUE(error.contains(QStringLiteral("versione 1"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("records migrate"))) << error.toStdString();
    }
    ASSERT_TRUE(TestServer().Execute(
        database,
        {QStringLiteral("SELECT 1 / (CASE WHEN to_regclass('tarvo.series_end') IS NULL"
                        " THEN 1 ELSE 0 END)")},
        failure))
        << failure;

    // The upgrade: the script gives the tables to the administrator, who
    // migrates; then the schema is the administrator's alone.
    ASSERT_TRUE(TestServer().RunScript(database, TARVO_SERVER_SCRIPT, failure)) << failure;
    int from = 0, to = 0;
    ASSERT_TRUE(Migrate("tarvo_admin", from, to, error)) << error.toStdString();
    EXPECT_EQ(from, 1);
    EXPECT_EQ(to, CurrentServerSchemaVersion());
    ASSERT_TRUE(TestServer().Execute(
        database,
        {QStringLiteral("SELECT 1 / (SELECT CASE WHEN COUNT(*) = 0 THEN 1 ELSE 0 END FROM"
                        " pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE"
                        " n.nspname = 'tarvo' AND pg_get_userbyid(c.relowner) <> 'tarvo_admin')")},
        failure))
        << failure;
    EXPECT_FALSE(TestServer().ExecuteAs(database, QStringLiteral("tarvo_banco"),
                                        {QStringLiteral("UPDATE tarvo.series SET matricola = 'x'")},
                                        failure));
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(Server()->List(SeriesFilter{}, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    for (const SeriesRow& row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        const bool ended = row.id == QStringLiteral("vecchia");
        EXPECT_EQ(row.state, ended ? SeriesState::kCompleted : SeriesState::kRunning);
        EXPECT_EQ(row.verdict, ended ? QStringLiteral("NON CONFORME") : QString());
        EXPECT_EQ(row.taken, ended ? 2 : 0);
        EXPECT_EQ(row.failed, ended ? 1 : 0);
    }
    // The benches go on, appending.
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.Connect(As("tarvo_banco"));
    const SeriesStart start = bench.RunSeries(3);
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
    ExpectSame(bench.Local(start.id), OnServer(start.id));
}

// A unit sent again and again, by passes cut after the server's commit and
// before the bench's note (the note forgotten here), as it grows and after
// its end: the server has each row once, and the bench's role meets none of
// its own policies on the way.
TEST_F(ServerRoles, AUnitSentAgainAfterACutPassIsStoredOnce) {
    int from = -1, to = -1;
    QString error;
    ASSERT_TRUE(Migrate("tarvo_admin", from, to, error)) << error.toStdString();
    ServerAddress address;
    ASSERT_TRUE(ServerAddress::Parse(As("tarvo_banco"), address, error));
    Archive server(address);
    ASSERT_TRUE(server.Open(error)) << error.toStdString();
    Archive local(folder.filePath(QStringLiteral("banco1.sqlite")));
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    ASSERT_TRUE(PrepareOutbox(local.Database(), address.Identity(), error));
    const UnitRecord unit = SampleUnit();
    const auto sendAndForget = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int pass = 0; pass < 2; ++pass) {
            SendResult result;
            ASSERT_TRUE(SendWaiting(local.Database(), server.Database(), result, error))
                << error.toStdString();
            EXPECT_EQ(result.refused, 0) << result.refusal.toStdString();
            EXPECT_EQ(result.units, 1);
            EXPECT_EQ(WaitingUnits(local.Database(), error), 0);
            EXPECT_EQ(UnitJson(server, unit.uuid), UnitJson(local, unit.uuid));
            QSqlQuery forget(local.Database());
            ASSERT_TRUE(forget.exec(QStringLiteral("DELETE FROM server_sent")));
            ASSERT_TRUE(forget.exec(QStringLiteral(
                "INSERT INTO server_outbox (series_id, changes) SELECT id, 1 FROM unit")));
        }
    };
    ASSERT_TRUE(local.BeginUnit(unit, error)) << error.toStdString();
    sendAndForget("begun");
    WriteSteps(local, unit, 2);
    sendAndForget("two steps");
    WriteSteps(local, unit, unit.steps.size());
    ASSERT_TRUE(local.EndUnit(unit, error)) << error.toStdString();
    sendAndForget("ended");
    EXPECT_EQ(UnitRows(server.Database(), QStringLiteral("tarvo.")),
              UnitRows(local.Database(), QString()));
    EXPECT_EQ(UnitJson(server, unit.uuid), UnitRecordJson(unit));
}

// The roles on units: a bench adds steps and the end only to the units its
// role wrote, and nothing once a unit has ended; a reader reads and adds
// nothing; nobody but the administrator changes or removes a row.
TEST_F(ServerRoles, UnitsTakeRowsOnlyFromTheirBenchAndNothingAfterTheirEnd) {
    int from = -1, to = -1;
    QString error;
    ASSERT_TRUE(Migrate("tarvo_admin", from, to, error)) << error.toStdString();
    Bench first(folder.path(), QStringLiteral("banco1"));
    first.Connect(As("tarvo_banco"));
    Archive local(first.path);
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    const UnitRecord ended = SampleUnit(), open = SampleUnit();
    ASSERT_TRUE(local.BeginUnit(ended, error)) << error.toStdString();
    WriteSteps(local, ended, ended.steps.size());
    ASSERT_TRUE(local.EndUnit(ended, error)) << error.toStdString();
    ASSERT_TRUE(local.BeginUnit(open, error)) << error.toStdString();
    WriteSteps(local, open, 1);
    ASSERT_TRUE(first.sender->WaitUntilSent(kProcessWait));

    // Another bench whose file has a unit of the same UUID: the server keeps
    // the first bench's, refuses the rest, says so and sends the others.
    Bench second(folder.path(), QStringLiteral("banco2"));
    {
        Archive other(second.path);
        ASSERT_TRUE(other.Open(error)) << error.toStdString();
        ASSERT_TRUE(other.BeginUnit(open, error)) << error.toStdString();
        WriteSteps(other, open, 2);
    }
    second.Connect(As("banco2"));
    const SeriesStart theirs = second.RunSeries(2);
    EXPECT_FALSE(second.sender->WaitUntilSent(kProcessWait));  // a round ends, the unit waits
    ExpectSame(second.Local(theirs.id), OnServer(theirs.id));
    EXPECT_EQ(second.sender->CurrentStatus().waitingUnits, 1);
    EXPECT_EQ(second.sender->CurrentStatus().refusedUnits, 1);
    const std::optional<QString> warning = second.sender->TakeWarning();
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->contains(QStringLiteral("non accetta 1 unità"))) << warning->toStdString();
    EXPECT_TRUE(warning->contains(QString::fromStdString(open.uuid))) << warning->toStdString();

    const auto unitRow = [](const std::string& id, const char* role) {
        return QStringLiteral(
                   "INSERT INTO tarvo.unit (id, station, matricola, model, operator, port,"
                   " device, batch, program_version, procedure_name, procedure_version,"
                   " procedure_sha256, started_at, recorded_utc%2) VALUES ('%1', 'x', 'x', 'x',"
                   " 'x', 'x', 'x', '', 'x', 'x', 'x', 'x', 'x', 0%3)")
            .arg(QString::fromStdString(id), role ? ", login_role" : "",
                 role ? QStringLiteral(", '%1'").arg(QLatin1String(role)) : QString());
    };
    // Every row a unit may be given: step 1's first attempt exists on both.
    const auto rowsOf = [](const std::string& unit) {
        const QString id = QString::fromStdString(unit);
        return QStringList{
            QStringLiteral("INSERT INTO tarvo.unit_standard (unit_id, station, position, name,"
                           " value, lot, expiry) VALUES ('%1', 'x', 99, 'x', 1, 'x', 'x')")
                .arg(id),
            QStringLiteral("INSERT INTO tarvo.unit_instrument (unit_id, station, position, name,"
                           " port, device, query, calibration_due) VALUES ('%1', 'x', 99, 'x',"
                           " 'x', 'x', 'x', 'x')")
                .arg(id),
            QStringLiteral("INSERT INTO tarvo.unit_attempt (unit_id, station, step_no, step_name,"
                           " step_type, attempt_no, outcome, started_at, ended_at, note) VALUES"
                           " ('%1', 'x', 9, 'x', 'identita', 1, 'CONFORME', 'x', 'x', '')")
                .arg(id),
            QStringLiteral("INSERT INTO tarvo.unit_measurement (unit_id, station, step_no,"
                           " attempt_no, position, name, text, unit, judged, marginal) VALUES"
                           " ('%1', 'x', 1, 1, 99, 'x', '', '', 0, 0)")
                .arg(id),
            QStringLiteral("INSERT INTO tarvo.unit_end (unit_id, station, ended_at, outcome,"
                           " marginal, first_pass, output_left_forced) VALUES ('%1', 'x', 'x',"
                           " 'CONFORME', 0, 0, 0)")
                .arg(id),
        };
    };
    const QStringList everyone = {
        "UPDATE tarvo.unit SET matricola = 'x'",
        "UPDATE tarvo.unit_attempt SET outcome = 'CONFORME'",
        "UPDATE tarvo.unit_measurement SET value = 0",
        "UPDATE tarvo.unit_end SET outcome = 'CONFORME'",
        "DELETE FROM tarvo.unit_end",
        "DELETE FROM tarvo.unit_measurement",
        "DELETE FROM tarvo.unit_standard",
        "TRUNCATE tarvo.unit_attempt CASCADE",
        "TRUNCATE tarvo.unit CASCADE",
        "DROP POLICY unit_attempt_own ON tarvo.unit_attempt",
        "ALTER TABLE tarvo.unit_end DISABLE ROW LEVEL SECURITY",
    };
    struct Role {
        const char* name;
        QStringList forbidden;
    };
    const Role roles[] = {
        // The ended unit's own bench: nothing after the end, nor a unit under
        // another role's name.
        {"tarvo_banco",
         everyone + rowsOf(ended.uuid) + QStringList{unitRow(procedure::NewUnitId(), "banco2")}},
        // Another bench: nothing on the first bench's units.
        {"banco2", everyone + rowsOf(open.uuid) + rowsOf(ended.uuid)},
        // A reader: no row at all.
        {"maria",
         everyone + rowsOf(open.uuid) + QStringList{unitRow(procedure::NewUnitId(), nullptr)}},
    };
    for (const Role& role : roles) {
        for (const QString& statement : role.forbidden) {
            SCOPED_TRACE(std::string(role.name) + ": " + statement.toStdString());
            std::string failure;
            EXPECT_FALSE(TestServer().ExecuteAs(database, QString::fromLatin1(role.name),
                                                {statement}, failure));
            EXPECT_TRUE(failure.find("permission denied") != std::string::npos ||
                        failure.find("row-level security") != std::string::npos ||
                        failure.find("must be owner") != std::string::npos ||
                        failure.find("duplicate key") != std::string::npos)
                << failure;
        }
    }

    // The open unit's own bench goes on to its end; a reader reads both.
    WriteSteps(local, open, open.steps.size());
    ASSERT_TRUE(local.EndUnit(open, error)) << error.toStdString();
    ASSERT_TRUE(first.sender->WaitUntilSent(kProcessWait));
    ServerAddress reading;
    ASSERT_TRUE(ServerAddress::Parse(As("maria"), reading, error));
    Archive reader(reading);
    ASSERT_TRUE(reader.OpenToRead(error)) << error.toStdString();
    for (const UnitRecord* unit : {&ended, &open})
        EXPECT_EQ(UnitJson(reader, unit->uuid), UnitRecordJson(*unit));
}

// A server of version 3 holding series, as the program before units left it:
// a bench is told to ask the administrator, `tarvo_cli records migrate`
// brings it to the current version, the series are as they were, and the
// benches send units and series to it.
TEST_F(ServerRoles, RecordsMigrateBringsAServerWithSeriesFromVersion3) {
    QStringList statements = {InDialect(kSchemaVersionTable, PostgresDialect())};
    for (const Migration& migration : ServerMigrations()) {
        if (migration.version > 3) break;
        for (const char* statement : migration.statements)
            statements << InDialect(statement, PostgresDialect());
        statements << QStringLiteral("INSERT INTO tarvo.schema_version VALUES (%1)")
                          .arg(migration.version);
    }
    std::string failure;
    ASSERT_TRUE(
        TestServer().ExecuteAs(database, QStringLiteral("tarvo_admin"), statements, failure))
        << failure;
    // Its series, sent by the sender's own pass over a connection of the
    // administrator's (no bench of this program may use that server).
    Bench old(folder.path(), QStringLiteral("banco1"));
    const SeriesStart before = old.RunSeries(4);
    QString error;
    {
        const QString name = QStringLiteral("tarvo_test_version3");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(QString::fromStdString(TestServer().Folder()));
            db.setDatabaseName(database);
            db.setUserName(QStringLiteral("tarvo_admin"));
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            Archive local(old.path);
            ASSERT_TRUE(local.Open(error)) << error.toStdString();
            ASSERT_TRUE(PrepareOutbox(local.Database(), QStringLiteral("versione 3"), error));
            SendResult result;
            ASSERT_TRUE(SendWaiting(local.Database(), db, result, error)) << error.toStdString();
            EXPECT_EQ(result.series, 1);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    {
        ServerAddress address;
        ASSERT_TRUE(ServerAddress::Parse(As("tarvo_banco"), address, error));
        Archive bench(address);
        EXPECT_FALSE(bench.Open(error));
        EXPECT_TRUE(error.contains(QStringLiteral("versione 3"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("records migrate"))) << error.toStdString();
    }

    CliProcess migrate({"records", "migrate", "--db", As("tarvo_admin").toStdString()},
                       {"/usr/bin/env", "-u", "TARVO_DB"});
    const CliResult migrated = migrate.Finish();
    ASSERT_EQ(migrated.exitStatus, 0) << migrated.err;
    EXPECT_NE(
        migrated.out.find("dalla versione 3 alla " + std::to_string(CurrentServerSchemaVersion())),
        std::string::npos)
        << migrated.out;
    ExpectSame(old.Local(before.id), OnServer(before.id));

    Bench bench(folder.path(), QStringLiteral("banco2"));
    bench.Connect(As("tarvo_banco"));
    Archive local(bench.path);
    ASSERT_TRUE(local.Open(error)) << error.toStdString();
    const UnitRecord unit = SampleUnit();
    ASSERT_TRUE(local.BeginUnit(unit, error)) << error.toStdString();
    WriteSteps(local, unit, unit.steps.size());
    ASSERT_TRUE(local.EndUnit(unit, error)) << error.toStdString();
    const SeriesStart after = bench.RunSeries(2);
    ASSERT_TRUE(bench.sender->WaitUntilSent(kProcessWait));
    EXPECT_EQ(UnitJson(*Server(), unit.uuid), UnitRecordJson(unit));
    ExpectSame(bench.Local(after.id), OnServer(after.id));
}

TEST_F(ServerArchive, OneDataFileRecordedOnOneBenchAndImportedOnAnotherIsStoredOnce) {
    // Recorded live on banco1 and sent; its data file then taken elsewhere.
    Bench live(folder.path(), QStringLiteral("banco1"));
    live.Connect(conninfo);
    const SeriesStart start = Start(live.station, 3);
    std::vector<AcquisitionRecord> lines = {Line(1), Line(2, true), Line(3)};
    QByteArray bytes = start.header;
    for (const AcquisitionRecord& a : lines) bytes += a.line;
    live.writer->BeginSeries(start);
    for (const AcquisitionRecord& a : lines) live.writer->AddAcquisition(start.id, live.station, a);
    SeriesEnd end = End(start, lines);
    end.dataSha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    live.writer->EndSeries(start.id, live.station, end);
    live.writer->Flush();
    ASSERT_TRUE(live.sender->WaitUntilSent(10s));
    const QString file = folder.filePath(QStringLiteral("copia_del_file.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    QString error;
    ServerAddress address;
    ASSERT_TRUE(ServerAddress::Parse(conninfo, address, error));
    // Imported on banco2 into its own file, then sent; and imported straight
    // into the server.
    Archive other(folder.filePath(QStringLiteral("banco2.sqlite")));
    Archive::ImportResult imported;
    ASSERT_TRUE(other.Open(error) && other.ImportFiles({file}, QStringLiteral("banco2"),
                                                       QStringLiteral("tecnico"), imported, error))
        << error.toStdString();
    EXPECT_EQ(imported.imported, 1);
    ASSERT_TRUE(PrepareOutbox(other.Database(), address.Identity(), error));
    auto server = Server();
    SendResult sent;
    ASSERT_TRUE(SendWaiting(other.Database(), server->Database(), sent, error))
        << error.toStdString();
    EXPECT_EQ(sent.refused, 0) << sent.refusal.toStdString();
    EXPECT_EQ(sent.acquisitions, 0);
    EXPECT_EQ(WaitingSeries(other.Database(), error), 0);
    ASSERT_TRUE(server->ImportFiles({file}, QStringLiteral("banco3"), QStringLiteral("tecnico"),
                                    imported, error))
        << error.toStdString();
    EXPECT_EQ(imported.imported, 0);
    EXPECT_EQ(imported.skipped, 1);

    std::vector<SeriesRow> rows;
    ASSERT_TRUE(server->List(SeriesFilter{}, rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, start.id);
    EXPECT_EQ(rows[0].state, SeriesState::kCompleted);
    EXPECT_EQ(OnServer(start.id).DataFileBytes(), bytes);
}

TEST_F(ServerArchive, ASeriesTheServerRefusesDoesNotHoldUpTheOthers) {
    // A text value the server cannot hold (PostgreSQL text has no NUL byte)
    // in the first series; two good series after it.
    Bench bench(folder.path(), QStringLiteral("banco1"));
    SeriesStart bad = Start(bench.station, 2);
    bad.operatorName = QStringLiteral("tec") + QChar(0) + QStringLiteral("nico");
    bench.RunSeries(2, nullptr, bad);
    const SeriesStart good = bench.RunSeries(3);
    bench.Connect(conninfo);
    const SeriesStart later = bench.RunSeries(2);
    ASSERT_FALSE(bench.sender->WaitUntilSent(10s));  // the refused one still waits
    ExpectSame(bench.Local(good.id), OnServer(good.id));
    ExpectSame(bench.Local(later.id), OnServer(later.id));
    EXPECT_EQ(bench.sender->CurrentStatus().waiting, 1);
    EXPECT_EQ(bench.sender->CurrentStatus().refused, 1);
    EXPECT_TRUE(bench.sender->CurrentStatus().online);
    const std::optional<QString> warning = bench.sender->TakeWarning();
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->contains(QStringLiteral("non accetta 1 serie"))) << warning->toStdString();
    EXPECT_TRUE(warning->contains(bad.id)) << warning->toStdString();
    EXPECT_TRUE(warning->contains(QStringLiteral("saranno ritentate"))) << warning->toStdString();
    // Said once, tried again at each pass.
    bench.sender->Nudge();
    EXPECT_FALSE(bench.sender->WaitUntilSent(5s));
    const std::optional<QString> again = bench.sender->TakeWarning();
    EXPECT_FALSE(again) << again->toStdString() << "\n" << warning->toStdString();
    EXPECT_EQ(bench.Local(bad.id).taken, 2);
}

TEST_F(ServerArchive, SecretsOfTheConnectionStringAreNotStoredLocally) {
    Bench bench(folder.path(), QStringLiteral("banco1"));
    bench.RunSeries(1);
    ServerAddress address;
    QString error;
    ASSERT_TRUE(ServerAddress::Parse(
        conninfo + QStringLiteral(" sslpassword=ChiaveSegreta password=Segreta1"), address, error));
    Archive local(bench.path);
    ASSERT_TRUE(local.Open(error));
    ASSERT_TRUE(PrepareOutbox(local.Database(), address.Identity(), error));
    QSqlQuery q(local.Database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT target FROM server_target")) && q.next());
    const QString stored = q.value(0).toString();
    EXPECT_TRUE(stored.contains(QStringLiteral("dbname=") + database)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("Segret"))) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("password"))) << stored.toStdString();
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
        {"host=a sslpassword=segreta sslkey=/k", true, {"sslpassword=***", "sslkey=/k"}},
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

// --banco FOLDER CONNINFO STATION LINES: one series of LINES lines, written
// locally and sent; exit 0 once the server has it.
int BenchMain(int argc, char** argv) {
    if (argc != 6) return 2;
    QTemporaryDir own(QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bancoXXXXXX"));
    Bench bench(own.path(), QString::fromLocal8Bit(argv[4]));
    bench.Connect(QString::fromLocal8Bit(argv[3]));
    bench.RunSeries(std::atoi(argv[5]), [](int) { std::this_thread::sleep_for(10ms); });
    return bench.sender->WaitUntilSent(kProcessWait) ? 0 : 1;
}

// The program started again as one more bench (ServerArchive's cases with
// several benches): it runs the bench instead of the tests.
const TestMainHook kBenchMode(TestMainHook::WithApplication, [](int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--banco") return BenchMain(argc, argv);
    return TestMainHook::kGoOn;
});

}  // namespace

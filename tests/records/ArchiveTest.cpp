// The archive on real SQLite files in a temporary folder: a series run by the
// acceptance engine against the simulated meter on a pseudo-terminal is
// recorded line by line and exported byte for byte; imports are idempotent
// and all or nothing; an archive that cannot be written warns once and the
// data file stays complete; the certificate's text as pdftotext reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "AcceptanceTest.h"
#include "Archive.h"
#include "ArchiveSchema.h"
#include "ArchiveWriter.h"
#include "Certificate.h"
#include "MeterSim.h"
#include "SerialLink.h"
#include "SeriesRecorder.h"

namespace {

std::string ReadWholeFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteWholeFile(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << bytes;
}

class QuietOwner : public ConnectionOwner {
public:
    void TakeChoices(int& portChoice, int& baudChoice) override {
        portChoice = 0;
        baudChoice = 1;
    }
    void ShowMessage(const std::string&, const std::string&, BoxIcon) override {}
    void EnableConnectButtons(bool, bool) override {}
};

const QString kOlderFile = QStringLiteral(TARVO_RECORDS_TEST_DATA "/older_with_failures.txt");

}  // namespace

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ResetAcceptanceTest();
        ReleasePort();
        SerialLink = SerialLinkState{};
        SerialLink.readTimeoutMs = 150;
        meter = std::make_unique<PtyMeter>();
        ASSERT_TRUE(meter->Ok()) << meter->Error();
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + meter->SlavePath(), error)) << error;
        QuietOwner owner;
        ConnectPort(owner);
        ASSERT_EQ(SerialLink.connected, 1);
    }
    void TearDown() override {
        ResetAcceptanceTest();
        ReleasePort();
        SerialLink = SerialLinkState{};
    }

    QString ArchivePath() const { return dir.filePath(QStringLiteral("archivio.sqlite")); }

    // Runs a whole series of `n` acquisitions through the engine, as the
    // panel's ticks would, with `recorder` listening. Returns the data file's
    // path; `warnings` counts the archive warnings seen after each step.
    QString RunSeries(SeriesRecorder& recorder, uint32_t n, int& warnings,
                      const QString& name = QStringLiteral("serie")) {
        recorder.Install();
        const QString path = dir.filePath(name);
        SeriesCounts counts;
        counts.acquisitions = n;
        counts.interval = 1;
        std::string error;
        EXPECT_TRUE(BeginSeries(counts, error)) << error;
        EXPECT_TRUE(OpenDataFile(path.toStdString(), counts, error)) << error;
        warnings = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const StepResult step = AcquisitionStep(LocalTimeNow());
            EXPECT_TRUE(step.lineWritten);
            if (recorder.TakeWarning()) ++warnings;
        }
        recorder.Flush();
        if (recorder.TakeWarning()) ++warnings;
        return path + QStringLiteral(".txt");
    }

    QTemporaryDir dir;
    std::unique_ptr<PtyMeter> meter;
};

TEST_F(ArchiveTest, SeriesRecordedAsItRunsAndExportedByteForByte) {
    ArchiveWriter writer(ArchivePath());
    SeriesRecorder recorder(&writer);
    Criteria criteria;
    criteria.maxFailed = 0;
    criteria.temperatureMin = -50;
    criteria.temperatureMax = 100;
    recorder.SetCriteria(criteria);
    int warnings = 0;
    // The meter goes silent after the identity and two acquisitions: the
    // later lines carry failed readings.
    MeterFaults faults;
    faults.silentAfterFrames = 4 + 2 * 6;
    meter->SetFaults(faults);
    const QString file = RunSeries(recorder, 4, warnings);
    EXPECT_EQ(warnings, 0);

    Archive archive(ArchivePath());
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].taken, 4);
    EXPECT_EQ(rows[0].failed, 2);
    EXPECT_EQ(rows[0].verdict, QStringLiteral("NON CONFORME"));
    EXPECT_EQ(rows[0].state, SeriesState::kCompleted);

    StoredSeries series;
    ASSERT_TRUE(archive.Load(rows[0].id, series, error)) << error.toStdString();
    const std::string bytes = ReadWholeFile(file);
    EXPECT_EQ(series.DataFileBytes().toStdString(), bytes);
    EXPECT_EQ(series.statistics[kSigma25].count, 2u);
    EXPECT_EQ(series.statistics[kSigma25].failed, 2u);
    EXPECT_EQ(series.verdictText.toStdString(),
              "NON CONFORME: 2 acquisizioni non riuscite; ammesse al massimo 0");
    EXPECT_EQ(series.start.criteria, criteria);
    EXPECT_EQ(series.dataSha256.size(), 64);
    EXPECT_EQ(series.start.dataFile, QStringLiteral("serie.txt"));
    EXPECT_EQ(series.start.station, StationName());
    // The panel's figures are those of the archive.
    EXPECT_EQ(recorder.LastVerdict().Text(), series.verdictText.toStdString());
}

TEST_F(ArchiveTest, AnArchiveThatCannotBeWrittenWarnsOnceAndTheFileIsComplete) {
    struct Case {
        const char* name;
        void (*prepare)(const QString& archivePath);
    };
    const Case cases[] = {
        {"damaged file",
         [](const QString& path) {
             WriteWholeFile(path, std::string(8192, '\x5a') + "not a database");
         }},
        {"folder is a file",
         [](const QString& path) {
             // The archive's folder is a regular file: nothing can be made.
             QFile::remove(path);
             WriteWholeFile(path, "x");
         }},
        {"archive is a folder", [](const QString& path) { QDir().mkpath(path); }},
        {"read-only file",
         [](const QString& path) {
             {
                 Archive archive(path);
                 QString error;
                 archive.Open(error);
             }
             chmod(path.toLocal8Bit().constData(), 0444);
             chmod(QFileInfo(path).absolutePath().toLocal8Bit().constData(), 0555);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "read-only file" && geteuid() == 0)
            continue;  // root writes anyway
        const QString folder = dir.filePath(QString::fromUtf8(c.name));
        QDir().mkpath(folder);
        QString archivePath = folder + QStringLiteral("/archivio.sqlite");
        if (std::string(c.name) == "folder is a file") {
            c.prepare(folder + QStringLiteral("/sub"));
            archivePath = folder + QStringLiteral("/sub/archivio.sqlite");
        } else {
            c.prepare(archivePath);
        }
        ArchiveWriter writer(archivePath);
        SeriesRecorder recorder(&writer);
        int warnings = 0;
        const QString file =
            RunSeries(recorder, 3, warnings, QString::fromUtf8(c.name).replace(' ', '_'));
        EXPECT_EQ(warnings, 1);
        ParsedDataFile parsed;
        std::string error;
        EXPECT_TRUE(ParseDataFile(ReadWholeFile(file), parsed, error)) << error;
        EXPECT_EQ(parsed.lines.size(), 3u);
        chmod(folder.toLocal8Bit().constData(), 0755);
    }
    // The warning an operator reads.
    const QString text =
        ArchiveWarningText(QStringLiteral("/a/b.sqlite"), QStringLiteral("disco pieno"));
    EXPECT_TRUE(
        text.contains(QStringLiteral("La serie continua e il file dei dati resta completo")));
}

TEST_F(ArchiveTest, ImportIsIdempotentAndAllOrNothing) {
    Archive archive(ArchivePath());
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    Archive::ImportResult result;
    ASSERT_TRUE(archive.ImportFiles({kOlderFile}, QStringLiteral("banco-1"),
                                    QStringLiteral("mario"), result, error))
        << error.toStdString();
    EXPECT_EQ(result.imported, 1);

    // Twice, and once more under another name: still one series.
    const QString copy = dir.filePath(QStringLiteral("copia.txt"));
    QFile::copy(kOlderFile, copy);
    ASSERT_TRUE(archive.ImportFiles({kOlderFile, copy}, QStringLiteral("banco-1"),
                                    QStringLiteral("mario"), result, error));
    EXPECT_EQ(result.imported, 0);
    EXPECT_EQ(result.skipped, 2);

    std::vector<SeriesRow> rows;
    ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].startedAt, QStringLiteral("2020-06-05 09:03:07"));
    EXPECT_EQ(rows[0].taken, 5);
    EXPECT_EQ(rows[0].failed, 2);
    EXPECT_EQ(rows[0].state, SeriesState::kImported);
    StoredSeries series;
    ASSERT_TRUE(archive.Load(rows[0].id, series, error));
    EXPECT_EQ(series.DataFileBytes().toStdString(), ReadWholeFile(kOlderFile));
    EXPECT_TRUE(series.start.imported);
    EXPECT_NEAR(*series.statistics[kSigma25].mean, 1234.7, 1e-9);

    // A good file beside a bad one: nothing comes in, the message names the
    // file and the line.
    const QString good = dir.filePath(QStringLiteral("nuovo.txt"));
    std::string bytes = ReadWholeFile(kOlderFile);
    bytes.replace(bytes.find("09:03:07"), 8, "10:00:00");
    WriteWholeFile(good, bytes);
    const QString bad = dir.filePath(QStringLiteral("rotto.txt"));
    WriteWholeFile(bad, ReadWholeFile(kOlderFile) + "05/06/2020\t09:03:12\t6\t1\r\n");
    EXPECT_FALSE(archive.ImportFiles({good, bad}, QStringLiteral("banco-1"),
                                     QStringLiteral("mario"), result, error));
    EXPECT_TRUE(error.contains(QStringLiteral("rotto.txt: riga 7: attesi 6 campi")))
        << error.toStdString();
    ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error));
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(ArchiveTest, ListFiltersNewestFirst) {
    Archive archive(ArchivePath());
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    // How each series ended: its state, and the verdict an archive stored.
    enum End { kConforme, kNonConforme, kStoppedOldStyle, kStopped, kSuspended, kNotJudged };
    struct Row {
        const char* id;
        const char* started;
        const char* matricola;
        const char* station;
        End end;
        const char* outcome;  // what a list shows
    };
    const Row made[] = {
        {"00000000-0000-0000-0000-000000000001", "2025-01-10 08:00:00", "100", "banco-1", kConforme,
         "CONFORME"},
        {"00000000-0000-0000-0000-000000000002", "2025-03-01 08:00:00", "200", "banco-2",
         kNonConforme, "NON CONFORME"},
        {"00000000-0000-0000-0000-000000000003", "2025-03-02 17:30:00", "100", "banco-2", kConforme,
         "CONFORME"},
        // An archive written before a stopped series was told apart kept
        // its verdict: stopped is INTERROTTA all the same.
        {"00000000-0000-0000-0000-000000000004", "2024-06-01 08:00:00", "300", "banco-3",
         kStoppedOldStyle, "INTERROTTA"},
        {"00000000-0000-0000-0000-000000000005", "2024-05-01 08:00:00", "300", "banco-3",
         kSuspended, "sospesa"},
        {"00000000-0000-0000-0000-000000000006", "2024-04-01 08:00:00", "300", "banco-3",
         kNotJudged, "NON GIUDICATA"},
        {"00000000-0000-0000-0000-000000000007", "2024-03-01 08:00:00", "300", "banco-3", kStopped,
         "INTERROTTA"},
    };
    for (const Row& row : made) {
        SeriesStart start;
        start.id = QString::fromLatin1(row.id);
        start.station = QString::fromLatin1(row.station);
        start.operatorName = QStringLiteral("op");
        start.startedAt = QString::fromLatin1(row.started);
        start.state = SeriesState::kRunning;
        start.dataFile = QStringLiteral("f.txt");
        start.identity.serialNumber = row.matricola;
        start.header = "h\r\n";
        ASSERT_TRUE(archive.BeginSeries(start, error)) << error.toStdString();
        if (row.end == kSuspended) {
            ASSERT_TRUE(archive.SetSeriesState(start.id, SeriesState::kSuspended, error));
            continue;
        }
        SeriesEnd end;
        end.state = row.end == kStopped || row.end == kStoppedOldStyle ? SeriesState::kStopped
                                                                       : SeriesState::kCompleted;
        end.verdict.judged = row.end != kNotJudged;
        end.verdict.conforme = row.end == kConforme || row.end == kStoppedOldStyle;
        if (row.end == kStopped) MarkInterrupted(end.verdict, 3, 10);
        ASSERT_TRUE(archive.EndSeries(start.id, start.station, end, error));
    }
    // A series ended is no longer suspended.
    ASSERT_TRUE(
        archive.SetSeriesState(QString::fromLatin1(made[0].id), SeriesState::kSuspended, error));
    {
        std::vector<SeriesRow> rows;
        ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error));
        ASSERT_EQ(rows.size(), std::size(made));
        for (const SeriesRow& row : rows) {
            const Row& source = made[row.id.right(1).toInt() - 1];
            EXPECT_EQ(row.Outcome(), QString::fromUtf8(source.outcome)) << source.id;
        }
    }
    struct Case {
        const char* name;
        SeriesFilter filter;
        std::vector<int> expected;  // last digits of the ids, in order
    };
    auto filter = [](const char* matricola, QDate since, QDate until, const char* verdict,
                     const char* station) {
        SeriesFilter f;
        f.matricola = QString::fromLatin1(matricola);
        f.since = since;
        f.until = until;
        f.verdict = QString::fromUtf8(verdict);
        f.station = QString::fromLatin1(station);
        return f;
    };
    const Case cases[] = {
        {"all, newest first", filter("", {}, {}, "", ""), {3, 2, 1, 4, 5, 6, 7}},
        {"matricola", filter("100", {}, {}, "", ""), {3, 1}},
        {"since", filter("", QDate(2025, 3, 1), {}, "", ""), {3, 2}},
        {"until, inclusive", filter("", QDate(2025, 1, 1), QDate(2025, 3, 1), "", ""), {2, 1}},
        {"verdict", filter("", {}, {}, "NON CONFORME", ""), {2}},
        {"conforme, never a stopped one", filter("", {}, {}, "CONFORME", ""), {3, 1}},
        {"interrotta, old and new", filter("", {}, {}, "INTERROTTA", ""), {4, 7}},
        {"sospesa", filter("", {}, {}, "sospesa", ""), {5}},
        {"non giudicata", filter("", {}, {}, "NON GIUDICATA", ""), {6}},
        {"station", filter("", {}, {}, "", "banco-2"), {3, 2}},
        {"together", filter("100", QDate(2025, 2, 1), {}, "CONFORME", "banco-2"), {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SeriesRow> rows;
        ASSERT_TRUE(archive.List(c.filter, rows, error));
        std::vector<int> got;
        for (const SeriesRow& row : rows) got.push_back(row.id.right(1).toInt());
        EXPECT_EQ(got, c.expected);
    }
    QString id;
    EXPECT_TRUE(
        archive.ResolveId(QStringLiteral("00000000-0000-0000-0000-000000000002"), id, error));
    EXPECT_FALSE(archive.ResolveId(QStringLiteral("0000"), id, error));  // all match
    EXPECT_FALSE(archive.ResolveId(QStringLiteral("x'; DROP"), id, error));
}

TEST_F(ArchiveTest, CertificateTextCarriesMatricolaCriteriaAndVerdict) {
    ArchiveWriter writer(ArchivePath());
    SeriesRecorder recorder(&writer);
    Criteria criteria;
    criteria.reference = 1413;
    criteria.tolerancePercent = 5;
    criteria.maxFailed = 0;
    recorder.SetCriteria(criteria);
    int warnings = 0;
    RunSeries(recorder, 3, warnings);
    ASSERT_NE(recorder.Last(), nullptr);
    const QString pdf = dir.filePath(QStringLiteral("certificato.pdf"));
    QString error;
    ASSERT_TRUE(WriteCertificate(*recorder.Last(), pdf, error)) << error.toStdString();

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    const QString matricola =
        QString::fromLatin1(recorder.Last()->start.identity.serialNumber.c_str());
    EXPECT_FALSE(matricola.isEmpty());
    for (const QString& expected :
         {QStringLiteral("Certificato di collaudo del conducimetro"), matricola,
          QStringLiteral("s_25_med medio: 1413 µS/cm ± 5 %"),
          QStringLiteral("acquisizioni non riuscite al massimo 0"), QStringLiteral("CONFORME"),
          recorder.Last()->dataSha256, QStringLiteral("serie.txt"), StationName()}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();
    }
    // A folder that cannot take the file: a reason, no crash.
    EXPECT_FALSE(
        WriteCertificate(*recorder.Last(), dir.filePath(QStringLiteral("no/such/x.pdf")), error));
    EXPECT_FALSE(error.isEmpty());
}

// The desktop program and tarvo_cli on one bench may both meet a fresh archive
// at the same moment: each connection must create or find the schema, not
// fail on the other's lock. Several rounds, each on a new file, with the
// connections let go together.
TEST(ArchiveOpenTest, ConnectionsOpeningOneFreshFileAtOnceAllSucceed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kRounds = 20;
    constexpr int kConnections = 3;
    for (int round = 0; round < kRounds; ++round) {
        const QString path = dir.filePath(QStringLiteral("archivio_%1.sqlite").arg(round));
        std::mutex mutex;
        std::condition_variable go;
        int waiting = 0;
        std::vector<QString> errors(kConnections);
        std::vector<std::thread> threads;
        for (int i = 0; i < kConnections; ++i) {
            threads.emplace_back([&, i] {
                Archive archive(path);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (++waiting == kConnections) go.notify_all();
                    go.wait(lock, [&] { return waiting == kConnections; });
                }
                QString error;
                if (!archive.Open(error)) errors[i] = error.isEmpty() ? QStringLiteral("?") : error;
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int i = 0; i < kConnections; ++i)
            EXPECT_TRUE(errors[i].isEmpty())
                << "round " << round << ", connection " << i << ": " << errors[i].toStdString();
        // The schema is there once, at the current version.
        Archive check(path);
        QString error;
        ASSERT_TRUE(check.Open(error)) << error.toStdString();
        QSqlQuery query(check.Database());
        ASSERT_TRUE(
            query.exec(QStringLiteral("SELECT COUNT(*), MAX(version) FROM schema_version")));
        ASSERT_TRUE(query.next());
        EXPECT_EQ(query.value(0).toInt(), static_cast<int>(Migrations().size()));
        EXPECT_EQ(query.value(1).toInt(), CurrentSchemaVersion());
        if (HasFailure()) break;
    }
}

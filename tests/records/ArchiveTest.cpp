// The archive on real SQLite files in a temporary folder: a series run by the
// acceptance engine against the simulated meter on a pseudo-terminal is
// recorded line by line and exported byte for byte; imports are idempotent
// and all or nothing; an archive that cannot be written warns once and the
// data file stays complete, and one held by another writer makes the series
// wait, not lose lines; a series left running by a dead process is completed
// from its data file; the certificate's text as pdftotext reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "AcceptanceTest.h"
#include "Archive.h"
#include "ArchiveSchema.h"
#include "ArchiveWriter.h"
#include "Certificate.h"
#include "Files.h"
#include "MatricolaFilterCases.h"
#include "MeterSim.h"
#include "RunningSeries.h"
#include "SerialLink.h"
#include "SeriesRecorder.h"
#include "SilentOwner.h"
#include "Waits.h"

namespace {

// A sample data file the import tests know by its contents: five acquisitions starting at
// 2020-06-05 09:03:07, two of them failed, with a mean of 1234.7 over the readings that succeeded.
// Replacing the file means changing these figures in the tests too.
const QString kOlderFile = QStringLiteral(TARVO_RECORDS_TEST_DATA "/older_with_failures.txt");

}  // namespace

// Gives each test a temporary folder and a simulated meter already connected as COM1. The
// acceptance engine and SerialLink are process-wide state, so they are reset both before and after
// a test; the folder and the meter belong to the fixture object and live until after TearDown.
// Tests that need no meter use plain TEST with a folder of their own.
class ArchiveTest : public ::testing::Test {
protected:
    // The order matters: the port is released before SerialLink is replaced, and the mapping is
    // added after that, since a fresh state would discard it. A fatal assertion here makes
    // GoogleTest skip the test body but still run TearDown, so the cleanup must cope with a meter
    // that was never connected.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ResetAcceptanceTest();
        ReleasePort();
        SerialLink = SerialLinkState{};
        // Long enough for a reply on a loaded machine; the silent meter's
        // exchanges wait it out.
        SerialLink.readTimeoutMs = 1000;
        meter = std::make_unique<PtyMeter>();
        ASSERT_TRUE(meter->Ok()) << meter->Error();
        std::string error;
        // The pseudo-terminal's path is only known once the meter exists, so the mapping is built
        // from it here and must be in place before the port is connected.
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + meter->SlavePath(), error)) << error;
        SilentOwner owner;
        ConnectPort(owner);
        ASSERT_EQ(SerialLink.connected, 1);
    }
    // The observer goes first: it points at a recorder local to the test body, which is already
    // destroyed when TearDown runs. The meter is still alive at this point, so the port is
    // released while the other end of the pseudo-terminal exists.
    void TearDown() override {
        SetAcceptanceObserver(nullptr);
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
        // The recorder stays registered after this function returns, so that the caller can go on
        // asking it for its verdict and last series. TearDown is what unregisters it.
        SetAcceptanceObserver(&recorder);
        // The name is passed without an extension and the path returned has ".txt" added: the
        // default "serie" is expected on disk, and in the archive, as "serie.txt".
        const QString path = dir.filePath(name);
        SeriesCounts counts;
        counts.acquisitions = n;
        counts.interval = 1;
        std::string error;
        EXPECT_TRUE(BeginSeries(counts, error)) << error;
        EXPECT_TRUE(OpenDataFile(path.toStdString(), counts, error)) << error;
        warnings = 0;
        // The loop does not wait out the one second interval between steps; it calls them back to
        // back with the current time. A line must reach the data file at every step, whatever
        // happens to the archive.
        for (uint32_t i = 0; i < n; ++i) {
            const StepResult step = AcquisitionStep(LocalTimeNow());
            EXPECT_TRUE(step.lineWritten);
            if (recorder.TakeWarning()) ++warnings;
        }
        // Archive writes may still be pending after the last step. Flushing first lets a late
        // warning be counted by the final check, and lets the caller read the whole series from
        // another connection.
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
    // No failure is allowed, while the temperature range is wide enough not to matter, so the
    // verdict hangs on the failed readings alone.
    criteria.maxFailed = 0;
    criteria.temperatureMin = -50;
    criteria.temperatureMax = 100;
    recorder.SetCriteria(criteria);
    int warnings = 0;
    // The meter goes silent after the identity and two acquisitions: the
    // later lines carry failed readings.
    MeterFaults faults;
    // Four frames for the identity and six for an acquisition: the meter answers 4 + 2 * 6 = 16
    // frames and then stops. Acquisitions 1 and 2 succeed, 3 and 4 fail, which gives the 4 taken,
    // 2 failed and 2 values in the statistics checked below.
    faults.silentAfterFrames = 4 + 2 * 6;
    meter->SetFaults(faults);
    const QString file = RunSeries(recorder, 4, warnings);
    EXPECT_EQ(warnings, 0);

    // A second connection reads the file while the writer's object still exists, so what is
    // checked is what was really stored and not what the recorder remembers.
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
    const std::string bytes = FileBytes(file);
    // The export is rebuilt from the archive and compared with the file on disk, failed readings
    // included; a difference in a separator or a line end is enough to fail.
    EXPECT_EQ(series.DataFileBytes().toStdString(), bytes);
    EXPECT_EQ(series.statistics[kSigma25].count, 2u);
    EXPECT_EQ(series.statistics[kSigma25].failed, 2u);
    EXPECT_EQ(series.verdictText.toStdString(),
              "NON CONFORME: 2 acquisizioni non riuscite; ammesse al massimo 0");
    EXPECT_EQ(series.start.criteria, criteria);
    // A SHA-256 is 32 bytes, hence 64 hexadecimal digits.
    EXPECT_EQ(series.dataSha256.size(), 64);
    EXPECT_EQ(series.start.dataFile, QStringLiteral("serie.txt"));
    EXPECT_EQ(series.start.station, StationName());
    // The panel's figures are those of the archive.
    EXPECT_EQ(recorder.LastVerdict().Text(), series.verdictText.toStdString());
}

TEST_F(ArchiveTest, AnArchiveThatCannotBeWrittenWarnsOnceAndTheFileIsComplete) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one gets
        // the path it has to spoil.
        void (*prepare)(const QString& archivePath);
    };
    const Case cases[] = {
        {"damaged file",
         [](const QString& path) {
             // The content must be real bytes that are not a SQLite header. SQLite takes an empty
             // file for a new database, so an empty one would not be refused.
             WriteFileBytes(path, std::string(8192, '\x5a') + "not a database");
         }},
        {"folder is a file",
         [](const QString& path) {
             // The archive's folder is a regular file: nothing can be made.
             QFile::remove(path);
             WriteFileBytes(path, "x");
         }},
        {"archive is a folder", [](const QString& path) { QDir().mkpath(path); }},
        {"read-only file",
         [](const QString& path) {
             {
                 // The archive is first created properly and closed at the end of this block, so
                 // that the permissions taken away next are the one obstacle left.
                 Archive archive(path);
                 QString error;
                 archive.Open(error);
             }
             // The folder loses its write permission as well as the file, because SQLite creates
             // its journal beside the database.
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
            // Here the spoiled path is the parent of the archive: "sub" becomes a regular file and
            // the archive is asked for beneath it. In the other cases the spoiled path is the
            // archive itself.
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
        // Three steps and the final flush all had a chance to warn. The count must be exactly one:
        // zero would hide the trouble from the operator, more would nag at every line.
        EXPECT_EQ(warnings, 1);
        ParsedDataFile parsed;
        std::string error;
        // The data file lies in the fixture's folder and not in the case's own, so the permissions
        // taken away there do not touch it. It must parse as a whole file with all three lines.
        EXPECT_TRUE(ParseDataFile(FileBytes(file), parsed, error)) << error;
        EXPECT_EQ(parsed.lines.size(), 3u);
        // Write permission is given back so that the temporary folder can be removed with its
        // contents; entries of a read-only folder cannot be deleted.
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
    // The copy has the same bytes under a different name, so a series must be recognised by what
    // it holds and not by its file name. Importing the original again beside it gives the two
    // skipped.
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
    EXPECT_EQ(series.DataFileBytes().toStdString(), FileBytes(kOlderFile));
    EXPECT_TRUE(series.start.imported);
    EXPECT_NEAR(*series.statistics[kSigma25].mean, 1234.7, 1e-9);

    // A good file beside a bad one: nothing comes in, the message names the
    // file and the line.
    const QString good = dir.filePath(QStringLiteral("nuovo.txt"));
    std::string bytes = FileBytes(kOlderFile);
    // The start time is replaced by one of the same length, which makes this a series the archive
    // does not hold yet. Left unchanged, the file would be skipped as a duplicate and would prove
    // nothing about undoing a half-finished import.
    bytes.replace(bytes.find("09:03:07"), 8, "10:00:00");
    WriteFileBytes(good, bytes);
    const QString bad = dir.filePath(QStringLiteral("rotto.txt"));
    WriteFileBytes(bad, FileBytes(kOlderFile) + "05/06/2020\t09:03:12\t6\t1\r\n");
    // The good file comes first in the list, so it must not stay behind when the second one fails.
    // The list below still holds just the series imported earlier.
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
    // One row makes one series. The last digit of the id is its position in the table counted from
    // 1, and the checks below rely on it, so rows must keep that order.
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
        // A suspended series has no end to store: its state is set and the rest of the loop is
        // skipped, which leaves it without a verdict.
        if (row.end == kSuspended) {
            ASSERT_TRUE(archive.SetSeriesState(start.id, SeriesState::kSuspended, error));
            continue;
        }
        SeriesEnd end;
        end.state = row.end == kStopped || row.end == kStoppedOldStyle ? SeriesState::kStopped
                                                                       : SeriesState::kCompleted;
        end.verdict.judged = row.end != kNotJudged;
        // The old-style stopped series is stored as conforming and without the interruption mark.
        // Its outcome must then come from its state, while kStopped gets the mark in its verdict
        // as well.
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
            // The id leads back to the row that made it: an id ending in 3 is made[2]. This check
            // does not depend on the order of the list.
            const Row& source = made[row.id.right(1).toInt() - 1];
            EXPECT_EQ(row.Outcome(), QString::fromUtf8(source.outcome)) << source.id;
        }
    }
    struct Case {
        const char* name;
        SeriesFilter filter;
        std::vector<int> expected;  // last digits of the ids, in order
    };
    // Null dates and empty texts leave that condition out, so a case sets just the fields it is
    // about.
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
    // The expected order follows the start times and not the ids: 3 started on 2 March 2025, 2 on
    // 1 March, 1 in January, and 4 to 7 go back through 2024. Until 1 March still takes series 2,
    // begun at 08:00 that day, and leaves out series 3 of the day after.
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
    // A whole id finds its series. A beginning shared by several must be refused instead of
    // picking one of them, and text that is no id at all must be refused too, quote included.
    EXPECT_TRUE(
        archive.ResolveId(QStringLiteral("00000000-0000-0000-0000-000000000002"), id, error));
    EXPECT_FALSE(archive.ResolveId(QStringLiteral("0000"), id, error));  // all match
    EXPECT_FALSE(archive.ResolveId(QStringLiteral("x'; DROP"), id, error));
}

TEST(ArchiveListTest, MatricolaMatchesAnyPartTakenLiterally) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Archive archive(dir.filePath(QStringLiteral("archivio.sqlite")));
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    // The cases come from a shared header, which needs nothing but an open archive; this one
    // starts empty and no meter is involved.
    CheckMatricolaFilter(archive);
}

// An imported series is judged once, with the criteria given, and says so:
// who imported it and when instead of an operator, when it was judged, the
// criteria used. An archive of the first schema reads as it is and takes
// judgements once opened to write.
TEST(ArchiveJudgeTest, AnImportedSeriesIsJudgedOnceAndSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("archivio.sqlite"));
    QString id;
    {
        // An archive written before judgements: its series table without
        // their column, no units, its schema at the first version.
        Archive archive(path);
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        Archive::ImportResult result;
        ASSERT_TRUE(archive.ImportFiles({kOlderFile}, QStringLiteral("banco-1"),
                                        QStringLiteral("mario"), result, error));
        // The query works on the archive's own connection. Being declared after the archive, it is
        // destroyed before it, as Qt wants of queries on a connection that is about to close.
        QSqlQuery q(archive.Database());
        // The statements undo the later schema changes by hand: the unit tables, the judgement
        // column and the newer index go, and the older index comes back. The last one leaves
        // version 1 as the highest recorded, in agreement with the tables. A new migration that
        // alters these tables has to be undone here as well.
        for (const char* undo :
             {"DROP TABLE unit_measurement", "DROP TABLE unit_attempt", "DROP TABLE unit_standard",
              "DROP TABLE unit_instrument", "DROP TABLE unit_end", "DROP TABLE unit",
              "ALTER TABLE series DROP COLUMN judged_at", "DROP INDEX series_by_start_matricola",
              "CREATE INDEX series_by_start ON series (started_at, id)",
              "DELETE FROM schema_version WHERE version > 1"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(undo)))
                << undo << ": " << q.lastError().text().toStdString();
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT id FROM series")) && q.next());
        id = q.value(0).toString();
    }
    {
        // Opening to read must cope with the missing column as it stands: the series loads, with
        // its judgement date and verdict empty. The upgrade is left to the Open further down.
        Archive older(path);
        QString error;
        ASSERT_TRUE(older.OpenToRead(error)) << error.toStdString();
        StoredSeries series;
        ASSERT_TRUE(older.Load(id, series, error)) << error.toStdString();
        EXPECT_TRUE(series.judgedAt.isEmpty());
        EXPECT_TRUE(series.verdict.isEmpty());
    }
    Archive archive(path);
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();

    Criteria onCountOnly;
    // A limit on failures alone says nothing about the measured values, so the judgement must be
    // refused. The refusal must not use up the single judgement allowed, since the next call has
    // to succeed.
    onCountOnly.maxFailed = 5;
    EXPECT_FALSE(archive.JudgeImported(id, onCountOnly, "2026-12-14 10:30:00", error));
    EXPECT_TRUE(error.contains(QStringLiteral("nessun criterio sui valori misurati")))
        << error.toStdString();

    Criteria criteria;
    // One percent of 1234.7 allows means from 1222.353 to 1247.047, and the file's mean is 1234.7,
    // so the mean passes. The two failed acquisitions against a limit of 0 are what make the
    // verdict NON CONFORME.
    criteria.reference = 1234.7;
    criteria.tolerancePercent = 1;
    criteria.maxFailed = 0;
    ASSERT_TRUE(archive.JudgeImported(id, criteria, "2026-12-14 10:30:00", error))
        << error.toStdString();
    StoredSeries series;
    ASSERT_TRUE(archive.Load(id, series, error));
    EXPECT_EQ(series.verdict, "NON CONFORME");
    EXPECT_EQ(series.judgedAt, "2026-12-14 10:30:00");
    EXPECT_EQ(series.start.criteria, criteria);
    std::vector<SeriesRow> rows;
    SeriesFilter filter;
    filter.verdict = QStringLiteral("NON CONFORME");
    ASSERT_TRUE(archive.List(filter, rows, error));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Outcome(), "NON CONFORME");

    // Once: a second judgement, with whatever criteria, is refused.
    criteria.maxFailed = 2;
    // With the limit now at 2 the two failures would be admitted, so a second judgement that
    // slipped through would give a different result from the first.
    EXPECT_FALSE(archive.JudgeImported(id, criteria, "2026-12-15 08:00:00", error));
    EXPECT_TRUE(error.contains(QStringLiteral("non è una serie importata ancora da giudicare")))
        << error.toStdString();

    // Lines are looked up by label; if a label came twice the later value would stay. Operatore is
    // checked with count, because the index operator would insert an empty entry and could not
    // tell a missing line from a blank one.
    std::map<QString, QString> lines;
    for (const CertificateLine& line : CertificateLines(series)) lines[line.label] = line.value;
    EXPECT_EQ(lines.count(QStringLiteral("Operatore")), 0u);
    EXPECT_TRUE(
        lines[QStringLiteral("Importazione")].startsWith(QStringLiteral("importata da mario il ")))
        << lines[QStringLiteral("Importazione")].toStdString();
    EXPECT_EQ(lines[QStringLiteral("Giudizio")],
              "giudicata il 14/12/2026 10:30 con i criteri correnti dopo l'importazione");
    EXPECT_EQ(lines[QStringLiteral("Criteri applicati")], "s_25_med medio: 1234,7 µS/cm ± 1 %");
    EXPECT_EQ(lines[QStringLiteral("Esito")],
              "NON CONFORME: 2 acquisizioni non riuscite; ammesse al massimo 0");

    // The certificate says the same.
    const QString pdf = dir.filePath(QStringLiteral("certificato.pdf"));
    ASSERT_TRUE(WriteCertificate(series, pdf, error)) << error.toStdString();
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    // This is false when the program cannot be started as well as when it takes too long, so
    // pdftotext must be installed for the test to pass.
    ASSERT_TRUE(pdftotext.waitForFinished(static_cast<int>(kProcessWait.count())));
    // Runs of spaces and line breaks become single spaces, so a phrase that the page wraps over
    // two lines is still found.
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
    for (const char* expected : {"importata da mario il", "giudicata il 14/12/2026 10:30",
                                 "con i criteri correnti dopo l'importazione", "NON CONFORME"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                << text.toStdString();
}

TEST(ArchiveListTest, FilterDaysAsTheDataFilesWriteThemOrIso) {
    struct Case {
        const char* typed;
        QDate day;  // null: refused
    };
    // Both forms want two digits for day and month and four for the year, while spaces around the
    // text are ignored. 29 February exists in 2024 but not in 2023, so the same well-formed text
    // is taken for one year and refused for the other.
    const Case cases[] = {
        {"05/06/2020", QDate(2020, 6, 5)},
        {"2020-06-05", QDate(2020, 6, 5)},
        {" 29/02/2024 ", QDate(2024, 2, 29)},
        {"29/02/2023", {}},
        {"5/6/2020", {}},
        {"06/05/20", {}},
        {"2020-6-5", {}},
        {"05-06-2020", {}},
        {"", {}},
        {"oggi", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ParseFilterDate(QString::fromLatin1(c.typed)), c.day);
    }
}

TEST_F(ArchiveTest, CertificateTextCarriesMatricolaCriteriaAndVerdict) {
    ArchiveWriter writer(ArchivePath());
    SeriesRecorder recorder(&writer);
    Criteria criteria;
    // Five percent of 1413 allows means from 1342.35 to 1483.65; the simulated meter's values must
    // fall in there for the series to conform.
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
    // The layout option keeps the text of a printed line together, and the final dash sends the
    // result to standard output, where it is read back.
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(static_cast<int>(kProcessWait.count())));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    // The serial number is taken from the recorded series instead of being written out here, so
    // the check follows whatever the simulated meter answers. It must not be empty, as an empty
    // text is found in any string.
    const QString matricola =
        QString::fromLatin1(recorder.Last()->start.identity.serialNumber.c_str());
    EXPECT_FALSE(matricola.isEmpty());
    for (const QString& expected :
         {QStringLiteral("Certificato di collaudo del conducimetro"), matricola,
          QStringLiteral("s_25_med medio: 1413 µS/cm ± 5 %"),
          QStringLiteral("acquisizioni non riuscite al massimo 0"), QStringLiteral("CONFORME"),
          recorder.Last()->dataSha256, QStringLiteral("serie.txt"), StationName(),
          QStringLiteral("Pagina 1 di")}) {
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
        // Each thread writes its own slot and the vector is not resized meanwhile, so no lock is
        // needed; the slots are read after the joins. An empty text means success.
        std::vector<QString> errors(kConnections);
        std::vector<std::thread> threads;
        for (int i = 0; i < kConnections; ++i) {
            threads.emplace_back([&, i] {
                // The object is made before the threads wait for each other, so that Open is what
                // they start together.
                Archive archive(path);
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // The last thread to arrive wakes the others and finds the condition already
                    // true, so it goes straight on. The condition also covers a thread woken
                    // without cause.
                    if (++waiting == kConnections) go.notify_all();
                    go.wait(lock, [&] { return waiting == kConnections; });
                }
                QString error;
                // A failure that gives no message is stored as a question mark; otherwise it would
                // look like success.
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
        // There must be as many rows as migrations: a migration recorded by two connections would
        // raise the count, even with the highest version still right.
        EXPECT_EQ(query.value(0).toInt(), static_cast<int>(Migrations().size()));
        EXPECT_EQ(query.value(1).toInt(), CurrentSchemaVersion());
        // The first failing round ends the test, so that one cause is not reported twenty times
        // over.
        if (HasFailure()) break;
    }
}

TEST_F(ArchiveTest, ASeriesBesideAWriterHoldingTheFileLosesNothing) {
    {
        // The schema is made beforehand and the connection closed, so the contest below is about
        // the write lock and not about creating the tables.
        Archive made(ArchivePath());
        QString error;
        ASSERT_TRUE(made.Open(error)) << error.toStdString();
    }
    // Another connection (a long import, another program) holds the write
    // lock for longer than a connection's busy timeout.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    QString holdError;
    // The holder runs on a thread with a connection of its own and leaves any error in holdError
    // for the main thread to check. It sets holding even when it could not take the lock,
    // otherwise the main thread would wait for ever.
    std::thread holder([&] {
        Archive other(ArchivePath());
        QString error;
        bool ok = other.Open(error);
        QSqlQuery begin(other.Database());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
        // Other connections can still read but cannot write until the rollback.
        ok = ok && begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = true;
            if (!ok) holdError = error.isEmpty() ? begin.lastError().text() : error;
        }
        changed.notify_all();
        std::this_thread::sleep_for(std::chrono::seconds(7));
        QSqlQuery(other.Database()).exec(QStringLiteral("ROLLBACK"));
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    ASSERT_TRUE(holdError.isEmpty()) << holdError.toStdString();

    ArchiveWriter writer(ArchivePath());
    SeriesRecorder recorder(&writer);
    SetAcceptanceObserver(&recorder);
    const QString path = dir.filePath(QStringLiteral("accanto"));
    SeriesCounts counts{6, 1};
    std::string error;
    ASSERT_TRUE(BeginSeries(counts, error)) << error;
    ASSERT_TRUE(OpenDataFile(path.toStdString(), counts, error)) << error;
    std::vector<QString> warnings;
    for (uint32_t i = 0; i < counts.acquisitions; ++i) {
        // The line must get into the data file at once even though the archive is locked:
        // acquisitions do not wait for the archive.
        EXPECT_TRUE(AcquisitionStep(LocalTimeNow()).lineWritten);
        if (const auto warning = recorder.TakeWarning()) warnings.push_back(*warning);
    }
    recorder.Flush();  // waits for the holder to let go
    if (const auto warning = recorder.TakeWarning()) warnings.push_back(*warning);
    holder.join();

    // At most one warning, and it names the real cause: the file was busy.
    ASSERT_LE(warnings.size(), 1u);
    for (const QString& warning : warnings)
        EXPECT_TRUE(warning.contains(QStringLiteral("occupato da un'altra scrittura")))
            << warning.toStdString();
    Archive archive(ArchivePath());
    QString openError;
    ASSERT_TRUE(archive.Open(openError)) << openError.toStdString();
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(archive.List(SeriesFilter{}, rows, openError));
    ASSERT_EQ(rows.size(), 1u);
    // All six lines must be there, including those taken while the lock was held: they were kept
    // and written once the file was free.
    EXPECT_EQ(rows[0].taken, 6);
    EXPECT_EQ(rows[0].state, SeriesState::kCompleted);
    StoredSeries series;
    ASSERT_TRUE(archive.Load(rows[0].id, series, openError));
    EXPECT_EQ(series.DataFileBytes().toStdString(), FileBytes(path + QStringLiteral(".txt")));
    QString problem;
    EXPECT_TRUE(series.CheckWhole(problem)) << problem.toStdString();
}

TEST_F(ArchiveTest, ImportTakesOnlyRegularDataFilesAndReadsThemLineByLine) {
    Archive archive(ArchivePath());
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    const std::string good = FileBytes(kOlderFile);
    const QString fifo = dir.filePath(QStringLiteral("pipe.txt"));
    // Opening a named pipe to read normally blocks until somebody writes to it, and nobody does
    // here. The import must therefore look at the kind of file before reading it, or this test
    // would hang.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
    // Eight gigabytes of nothing without a line end, taking no disk.
    const QString huge = dir.filePath(QStringLiteral("enorme.txt"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The cast comes before the shift because 8 << 30 does not fit in an int. The result,
        // 8589934592 bytes, shows that reading has to stop at the line limit instead of loading
        // the file.
        ASSERT_TRUE(file.resize(qint64(8) << 30));
    }
    const QString nul = dir.filePath(QStringLiteral("nul.txt"));
    std::string withNul = good;
    // The NUL goes right after the six characters of "N-MAT=", inside the serial number. The
    // length 3 is given because a string built from the literal alone would end before the NUL.
    withNul.insert(withNul.find("N-MAT=") + 6, std::string("00\0", 3));
    WriteFileBytes(nul, withNul);
    const QString longValue = dir.filePath(QStringLiteral("valore.txt"));
    std::string withLongValue = good;
    // The position is counted from the start of the second line: 10 characters of date, a tab, 8
    // of time, a tab, the number 1 and a tab make 22, where the first measured value begins. With
    // 3000 digits the line stays under the 4096 byte limit, so the value itself must be refused.
    withLongValue.insert(withLongValue.find("\r\n") + 2 + 22, std::string(3000, '9'));
    WriteFileBytes(longValue, withLongValue);
    const struct {
        const char* name;
        QString path;
        const char* error;
    } cases[] = {
        {"named pipe", fifo, "pipe.txt: non è un file normale"},
        {"character device", QStringLiteral("/dev/zero"), "/dev/zero: non è un file normale"},
        {"folder", dir.path(), ": è una cartella"},
        {"huge file without line ends", huge, "enorme.txt: riga 1: più lunga di 4096 byte"},
        {"NUL in the header", nul, "nul.txt: riga 1: contiene un byte NUL"},
        {"a long value", longValue, "valore.txt: riga 2: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Archive::ImportResult result;
        // Beside a good file: nothing comes in.
        EXPECT_FALSE(archive.ImportFiles({kOlderFile, c.path}, QStringLiteral("banco-1"),
                                         QStringLiteral("mario"), result, error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
        // A message quotes at most the start of what it found.
        EXPECT_LT(error.size(), 300) << error.toStdString();
        std::vector<SeriesRow> rows;
        ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error));
        EXPECT_TRUE(rows.empty());
    }
}

namespace {

// The header as a data file carries it, closing tab and CRLF included. The two literals join into
// "k-cella=0,085", and the four values match the identity that NewStart gives.
const std::string kHeader =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
    "085\t\r\n";

// The number serves both as the acquisition's count and as the last digit of the seconds: Line(3)
// is taken at 09:00:03. It has to stay between 0 and 9, since 10 would give a time with three
// digits of seconds.
std::string Line(int n) {
    return "14/12/2026\t09:00:0" + std::to_string(n) + "\t" + std::to_string(n) +
           "\t001413,0\t000050,0\t000025,0\r\n";
}

// Carries the same line twice, as raw bytes for the export and as parsed fields for the figures.
// The reason of a parse failure is dropped, as Line writes well-formed lines.
AcquisitionRecord NumberedAcquisition(int n) {
    AcquisitionRecord a;
    a.line = QByteArray::fromStdString(Line(n));
    std::string reason;
    ParseDataLine(Line(n), a.fields, reason);
    return a;
}

// A series as a bench begins it.
SeriesStart NewStart(const QString& station) {
    SeriesStart start;
    start.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    start.station = station;
    start.operatorName = QStringLiteral("mario");
    start.dataFile = QStringLiteral("serie.txt");
    start.identity = {"0001234", "0005678", "0000042", "0,085"};
    start.startedAt = QStringLiteral("2026-12-14 09:00:00");
    start.state = SeriesState::kRunning;
    start.header = QByteArray::fromStdString(kHeader);
    // Ten are planned and the tests add three at the most, so these series never reach their
    // planned end.
    start.planned = 10;
    start.intervalSeconds = 1;
    start.criteria.reference = 1413;
    start.criteria.tolerancePercent = 1;
    return start;
}

// A series begun, with the lines 1 .. `lines` in the archive.
SeriesStart Begun(Archive& archive, const QString& station, int lines) {
    const SeriesStart start = NewStart(station);
    QString error;
    EXPECT_TRUE(archive.BeginSeries(start, error)) << error.toStdString();
    for (int n = 1; n <= lines; ++n)
        EXPECT_TRUE(archive.AddAcquisition(start.id, station, NumberedAcquisition(n), error))
            << error.toStdString();
    // The series is returned without having been ended, so the archive goes on showing it as
    // running.
    return start;
}

}  // namespace

TEST_F(ArchiveTest, ASeriesLeftRunningByADeadProcessIsCompletedFromItsFileOnce) {
    Archive archive(ArchivePath());
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    const QString station = StationName();
    const struct {
        const char* name;
        int inArchive, inFile;
    } dead[] = {{"last line lost", 2, 3}, {"whole", 3, 3}, {"no line yet", 0, 1}};
    std::vector<QString> files;
    std::vector<SeriesStart> starts;
    for (const auto& d : dead) {
        const QString file = dir.filePath(QString::fromUtf8(d.name) + QStringLiteral(".txt"));
        std::string bytes = kHeader;
        for (int n = 1; n <= d.inFile; ++n) bytes += Line(n);
        // The process died in the middle of writing the next line.
        WriteFileBytes(file, bytes + "14/12/2026\t09:0");
        starts.push_back(Begun(archive, station, d.inArchive));
        // The mark of a process that ended without ending its series.
        { RunningSeriesMark mark(ArchivePath(), starts.back().id, file); }
        files.push_back(file);
    }
    // A series of a live process, and one of another bench: left alone.
    const SeriesStart live = Begun(archive, station, 1);
    RunningSeriesMark liveMark(ArchivePath(), live.id, dir.filePath(QStringLiteral("x")));
    ASSERT_TRUE(liveMark.Held());
    // This series has no mark at all; what protects it is that it belongs to a different station
    // from the one being reconciled.
    const SeriesStart other = Begun(archive, QStringLiteral("altro-banco"), 1);

    int reconciled = 0;
    ASSERT_TRUE(archive.ReconcileInterrupted(station, error, &reconciled)) << error.toStdString();
    // Five series are shown as running, and the three dead ones of this station are the ones taken
    // back.
    EXPECT_EQ(reconciled, 3);
    for (std::size_t i = 0; i < std::size(dead); ++i) {
        SCOPED_TRACE(dead[i].name);
        StoredSeries series;
        ASSERT_TRUE(archive.Load(starts[i].id, series, error));
        EXPECT_EQ(series.start.state, SeriesState::kStopped);
        // The count follows the complete lines of the file: the torn beginning of the next line
        // must not be taken as an acquisition.
        EXPECT_EQ(series.taken, dead[i].inFile);
        std::string whole = kHeader;
        for (int n = 1; n <= dead[i].inFile; ++n) whole += Line(n);
        EXPECT_EQ(series.DataFileBytes().toStdString(), whole);
        QString problem;
        EXPECT_TRUE(series.CheckWhole(problem)) << problem.toStdString();
        EXPECT_EQ(series.verdict, QStringLiteral("INTERROTTA")) << "it did not run to its end";
        // Nobody recorded when the process died, so the end is the time of the last complete line:
        // with 3 lines it is 09:00:03.
        EXPECT_EQ(series.endedAt, QStringLiteral("2026-12-14 09:00:0%1").arg(dead[i].inFile));
        // The file, completed, is that series: importing it adds nothing.
        WriteFileBytes(files[i], whole);
        // The file has just been rewritten without its torn last line, which leaves exactly the
        // bytes the archive exports. That is why the import must skip it as already there.
        Archive::ImportResult result;
        ASSERT_TRUE(
            archive.ImportFiles({files[i]}, station, QStringLiteral("mario"), result, error))
            << error.toStdString();
        EXPECT_EQ(result.imported, 0);
        EXPECT_EQ(result.skipped, 1);
    }
    for (const SeriesStart* untouched : {&live, &other}) {
        StoredSeries series;
        ASSERT_TRUE(archive.Load(untouched->id, series, error));
        EXPECT_EQ(series.start.state, SeriesState::kRunning);
        EXPECT_EQ(series.taken, 1);
    }
    // Once: a second pass finds nothing to do.
    ASSERT_TRUE(archive.ReconcileInterrupted(station, error, &reconciled));
    EXPECT_EQ(reconciled, 0);
    // Once the live process lets go, its series is taken back too.
    liveMark.Release();
    ASSERT_TRUE(archive.ReconcileInterrupted(station, error, &reconciled));
    // One and not two: the other bench's series is still running and still not this station's to
    // close.
    EXPECT_EQ(reconciled, 1);
}

TEST_F(ArchiveTest, AnExportOfASeriesWhoseRowsDoNotAddUpIsRefused) {
    Archive archive(ArchivePath());
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    Archive::ImportResult result;
    ASSERT_TRUE(archive.ImportFiles({kOlderFile}, QStringLiteral("banco-1"),
                                    QStringLiteral("mario"), result, error));
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error));
    ASSERT_EQ(rows.size(), 1u);
    StoredSeries series;
    ASSERT_TRUE(archive.Load(rows[0].id, series, error));
    QString problem;
    EXPECT_TRUE(series.CheckWhole(problem)) << problem.toStdString();

    // A row lost: the count says so. A row changed: the hash says so.
    QSqlQuery change(archive.Database());
    // The number of rows stays at five, so counting cannot notice this change and the hash has to.
    // The cast keeps the stored type a blob.
    ASSERT_TRUE(
        change.exec(QStringLiteral("UPDATE acquisition SET line = CAST('x' AS BLOB)"
                                   " WHERE line_no = 2")));
    ASSERT_TRUE(archive.Load(rows[0].id, series, error));
    EXPECT_FALSE(series.CheckWhole(problem));
    EXPECT_TRUE(problem.contains(QStringLiteral("SHA-256"))) << problem.toStdString();
    // The same row is now removed. The message expected next is about the count, 5 recorded
    // against 4 present, and no longer about the hash.
    ASSERT_TRUE(change.exec(QStringLiteral("DELETE FROM acquisition WHERE line_no = 2")));
    ASSERT_TRUE(archive.Load(rows[0].id, series, error));
    EXPECT_FALSE(series.CheckWhole(problem));
    EXPECT_TRUE(problem.contains(QStringLiteral("5 acquisizioni registrate, 4 presenti")))
        << problem.toStdString();
}

TEST_F(ArchiveTest, AWriterToldToStopGivesUpOnAFileHeldForEver) {
    {
        Archive made(ArchivePath());
        QString error;
        ASSERT_TRUE(made.Open(error)) << error.toStdString();
    }
    std::mutex mutex;
    std::condition_variable changed;
    // These flags are read and written under the mutex. The holder reports through holderGaveUp
    // that its time ran out before the writer was gone.
    bool holding = false, destroyed = false, holderGaveUp = false;
    std::thread holder([&] {
        Archive other(ArchivePath());
        QString error;
        other.Open(error);
        QSqlQuery(other.Database()).exec(QStringLiteral("BEGIN IMMEDIATE"));
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        changed.notify_all();
        // The mutex is let go during the wait, and the database lock is kept. The two minute limit
        // is a way out: a writer waiting for the file to be free and a holder waiting for the
        // writer to be gone would otherwise block each other for ever.
        holderGaveUp = !changed.wait_for(lock, std::chrono::minutes(2), [&] { return destroyed; });
        lock.unlock();
        QSqlQuery(other.Database()).exec(QStringLiteral("ROLLBACK"));
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    {
        // The writer is given a beginning and three acquisitions that cannot be stored while the
        // lock is held. Its destructor runs at the end of this block and has to give them up; the
        // 200 milliseconds keep the test short.
        ArchiveWriter writer(ArchivePath(), std::chrono::milliseconds(200));
        const SeriesStart start = NewStart(StationName());
        writer.BeginSeries(start);
        for (int n = 1; n <= 3; ++n)
            writer.AddAcquisition(start.id, start.station, NumberedAcquisition(n));
    }  // returns while the file is still held
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting the flag under the mutex means the holder cannot check it and fall asleep
        // between the change and the notification.
        destroyed = true;
    }
    changed.notify_all();
    holder.join();
    // The result is read after the join, when the holder can no longer change it. True would mean
    // that the writer was still not destroyed after two minutes.
    EXPECT_FALSE(holderGaveUp) << "the writer waited for the holder to let go";
}

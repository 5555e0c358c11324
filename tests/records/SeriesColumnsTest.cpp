// The series table's columns, listed once: the table they make is the one
// every archive made so far holds, and what a series' row is written with
// comes back whole.
#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include "Archive.h"
#include "ArchiveSchema.h"
#include "SeriesColumns.h"

TEST(SeriesColumns, MakeTheTableEveryArchiveHolds) {
    // The first schema version's statement as archives and servers have it
    // (SQLite keeps the text in the file): not one character may change.
    const char* const kFirstVersion =
        "CREATE TABLE ${S}series ( id TEXT PRIMARY KEY, station TEXT NOT NULL, operator TEXT "
        "NOT NULL, started_at TEXT NOT NULL, ended_at TEXT, recorded_utc ${BIGINT} NOT NULL, "
        "state TEXT NOT NULL, imported INTEGER NOT NULL DEFAULT 0, source_sha256 TEXT UNIQUE, "
        "data_file TEXT NOT NULL, data_sha256 TEXT, hw_pn TEXT NOT NULL, sw_pn TEXT NOT NULL, "
        "matricola TEXT NOT NULL, k_cella TEXT NOT NULL, header ${BLOB} NOT NULL, planned "
        "INTEGER, interval_s INTEGER, crit_reference ${REAL}, crit_tolerance ${REAL}, "
        "crit_max_sd ${REAL}, crit_temp_min ${REAL}, crit_temp_max ${REAL}, crit_max_failed "
        "INTEGER, taken INTEGER NOT NULL DEFAULT 0, failed INTEGER NOT NULL DEFAULT 0, verdict "
        "TEXT, verdict_text TEXT)";
    EXPECT_STREQ(SeriesTableStatement(), kFirstVersion);
    ASSERT_FALSE(Migrations().empty());
    EXPECT_STREQ(Migrations().front().statements.front(), kFirstVersion);
    EXPECT_STREQ(ServerMigrations().front().statements.front(), kFirstVersion);

    // A new file holds it, with the second version's column added by SQLite.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Archive archive(dir.filePath(QStringLiteral("archivio.sqlite")));
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    QSqlQuery q(archive.Database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'series'")));
    ASSERT_TRUE(q.next());
    QString made = InDialect(kFirstVersion, SqliteDialect());
    made.chop(1);
    EXPECT_EQ(q.value(0).toString(), made + QStringLiteral(", judged_at TEXT)"));
}

TEST(SeriesColumns, ASeriesRowComesBackAsItWasWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Archive archive(dir.filePath(QStringLiteral("archivio.sqlite")));
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();

    // Every field set; then every optional one left out, and an imported file.
    SeriesStart full;
    full.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    full.station = QStringLiteral("banco-3");
    full.operatorName = QStringLiteral("lucia");
    full.startedAt = QStringLiteral("2026-12-14 09:00:00");
    full.recordedUtcMs = 1797238800123;
    full.state = SeriesState::kRunning;
    full.dataFile = QStringLiteral("serie.txt");
    full.identity = {"0001234", "0005678", "0000042", "0,085"};
    full.header = QByteArray("intestazione \xb5S/cm\r\n");
    full.planned = 300;
    full.intervalSeconds = 2;
    full.criteria.reference = 1413;
    full.criteria.tolerancePercent = 1.5;
    full.criteria.maxRelativeSdPercent = 0.25;
    full.criteria.temperatureMin = 20;
    full.criteria.temperatureMax = 30;
    full.criteria.maxFailed = 3;

    SeriesStart bare = full;
    bare.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    bare.identity = {"kkkkkkk", "0005678", "kkkkkkk", "k,kkk"};  // never sent: ""
    bare.planned.reset();
    bare.intervalSeconds.reset();
    bare.criteria = Criteria{};

    SeriesStart imported = bare;
    imported.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    imported.state = SeriesState::kImported;
    imported.imported = true;
    imported.sourceSha256 = QString(64, QLatin1Char('a'));

    for (const SeriesStart& start : {full, bare, imported}) {
        SCOPED_TRACE(start.id.toStdString());
        ASSERT_TRUE(archive.BeginSeries(start, error)) << error.toStdString();
        StoredSeries stored;
        ASSERT_TRUE(archive.Load(start.id, stored, error)) << error.toStdString();
        const SeriesStart& back = stored.start;
        EXPECT_EQ(back.id, start.id);
        EXPECT_EQ(back.station, start.station);
        EXPECT_EQ(back.operatorName, start.operatorName);
        EXPECT_EQ(back.startedAt, start.startedAt);
        EXPECT_EQ(back.recordedUtcMs, start.recordedUtcMs);
        EXPECT_EQ(back.state, start.state);
        EXPECT_EQ(back.imported, start.imported);
        EXPECT_EQ(back.sourceSha256, start.sourceSha256);
        EXPECT_EQ(back.dataFile, start.dataFile);
        EXPECT_EQ(back.identity.hwPartNumber, KnownIdentityField(start.identity.hwPartNumber));
        EXPECT_EQ(back.identity.swPartNumber, KnownIdentityField(start.identity.swPartNumber));
        EXPECT_EQ(back.identity.serialNumber, KnownIdentityField(start.identity.serialNumber));
        EXPECT_EQ(back.identity.cellConstant, KnownIdentityField(start.identity.cellConstant));
        EXPECT_EQ(back.header, start.header);
        EXPECT_EQ(back.planned, start.planned);
        EXPECT_EQ(back.intervalSeconds, start.intervalSeconds);
        EXPECT_EQ(back.criteria.reference, start.criteria.reference);
        EXPECT_EQ(back.criteria.tolerancePercent, start.criteria.tolerancePercent);
        EXPECT_EQ(back.criteria.maxRelativeSdPercent, start.criteria.maxRelativeSdPercent);
        EXPECT_EQ(back.criteria.temperatureMin, start.criteria.temperatureMin);
        EXPECT_EQ(back.criteria.temperatureMax, start.criteria.temperatureMax);
        EXPECT_EQ(back.criteria.maxFailed, start.criteria.maxFailed);
        // An imported file's hash is the data's from the start; a bench's
        // series has it only at its end.
        EXPECT_EQ(stored.dataSha256, start.imported ? start.sourceSha256 : QString());
        EXPECT_EQ(stored.taken, 0);
        EXPECT_TRUE(stored.endedAt.isEmpty());
        EXPECT_TRUE(stored.verdict.isEmpty());
        EXPECT_TRUE(stored.judgedAt.isEmpty());
    }
}

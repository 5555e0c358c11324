// The units' list on the bench's SQLite file: the table of filters shared
// with the server (UnitQueryCases.h), and an archive file from before the
// units, read as it is, which lists none instead of failing.
#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "Archive.h"
#include "UnitQueryCases.h"

TEST(ArchiveUnitQueriesTest, FiltersAloneAndTogetherTheLimitAndIdPrefixes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Archive archive(dir.filePath(QStringLiteral("archivio.sqlite")));
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    unitcases::CheckUnitQueries(archive);
}

// The old file is made by letting Open build a current one, then taking the unit tables and the
// later version rows back out.
TEST(ArchiveUnitQueriesTest, AnArchiveFromBeforeTheUnitsListsNone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("archivio.sqlite"));
    {
        // The inner scope destroys the query and then the archive before the same path is opened
        // again below.
        Archive archive(path);
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        QSqlQuery q(archive.Database());
        // The unit table goes after the other unit_ tables, and deleting the versions above 2
        // keeps schema_version in step with the tables left.
        for (const char* undo :
             {"DROP TABLE unit_measurement", "DROP TABLE unit_attempt", "DROP TABLE unit_standard",
              "DROP TABLE unit_instrument", "DROP TABLE unit_end", "DROP TABLE unit",
              "DELETE FROM schema_version WHERE version > 2"})
            ASSERT_TRUE(q.exec(QString::fromLatin1(undo)))
                << undo << ": " << q.lastError().text().toStdString();
    }
    Archive older(path);
    QString error;
    ASSERT_TRUE(older.OpenToRead(error)) << error.toStdString();
    // Starts with one row, so the empty check below passes only if ListUnits clears what the
    // caller handed in.
    std::vector<UnitRow> rows(1);
    EXPECT_TRUE(older.ListUnits(UnitFilter{}, rows, error)) << error.toStdString();
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(older.UnitModels(error).isEmpty());
    // An empty model list alone could also mean a failed query; the empty error rules that out.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    QString id;
    // The prefix must fail as an ordinary unknown id, with the message quoting "0a", not as an SQL
    // error about a absent table.
    EXPECT_FALSE(older.ResolveUnitId(QStringLiteral("0a"), id, error));
    EXPECT_EQ(error, QStringLiteral("nessuna unità con identificativo \"0a\""));
}

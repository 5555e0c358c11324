// A unit tested by a procedure, in a real SQLite archive: written as its run
// goes (the unit, then each attempt, then the end), read back whole, and the
// same whatever is written twice; a unit whose run never ended reads back
// "incomplete" with the steps it finished.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Archive.h"
#include "RecordJson.h"
#include "Runner.h"
#include "UnitCases.h"

using namespace procedure;
using namespace unitcases;

TEST(ArchiveUnitsTest, AUnitWrittenAsItRunsReadsBackAsItWasAndWritingTwiceChangesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Archive archive(dir.filePath(QStringLiteral("archivio.sqlite")));
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    const UnitRecord unit = SampleUnit();
    const QString id = QString::fromStdString(unit.uuid);

    // Two steps done, then the program dies: the unit is incomplete, with
    // those steps and nothing claimed about its end.
    ASSERT_TRUE(archive.BeginUnit(unit, error)) << error.toStdString();
    WriteSteps(archive, unit, 2);
    UnitRecord partial;
    ASSERT_TRUE(archive.LoadUnit(id, partial, error)) << error.toStdString();
    EXPECT_TRUE(partial.incomplete);
    ASSERT_EQ(partial.steps.size(), 2u);
    EXPECT_EQ(partial.steps[1].attempts.size(), 2u);
    const std::string partialJson = UnitRecordJson(partial);
    EXPECT_NE(partialJson.find("\"esito\": null,\n  \"incompleta\": true"), std::string::npos)
        << partialJson;

    // The rest, and everything again (a step handed over twice, a unit copied
    // twice): the record read back is the one written, field for field.
    WriteSteps(archive, unit, unit.steps.size());
    ASSERT_TRUE(archive.EndUnit(unit, error)) << error.toStdString();
    ASSERT_TRUE(archive.BeginUnit(unit, error)) << error.toStdString();
    WriteSteps(archive, unit, unit.steps.size());
    UnitRecord changed = unit;
    changed.outcome = Outcome::Errore;
    ASSERT_TRUE(archive.EndUnit(changed, error)) << error.toStdString();

    UnitRecord back;
    ASSERT_TRUE(archive.LoadUnit(id, back, error)) << error.toStdString();
    EXPECT_FALSE(back.incomplete);
    EXPECT_EQ(UnitRecordJson(back), UnitRecordJson(unit));
    EXPECT_EQ(back.steps[1].outcome, Outcome::Conforme);  // the last attempt's
    EXPECT_FALSE(back.steps[1].attempts[2 - 1].measurements.empty());
}

TEST(ArchiveUnitsTest, AnUnknownUnitIsSaid) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Archive archive(dir.filePath(QStringLiteral("archivio.sqlite")));
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    UnitRecord unit;
    EXPECT_FALSE(archive.LoadUnit(QStringLiteral("nessuna"), unit, error));
    EXPECT_EQ(error, QStringLiteral("nessuna unità nessuna nell'archivio"));
}

TEST(RecordJsonTest, TimesReadBackInAnyOffset) {
    struct Case {
        const char* text;
        bool valid;
        long long epoch;
    };
    for (const Case& c :
         {Case{"2026-12-14T21:30:05+01:00", true, 1797280205},
          Case{"2026-12-14T20:30:05+00:00", true, 1797280205},
          Case{"2026-12-14T15:00:05-05:30", true, 1797280205},
          Case{"2026-12-14 21:30:05", false, 0}, Case{"2026-12-14T21:30:05+01:00x", false, 0},
          Case{"2026-13-14T21:30:05+01:00", false, 0}}) {
        WallTime time;
        EXPECT_EQ(ParseIsoTime(c.text, time), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(std::chrono::system_clock::to_time_t(time), c.epoch) << c.text;
        }
    }
    const WallTime now = std::chrono::system_clock::from_time_t(1797280205);
    WallTime back;
    ASSERT_TRUE(ParseIsoTime(IsoTime(now), back));
    EXPECT_EQ(back, now);
}

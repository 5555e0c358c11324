// A unit tested by a procedure, in a real SQLite archive: written as its run
// goes (the unit, then each attempt, then the end), read back whole, and the
// same whatever is written twice; a unit whose run never ended reads back
// "incomplete" with the steps it finished.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Archive.h"
#include "RecordJson.h"
#include "Runner.h"

using namespace procedure;

namespace {

WallTime At(int seconds) {
    return std::chrono::system_clock::from_time_t(1797000000 + seconds);
}

Measurement Figure(const std::string& name, std::optional<double> value, const std::string& unit,
                   std::optional<double> min, std::optional<double> max, bool judged,
                   Outcome outcome, bool marginal = false) {
    Measurement m;
    m.name = name;
    m.value = value;
    m.unit = unit;
    m.min = min;
    m.max = max;
    m.judged = judged;
    m.outcome = outcome;
    m.marginal = marginal;
    return m;
}

// A unit with every kind of row: texts and numbers, unjudged values, a value
// not obtained, a step retested (failed, then passed), a series' id, a
// standard with and without uncertainty, an instrument; texts with quotes,
// accents and an apostrophe.
UnitRecord SampleUnit() {
    UnitRecord unit;
    unit.uuid = NewUnitId();
    unit.serialNumber = "TC000123";
    unit.model = "TC-100";
    unit.station = "banco-1";
    unit.operatorName = "Nicolò D'Amico";
    unit.port = "COM3";
    unit.device = "/dev/ttyUSB0";
    unit.programVersion = "1.4.0";
    unit.procedureName = "Collaudo \"finale\"";
    unit.procedureVersion = "3";
    unit.procedureSha256 = std::string(64, 'a');
    unit.start = At(0);
    unit.end = At(600);
    unit.outcome = Outcome::Conforme;
    unit.marginal = true;
    unit.firstPass = false;
    Standard kcl{"KCl 1413", 1413, "L2026-118", {2027, 6, 30}, 0.5};
    Standard other{"KCl 12880", 12880, "L2026-200", {2027, 1, 31}, std::nullopt};
    unit.standards = {kcl, other};
    Instrument dmm;
    dmm.name = "multimetro";
    dmm.port = "COM9";
    dmm.query = "MEAS:CURR:DC?";
    dmm.calibrationDue = {2027, 3, 31};
    unit.instruments = {dmm};

    StepRecord identity{"Identità", StepType::Identita, Outcome::Conforme, {}};
    Attempt read;
    read.start = At(1);
    read.end = At(2);
    Measurement hardware =
        Figure("hardware", std::nullopt, "", std::nullopt, std::nullopt, true, Outcome::Conforme);
    hardware.text = "0000101";
    read.measurements = {hardware};
    identity.attempts = {read};

    StepRecord output{"Uscita 4-20 mA", StepType::Uscita, Outcome::Conforme, {}};
    Attempt first;
    first.number = 1;
    first.outcome = Outcome::NonConforme;
    first.start = At(10);
    first.end = At(20);
    first.note = "errore_4mA fuori dai limiti";
    first.measurements = {
        Figure("riferimento_4mA", 4.5, "mA", std::nullopt, std::nullopt, false, Outcome::Conforme),
        Figure("errore_4mA", 3.125, "%", -0.1, 0.1, true, Outcome::NonConforme),
        Figure("iout_4mA", std::nullopt, "mA", std::nullopt, std::nullopt, false,
               Outcome::Conforme)};
    Attempt second = first;
    second.number = 2;
    second.outcome = Outcome::Conforme;
    second.start = At(30);
    second.end = At(40);
    second.note.clear();
    second.measurements = {
        Figure("riferimento_4mA", 4.0001, "mA", std::nullopt, std::nullopt, false,
               Outcome::Conforme),
        Figure("errore_4mA", 0.09, "%", -0.1, 0.1, true, Outcome::Conforme, true)};
    output.attempts = {first, second};

    StepRecord series{"Serie", StepType::Serie, Outcome::Conforme, {}};
    Attempt run;
    run.start = At(50);
    run.end = At(590);
    run.seriesId = "0b7e6f1c-1111-4222-8333-444455556666";
    Measurement file =
        Figure("file_dati", std::nullopt, "", std::nullopt, std::nullopt, false, Outcome::Conforme);
    file.text = "/tmp/collaudi/TC000123_20261214-101010.txt";
    run.measurements = {file};
    series.attempts = {run};

    unit.steps = {identity, output, series};
    return unit;
}

void WriteSteps(Archive& archive, const UnitRecord& unit, size_t steps) {
    for (size_t i = 0; i < steps; ++i)
        for (const Attempt& attempt : unit.steps[i].attempts) {
            QString error;
            ASSERT_TRUE(archive.AddUnitAttempt(QString::fromStdString(unit.uuid),
                                               QString::fromStdString(unit.station),
                                               static_cast<int>(i + 1), unit.steps[i].name,
                                               StepTypeName(unit.steps[i].type), attempt, error))
                << error.toStdString();
        }
}

}  // namespace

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

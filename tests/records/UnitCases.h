// A unit record with every kind of row, and its steps written to an archive
// as a run writes them: shared by the archive's tests on a file and on the
// server.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <optional>
#include <string>

#include "Archive.h"
#include "RecordJson.h"
#include "Runner.h"

namespace unitcases {

using namespace procedure;

// Builds one fixed unit record in memory and feeds the attempts of its steps to an archive.
// SampleUnit puts the record together by hand from At, which gives its times, and Figure, which
// fills its numeric measurements. WriteSteps then passes on the first steps of a record, attempt
// by attempt. It neither begins nor ends the unit, so that is left to the caller, who can stop
// part way to leave a run unfinished.
inline WallTime At(int seconds) {
    return std::chrono::system_clock::from_time_t(1797000000 + seconds);
}

// The text field is left alone: a caller with a text value passes no number and sets text
// afterwards. An empty value or limit means there is none, which is not the same as zero.
inline Measurement Figure(const std::string& name, std::optional<double> value,
                          const std::string& unit, std::optional<double> min,
                          std::optional<double> max, bool judged, Outcome outcome,
                          bool marginal = false) {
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
inline UnitRecord SampleUnit() {
    UnitRecord unit;
    // Every call draws a new id, so two calls give two different units. Keep the returned record
    // to compare it with what is read back.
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
    // These two are set by hand, not worked out from the steps: marginal goes with the 0.09 % of
    // the second output attempt, firstPass with the failed first one.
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
    // Kept as text because a number would lose the leading zeros: 0000101 would come back as 101.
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
    // 3.125 lies outside -0.1 to 0.1, hence the failed attempt. The last figure has no number at
    // all, so storage must keep "not obtained" apart from 0.
    first.measurements = {
        Figure("riferimento_4mA", 4.5, "mA", std::nullopt, std::nullopt, false, Outcome::Conforme),
        Figure("errore_4mA", 3.125, "%", -0.1, 0.1, true, Outcome::NonConforme),
        Figure("iout_4mA", std::nullopt, "mA", std::nullopt, std::nullopt, false,
               Outcome::Conforme)};
    // Starts as a copy, so anything not overwritten below carries over; without the clear, the
    // passed attempt would keep the failure's note.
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

    // The position in this list becomes the step's number in WriteSteps.
    unit.steps = {identity, output, series};
    return unit;
}

// There is no check on steps, which must not exceed unit.steps.size(). With SampleUnit, 2 writes
// three attempts: one of step 1 and both of step 2. A failed write returns from this function
// only, so the caller has to look for a fatal failure itself.
inline void WriteSteps(Archive& archive, const UnitRecord& unit, size_t steps) {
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

}  // namespace unitcases

// The units' list and the unit named by the first digits of its id, one
// table run on the bench's SQLite file and on the PostgreSQL server alike:
// six units written as a procedure writes them (one never ended), each filter
// alone and several together, a matricola with LIKE's wildcards, the limit.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Archive.h"
#include "RecordJson.h"
#include "Runner.h"

namespace unitcases {

// Fills an archive with six known units, then checks what its list, its models and its id lookup
// answer. Each row of Samples becomes a full record in SampleUnit, and WriteSamples stores them
// through WriteUnit in the order begin, attempts, end. CheckUnitQueries runs the filters and uses
// Indexes to turn the rows found back into positions in Samples, which is what the expected lists
// hold. Those positions tie everything together: adding, moving or changing a sample means going
// through the expected lists again. RetestedUnit stands apart, a richer record that is not among
// the six.
struct Sample {
    const char* matricola;
    const char* model;
    const char* outcome;  // "" for a unit whose run never ended
    bool marginal;
    bool firstPass;
    QDateTime start;  // local time
    const char* station;
    const char* batch;
};

// Ids that share their first two digits, so that a short prefix names several.
inline std::string SampleId(int index) {
    // The ids differ in the last digit only, so index must stay within 0 to 9; 10 would make the
    // id one character too long.
    return "0a000000-0000-4000-8000-00000000000" + std::to_string(index);
}

// Start times rise with the index, so newest first reads as falling indexes in the expected lists.
inline std::vector<Sample> Samples() {
    const auto at = [](int day, int hour) {
        // Local time, so that a sample's day is the calendar day written in the table; the hours
        // used, 12 and 15, keep well away from midnight.
        return QDateTime(QDate(2026, 12, day), QTime(hour, 0), Qt::LocalTime);
    };
    // The three AB serials differ only in their middle character, so a wildcard taken as such
    // would match all of them. The lower-case serial tests searching in either case, and the two
    // units of the 14th test both the order within a day and the filter on a single day.
    return {
        {"TC000123", "TC-100", "CONFORME", false, true, at(10, 12), "banco-1", ""},
        {"TC000124", "TC-100", "NON CONFORME", false, false, at(11, 12), "banco-1", "L1"},
        {"AB%12", "TC-200", "ERRORE", false, false, at(12, 12), "banco-2", "L1"},
        {"AB_12", "TC-200", "INTERROTTO", false, false, at(13, 12), "banco-2", ""},
        {"ABX12", "TC-100", "", false, false, at(14, 12), "banco-1", "L2"},
        {"tc000125", "TC-100", "CONFORME", true, false, at(14, 15), "banco-2", "L2"},
    };
}

inline procedure::WallTime Wall(const QDateTime& time) {
    // Goes through milliseconds since the epoch, so the instant is kept whatever the local time
    // zone.
    return procedure::WallTime(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// The record a procedure would have made of sample `index`.
inline procedure::UnitRecord SampleUnit(int index) {
    // The index is not checked and must be 0 to 5. The sample is copied because Samples() builds a
    // new vector at each call.
    const Sample s = Samples()[static_cast<size_t>(index)];
    procedure::UnitRecord unit;
    unit.uuid = SampleId(index);
    unit.serialNumber = s.matricola;
    unit.model = s.model;
    unit.station = s.station;
    unit.operatorName = "mario";
    unit.device = "/dev/ttyUSB0";
    unit.batch = s.batch;
    unit.programVersion = "1.4.0";
    unit.procedureName = "Collaudo finale";
    // Makes the version differ from sample to sample: index 5 gives "6", which the check of the
    // listed row relies on.
    unit.procedureVersion = std::to_string(index + 1);
    unit.procedureSha256 = std::string(64, 'b');
    unit.start = Wall(s.start);
    unit.end = unit.start + std::chrono::minutes(5);
    // An empty outcome marks the run that never ended. Its outcome then stays at the record's
    // default, which the step and attempt below copy; WriteUnit goes by incomplete and never
    // passes such a unit to EndUnit.
    unit.incomplete = std::string(s.outcome).empty();
    if (!unit.incomplete) procedure::ParseOutcome(s.outcome, unit.outcome);
    unit.marginal = s.marginal;
    unit.firstPass = s.firstPass;
    procedure::StepRecord step{"Uscita 4-20 mA", procedure::StepType::Uscita, unit.outcome, {}};
    procedure::Attempt attempt;
    attempt.outcome = unit.outcome;
    attempt.start = unit.start + std::chrono::seconds(10);
    attempt.end = unit.start + std::chrono::seconds(20);
    procedure::Measurement error;
    error.name = "errore_4mA";
    // Only NON CONFORME gets a figure beyond the limits, 0.4 against a maximum of 0.1. The ERRORE
    // and INTERROTTO samples keep 0.05 and a conforming measurement, while their attempt and step
    // carry the other outcome.
    error.value = unit.outcome == procedure::Outcome::NonConforme ? 0.4 : 0.05;
    error.unit = "%";
    error.min = -0.1;
    error.max = 0.1;
    error.judged = true;
    error.outcome = unit.outcome == procedure::Outcome::NonConforme
                        ? procedure::Outcome::NonConforme
                        : procedure::Outcome::Conforme;
    // Copied from the sample, not worked out from the figure: sample 5 is marginal at 0.05 too.
    error.marginal = s.marginal;
    attempt.measurements = {error};
    step.attempts = {attempt};
    unit.steps = {step};
    return unit;
}

// A unit with every kind of row, for reading it whole: a text value, a value
// recorded without judgement, a value not obtained, a step retested (failed,
// then passed with a marginal value), a series' id, two standards (one
// without uncertainty) and an instrument.
inline procedure::UnitRecord RetestedUnit() {
    using namespace procedure;
    // Whatever is not replaced below comes from sample 5: model, station, batch, procedure and
    // start. The new id lets this unit sit in the same archive as the six samples, and its first
    // digits match none of theirs.
    UnitRecord unit = SampleUnit(5);
    unit.uuid = "7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
    unit.serialNumber = "TC000777";
    unit.port = "COM3";
    unit.standards = {Standard{"KCl 1413", 1413, "L2026-118", {2027, 6, 30}, 0.5},
                      Standard{"KCl 12880", 12880, "L2026-200", {2027, 1, 31}, std::nullopt}};
    Instrument dmm;
    dmm.name = "multimetro";
    dmm.port = "COM9";
    dmm.calibrationDue = {2027, 3, 31};
    unit.instruments = {dmm};
    // Leaves text unset, so a text value is added to the measurement afterwards, as for hardware
    // below.
    const auto figure = [](const char* name, std::optional<double> value, const char* unitName,
                           std::optional<double> min, std::optional<double> max, bool judged,
                           Outcome outcome, bool marginal) {
        Measurement m;
        m.name = name;
        m.value = value;
        m.unit = unitName;
        m.min = min;
        m.max = max;
        m.judged = judged;
        m.outcome = outcome;
        m.marginal = marginal;
        return m;
    };
    StepRecord identity{"Identità", StepType::Identita, Outcome::Conforme, {}};
    Attempt read;
    read.start = unit.start + std::chrono::seconds(1);
    read.end = unit.start + std::chrono::seconds(2);
    // Judged, yet with neither number nor limits: the value is the text alone.
    Measurement hardware = figure("hardware", std::nullopt, "", std::nullopt, std::nullopt, true,
                                  Outcome::Conforme, false);
    hardware.text = "0000101";
    read.measurements = {hardware};
    identity.attempts = {read};

    StepRecord output{"Uscita 4-20 mA", StepType::Uscita, Outcome::Conforme, {}};
    Attempt first;
    first.outcome = Outcome::NonConforme;
    first.start = unit.start + std::chrono::seconds(10);
    first.end = unit.start + std::chrono::seconds(20);
    first.note = "errore_4mA fuori dai limiti";
    // Three different rows in one attempt: a number recorded without judgement, a number outside
    // its limits, and a value not obtained, which must not be read back as 0.
    first.measurements = {
        figure("riferimento_4mA", 4.5, "mA", std::nullopt, std::nullopt, false, Outcome::Conforme,
               false),
        figure("errore_4mA", 3.125, "%", -0.1, 0.1, true, Outcome::NonConforme, false),
        figure("iout_4mA", std::nullopt, "mA", std::nullopt, std::nullopt, false, Outcome::Conforme,
               false)};
    // Built afresh rather than copied from the first attempt, so it has no note of the failure to
    // clear.
    Attempt second;
    second.number = 2;
    second.start = unit.start + std::chrono::seconds(30);
    second.end = unit.start + std::chrono::seconds(40);
    // 0.095 is within the 0.1 limit but close to it, and is flagged marginal; the unit's own
    // marginal flag below goes with it.
    second.measurements = {
        figure("errore_4mA", 0.095, "%", -0.1, 0.1, true, Outcome::Conforme, true)};
    output.attempts = {first, second};

    StepRecord series{"Serie", StepType::Serie, Outcome::Conforme, {}};
    Attempt run;
    run.start = unit.start + std::chrono::seconds(50);
    // The last attempt ends 290 seconds after the start, inside the 300 seconds that SampleUnit
    // gives the whole run.
    run.end = unit.start + std::chrono::seconds(290);
    run.seriesId = "0b7e6f1c-1111-4222-8333-444455556666";
    series.attempts = {run};

    // Replaces the single step that came with sample 5. The order gives the steps their numbers,
    // from 1, when the unit is written.
    unit.steps = {identity, output, series};
    // The unit's result is stated outright and has to agree with the steps above: passed in the
    // end, with a marginal value, and not at the first pass because of the retest.
    unit.outcome = Outcome::Conforme;
    unit.marginal = true;
    unit.firstPass = false;
    unit.incomplete = false;
    return unit;
}

// Writes `unit` as its run would: begun, each attempt, its end unless it
// never ended.
inline void WriteUnit(Archive& archive, const procedure::UnitRecord& unit) {
    QString error;
    // The unit is begun before any attempt is added. A failed ASSERT leaves this function only, so
    // callers must check for a fatal failure before going on.
    ASSERT_TRUE(archive.BeginUnit(unit, error)) << error.toStdString();
    for (size_t i = 0; i < unit.steps.size(); ++i)
        for (const procedure::Attempt& attempt : unit.steps[i].attempts)
            ASSERT_TRUE(archive.AddUnitAttempt(
                QString::fromStdString(unit.uuid), QString::fromStdString(unit.station),
                static_cast<int>(i + 1), unit.steps[i].name,
                procedure::StepTypeName(unit.steps[i].type), attempt, error))
                << error.toStdString();
    // Without this call the unit stays open in the archive, which is how sample 4 comes to be
    // listed as never ended.
    if (!unit.incomplete) {
        ASSERT_TRUE(archive.EndUnit(unit, error)) << error.toStdString();
    }
}

// Writes every sample as its run would: begun, its step, its end (none for
// the one that never ended).
inline void WriteSamples(Archive& archive) {
    // The failure check stops the loop at the first unit that cannot be written; otherwise the
    // rest would be tried after it and bury the first error.
    for (int i = 0; i < static_cast<int>(Samples().size()) && !::testing::Test::HasFatalFailure();
         ++i)
        WriteUnit(archive, SampleUnit(i));
}

// The samples' indexes of `rows`, in the list's order.
inline std::vector<int> Indexes(const std::vector<UnitRow>& rows) {
    std::vector<int> indexes;
    for (const UnitRow& row : rows) {
        // A row that is none of the samples gives -1 instead of being skipped, so a stray unit in
        // the archive shows up as a mismatch. Rows with the ids of samples 5 and 4 give {5, 4}.
        int found = -1;
        for (int i = 0; i < static_cast<int>(Samples().size()); ++i)
            if (row.id == QString::fromStdString(SampleId(i))) found = i;
        indexes.push_back(found);
    }
    return indexes;
}

// The archive must be open and hold no units yet: the lists are compared whole, and the row count
// must equal the number of samples. The samples have fixed ids and are written here, so one
// archive serves for one call.
inline void CheckUnitQueries(Archive& archive) {
    WriteSamples(archive);
    // The ASSERTs inside WriteSamples do not end this function; without this line the queries
    // would run on a partly filled archive.
    if (::testing::Test::HasFatalFailure()) return;
    const auto day = [](int d) { return QDate(2026, 12, d); };
    struct Case {
        const char* name;
        UnitFilter filter;
        std::vector<int> expected;  // newest first
    };
    // Starts from a default filter and lets the case set just the fields it is about, so the other
    // fields stay as they are in the first case, which finds everything.
    const auto with = [](auto set) {
        UnitFilter filter;
        set(filter);
        return filter;
    };
    // Several cases tell a plain character from a wildcard. As a pattern, "B_1" would find samples
    // 2, 3 and 4, and "%" would find all six; as plain text each finds one. Likewise "_1" would
    // find the batch L1 if the underscore stood for any character.
    const Case cases[] = {
        {"no filter: newest first", {}, {5, 4, 3, 2, 1, 0}},
        {"matricola, any part in either case",
         with([](UnitFilter& f) { f.matricola = "TC0001"; }),
         {5, 1, 0}},
        {"matricola, % is a plain character", with([](UnitFilter& f) { f.matricola = "%"; }), {2}},
        {"matricola, _ is a plain character",
         with([](UnitFilter& f) { f.matricola = "B_1"; }),
         {3}},
        {"matricola, nothing", with([](UnitFilter& f) { f.matricola = "99"; }), {}},
        {"model, exact", with([](UnitFilter& f) { f.model = "TC-200"; }), {3, 2}},
        {"model, a part is not enough", with([](UnitFilter& f) { f.model = "TC"; }), {}},
        {"model, quotes are plain text",
         with([](UnitFilter& f) { f.model = "'; DROP TABLE unit; --"; }),
         {}},
        {"CONFORME, marginal or not", with([](UnitFilter& f) { f.outcome = "CONFORME"; }), {5, 0}},
        {"NON CONFORME", with([](UnitFilter& f) { f.outcome = "NON CONFORME"; }), {1}},
        {"ERRORE", with([](UnitFilter& f) { f.outcome = "ERRORE"; }), {2}},
        {"INTERROTTO", with([](UnitFilter& f) { f.outcome = "INTERROTTO"; }), {3}},
        {"INCOMPLETA: never ended", with([](UnitFilter& f) { f.outcome = "INCOMPLETA"; }), {4}},
        {"since, inclusive", with([&](UnitFilter& f) { f.since = day(13); }), {5, 4, 3}},
        {"until, inclusive", with([&](UnitFilter& f) { f.until = day(11); }), {1, 0}},
        {"one day",
         with([&](UnitFilter& f) {
             // Both ends on the same day must cover the whole of it: the units at 12:00 and 15:00
             // are found, which an upper bound at the day's midnight would lose.
             f.since = day(14);
             f.until = day(14);
         }),
         {5, 4}},
        {"a day with nothing",
         with([&](UnitFilter& f) {
             f.since = day(9);
             f.until = day(9);
         }),
         {}},
        {"station", with([](UnitFilter& f) { f.station = "banco-2"; }), {5, 3, 2}},
        {"batch", with([](UnitFilter& f) { f.batch = "L1"; }), {2, 1}},
        {"batch by its first characters, any case",
         with([](UnitFilter& f) { f.batch = "l"; }),
         {5, 4, 2, 1}},
        {"batch: a wildcard is only itself", with([](UnitFilter& f) { f.batch = "_1"; }), {}},
        {"model, outcome and day together",
         with([&](UnitFilter& f) {
             // Each condition drops something: sample 0 is a TC-100 with CONFORME but of the 10th,
             // and sample 4 is a TC-100 of the 14th that never ended. Sample 5 alone meets all
             // three.
             f.model = "TC-100";
             f.outcome = "CONFORME";
             f.since = day(14);
         }),
         {5}},
        {"matricola, station and batch together",
         with([](UnitFilter& f) {
             // "12" occurs in every serial, so the other two decide: banco-2 leaves 5, 3 and 2,
             // and batch L1 leaves only 2 of these.
             f.matricola = "12";
             f.station = "banco-2";
             f.batch = "L1";
         }),
         {2}},
        {"limit: the newest", with([](UnitFilter& f) { f.limit = 2; }), {5, 4}},
        {"limit with a filter",
         with([](UnitFilter& f) {
             // The limit has to count after the filter. Station banco-1 has 4, 1 and 0, so two
             // rows are 4 and 1; cutting to the newest two first would leave 5 and 4, and then
             // only 4.
             f.station = "banco-1";
             f.limit = 2;
         }),
         {4, 1}},
    };
    QString error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UnitRow> rows;
        // A query that fails ends the whole check, whereas a wrong list below is reported under
        // its case name and the next case still runs.
        ASSERT_TRUE(archive.ListUnits(c.filter, rows, error)) << error.toStdString();
        EXPECT_EQ(Indexes(rows), c.expected);
    }

    // A row says what the list shows of the unit.
    std::vector<UnitRow> rows;
    ASSERT_TRUE(archive.ListUnits(UnitFilter{}, rows, error)) << error.toStdString();
    // Must be an ASSERT: the lines below index rows up to 5. Newest first, rows[0] is sample 5,
    // rows[1] sample 4 and rows[5] sample 0.
    ASSERT_EQ(rows.size(), Samples().size());
    const UnitRow& marginal = rows[0];
    EXPECT_EQ(marginal.startedAt, QString::fromStdString(procedure::IsoTime(SampleUnit(5).start)));
    EXPECT_EQ(marginal.matricola, "tc000125");
    EXPECT_EQ(marginal.model, "TC-100");
    EXPECT_EQ(marginal.outcome, "CONFORME");
    EXPECT_TRUE(marginal.marginal);
    EXPECT_FALSE(marginal.firstPass);
    EXPECT_EQ(marginal.station, "banco-2");
    EXPECT_EQ(marginal.procedureName, "Collaudo finale");
    EXPECT_EQ(marginal.procedureVersion, "6");
    EXPECT_EQ(marginal.batch, "L2");
    // The list must show the unfinished state here, not the default outcome that the record of
    // sample 4 carried when it was written.
    EXPECT_EQ(rows[1].outcome, kUnitIncomplete);
    EXPECT_FALSE(rows[1].marginal);
    EXPECT_FALSE(rows[1].firstPass);
    EXPECT_TRUE(rows[5].firstPass);
    EXPECT_EQ(rows[5].batch, "");

    // An outcome that is none of the list's is refused, not taken for "any".
    UnitFilter unknown;
    // Differs from a known outcome by case alone, so outcomes are matched exactly, unlike serials.
    // The call below passes rows again, and marginal refers into rows, so checks on that row must
    // stay above it.
    unknown.outcome = QStringLiteral("conforme");
    EXPECT_FALSE(archive.ListUnits(unknown, rows, error));
    EXPECT_EQ(error, QStringLiteral("esito sconosciuto \"conforme\""));

    // Six units but two models: each is named once, in alphabetical order.
    EXPECT_EQ(archive.UnitModels(error), (QStringList{"TC-100", "TC-200"}));

    // A unit named by the first digits of its id.
    struct Prefix {
        const char* typed;
        int expected;  // a sample's index; -1: refused with `message`
        const char* message;
    };
    // Upper-case digits are accepted. An id one digit short fits all six samples, so it is refused
    // as ambiguous rather than settled by picking one. "0a%" is refused as malformed instead of
    // working as a pattern, and an empty text has its own message though it would begin every id.
    const Prefix prefixes[] = {
        {"0a000000-0000-4000-8000-000000000003", 3, ""},
        {"0A000000-0000-4000-8000-000000000005", 5, ""},
        {"0a000000-0000-4000-8000-00000000000", -1,
         "più unità cominciano con \"0a000000-0000-4000-8000-00000000000\": dare più cifre"},
        {"0b", -1, "nessuna unità con identificativo \"0b\""},
        {"0a%", -1, "identificativo non valido \"0a%\""},
        {"", -1, "identificativo vuoto"},
    };
    for (const Prefix& p : prefixes) {
        SCOPED_TRACE(p.typed);
        QString id;
        // Cleared so that a message left by an earlier call cannot pass for this one's.
        error.clear();
        const bool found = archive.ResolveUnitId(QString::fromLatin1(p.typed), id, error);
        EXPECT_EQ(found, p.expected >= 0);
        if (p.expected >= 0)
            EXPECT_EQ(id, QString::fromStdString(SampleId(p.expected)));
        else
            EXPECT_EQ(error, QString::fromUtf8(p.message));
    }
}

}  // namespace unitcases

// The runner on the simulated meter over a real pseudo-terminal, with the
// operator's answers scripted: a good meter through every step, and the ways
// a run ends otherwise (a failed limit, a retest, a silent meter, a stop),
// each with the output current set back to Normal; the acceptance series as
// a step, judged, with its data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DataFormat.h"
#include "MeterSim.h"
#include "ProcedureFile.h"
#include "Runner.h"
#include "TempFolder.h"
#include "Waits.h"

using namespace procedure;

namespace {

// Head shared by the procedure files these tests write. It ends inside the [[campione]] table, so
// what is appended must open a table of its own. The calibration steps refer to the standard by
// its name here, "KCl 1413".
const char kHeader[] =
    "[procedura]\n"
    "nome = \"Prova\"\n"
    "versione = \"1\"\n"
    "modello = \"TC-100\"\n"
    "[[campione]]\n"
    "nome = \"KCl 1413\"\n"
    "valore = 1413\n"
    "lotto = \"L1\"\n"
    "scadenza = 2099-12-31\n";

// The answers an operator gives, in order; running out stops the test.
class ScriptedOperator : public OperatorInterface {
public:
    explicit ScriptedOperator(std::deque<std::string> answers) : m_answers(std::move(answers)) {}
    // Takes no answer from the script, so texts that are merely shown need no entry in it.
    void Show(const std::string&) override {}
    Answer Confirm(const std::string&, const std::string&) override {
        // Anything but "ok" is a stop, including the empty answer that Next gives once the script
        // has run out.
        return Next() == "ok" ? Answer::Ok : Answer::Stop;
    }
    Answer AskYesNo(const std::string&, const std::string&) override {
        const std::string answer = Next();
        // The answer must be spelled "sì" with its accent. Whatever is neither that nor "no"
        // counts as a stop.
        return answer == "sì" ? Answer::Yes : answer == "no" ? Answer::No : Answer::Stop;
    }
    bool AskMilliamperes(const std::string&, double& value) override {
        const std::string answer = Next();
        // The check has to come before std::stod, which throws on text that is not a number. False
        // tells the runner that the operator stopped, and `value` is then left as it was.
        if (answer.empty() || answer == "stop") return false;
        value = std::stod(answer);
        return true;
    }
    std::size_t Left() const { return m_answers.size(); }

private:
    // Takes the next answer off the script. An exhausted script gives "", which all three prompts
    // read as a stop, so a run that asks more than was scripted ends as Interrotto instead of
    // waiting for someone.
    std::string Next() {
        if (m_answers.empty()) return "";
        std::string answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    std::deque<std::string> m_answers;
};

// No instrument opens here: the steps under test use the operator's reading.
class NoInstruments : public ReferenceFactory {
public:
    std::unique_ptr<CurrentReference> Open(const Instrument&, std::string& error) override {
        error = "nessuno strumento";
        return nullptr;
    }
};

// GoogleTest builds a new fixture for each test, so no test inherits another's meter. Within one
// test the meter is shared by all cases of a loop, which is why the loops clear the recorded
// requests and reset faults or solution themselves.
class ProcedureRunner : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // pseudo-terminal that did not open.
        ASSERT_TRUE(meter.Ok()) << meter.Error();
        auto lock = meter.Lock();
        MeterModel::Solution solution;
        // The tests that wait for a stable value need steady readings.
        // NoisyValueTimesOutAsUnstable turns the noise back on for itself.
        solution.noise = false;
        meter.Model().SetSolution(solution);
    }

    // Loads kHeader, `extra` header lines and `steps` from a real file.
    Procedure Load(const std::string& steps, const std::string& extra = "") {
        std::string text = kHeader;
        // A TOML key belongs to the last table opened above it. The extra lines therefore go in
        // before [[campione]], where they are still keys of [procedura]; appended at the end they
        // would fall into the standard's table or a step's.
        text.insert(text.find("[[campione]]"), extra);
        text += steps;
        const std::string path = ProcessTempPath("runner.toml");
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before LoadProcedure reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        Procedure procedure;
        std::vector<std::string> errors;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a failure the test goes on with whatever was loaded, and the first
        // error says why.
        EXPECT_TRUE(LoadProcedure(path, procedure, errors)) << (errors.empty() ? "" : errors[0]);
        return procedure;
    }

    // Performs one complete run on a link of its own. The answers are taken by value because the
    // script is used up as the run goes. The runner is declared last, so it is destroyed before
    // the link, operator, clock and factory it was given.
    UnitRecord Run(const Procedure& procedure, std::deque<std::string> answers) {
        MeterLink link;
        EXPECT_EQ(link.Open(meter.SlavePath(), 115200), OpenStep::None);
        ScriptedOperator person(std::move(answers));
        SystemClock clock;
        NoInstruments references;
        Runner runner(procedure, {link, person, clock, references, nullptr});
        return runner.Run("TC000001", "collaudatore", "banco");
    }

    // The write requests the meter received, in order.
    std::vector<std::string> Writes() {
        std::vector<std::string> writes;
        // A write is 12 characters: "$W", a two-digit code, seven digits of value and "!".
        // "$W020005000!" is code 02 with the value 5000. The length is tested first, so that
        // request[1] exists when it is read.
        for (const std::string& request : meter.Requests())
            if (request.size() == 12 && request[1] == 'W') writes.push_back(request);
        return writes;
    }

    // Gives the first measurement of that name, or null if there is none. The pointer leads into
    // the attempt's own list, so it is good only while the unit record lives. Tests check it for
    // null before reading through it.
    static const Measurement* Find(const Attempt& attempt, const std::string& name) {
        for (const Measurement& measurement : attempt.measurements)
            if (measurement.name == name) return &measurement;
        return nullptr;
    }

    // Outlives the links opened on it, which are locals of Run or of a test body.
    PtyMeter meter;
};

// Two levels with no settling wait, read by the operator, so a full attempt takes two answers from
// the script: the current at 4 mA, then at 20 mA. With this tolerance a reading of 4.5 at the
// first level is out of limits.
const char kOutputStep[] =
    "[[passo]]\n"
    "tipo = \"uscita\"\n"
    "nome = \"Uscita\"\n"
    "livelli = [4, 20]\n"
    "tolleranza = 0.5\n"
    "attesa_s = 0\n"
    "riferimento = \"operatore\"\n";

TEST_F(ProcedureRunner, GoodMeterPassesEveryStep) {
    // Six steps, one of each kind except the series. The checks below pick them by position, 0 for
    // the identity up to 5 for the output, so a step added in between shifts those indices.
    const Procedure procedure = Load(
        "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\nhardware = [\"4300127\"]\n"
        "[[passo]]\ntipo = \"parametri\"\nnome = \"Configurazione\"\n"
        "valori = { Sigma_min = 20, Sigma_max = 5000, k_cella = 0.085, alfa_T = 0.02 }\n"
        "salva = true\n"
        "[[passo]]\ntipo = \"messaggio\"\nnome = \"Immersione\"\ntesto = \"Immergere.\"\n"
        "[[passo]]\ntipo = \"stabilita\"\nnome = \"Attesa\"\ngrandezza = \"Sigma_25_med\"\n"
        "finestra_s = 1\nvariazione_max = 0.2\ntimeout_s = 60\n"
        "[[passo]]\ntipo = \"calibrazione\"\nnome = \"Calibrazione\"\ncampione = \"KCl 1413\"\n"
        "tolleranza = 1.0\nk_cella = [0.075, 0.095]\n"
        "stabilita = { finestra_s = 1, variazione_max = 0.2, timeout_s = 60 }\n" +
        std::string(kOutputStep));
    // "ok" confirms the immersion message and the two numbers are the ammeter readings at 4 and 20
    // mA. The other four steps ask the operator nothing.
    const UnitRecord unit = Run(procedure, {"ok", "4.0", "20.0"});

    EXPECT_EQ(unit.outcome, Outcome::Conforme);
    EXPECT_TRUE(unit.firstPass);
    EXPECT_FALSE(unit.outputLeftForced);
    ASSERT_EQ(unit.steps.size(), 6u);
    for (const StepRecord& step : unit.steps) {
        EXPECT_EQ(step.outcome, Outcome::Conforme) << step.name << ": " << step.attempts[0].note;
        EXPECT_EQ(step.attempts.size(), 1u);
    }
    const Attempt& identity = unit.steps[0].attempts[0];
    ASSERT_NE(Find(identity, "hardware"), nullptr);
    EXPECT_EQ(Find(identity, "hardware")->text, "4300127");
    EXPECT_NE(Find(identity, "matricola_strumento"), nullptr);

    const Attempt& parameters = unit.steps[1].attempts[0];
    ASSERT_NE(Find(parameters, "Sigma_max"), nullptr);
    EXPECT_DOUBLE_EQ(*Find(parameters, "Sigma_max")->value, 5000);
    EXPECT_DOUBLE_EQ(*Find(parameters, "k_cella")->value, 0.085);
    EXPECT_DOUBLE_EQ(*Find(parameters, "alfa_T")->value, 0.02);

    for (const char* name : {"variazione", "deriva", "durata_s"})
        EXPECT_NE(Find(unit.steps[3].attempts[0], name), nullptr) << name;

    const Attempt& calibration = unit.steps[4].attempts[0];
    for (const char* name : {"sigma_trovata", "errore_trovato", "k_prima", "k_dopo",
                             "sigma_lasciata", "errore_lasciato", "temperatura"})
        EXPECT_NE(Find(calibration, name), nullptr) << name;
    // The tolerance is 1 %, and 1 % of 1413 is 14.13, hence the 14 allowed here.
    EXPECT_NEAR(*Find(calibration, "sigma_lasciata")->value, 1413, 14);
    EXPECT_DOUBLE_EQ(*Find(calibration, "errore_lasciato")->max, 1.0);

    const Attempt& output = unit.steps[5].attempts[0];
    for (const char* name : {"riferimento_4mA", "errore_4mA", "iout_4mA", "riferimento_20mA",
                             "errore_20mA", "iout_20mA"})
        EXPECT_NE(Find(output, name), nullptr) << name;
    EXPECT_DOUBLE_EQ(*Find(output, "iout_20mA")->value, 20.0);

    // Written, saved, calibrated with the standard's value, forced, released.
    const std::vector<std::string> writes = Writes();
    // Guards the back() below, which is undefined on an empty list. The searches only prove that
    // each write was sent at some point; just the release to Normal is tied to a place, the last.
    ASSERT_FALSE(writes.empty());
    EXPECT_NE(std::find(writes.begin(), writes.end(), "$W020005000!"), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), "$W100000000!"), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), "$W090001413!"), writes.end());
    EXPECT_EQ(writes.back(), "$W170000000!");
}

// How a run ends other than CONFORME, one row each.
struct EndCase {
    const char* name;
    std::string extraHeader;
    std::string steps;
    std::deque<std::string> answers;
    int silentAfterFrames;  // -1: the meter keeps answering
    Outcome outcome;
    // Step records expected in the unit. A step that the run never reached leaves no record, so
    // this tells a run that went on from one that stopped.
    std::size_t steps_run;
    std::size_t attempts_of_last;
    const char* note;  // in the last attempt's note
    bool forcedAtEnd;  // the output was left forced (the meter fell silent)
};

// A calibration is saved (write 10 after "Calibra!") only when the file asks
// and the calibration conforms.
TEST_F(ProcedureRunner, CalibrationIsSavedOnlyWhenAskedAndConforming) {
    struct Case {
        const char* name;
        const char* save;
        const char* tolerance;
        Outcome outcome;
        bool saved;
    };
    // The tolerance of zero makes the step fail after the calibration has been sent, so the
    // missing save in that row comes from the verdict and not from a calibration that never took
    // place.
    const Case cases[] = {
        {"asked, conforming", "salva = true\n", "1.0", Outcome::Conforme, true},
        {"not asked", "", "1.0", Outcome::Conforme, false},
        {"asked, as-left error beyond a tolerance of zero", "salva = true\n", "0.0",
         Outcome::NonConforme, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block releases the lock before the run starts, so it is not held while the
            // meter has to answer.
            auto lock = meter.Lock();
            MeterModel::Solution solution = meter.Model().GetSolution();
            solution.noise = false;
            // About 0.0825, which lies inside the k_cella limits of 0.075 to 0.095. The cell
            // constant limits thus do not fail the step, and the error left after calibration
            // decides the outcome.
            solution.cellConstant = 0.085 / 1.03;  // the reading 3 % high until calibrated
            meter.Model().SetSolution(solution);
        }
        // Without this the second case would find the first case's calibration and the save after
        // it, and take its own unsaved run for a saved one.
        meter.ClearRequests();
        const UnitRecord unit =
            Run(Load(std::string("[[passo]]\ntipo = \"calibrazione\"\nnome = \"Calibrazione\"\n"
                                 "campione = \"KCl 1413\"\ntolleranza = ") +
                     c.tolerance +
                     "\nk_cella = [0.075, 0.095]\n"
                     "stabilita = { finestra_s = 1, variazione_max = 0.2, timeout_s = 60 }\n" +
                     c.save),
                {});
        EXPECT_EQ(unit.outcome, c.outcome) << OutcomeText(unit.outcome);
        const std::vector<std::string> writes = Writes();
        // Matches the code alone, whatever value was sent with it.
        const auto calibrate = std::find_if(writes.begin(), writes.end(), [](const std::string& w) {
            return w.compare(0, 4, "$W09") == 0;
        });
        // Holds for the nonconforming case too: the calibration is sent before the as-left error
        // can be judged.
        ASSERT_NE(calibrate, writes.end());
        // The search starts at the calibration, so a save sent before it would not count.
        EXPECT_EQ(std::find(calibrate, writes.end(), "$W100000000!") != writes.end(), c.saved);
    }
}

TEST_F(ProcedureRunner, RunsThatDoNotConform) {
    // With `domanda = true` the message is put as a yes or no question, so the script answers "sì"
    // or "no" here and not "ok".
    const std::string question =
        "[[passo]]\ntipo = \"messaggio\"\nnome = \"Display\"\ntesto = \"Acceso?\"\n"
        "domanda = true\n";
    const std::string identity = "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n";
    // The rows part three kinds of ending: a limit or a No gives NonConforme, the operator's stop
    // gives Interrotto, and a meter that falls silent gives Errore. In the stop at the ammeter the
    // first level has been answered already, so the output is forced when the stop comes and has
    // to be released.
    const EndCase cases[] = {
        {"reading off the limit",
         "",
         kOutputStep,
         {"4.5", "20.0"},
         -1,
         Outcome::NonConforme,
         1,
         1,
         "errore_4mA fuori dai limiti",
         false},
        {"No to a visual check, going on",
         "prosegui = true\n",
         question + identity,
         {"no"},
         -1,
         Outcome::NonConforme,
         2,
         1,
         "",
         false},
        {"No to a visual check, stopping",
         "",
         question + identity,
         {"no"},
         -1,
         Outcome::NonConforme,
         1,
         1,
         "risposta No",
         false},
        {"stop at the ammeter's prompt",
         "",
         kOutputStep,
         {"4.0", "stop"},
         -1,
         Outcome::Interrotto,
         1,
         1,
         "interrotto",
         false},
        {"stop at a message",
         "",
         question + identity,
         {""},
         -1,
         Outcome::Interrotto,
         1,
         1,
         "interrotto",
         false},
        {"silent during identity",
         "",
         identity,
         {},
         2,
         Outcome::Errore,
         1,
         1,
         "nessuna risposta dal conducimetro alla lettura del codice 23",
         false},
        {"silent while the output is forced",
         "",
         kOutputStep,
         {"4.0"},
         2,
         Outcome::Errore,
         1,
         1,
         "non riportata a Normale",
         true},
        {"wrong hardware",
         "",
         identity + "hardware = [\"0000101\"]\n",
         {},
         -1,
         Outcome::NonConforme,
         1,
         1,
         "hardware fuori dai limiti",
         false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The meter is shared by all rows, so a silence set for one row would otherwise carry over
        // into the next.
        meter.SetFaults(MeterFaults{});
        meter.ClearRequests();
        // With 2, the identity step gets far enough to fail at the reading of code 23, and the
        // output step gets far enough to have a level forced. The second is the one row that ends
        // with the output possibly still forced.
        if (c.silentAfterFrames >= 0) {
            MeterFaults faults;
            faults.silentAfterFrames = c.silentAfterFrames;
            meter.SetFaults(faults);
        }
        const UnitRecord unit = Run(Load(c.steps, c.extraHeader), c.answers);
        EXPECT_EQ(unit.outcome, c.outcome) << OutcomeText(unit.outcome);
        EXPECT_FALSE(unit.firstPass);
        ASSERT_EQ(unit.steps.size(), c.steps_run);
        // In each row the first step is the one that decides the outcome, even in the row where a
        // second step runs after it, so attempts and note are looked up there.
        const StepRecord& first = unit.steps.front();
        ASSERT_EQ(first.attempts.size(), c.attempts_of_last);
        // An empty expected note is found in any text, so the row that goes on after a No makes no
        // demand on it.
        EXPECT_NE(first.attempts.back().note.find(c.note), std::string::npos)
            << first.attempts.back().note;
        EXPECT_EQ(unit.outputLeftForced, c.forcedAtEnd);
        // Whenever a level was forced, Normal was the last thing written.
        const std::vector<std::string> writes = Writes();
        // The rows that only ask a question or read the identity write nothing. In the row where
        // the meter falls silent the release is still expected as the last request received,
        // although no answer comes back.
        if (!writes.empty()) {
            EXPECT_EQ(writes.back(), "$W170000000!");
        }
    }
}

TEST_F(ProcedureRunner, RetestKeepsEveryAttempt) {
    // The answers cover two attempts of two levels each. The 4.5 fails the first attempt and the
    // second passes, so the unit conforms on its last attempt but no longer counts as a first
    // pass.
    const UnitRecord unit =
        Run(Load(kOutputStep, "tentativi = 2\n"), {"4.5", "20.0", "4.0", "20.0"});
    EXPECT_EQ(unit.outcome, Outcome::Conforme);
    EXPECT_FALSE(unit.firstPass);
    ASSERT_EQ(unit.steps.size(), 1u);
    ASSERT_EQ(unit.steps[0].attempts.size(), 2u);
    EXPECT_EQ(unit.steps[0].attempts[0].outcome, Outcome::NonConforme);
    EXPECT_EQ(unit.steps[0].attempts[1].outcome, Outcome::Conforme);
    // A level off its limit does not stop the step: every level is measured.
    EXPECT_EQ(unit.steps[0].attempts[0].measurements.size(), 6u);
    // Three measurements for each of the two levels: the operator's reference, the error and the
    // meter's own current.
    EXPECT_EQ(unit.steps[0].attempts[1].measurements.size(), 6u);
    // Each attempt released the output before the next forced it again.
    int releases = 0;
    // The comparison adds 1 for each release found and 0 for any other write.
    for (const std::string& write : Writes()) releases += write == "$W170000000!";
    EXPECT_EQ(releases, 2);
}

TEST_F(ProcedureRunner, NoisyValueTimesOutAsUnstable) {
    {
        auto lock = meter.Lock();
        MeterModel::Solution solution;
        solution.noise = true;
        meter.Model().SetSolution(solution);
    }
    const UnitRecord unit =
        Run(Load("[[passo]]\ntipo = \"stabilita\"\nnome = \"Attesa\"\n"
                 "grandezza = \"Sigma_ist\"\nfinestra_s = 1\nvariazione_max = 0\ntimeout_s = 2\n"),
            {});
    // Instability is a finding about the unit, hence NonConforme and not Errore, which the silent
    // meter gives.
    EXPECT_EQ(unit.outcome, Outcome::NonConforme);
    ASSERT_EQ(unit.steps.size(), 1u);
    EXPECT_EQ(unit.steps[0].attempts[0].note, "instabile");
    const Measurement* variation = Find(unit.steps[0].attempts[0], "variazione");
    ASSERT_NE(variation, nullptr);
    // The spread seen is recorded even though the wait failed, so the report can show how far from
    // stable the value was.
    EXPECT_GT(*variation->value, 0);
    EXPECT_EQ(variation->outcome, Outcome::NonConforme);
}

// The band the live plot draws: the allowed spread centred between the
// window's lowest and highest reading, so that the readings all lie inside
// it exactly when the stability gate finds their spread within the bound.
TEST(ProcedureStabilityBand, ReadingsFitExactlyWhenTheSpreadIsWithinTheBound) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double maxVariation;  // %
        bool steady;
        std::pair<double, double> band;
    };
    // The width of the band is a percentage of the mean, its centre the midpoint of the extremes.
    // For 999.5, 999.5 and 1001 the mean is 1000 and 0.2 % of it is 2; the midpoint is 1000.25, so
    // the band runs from 999.25 to 1001.25. For the negative values 1 % of 50 gives a width of
    // 0.5, taken without the sign, and low stays below high.
    const Case cases[] = {
        {"one reading", {1000}, 0.2, true, {999, 1001}},
        {"a spread just at the bound", {999, 1000, 1001}, 0.2, true, {999, 1001}},
        {"steady, off the mean", {999.5, 999.5, 1001}, 0.2, true, {999.25, 1001.25}},
        {"a reading too far", {999, 999, 1002}, 0.2, false, {999.5, 1001.5}},
        {"negative values", {-49.9, -50, -50.1}, 1, true, {-50.25, -49.75}},
        {"no spread allowed", {10, 10.001}, 0, false, {10.0005, 10.0005}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StabilityWindow window;
        window.values = c.values;
        window.stability.maxVariation = c.maxVariation;
        const auto [low, high] = AllowedBand(window);
        EXPECT_NEAR(low, c.band.first, 1e-9);
        EXPECT_NEAR(high, c.band.second, 1e-9);
        const bool inside = std::all_of(c.values.begin(), c.values.end(), [&](double v) {
            // The small slack is for readings that lie on the very edge, as 999 and 1001 do when
            // the spread is just at the bound; rounding could otherwise put them outside.
            return v >= low - 1e-9 && v <= high + 1e-9;
        });
        EXPECT_EQ(inside, c.steady);
    }
    // A window without readings has no extremes and no mean, and gives the pair of zeros instead.
    EXPECT_EQ(AllowedBand(StabilityWindow{}), std::make_pair(0.0, 0.0));
}

TEST_F(ProcedureRunner, StopRequestedDuringAWaitReleasesTheOutput) {
    // The wait of 600 s is far longer than the test should last: only a stop that interrupts the
    // wait lets it finish early.
    const Procedure procedure = Load(
        "[[passo]]\ntipo = \"uscita\"\nnome = \"Uscita\"\nlivelli = [4, 8]\ntolleranza = 0.5\n"
        "attesa_s = 600\nriferimento = \"operatore\"\n");
    MeterLink link;
    ASSERT_EQ(link.Open(meter.SlavePath(), 115200), OpenStep::None);
    ScriptedOperator person({});
    SystemClock clock;
    NoInstruments references;
    Runner runner(procedure, {link, person, clock, references, nullptr});
    // The stop has to come from a second thread because Run blocks this one. It waits for the
    // first write, so that the output is already forced when the stop arrives. The thread uses
    // this function's locals by reference and must be joined before they go; a fatal assertion
    // before the join would return with the thread still joinable and end the whole program.
    std::thread stopper([&] {
        WaitFor([&] { return !Writes().empty(); });
        runner.RequestStop();
    });
    const UnitRecord unit = runner.Run("TC000001", "", "");
    stopper.join();
    EXPECT_EQ(unit.outcome, Outcome::Interrotto);
    const std::vector<std::string> writes = Writes();
    // The whole list is compared: the 4 mA level forced, then Normal. A write for the 8 mA level
    // in between would mean that the run had gone on after the stop.
    EXPECT_EQ(writes, (std::vector<std::string>{"$W120000000!", "$W170000000!"}));
}

TEST(ProcedureMargin, ValuesNearALimit) {
    struct Case {
        double value;
        // An empty optional means that there is no limit on that side.
        std::optional<double> min;
        std::optional<double> max;
        bool marginal;
    };
    // Margin 10 %: a tenth of the band inside each limit.
    const Case cases[] = {
        {0.0, -1.0, 1.0, false},
        {0.79, -1.0, 1.0, false},
        {0.81, -1.0, 1.0, true},
        {-0.85, -1.0, 1.0, true},
        {5.0, 5.0, 5.0, false},
        {0.19, std::nullopt, 0.2, true},
        {0.1, std::nullopt, 0.2, false},
        {10.5, 10.0, std::nullopt, true},
        {3.0, std::nullopt, std::nullopt, false},
    };
    // From -1 to 1 the band is 2 wide and a tenth of it 0.2, so values beyond 0.8 on either side
    // are marginal: 0.81 is, 0.79 is not. Equal limits leave no band to be near the edge of, and a
    // value without limits is never marginal.
    for (const Case& c : cases)
        EXPECT_EQ(IsMarginal(c.value, c.min, c.max, 10), c.marginal) << c.value;
    // A margin of zero turns the warning off, even for a value just inside its limit.
    EXPECT_FALSE(IsMarginal(0.99, -1.0, 1.0, 0));
}

// ---- The serie step: the acceptance series run on the runner's link ----

// The data files a series left in `folder`, by name.
std::vector<std::string> DataFiles(const std::string& folder) {
    std::vector<std::string> files;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception. The tests rely on it when they look before the series has made its folder, or
    // after a run that must not make one.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        files.push_back(entry.path().string());
    // The order in which a directory is listed is unspecified, so the names are sorted.
    std::sort(files.begin(), files.end());
    return files;
}

// The lines of a data file, each without its CR LF.
std::vector<std::string> FileLines(const std::string& path) {
    // Binary mode keeps the CR in the text on every platform. std::getline takes off only the LF,
    // so the CR must still be at the end of each line, where it is checked and removed.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF: " << line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A fresh folder for one test's data files, relative to the procedure file.
std::string FreshFolder(const std::string& name) {
    // Removes what an earlier run left but does not create the folder. The name must be the one
    // the test gives as `cartella_dati`.
    const std::string folder = ProcessTempPath(name);
    std::filesystem::remove_all(folder);
    return folder;
}

// `criteria` is the inside of an inline table, without its braces. At one acquisition per second
// the count is also roughly the length of the series in seconds.
std::string SeriesStep(int acquisitions, const std::string& criteria) {
    return "[[passo]]\ntipo = \"serie\"\nnome = \"Serie\"\nacquisizioni = " +
           std::to_string(acquisitions) + "\nintervallo_s = 1\ncriteri = { " + criteria + " }\n";
}

// A short series judged against criteria that hold and against a reference
// far off: the verdict decides the step, each statistic carries its limits
// and the finding of its criterion, and the data file has the header and one
// line per acquisition, numbered, with the meter's values.
TEST_F(ProcedureRunner, SeriesIsJudgedByItsCriteria) {
    struct Case {
        const char* name;
        const char* criteria;
        Outcome outcome;
        std::vector<const char*> failing;  // measurements found NON CONFORME
    };
    // Against 1600 a mean near 1413 is about 11.7 % low, far beyond the 1 % allowed, and both the
    // mean and its deviation are found at fault. The meter's temperature lies within 20 to 30, so
    // the range from 10 to 20 fails its lowest and its highest value alike.
    const Case cases[] = {
        {"passes",
         "riferimento = 1413, tolleranza = 1.0, sd_max = 0.5, temperatura = [20.0, 30.0], "
         "fallite_max = 0",
         Outcome::Conforme,
         {}},
        {"reference far off",
         "riferimento = 1600, tolleranza = 1.0, fallite_max = 0",
         Outcome::NonConforme,
         {"media", "scarto"}},
        {"temperature outside",
         "temperatura = [10.0, 20.0], sd_max = 0.5",
         Outcome::NonConforme,
         {"temperatura_min", "temperatura_max"}},
    };
    constexpr int kAcquisitions = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the one file counted below is this case's own.
        const std::string folder = FreshFolder("serie-dati");
        const Procedure procedure =
            Load(SeriesStep(kAcquisitions, c.criteria), "cartella_dati = \"serie-dati\"\n");
        meter.ClearRequests();
        const UnitRecord unit = Run(procedure, {});
        ASSERT_EQ(unit.steps.size(), 1u);
        const Attempt& attempt = unit.steps[0].attempts[0];
        EXPECT_EQ(unit.outcome, c.outcome) << attempt.note;
        if (c.outcome == Outcome::NonConforme) {
            EXPECT_NE(attempt.note.find("NON CONFORME"), std::string::npos) << attempt.note;
        }
        // Each measurement must have exactly the finding expected, so a failure not listed in the
        // case is caught as well.
        for (const Measurement& measurement : attempt.measurements) {
            const bool failing =
                std::find_if(c.failing.begin(), c.failing.end(), [&](const char* name) {
                    return measurement.name == name;
                }) != c.failing.end();
            EXPECT_EQ(measurement.outcome, failing ? Outcome::NonConforme : Outcome::Conforme)
                << measurement.name;
        }
        // The loop above passes over a listed name that was never recorded; this makes sure it is
        // there.
        for (const char* name : c.failing) EXPECT_NE(Find(attempt, name), nullptr) << name;

        ASSERT_NE(Find(attempt, "media"), nullptr);
        EXPECT_NEAR(*Find(attempt, "media")->value, 1413, 1);
        EXPECT_EQ(*Find(attempt, "acquisizioni")->value, kAcquisitions);
        EXPECT_EQ(*Find(attempt, "fallite")->value, 0);
        // The deviation exists only when the criteria name a reference, which the temperature case
        // does not.
        if (const Measurement* deviation = Find(attempt, "scarto")) {
            EXPECT_DOUBLE_EQ(*deviation->min, -1.0);
            EXPECT_DOUBLE_EQ(*deviation->max, 1.0);
        }

        // The data file is named in the record and holds the whole series.
        const std::vector<std::string> files = DataFiles(folder);
        ASSERT_EQ(files.size(), 1u);
        ASSERT_NE(Find(attempt, "file_dati"), nullptr);
        EXPECT_EQ(Find(attempt, "file_dati")->text, files[0]);
        // Searching backwards from position 0 can only match at the very start, so this tests that
        // the name begins with the serial given to Run.
        EXPECT_EQ(std::filesystem::path(files[0]).filename().string().rfind("TC000001_", 0), 0u)
            << files[0];
        const std::vector<std::string> lines = FileLines(files[0]);
        ASSERT_EQ(lines.size(), 1u + kAcquisitions);
        MeterIdentity identity;
        std::string reason;
        EXPECT_TRUE(ParseHeaderLine(lines[0], identity, reason)) << reason;
        for (int n = 1; n <= kAcquisitions; ++n) {
            DataLineFields fields;
            ASSERT_TRUE(ParseDataLine(lines[n], fields, reason)) << reason;
            EXPECT_EQ(fields.number, static_cast<uint32_t>(n));
            ASSERT_TRUE(fields.value[kSigma25]);
            EXPECT_NEAR(*fields.value[kSigma25], 1413, 1);
        }
    }
}

// Before the series: a matricola that is not a safe file name cannot move the
// data file out of its folder, and a meter that does not answer at all is a
// station fault that makes no data file.
TEST_F(ProcedureRunner, SeriesFileNameAndSilentMeter) {
    const std::string folder = FreshFolder("serie-nomi");
    const Procedure procedure =
        Load(SeriesStep(1, "sd_max = 5"), "cartella_dati = \"serie-nomi\"\n");
    {
        // The runner is built by hand because the helper Run always uses the same serial. The
        // block closes this link before the second run opens the same terminal.
        MeterLink link;
        ASSERT_EQ(link.Open(meter.SlavePath(), 115200), OpenStep::None);
        ScriptedOperator person({});
        SystemClock clock;
        NoInstruments references;
        Runner runner(procedure, {link, person, clock, references, nullptr});
        const UnitRecord unit = runner.Run("../../x/TC 01", "", "");
        // One reading gives no standard deviation: judged, and not conforming.
        EXPECT_EQ(unit.outcome, Outcome::NonConforme);
        const std::vector<std::string> files = DataFiles(folder);
        ASSERT_EQ(files.size(), 1u);
        // Each dot, slash and space has become an underscore: the six characters of "../../" give
        // six of them, then "x", one for the slash, "TC", one for the space and "01".
        EXPECT_EQ(std::filesystem::path(files[0]).filename().string().rfind("______x_TC_01_", 0),
                  0u)
            << files[0];
        EXPECT_EQ(FileLines(files[0]).size(), 2u);
    }
    // Removes the first run's file, so that the empty list at the end speaks for the silent run
    // alone.
    std::filesystem::remove_all(folder);
    MeterFaults faults;
    faults.silent = true;
    meter.SetFaults(faults);
    const UnitRecord unit = Run(procedure, {});
    EXPECT_EQ(unit.outcome, Outcome::Errore);
    EXPECT_NE(unit.steps[0].attempts[0].note.find("nessuna risposta"), std::string::npos);
    EXPECT_TRUE(DataFiles(folder).empty());
}

// A stop during the series ends it as INTERROTTO at once, with the data file
// closed and holding exactly the lines taken.
TEST_F(ProcedureRunner, StopDuringASeriesKeepsTheLinesTaken) {
    const std::string folder = FreshFolder("serie-stop");
    // 600 acquisitions one second apart would take about ten minutes, so a run that ends within
    // the 300 s allowed below was really cut short.
    const Procedure procedure = Load(SeriesStep(600, "riferimento = 1413, tolleranza = 1.0"),
                                     "cartella_dati = \"serie-stop\"\n");
    MeterLink link;
    ASSERT_EQ(link.Open(meter.SlavePath(), 115200), OpenStep::None);
    ScriptedOperator person({});
    SystemClock clock;
    NoInstruments references;
    Runner runner(procedure, {link, person, clock, references, nullptr});
    std::thread stopper([&] {
        WaitFor(
            [&] {
                const std::vector<std::string> files = DataFiles(folder);
                // Three lines are the header and two acquisitions, which is why at least two must
                // be recorded as taken.
                return files.size() == 1 && FileLines(files[0]).size() >= 3;
            },
            std::chrono::seconds(120));
        // Called even if the wait above ran out, so that a series which writes nothing is still
        // stopped and the test cannot hang.
        runner.RequestStop();
    });
    const auto start = std::chrono::steady_clock::now();
    const UnitRecord unit = runner.Run("TC000001", "", "");
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300));
    EXPECT_EQ(unit.outcome, Outcome::Interrotto);
    const Attempt& attempt = unit.steps[0].attempts[0];
    const std::vector<std::string> files = DataFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::string> lines = FileLines(files[0]);
    ASSERT_NE(Find(attempt, "acquisizioni"), nullptr);
    const double taken = *Find(attempt, "acquisizioni")->value;
    EXPECT_GE(taken, 2);
    // The record and the file must agree exactly: a line lost at the stop, or one written but not
    // counted, would break this.
    EXPECT_EQ(lines.size(), 1u + static_cast<std::size_t>(taken));
}

// The serie step's file mistakes, each named at its place.
TEST(ProcedureSeriesFile, MistakesAreRefused) {
    struct Case {
        const char* step;
        const char* reason;
    };
    // A reference needs its tolerance, a limit on failed acquisitions is not enough of a criterion
    // alone, and a temperature range must run upwards. A misspelt key such as `sdmax` is refused
    // and not passed over, since its limit would otherwise silently not apply.
    const Case cases[] = {
        {"acquisizioni = 5\nintervallo_s = 1.5\ncriteri = { sd_max = 1 }\n",
         "«intervallo_s» deve essere un numero intero di secondi"},
        {"acquisizioni = 5\nintervallo_s = 1\ncriteri = { riferimento = 1413 }\n", "tolleranza"},
        {"acquisizioni = 5\nintervallo_s = 1\ncriteri = { fallite_max = 0 }\n",
         "serve almeno «riferimento»"},
        {"acquisizioni = 5\nintervallo_s = 1\ncriteri = { sd_max = 1, sdmax = 2 }\n",
         "chiave sconosciuta «sdmax»"},
        {"acquisizioni = 5\nintervallo_s = 1\ncriteri = { temperatura = [30.0, 20.0] }\n",
         "temperatura"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // A file name of its own, because the message must begin its position with the name of the
        // file at fault.
        const std::string path = ProcessTempPath("serie-errata.toml");
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << kHeader << "[[passo]]\ntipo = \"serie\"\nnome = \"Serie\"\n"
            << c.step;
        Procedure procedure;
        std::vector<std::string> errors;
        EXPECT_FALSE(LoadProcedure(path, procedure, errors));
        ASSERT_FALSE(errors.empty());
        // One mistake, one message: a refused criterion is not reported again.
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find("serie-errata.toml:"), std::string::npos) << errors[0];
    }
}

}  // namespace

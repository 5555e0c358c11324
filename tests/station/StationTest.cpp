// The station against tarvo_meter_sim processes, one per slot: units side by
// side on their own threads and links, a silent meter that fails only its
// own slot, a slot stopped and started again while the others wait, the
// operator's prompts answered in the order they were asked, a shared
// multimeter held by one slot at a time, the bench simulator's multimeter
// switched to each slot's loop by the procedure's switch unit (and its
// faults), a port held by a slot refused to anyone else. The prompt queue
// alone, with two asking threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InstrumentReferences.h"
#include "ProcedureFile.h"
#include "PromptQueue.h"
#include "ScpiLoopSwitch.h"
#include "SimProcess.h"
#include "Station.h"
#include "TempFolder.h"
#include "Waits.h"

using namespace procedure;
using namespace station;

namespace {

const char kHeader[] =
    "[procedura]\n"
    "nome = \"Banco\"\n"
    "versione = \"1\"\n"
    "modello = \"TC-100\"\n"
    "cartella_dati = \"banco-dati\"\n";

const char kIdentity[] = "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n";
const char kSteady[] =
    "[[passo]]\ntipo = \"stabilita\"\nnome = \"Attesa\"\ngrandezza = \"Sigma_25_med\"\n"
    "finestra_s = 1\nvariazione_max = 0.5\ntimeout_s = 60\n";
const char kSeries[] =
    "[[passo]]\ntipo = \"serie\"\nnome = \"Serie\"\nacquisizioni = 3\nintervallo_s = 1\n"
    "criteri = { sd_max = 5, fallite_max = 0 }\n";
const char kMessage[] =
    "[[passo]]\ntipo = \"messaggio\"\nnome = \"Pronto\"\ntesto = \"Cella immersa?\"\n";

// One tarvo_meter_sim, its meter's line (and its multimeter's) at known paths.
struct Sim {
    Sim(const std::string& name, std::vector<std::string> options, bool dmm = false)
        : link(ProcessTempPath(name)), dmmLink(ProcessTempPath(name + "-dmm")) {
        std::vector<std::string> args = {"--link", link, "--no-noise"};
        if (dmm) args.insert(args.end(), {"--dmm", dmmLink});
        args.insert(args.end(), options.begin(), options.end());
        process = std::make_unique<SimProcess>(args);
        ready = process->Started() &&
                !process->ReadLine(static_cast<int>(kProcessWait.count())).empty() &&
                (!dmm || !process->ReadLine(static_cast<int>(kProcessWait.count())).empty());
    }
    std::string link;
    std::string dmmLink;
    std::unique_ptr<SimProcess> process;
    bool ready = false;
};

Procedure Load(const std::string& name, const std::string& text) {
    const std::string path = ProcessTempPath(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kHeader << text;
    Procedure procedure;
    std::vector<std::string> errors;
    EXPECT_TRUE(LoadProcedure(path, procedure, errors)) << (errors.empty() ? "" : errors[0]);
    return procedure;
}

// The operator at the bench: answers the queue's prompts one after another
// on a thread of its own, as `decide` says, and keeps their texts in order.
// `decide` returning false leaves the prompt waiting for now.
class Answerer {
public:
    using Decide = std::function<bool(const Prompt&, Reply&)>;
    Answerer(PromptQueue& queue, Decide decide) : m_queue(queue), m_decide(std::move(decide)) {
        m_thread = std::thread([this] {
            while (!m_done) {
                const std::optional<Prompt> prompt =
                    m_queue.WaitFront(std::chrono::milliseconds(20));
                if (!prompt) continue;
                Reply reply;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_asked.empty() || m_asked.back().id != prompt->id)
                        m_asked.push_back(*prompt);
                    if (!m_decide(*prompt, reply)) {
                        // Left waiting: look again a little later.
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        continue;
                    }
                }
                m_queue.Answer(prompt->id, reply);
            }
        });
    }
    ~Answerer() {
        m_done = true;
        m_thread.join();
    }
    std::vector<Prompt> Asked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }
    // Changes what it answers from now on.
    void SetDecide(Decide decide) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_decide = std::move(decide);
    }

private:
    PromptQueue& m_queue;
    Decide m_decide;
    std::mutex m_mutex;
    std::vector<Prompt> m_asked;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

bool AnswerOk(const Prompt&, Reply& reply) {
    reply.answer = OperatorInterface::Answer::Ok;
    return true;
}

// Keeps what the slots told, by slot.
class Recorder : public StationObserver {
public:
    void StepEnded(int slot, const Step& step, const Attempt& attempt) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        steps[slot].push_back(step.name + ": " + OutcomeText(attempt.outcome));
    }
    void SlotChanged(int slot) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (station != nullptr) texts[slot].push_back(station->Status(slot).text);
    }
    bool Saw(int slot, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto& seen = texts[slot];
        return std::find(seen.begin(), seen.end(), text) != seen.end();
    }
    // When each slot took and released a shared instrument, on the
    // monotonic clock the bench simulator's log uses.
    struct Hold {
        int slot;
        double taken;
        double released;
    };
    void InstrumentTaken(int slot, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        holds.push_back({slot, SteadySeconds(), -1});
    }
    void InstrumentReleased(int slot, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Hold& hold : holds)
            if (hold.slot == slot && hold.released < 0) hold.released = SteadySeconds();
    }
    static double SteadySeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    Station* station = nullptr;
    std::mutex m_mutex;
    std::vector<Hold> holds;
    std::map<int, std::vector<std::string>> steps;
    std::map<int, std::vector<std::string>> texts;
};

// The station of a test with its collaborators, declared in the order they
// must outlive each other.
struct Bench {
    Bench(const Procedure& procedure, std::vector<SlotSetup> slots,
          ReferenceFactory* instruments = nullptr, std::map<std::string, LoopSwitch*> switches = {})
        : references(PortMap()),
          station(procedure, std::move(slots),
                  {clock, instruments != nullptr ? *instruments : references, prompts, &recorder,
                   std::move(switches)},
                  {"Rossi", "banco-2", "10.0", 115200}) {
        recorder.station = &station;
    }
    SystemClock clock;
    InstrumentReferences references;
    PromptQueue prompts;
    Recorder recorder;
    Station station;
};

bool WaitDone(Station& station, int slot, std::chrono::milliseconds bound = kProcessWait) {
    return WaitFor([&] { return station.Status(slot).state == SlotState::Done; }, bound);
}

}  // namespace

// Four meters, one of them silent: three units CONFORME and the silent one's
// ERRORE, each record with its own matricola, port and device, all in one
// batch; the silent meter's fault reaches no other slot.
TEST(Station, FourMetersOneSilent) {
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 4; ++i) {
        sims.push_back(std::make_unique<Sim>(
            "quattro-" + std::to_string(i),
            i == 2 ? std::vector<std::string>{"--silent"} : std::vector<std::string>{}));
        ASSERT_TRUE(sims.back()->ready) << i;
    }
    const Procedure procedure = Load("quattro.toml", std::string(kIdentity) + kSteady + kSeries);
    // Two slots named by COM name, two by their device alone.
    std::vector<SlotSetup> slots = {
        {"COM3", sims[0]->link}, {"COM4", sims[1]->link}, {"", sims[2]->link}, {"", sims[3]->link}};
    Bench bench(procedure, slots);
    Answerer person(bench.prompts, AnswerOk);
    std::string error;
    ASSERT_TRUE(bench.station.StartAll(
        {{0, "TC000010"}, {1, "TC000011"}, {2, "TC000012"}, {3, "TC000013"}}, error))
        << error;
    bench.station.WaitAll();

    const std::string batch = bench.station.Batch();
    EXPECT_TRUE(std::regex_match(
        batch, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << batch;
    const Outcome expected[] = {Outcome::Conforme, Outcome::Conforme, Outcome::Errore,
                                Outcome::Conforme};
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        const std::optional<UnitRecord> unit = bench.station.Record(slot);
        ASSERT_TRUE(unit.has_value());
        EXPECT_EQ(unit->outcome, expected[slot]) << OutcomeText(unit->outcome);
        EXPECT_EQ(unit->serialNumber, "TC00001" + std::to_string(slot));
        EXPECT_EQ(unit->port, slots[slot].port);
        EXPECT_EQ(unit->device, slots[slot].device);
        EXPECT_EQ(unit->batch, batch);
        EXPECT_EQ(unit->station, "banco-2");
        EXPECT_EQ(unit->operatorName, "Rossi");
        const SlotStatus status = bench.station.Status(slot);
        EXPECT_EQ(status.text, OutcomeText(expected[slot]));
        EXPECT_EQ(status.serialNumber, unit->serialNumber);
        if (expected[slot] == Outcome::Conforme) {
            ASSERT_EQ(unit->steps.size(), 3u);
            EXPECT_EQ(bench.recorder.steps[slot],
                      (std::vector<std::string>{"Identità: CONFORME", "Attesa: CONFORME",
                                                "Serie: CONFORME"}));
        } else {
            EXPECT_EQ(status.failingStep, "Identità");
            EXPECT_NE(status.note.find("nessuna risposta"), std::string::npos) << status.note;
        }
    }
    // Each unit's series went to a data file named after its own matricola.
    const std::string folder = ProcessTempPath("banco-dati");
    for (const char* serial : {"TC000010", "TC000011", "TC000013"}) {
        bool found = false;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found = found || entry.path().filename().string().rfind(serial, 0) == 0;
        EXPECT_TRUE(found) << serial;
    }
    EXPECT_TRUE(person.Asked().empty());
}

// Prompts of several slots queue in the order asked, each named by its slot
// and unit. Slot 1 is stopped while the others wait at their prompts, ends
// INTERROTTO, is started again (in their batch, behind them in the queue)
// and every unit then passes.
TEST(Station, StopAndRestartOneSlotWhileOthersWait) {
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(
            std::make_unique<Sim>("ferma-" + std::to_string(i), std::vector<std::string>{}));
        ASSERT_TRUE(sims.back()->ready) << i;
    }
    const Procedure procedure = Load("ferma.toml", std::string(kMessage) + kSeries);
    Bench bench(procedure,
                {{"COM3", sims[0]->link}, {"COM4", sims[1]->link}, {"COM5", sims[2]->link}});
    // At first only slot 1's prompt is answered.
    Answerer person(bench.prompts, [](const Prompt& prompt, Reply& reply) {
        if (prompt.slot != 0) return false;
        reply.answer = OperatorInterface::Answer::Ok;
        return true;
    });
    std::string error;
    ASSERT_TRUE(bench.station.Start(0, "TC000020", error)) << error;
    ASSERT_TRUE(WaitFor([&] { return bench.station.Status(0).step == "Serie"; }, kProcessWait));
    ASSERT_TRUE(bench.station.Start(1, "TC000021", error)) << error;
    ASSERT_TRUE(WaitFor([&] { return bench.prompts.Size() == 1; }));
    ASSERT_TRUE(bench.station.Start(2, "TC000022", error)) << error;
    ASSERT_TRUE(WaitFor([&] { return bench.prompts.Size() == 2; }));
    const std::string batch = bench.station.Batch();

    bench.station.Stop(0);
    ASSERT_TRUE(WaitDone(bench.station, 0));
    EXPECT_EQ(bench.station.Record(0)->outcome, Outcome::Interrotto);
    EXPECT_FALSE(bench.station.Start(1, "TC000099", error)) << "slot 2 is busy";
    EXPECT_TRUE(bench.station.Running(1));
    EXPECT_TRUE(bench.station.Running(2));
    // One unit is in one slot: its matricola scanned again is refused.
    EXPECT_FALSE(bench.station.Start(0, "TC000021", error));
    EXPECT_EQ(error, "la matricola TC000021 è già in collaudo al posto 2");
    EXPECT_FALSE(bench.station.Running(0));

    ASSERT_TRUE(bench.station.Start(0, "TC000023", error)) << error;
    ASSERT_TRUE(WaitFor([&] { return bench.prompts.Size() == 3; }));
    person.SetDecide(AnswerOk);
    bench.station.WaitAll();

    const std::vector<Prompt> asked = person.Asked();
    ASSERT_EQ(asked.size(), 4u);
    const char* const texts[] = {
        "Posto 1 — COM3 — TC000020: Cella immersa?", "Posto 2 — COM4 — TC000021: Cella immersa?",
        "Posto 3 — COM5 — TC000022: Cella immersa?", "Posto 1 — COM3 — TC000023: Cella immersa?"};
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i].text, texts[i]);
    for (int slot = 0; slot < 3; ++slot) {
        const std::optional<UnitRecord> unit = bench.station.Record(slot);
        ASSERT_TRUE(unit.has_value());
        EXPECT_EQ(unit->outcome, Outcome::Conforme) << slot;
        EXPECT_EQ(unit->batch, batch) << slot;
    }
    EXPECT_EQ(bench.station.Record(0)->serialNumber, "TC000023");

    // A start of all with one matricola in two slots starts none.
    EXPECT_FALSE(bench.station.StartAll({{0, "TC000030"}, {2, "TC000030"}}, error));
    EXPECT_EQ(error, "la matricola TC000030 è in due posti (1 e 3)");
    EXPECT_FALSE(bench.station.AnyRunning());
    EXPECT_EQ(bench.station.Record(0)->serialNumber, "TC000023");
}

// Opens the real multimeter and keeps when each slot held it open, from the
// open to the close of its device.
class TimedInstruments : public ReferenceFactory {
public:
    explicit TimedInstruments(ReferenceFactory& inner) : m_inner(inner) {}
    struct Interval {
        int serial;  // which open, in order
        std::chrono::steady_clock::time_point opened;
        std::chrono::steady_clock::time_point closed;
    };
    std::unique_ptr<CurrentReference> Open(const Instrument& instrument,
                                           std::string& error) override {
        std::unique_ptr<CurrentReference> inner = m_inner.Open(instrument, error);
        if (inner == nullptr) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_intervals.push_back(
            {static_cast<int>(m_intervals.size()), std::chrono::steady_clock::now(), {}});
        return std::make_unique<Timed>(*this, m_intervals.size() - 1, std::move(inner));
    }
    std::vector<Interval> Intervals() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_intervals;
    }

private:
    class Timed : public CurrentReference {
    public:
        Timed(TimedInstruments& owner, size_t index, std::unique_ptr<CurrentReference> inner)
            : m_owner(owner), m_index(index), m_inner(std::move(inner)) {}
        ~Timed() override {
            m_inner.reset();
            std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            m_owner.m_intervals[m_index].closed = std::chrono::steady_clock::now();
        }
        Result ReadAmperes(const std::string& text, double& amperes, std::string& error) override {
            return m_inner->ReadAmperes(text, amperes, error);
        }

    private:
        TimedInstruments& m_owner;
        size_t m_index;
        std::unique_ptr<CurrentReference> m_inner;
    };
    ReferenceFactory& m_inner;
    std::mutex m_mutex;
    std::vector<Interval> m_intervals;
};

std::string OutputStep(const std::string& dmm) {
    return "[[strumento]]\nnome = \"multimetro\"\ndispositivo = \"" + dmm +
           "\"\nbaud = 9600\nrichiesta = \"MEAS:CURR:DC?\"\nscadenza_taratura = 2099-12-31\n"
           "[[passo]]\ntipo = \"uscita\"\nnome = \"Uscita\"\nlivelli = [4, 20]\n"
           "tolleranza = 0.1\nattesa_s = 0.3\nriferimento = \"multimetro\"\n";
}

// Three slots whose output step reads one multimeter: each waits for it
// ("in attesa del multimetro") while another holds it, the operator is asked
// to connect it to the slot that takes it and to disconnect it after, and
// the multimeter's device is never open for two slots at once.
TEST(Station, SharedMultimeterIsHeldByOneSlotAtATime) {
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(
            std::make_unique<Sim>("dmm-" + std::to_string(i), std::vector<std::string>{}, i == 0));
        ASSERT_TRUE(sims.back()->ready) << i;
    }
    // The multimeter sits in slot 1's loop: its readings are right there only.
    const Procedure procedure = Load("dmm.toml", OutputStep(sims[0]->dmmLink));
    InstrumentReferences real{PortMap()};
    TimedInstruments timed(real);
    Bench bench(procedure,
                {{"COM3", sims[0]->link}, {"COM4", sims[1]->link}, {"COM5", sims[2]->link}},
                &timed);
    // The first connect prompt waits until both other slots wait for the
    // multimeter; every prompt after it is answered at once.
    std::atomic<bool> released{false};
    Answerer person(bench.prompts, [&](const Prompt&, Reply& reply) {
        if (!released) {
            int waiting = 0;
            for (int slot = 0; slot < 3; ++slot)
                waiting += bench.station.Status(slot).state == SlotState::Waiting ? 1 : 0;
            if (waiting < 2) return false;
            released = true;
        }
        reply.answer = OperatorInterface::Answer::Ok;
        return true;
    });
    std::string error;
    ASSERT_TRUE(bench.station.StartAll({{0, "TC000030"}, {1, "TC000031"}, {2, "TC000032"}}, error))
        << error;
    bench.station.WaitAll();

    const std::vector<TimedInstruments::Interval> intervals = timed.Intervals();
    ASSERT_EQ(intervals.size(), 3u);
    for (size_t i = 0; i < intervals.size(); ++i)
        for (size_t j = i + 1; j < intervals.size(); ++j) {
            const auto& a = intervals[i];
            const auto& b = intervals[j];
            EXPECT_TRUE(a.closed <= b.opened || b.closed <= a.opened)
                << "opens " << i << " and " << j << " overlap";
        }
    // Two slots of three waited while the first held it.
    int waited = 0;
    for (int slot = 0; slot < 3; ++slot)
        waited += bench.recorder.Saw(slot, "in attesa del multimetro") ? 1 : 0;
    EXPECT_EQ(waited, 2);

    // Per slot: connect, then disconnect, with no other slot's prompt between.
    const std::vector<Prompt> asked = person.Asked();
    ASSERT_EQ(asked.size(), 6u);
    for (size_t i = 0; i < asked.size(); i += 2) {
        const int slot = asked[i].slot;
        const std::string where = "COM" + std::to_string(slot + 3);
        const std::string label = "Posto " + std::to_string(slot + 1) + " — " + where +
                                  " — TC00003" + std::to_string(slot) + ": ";
        const std::string place = " posto " + std::to_string(slot + 1) + " (" + where + ").";
        EXPECT_EQ(asked[i].text, label + "Collegare il multimetro al" + place);
        EXPECT_EQ(asked[i + 1].slot, slot);
        EXPECT_EQ(asked[i + 1].text, label + "Scollegare il multimetro dal" + place);
    }
    // Every slot read the multimeter; in slot 1's own loop the levels conform.
    for (int slot = 0; slot < 3; ++slot) {
        const std::optional<UnitRecord> unit = bench.station.Record(slot);
        ASSERT_TRUE(unit.has_value());
        ASSERT_EQ(unit->steps.size(), 1u);
        const auto& measurements = unit->steps[0].attempts.back().measurements;
        EXPECT_TRUE(std::any_of(measurements.begin(), measurements.end(), [](const Measurement& m) {
            return m.name == "riferimento_20mA";
        })) << slot;
    }
    EXPECT_EQ(bench.station.Record(0)->outcome, Outcome::Conforme);
}

// A slot that waits for the multimeter is stopped at once (INTERROTTO), and
// the slot holding it is not disturbed.
TEST(Station, StoppingASlotThatWaitsForTheMultimeter) {
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 2; ++i) {
        sims.push_back(std::make_unique<Sim>("attesa-" + std::to_string(i),
                                             std::vector<std::string>{}, i == 0));
        ASSERT_TRUE(sims.back()->ready) << i;
    }
    const Procedure procedure = Load("attesa.toml", OutputStep(sims[0]->dmmLink));
    Bench bench(procedure, {{"COM3", sims[0]->link}, {"COM4", sims[1]->link}});
    // The operator leaves the connect prompt of the slot holding it unanswered.
    Answerer person(bench.prompts, [](const Prompt&, Reply&) { return false; });
    std::string error;
    ASSERT_TRUE(bench.station.Start(0, "TC000040", error)) << error;
    ASSERT_TRUE(WaitFor([&] { return bench.prompts.Size() == 1; }));
    ASSERT_TRUE(bench.station.Start(1, "TC000041", error)) << error;
    ASSERT_TRUE(
        WaitFor([&] { return bench.station.Status(1).text == "in attesa del multimetro"; }));
    EXPECT_EQ(bench.station.Status(1).state, SlotState::Waiting);

    bench.station.Stop(1);
    ASSERT_TRUE(WaitDone(bench.station, 1));
    EXPECT_EQ(bench.station.Record(1)->outcome, Outcome::Interrotto);
    EXPECT_TRUE(bench.station.Running(0));
    person.SetDecide(AnswerOk);
    bench.station.WaitAll();
    EXPECT_EQ(bench.station.Record(0)->outcome, Outcome::Conforme);
}

namespace {

// The bench simulator as one process: three meters on their own links, meter
// 2's loop 0.3 mA off and meter 3's 0.005 mA off (inside the tolerance, so
// that each loop reads a value of its own), one multimeter behind a switch
// unit, and the log of every line either instrument took.
struct SwitchedBench {
    explicit SwitchedBench(const std::string& name)
        : prefix(ProcessTempPath(name + "-posto")),
          dmm(ProcessTempPath(name + "-dmm")),
          unit(ProcessTempPath(name + "-commutatore")),
          log(ProcessTempPath(name + ".log")) {
        process = std::make_unique<SimProcess>(std::vector<std::string>{
            "--meters", "3", "--link", prefix, "--dmm", dmm, "--switch", unit, "--log-bench", log,
            "--no-noise", "--meter", "2", "--loop-offset", "0.3", "--meter", "3", "--loop-offset",
            "0.005"});
        ready = process->Started();
        // One line per link served: the meters, the multimeter, the switch unit.
        for (int i = 0; i < 5 && ready; ++i)
            ready = !process->ReadLine(static_cast<int>(kProcessWait.count())).empty();
    }
    std::vector<SlotSetup> Slots() const {
        return {{"COM3", prefix + "1"}, {"COM4", prefix + "2"}, {"COM5", prefix + "3"}};
    }
    // The output step against the multimeter, with the switch unit on
    // `unitDevice` and its `canali` table as given.
    std::string ProcedureText(const std::string& unitDevice, const std::string& channels) const {
        return "[[strumento]]\nnome = \"multimetro\"\ndispositivo = \"" + dmm +
               "\"\nbaud = 9600\nrichiesta = \"MEAS:CURR:DC?\"\nscadenza_taratura = 2099-12-31\n"
               "[[strumento]]\nnome = \"commutatore\"\ntipo = \"commutatore\"\ndispositivo = \"" +
               unitDevice + "\"\ncanali = " + channels +
               "\n[[passo]]\ntipo = \"uscita\"\nnome = \"Uscita\"\nlivelli = [4, 20]\n"
               "tolleranza = 0.1\nattesa_s = 0.3\nriferimento = \"multimetro\"\n";
    }
    std::string prefix;
    std::string dmm;
    std::string unit;
    std::string log;
    std::unique_ptr<SimProcess> process;
    bool ready = false;
};

const char kAllChannels[] = "{ COM3 = \"(@101)\", COM4 = \"(@102)\", COM5 = \"(@103)\" }";

// Every multimeter query in the bench's log was made while the slot holding
// the multimeter had its own channel closed and no other; returns how many
// queries each slot made.
std::map<int, int> CheckMultimeterQueries(const std::string& log,
                                          const std::vector<Recorder::Hold>& holds) {
    std::map<int, int> queries;
    std::ifstream in(log);
    std::string text;
    while (std::getline(in, text)) {
        // seconds, instrument, channels closed ("-" none), line, answer
        std::vector<std::string> fields;
        std::stringstream line(text);
        for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
        EXPECT_GE(fields.size(), 4u) << text;
        if (fields.size() < 4 || fields[1] != "multimetro") continue;
        const double at = std::atof(fields[0].c_str());
        const auto hold = std::find_if(holds.begin(), holds.end(), [&](const Recorder::Hold& h) {
            return h.taken <= at && (h.released < 0 || at <= h.released);
        });
        if (hold == holds.end()) {
            ADD_FAILURE() << "a multimeter query while no slot held it: " << text;
            continue;
        }
        EXPECT_EQ(fields[2], std::to_string(101 + hold->slot))
            << "slot " << hold->slot << " held the multimeter: " << text;
        ++queries[hold->slot];
    }
    return queries;
}

}  // namespace

// One bench process, three slots, the multimeter switched to each slot's
// loop by the procedure's commutatore: no operator prompt, each record holds
// its own meter's loop (meter 2's 0.3 mA off: NON CONFORME), and the log
// shows every multimeter query made with exactly the holding slot's channel
// closed, and every channel open at the end.
TEST(Station, SwitchUnitConnectsEachSlotToTheMultimeter) {
    SwitchedBench sim("commutato");
    ASSERT_TRUE(sim.ready);
    const Procedure procedure = Load("commutato.toml", sim.ProcedureText(sim.unit, kAllChannels));
    InstrumentReferences references{PortMap()};
    const std::unique_ptr<ScpiLoopSwitch> unitSwitch =
        ScpiLoopSwitch::ForProcedure(procedure, references);
    ASSERT_NE(unitSwitch, nullptr);
    Bench bench(procedure, sim.Slots(), nullptr, unitSwitch->SwitchesOf(procedure));
    Answerer person(bench.prompts, AnswerOk);
    std::string error;
    ASSERT_TRUE(bench.station.StartAll({{0, "TC000050"}, {1, "TC000051"}, {2, "TC000052"}}, error))
        << error;
    bench.station.WaitAll();

    EXPECT_TRUE(person.Asked().empty()) << person.Asked().front().text;
    const double offsets[] = {0, 0.3, 0.005};
    const Outcome outcomes[] = {Outcome::Conforme, Outcome::NonConforme, Outcome::Conforme};
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        const std::optional<UnitRecord> unit = bench.station.Record(slot);
        ASSERT_TRUE(unit.has_value());
        EXPECT_EQ(unit->outcome, outcomes[slot]) << bench.station.Status(slot).note;
        if (unit->steps.size() != 1u) {
            ADD_FAILURE() << unit->steps.size() << " steps";
            continue;
        }
        std::map<std::string, double> readings;
        for (const Measurement& m : unit->steps[0].attempts.back().measurements)
            if (m.name.rfind("riferimento_", 0) == 0 && m.value) readings[m.name] = *m.value;
        EXPECT_EQ(readings.size(), 2u);
        EXPECT_NEAR(readings["riferimento_4mA"], 4 + offsets[slot], 1e-6);
        EXPECT_NEAR(readings["riferimento_20mA"], 20 + offsets[slot], 1e-6);
    }
    EXPECT_EQ(bench.station.Status(1).failingStep, "Uscita");

    std::vector<Recorder::Hold> holds;
    {
        std::lock_guard<std::mutex> lock(bench.recorder.m_mutex);
        holds = bench.recorder.holds;
    }
    ASSERT_EQ(holds.size(), 3u);
    const std::map<int, int> queries = CheckMultimeterQueries(sim.log, holds);
    EXPECT_EQ(queries, (std::map<int, int>{{0, 2}, {1, 2}, {2, 2}}));
    // The last line to the switch unit left every channel open.
    std::string last;
    {
        std::ifstream in(sim.log);
        for (std::string text; std::getline(in, text);)
            if (text.find("\tcommutatore\t") != std::string::npos) last = text;
    }
    EXPECT_NE(last.find("\tcommutatore\t-\t"), std::string::npos) << last;
}

// A switch unit that cannot be opened, one that does not confirm a slot's
// channel, a slot the file gives no channel: that slot's output step is
// ERRORE saying so in Italian, the other slots run on, the operator is never
// asked to move the leads, and no query reaches the multimeter through the
// wrong channel.
TEST(Station, SwitchUnitFaultsFailTheirSlotOnly) {
    const struct {
        const char* name;
        bool unitMissing;
        std::string channels;
        std::vector<Outcome> outcomes;
        std::string note;  // in the failing slots' note
    } cases[] = {
        {"manca",
         true,
         kAllChannels,
         {Outcome::Errore, Outcome::Errore, Outcome::Errore},
         "con il commutatore «commutatore»: commutatore: "},
        {"fuori",
         false,
         "{ COM3 = \"(@101)\", COM4 = \"(@102)\", COM5 = \"(@109)\" }",
         {Outcome::Conforme, Outcome::NonConforme, Outcome::Errore},
         "con il commutatore «commutatore»: "},
        {"senza",
         false,
         "{ COM3 = \"(@101)\", COM4 = \"(@102)\" }",
         {Outcome::Conforme, Outcome::NonConforme, Outcome::Errore},
         "il file non dà un canale per COM5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchedBench sim(std::string("guasto-") + c.name);
        ASSERT_TRUE(sim.ready);
        const std::string unitDevice =
            c.unitMissing ? ProcessTempPath("nessun-commutatore") : sim.unit;
        const Procedure procedure = Load(std::string("guasto-") + c.name + ".toml",
                                         sim.ProcedureText(unitDevice, c.channels));
        InstrumentReferences references{PortMap()};
        const std::unique_ptr<ScpiLoopSwitch> unitSwitch =
            ScpiLoopSwitch::ForProcedure(procedure, references);
        ASSERT_NE(unitSwitch, nullptr);
        Bench bench(procedure, sim.Slots(), nullptr, unitSwitch->SwitchesOf(procedure));
        Answerer person(bench.prompts, AnswerOk);
        std::string error;
        ASSERT_TRUE(
            bench.station.StartAll({{0, "TC000060"}, {1, "TC000061"}, {2, "TC000062"}}, error))
            << error;
        bench.station.WaitAll();

        EXPECT_TRUE(person.Asked().empty());
        for (int slot = 0; slot < 3; ++slot) {
            SCOPED_TRACE(slot);
            const std::optional<UnitRecord> unit = bench.station.Record(slot);
            ASSERT_TRUE(unit.has_value());
            EXPECT_EQ(unit->outcome, c.outcomes[slot]) << OutcomeText(unit->outcome);
            if (c.outcomes[slot] != Outcome::Errore) continue;
            const SlotStatus status = bench.station.Status(slot);
            EXPECT_EQ(status.failingStep, "Uscita");
            const std::string place = "impossibile collegare il multimetro al posto " +
                                      std::to_string(slot + 1) + " (COM" +
                                      std::to_string(slot + 3) + ")";
            EXPECT_NE(status.note.find(place), std::string::npos) << status.note;
            EXPECT_NE(status.note.find(c.note), std::string::npos) << status.note;
        }
        std::vector<Recorder::Hold> holds;
        {
            std::lock_guard<std::mutex> lock(bench.recorder.m_mutex);
            holds = bench.recorder.holds;
        }
        CheckMultimeterQueries(sim.log, holds);
    }
}

// A port a slot holds is refused to anyone else with the system's "busy",
// and a port held elsewhere makes the slot's unit ERRORE, saying why.
TEST(Station, APortIsOpenedByOneSideOnly) {
    Sim sim("occupata", {});
    ASSERT_TRUE(sim.ready);
    const Procedure procedure = Load("occupata.toml", kMessage);
    {
        Bench bench(procedure, {{"COM3", sim.link}});
        Answerer person(bench.prompts, [](const Prompt&, Reply&) { return false; });
        std::string error;
        ASSERT_TRUE(bench.station.Start(0, "TC000050", error)) << error;
        ASSERT_TRUE(WaitFor([&] { return bench.prompts.Size() == 1; }));
        MeterLink panel;
        EXPECT_EQ(panel.Open(sim.link, 115200), OpenStep::Open);
        // Root passes the terminal's exclusive mode and meets the lock instead.
        EXPECT_EQ(panel.State().lastError, geteuid() == 0 ? EWOULDBLOCK : EBUSY)
            << std::strerror(panel.State().lastError);
        bench.station.Stop(0);
        bench.station.WaitAll();
    }
    MeterLink panel;
    ASSERT_EQ(panel.Open(sim.link, 115200), OpenStep::None);
    Bench bench(procedure, {{"COM3", sim.link}});
    std::string error;
    ASSERT_TRUE(bench.station.Start(0, "TC000051", error)) << error;
    bench.station.WaitAll();
    EXPECT_EQ(bench.station.Record(0)->outcome, Outcome::Errore);
    const SlotStatus status = bench.station.Status(0);
    EXPECT_NE(status.note.find("impossibile aprire " + sim.link), std::string::npos) << status.note;
}

// The queue alone: two threads ask, the answers reach each in the order the
// prompts were asked, and a withdrawn slot's prompt ends Stop without an
// answer and asks nothing until admitted again.
TEST(PromptQueue, AnswersInOrderAndWithdraws) {
    PromptQueue queue;
    std::atomic<int> changes{0};
    queue.SetChanged([&] { ++changes; });
    SlotOperator first(queue, 0, SlotLabel{1, "COM3", "/dev/a"}.Text("TC1"), nullptr);
    SlotOperator second(queue, 1, SlotLabel{2, "", "/dev/b"}.Text("TC2"), nullptr);
    double milliamperes = 0;
    bool firstRead = false;
    OperatorInterface::Answer secondAnswer = OperatorInterface::Answer::Ok;
    std::thread a([&] { firstRead = first.AskMilliamperes("Lettura?", milliamperes); });
    ASSERT_TRUE(WaitFor([&] { return queue.Size() == 1; }));
    std::thread b([&] { secondAnswer = second.AskYesNo("Acceso?", ""); });
    ASSERT_TRUE(WaitFor([&] { return queue.Size() == 2; }));

    std::optional<Prompt> front = queue.Front();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->text, "Posto 1 — COM3 — TC1: Lettura?");
    EXPECT_EQ(front->kind, Prompt::Kind::Milliamperes);
    queue.Answer(front->id, {OperatorInterface::Answer::Ok, 12.5});
    a.join();
    EXPECT_TRUE(firstRead);
    EXPECT_DOUBLE_EQ(milliamperes, 12.5);

    front = queue.Front();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->text, "Posto 2 — /dev/b — TC2: Acceso?");
    queue.Withdraw(1);
    b.join();
    EXPECT_EQ(secondAnswer, OperatorInterface::Answer::Stop);
    EXPECT_FALSE(queue.Front().has_value());
    queue.Answer(front->id, {OperatorInterface::Answer::Yes, 0});  // too late: nothing

    EXPECT_EQ(second.AskYesNo("Ancora?", ""), OperatorInterface::Answer::Stop);
    EXPECT_EQ(queue.Size(), 0u);
    queue.Admit(1);
    std::thread c([&] { secondAnswer = second.AskYesNo("Di nuovo?", ""); });
    ASSERT_TRUE(WaitFor([&] { return queue.Size() == 1; }));
    queue.Answer(queue.Front()->id, {OperatorInterface::Answer::No, 0});
    c.join();
    EXPECT_EQ(secondAnswer, OperatorInterface::Answer::No);
    EXPECT_GE(changes.load(), 5);
}

// The instrument's name with its article, as the prompts and the rows say it.
TEST(SharedInstruments, NamesTakeTheirArticle) {
    const std::pair<const char*, const char*> cases[][2] = {
        {{"multimetro", "il multimetro"}, {"multimetro", "del multimetro"}},
        {{"amperometro", "l'amperometro"}, {"amperometro", "dell'amperometro"}},
        {{"strumento", "lo strumento"}, {"strumento", "dello strumento"}},
        {{"zeta", "lo zeta"}, {"zeta", "dello zeta"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithArticle(c[0].first), c[0].second);
        EXPECT_EQ(WithOf(c[1].first), c[1].second);
    }
}

/*
 * Runs one test procedure on several slots at once, one thread per slot, and publishes what each
 * is doing. Start and StartAll check slots and serial numbers under the station's mutex, then
 * StartLocked resets the slot and launches Run. Run builds the slot's operator, references and
 * recording, opens the meter link, lets a Runner carry out the steps and stores the final status
 * and record. Status, record, runner pointer, running flag and batch are shared under that mutex,
 * while the stop flag is atomic. Observer calls are made without the mutex, so that an observer
 * may query the station.
 */
#include "Station.h"

#include <condition_variable>
#include <cstring>

#include "ObserverPair.h"

using procedure::Attempt;
using procedure::Measurement;
using procedure::Outcome;
using procedure::Runner;
using procedure::Step;
using procedure::UnitRecord;
using procedure::UnitStart;

namespace station {

struct Station::Slot {
    int index = 0;
    SlotSetup setup;
    std::thread thread;
    // Atomic because it is read outside the station's mutex: InstrumentLocks tests it under its
    // own mutex while the slot waits for an instrument.
    std::atomic<bool> stopped{false};
    // Under the station's mutex:
    bool running = false;
    // Points to a local of Run, so it may be used only under the mutex, which Run takes to clear
    // it before the runner is destroyed.
    Runner* runner = nullptr;  // while the unit's runner exists
    SlotStatus status;
    std::optional<UnitRecord> record;
};

// One slot's run as the station sees it: the runner's and the references'
// news, turned into the slot's status and the station's observer calls.
class Station::SlotObserver : public procedure::RunObserver, public HoldListener {
public:
    SlotObserver(Station& station, Slot& slot) : m_station(station), m_slot(slot) {}

    void StepStarted(const Step& step, int attempt) override {
        Update([&](SlotStatus& status) {
            status.step = step.name;
            // The position comes from the address, so `step` must be an element of the procedure's
            // own vector and not a copy. For the third step the difference is 2 and the number
            // shown is 3.
            status.stepNumber = static_cast<int>(&step - m_station.m_procedure.steps.data()) + 1;
            // The last sample of the previous step must not be shown as a reading of this one.
            status.value.reset();
        });
        if (Observer() != nullptr) Observer()->StepStarted(m_slot.index, step, attempt);
    }
    void Measured(const Step& step, const Measurement& measurement) override {
        if (Observer() != nullptr) Observer()->Measured(m_slot.index, step, measurement);
    }
    void Sampled(const Step&, double value, double) override {
        Update([&](SlotStatus& status) { status.value = value; });
    }
    void StepEnded(const Step& step, const Attempt& attempt) override {
        if (Observer() != nullptr) Observer()->StepEnded(m_slot.index, step, attempt);
    }
    void OutputLeftForced(const std::string& reason) override {
        if (Observer() != nullptr) Observer()->OutputLeftForced(m_slot.index, reason);
    }

    void Waiting(const std::string& instrument, bool waiting) override {
        Update([&](SlotStatus& status) {
            status.state = waiting ? SlotState::Waiting : SlotState::Running;
            // Gives for example "in attesa del multimetro", and "in corso" again once the wait is
            // over, whether the slot got the instrument or was stopped.
            status.text = waiting ? "in attesa " + WithOf(instrument) : "in corso";
        });
    }
    void Taken(const std::string& instrument) override {
        if (Observer() != nullptr) Observer()->InstrumentTaken(m_slot.index, instrument);
    }
    void Released(const std::string& instrument) override {
        if (Observer() != nullptr) Observer()->InstrumentReleased(m_slot.index, instrument);
    }

private:
    StationObserver* Observer() const { return m_station.m_with.observer; }
    // Applies a change to the status under the station's mutex, then reports it after the lock is
    // gone. An observer that calls Status from SlotChanged would otherwise block on a mutex its
    // own thread holds.
    template <class Change>
    void Update(Change change) {
        {
            std::lock_guard<std::mutex> lock(m_station.m_mutex);
            change(m_slot.status);
        }
        m_station.Changed(m_slot.index);
    }

    Station& m_station;
    Slot& m_slot;
};

Station::Station(const procedure::Procedure& procedure, std::vector<SlotSetup> setups,
                 Collaborators with, Bench bench)
    : m_procedure(procedure), m_with(std::move(with)), m_bench(std::move(bench)) {
    // Setups beyond kMaxSlots are dropped. Each slot lives on the heap, so its address stays the
    // same when the vector grows; the slot's thread and observer keep references to it.
    for (size_t i = 0; i < setups.size() && i < static_cast<size_t>(kMaxSlots); ++i) {
        auto slot = std::make_unique<Slot>();
        slot->index = static_cast<int>(i);
        slot->setup = std::move(setups[i]);
        slot->status.text = "pronto";
        slot->status.stepCount = static_cast<int>(procedure.steps.size());
        m_slots.push_back(std::move(slot));
    }
}

Station::~Station() {
    // Stopping first ends the waits for prompts and instruments, so the joins below can finish.
    // The mutex is not held while joining, because Run needs it to store its result.
    StopAll();
    for (auto& slot : m_slots)
        if (slot->thread.joinable()) slot->thread.join();
}

const SlotSetup& Station::Setup(int slot) const {
    return m_slots[slot]->setup;
}

SlotLabel Station::Label(int slot) const {
    const SlotSetup& setup = m_slots[slot]->setup;
    // Slots are indexed from 0 but shown from 1: index 2 is "Posto 3".
    return SlotLabel{slot + 1, setup.port, setup.device};
}

bool Station::SerialInUseLocked(const std::vector<std::pair<int, std::string>>& units,
                                std::string& error) const {
    // One unit sits in one slot: a matricola scanned twice is the operator's
    // slip, and two records of one unit at once would both be false.
    for (size_t i = 0; i < units.size(); ++i) {
        const auto& [slot, serial] = units[i];
        // Compares each unit with those before it, so a pair is checked once. For units {0, "A"}
        // and {2, "A"} the match comes at i = 1, j = 0, and the message names places 1 and 3.
        for (size_t j = 0; j < i; ++j)
            if (units[j].second == serial) {
                error = "la matricola " + serial + " è in due posti (" +
                        std::to_string(units[j].first + 1) + " e " + std::to_string(slot + 1) + ")";
                return true;
            }
        // Only running slots count: a serial number whose test has ended may be tested again in
        // any slot. The slot itself is skipped here; the callers refuse a slot that is still
        // running.
        for (const auto& other : m_slots)
            if (other->index != slot && other->running && other->status.serialNumber == serial) {
                error = "la matricola " + serial + " è già in collaudo al posto " +
                        std::to_string(other->index + 1);
                return true;
            }
    }
    return false;
}

bool Station::StartAll(const std::vector<std::pair<int, std::string>>& units, std::string& error) {
    std::vector<std::thread> ended;
    bool started = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // All units are checked before the first one starts, so a bad slot index, a busy slot or a
        // serial number in use starts none of them.
        for (const auto& [slot, serial] : units) {
            if (slot < 0 || slot >= SlotCount()) {
                error = "posto " + std::to_string(slot + 1) + " inesistente";
                return false;
            }
            if (m_slots[slot]->running) {
                error = "il posto " + std::to_string(slot + 1) + " è già in collaudo";
                return false;
            }
        }
        if (SerialInUseLocked(units, error)) return false;
        // Units started together share a new batch, even if other slots are still running under an
        // earlier one; those units keep the batch copied into their UnitStart.
        m_batch = procedure::NewUnitId();
        for (const auto& [slot, serial] : units)
            started = started && StartLocked(slot, serial, error, ended);
    }
    // Joined without the mutex: an ending thread may be inside an observer call that asks for the
    // station's status, and would never finish if this thread held the lock.
    for (std::thread& thread : ended) thread.join();
    return started;
}

bool Station::Start(int slot, const std::string& serialNumber, std::string& error) {
    std::vector<std::thread> ended;
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (slot < 0 || slot >= SlotCount()) {
            error = "posto " + std::to_string(slot + 1) + " inesistente";
            return false;
        }
        if (SerialInUseLocked({{slot, serialNumber}}, error)) return false;
        bool others = false;
        for (const auto& each : m_slots) others = others || each->running;
        // A single start joins the current batch while some slot is running, and opens a new one
        // when the station is idle. Slot 2 started during slot 1's test gets slot 1's batch;
        // started after all have ended, it gets another.
        if (!others || m_batch.empty()) m_batch = procedure::NewUnitId();
        started = StartLocked(slot, serialNumber, error, ended);
    }
    for (std::thread& thread : ended) thread.join();
    return started;
}

// Needs the station's mutex held and a valid index. The caller must join the threads put in
// `ended` after releasing the mutex.
bool Station::StartLocked(int index, const std::string& serialNumber, std::string& error,
                          std::vector<std::thread>& ended) {
    Slot& slot = *m_slots[index];
    if (slot.running) {
        error = "il posto " + std::to_string(index + 1) + " è già in collaudo";
        return false;
    }
    // The thread of the slot's last unit has marked it not running and may
    // still be telling the observer: it is joined once the lock is released.
    if (slot.thread.joinable()) ended.push_back(std::move(slot.thread));
    // The stop flag and the queue's withdrawal outlast the previous unit. Both are cleared before
    // the new thread exists; otherwise its first question would be answered Stop and its first
    // instrument refused.
    slot.stopped = false;
    m_with.prompts.Admit(index);
    slot.running = true;
    slot.record.reset();
    SlotStatus& status = slot.status;
    // Replaces the whole status, so the outcome, note and failing step of the previous unit do not
    // show under the new serial number.
    status = SlotStatus{};
    status.state = SlotState::Running;
    status.text = "in corso";
    status.serialNumber = serialNumber;
    status.stepCount = static_cast<int>(m_procedure.steps.size());

    UnitStart start;
    start.serialNumber = serialNumber;
    start.operatorName = m_bench.operatorName;
    start.station = m_bench.station;
    start.port = slot.setup.port;
    start.device = slot.setup.device;
    start.batch = m_batch;
    start.programVersion = m_bench.programVersion;
    // `start` is captured by value because it is a local of this call. The slot is captured by
    // reference and stays valid, since the destructor joins the thread.
    slot.thread = std::thread([this, &slot, start] { Run(slot, start); });
    return true;
}

void Station::Stop(int index) {
    if (index < 0 || index >= SlotCount()) return;
    Slot& slot = *m_slots[index];
    // The flag is set before anything is woken, because each place the slot may be in looks at it
    // or is reached separately: a running Runner by RequestStop, a pending prompt by Withdraw, a
    // wait for an instrument by WakeAll. The call returns without waiting for the test to end.
    slot.stopped = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (slot.runner != nullptr) slot.runner->RequestStop();
    }
    m_with.prompts.Withdraw(index);
    m_locks.WakeAll();
}

void Station::StopAll() {
    for (int slot = 0; slot < SlotCount(); ++slot) Stop(slot);
}

bool Station::Running(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[slot]->running;
}

bool Station::AnyRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& slot : m_slots)
        if (slot->running) return true;
    return false;
}

void Station::WaitAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Run clears `running` and signals under this mutex, so the last end cannot slip between the
    // test and the sleep. A slot's final SlotChanged may still be on its way when this returns.
    m_idle.wait(lock, [&] {
        for (const auto& slot : m_slots)
            if (slot->running) return false;
        return true;
    });
}

SlotStatus Station::Status(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots[slot]->status;
}

std::string Station::Batch() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_batch;
}

std::optional<UnitRecord> Station::Record(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empty until the slot's first unit has ended, and again from the start of the next one until
    // it ends.
    return m_slots[slot]->record;
}

void Station::Changed(int slot) {
    if (m_with.observer != nullptr) m_with.observer->SlotChanged(slot);
}

// Makes a complete record for a unit whose meter link could not be opened, so the attempt is
// archived like others. No runner exists to fill it in: start and end are the same instant, no
// steps are added and the outcome is Errore.
UnitRecord Station::NotOpened(const UnitStart& start) {
    UnitRecord unit;
    unit.uuid = procedure::NewUnitId();
    unit.serialNumber = start.serialNumber;
    unit.model = m_procedure.model;
    unit.station = start.station;
    unit.operatorName = start.operatorName;
    unit.port = start.port;
    unit.device = start.device;
    unit.batch = start.batch;
    unit.programVersion = start.programVersion;
    unit.procedureName = m_procedure.name;
    unit.procedureVersion = m_procedure.version;
    unit.procedureSha256 = m_procedure.sha256;
    unit.start = unit.end = m_with.clock.WallNow();
    unit.outcome = Outcome::Errore;
    return unit;
}

// Body of the slot's thread. The observer, operator, references and link are locals declared
// before the Runner that uses them, so they outlive it. Each path, opened or not, leaves a
// UnitRecord in `unit` and goes through the same closing part.
void Station::Run(Slot& slot, UnitStart start) {
    const int index = slot.index;
    SlotObserver observer(*this, slot);
    const SlotLabel label = Label(index);
    SlotOperator person(m_with.prompts, index, label.Text(start.serialNumber),
                        [this, index, label, serial = start.serialNumber](const std::string& text) {
                            if (m_with.observer != nullptr)
                                m_with.observer->Notice(index, label.Text(serial) + ": " + text);
                        });
    SlotReferences references(
        index, label, slot.stopped,
        {m_locks, m_with.instruments, person, m_operatorSwitch, m_with.switches, &observer});

    // The unit goes to the archive as its run goes, each slot's through a
    // recording of its own.
    const std::unique_ptr<procedure::UnitRecording> recording =
        m_with.archive != nullptr ? m_with.archive->NewRecording() : nullptr;
    procedure::ObserverPair observers(&observer,
                                      recording != nullptr ? &recording->Observer() : nullptr);

    UnitRecord unit;
    std::string note;
    MeterLink link;
    if (slot.setup.device.empty()) {
        note = "la porta " + slot.setup.port + " non corrisponde ad alcun dispositivo";
        unit = NotOpened(start);
        // Recorded by hand, because without a Runner no run events reach the recording's observer.
        if (recording != nullptr) recording->Record(unit);
    } else if (link.Open(slot.setup.device, m_bench.baud) != OpenStep::None) {
        note = "impossibile aprire " + slot.setup.device + ": " +
               std::strerror(link.State().lastError);
        unit = NotOpened(start);
        if (recording != nullptr) recording->Record(unit);
    } else {
        Runner runner(m_procedure, {link, person, m_with.clock, references, &observers,
                                    recording != nullptr ? &recording->Series() : nullptr});
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot.runner = &runner;
            // Covers a stop that came before the runner was published. Stop sets the flag first
            // and then takes this mutex, so it either finds the pointer or has its flag seen here;
            // no request falls between the two.
            if (slot.stopped) runner.RequestStop();
        }
        unit = runner.Run(start);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Cleared while the runner still exists, so a Stop from another thread cannot reach it
            // once this block ends.
            slot.runner = nullptr;
        }
        link.Close();
    }

    // The note is taken from the last attempt of the first step that is not Conforme, and later
    // steps are not considered. A note set above, when the link did not open, is kept.
    for (const procedure::StepRecord& step : unit.steps) {
        if (step.outcome == Outcome::Conforme) continue;
        if (note.empty()) note = step.attempts.empty() ? std::string() : step.attempts.back().note;
        break;
    }
    if (recording != nullptr && m_with.observer != nullptr) {
        const std::string warning = recording->TakeWarningText();
        if (!warning.empty())
            m_with.observer->Notice(index, label.Text(start.serialNumber) + ": " + warning);
    }
    // Comes before `running` is cleared, so the slot cannot be started again while the observer
    // handles this unit, and WaitAll returns only after the call is over.
    if (m_with.observer != nullptr) m_with.observer->UnitEnded(index, unit);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SlotStatus& status = slot.status;
        status.state = SlotState::Done;
        status.outcome = unit.outcome;
        status.marginal = unit.marginal;
        status.text = procedure::OutcomeText(unit.outcome);
        status.note = note;
        // The failing step is looked up before the record is moved away below, which leaves `unit`
        // without usable contents.
        for (const procedure::StepRecord& step : unit.steps)
            if (step.outcome != Outcome::Conforme) {
                status.failingStep = step.name;
                break;
            }
        slot.record = std::move(unit);
        // Cleared last under the mutex, together with the final status and record, so whoever sees
        // the slot idle also finds its result. From here a new Start may take the slot; it
        // collects this thread and joins it.
        slot.running = false;
        m_idle.notify_all();
    }
    // Reported unlocked, and possibly after a new unit has started in the slot, so an observer
    // reads whatever status is current then.
    Changed(index);
}

}  // namespace station

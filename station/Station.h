// A test bench with several meters: one procedure run on up to eight slots
// at once, each slot a COM name (or a device path) with its own thread, its
// own MeterLink and its own Runner.
//
// A slot is started, stopped and started again while the others run; a
// meter lost on one slot makes that slot ERRORE and nothing else. What the
// slots share is taken one slot at a time: a reference instrument
// (SharedInstruments.h) and the operator, whose prompts queue in the order
// they are asked (PromptQueue.h). The units started together share one batch
// id. Qt-free: a window or tarvo_cli listens through StationObserver and
// reads Status(); no call here waits on a meter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MeterLink.h"
#include "Procedure.h"
#include "PromptQueue.h"
#include "Runner.h"
#include "SharedInstruments.h"
#include "UnitArchive.h"

namespace station {

constexpr int kMaxSlots = 8;

// Where a slot's meter is.
struct SlotSetup {
    std::string port;    // the COM name, or empty when only a device path was given
    std::string device;  // the device the slot opens; empty: the COM name maps to none
};

enum class SlotState {
    Idle,     // no unit yet
    Running,  // a unit's test runs
    Waiting,  // its output step waits for a shared instrument another slot holds
    Done,     // the unit's test ended: the outcome says how
};

// What a slot's row shows.
struct SlotStatus {
    SlotState state = SlotState::Idle;
    // "pronto", "in corso", "in attesa del multimetro", or the outcome
    // ("CONFORME", "NON CONFORME", ...).
    std::string text;
    std::string serialNumber;
    std::string step;    // the running (or last) step's name
    int stepNumber = 0;  // 1 for the first step; 0 before any
    int stepCount = 0;
    std::optional<double> value;  // the latest live value of a stability wait
    std::optional<procedure::Outcome> outcome;
    bool marginal = false;
    std::string failingStep;  // the first step that did not conform, when done
    // Why it did not conform, when done: the failing attempt's note, or why
    // the meter's port could not be opened.
    std::string note;
};

// Told of the slots as they run. The calls come from the slots' threads (a
// window posts them to its own); each names its slot by index. It outlives
// the station.
class StationObserver {
public:
    virtual ~StationObserver() = default;
    // Status(slot) changed.
    virtual void SlotChanged(int /*slot*/) {}
    virtual void StepStarted(int /*slot*/, const procedure::Step& /*step*/, int /*attempt*/) {}
    virtual void Measured(int /*slot*/, const procedure::Step& /*step*/,
                          const procedure::Measurement& /*measurement*/) {}
    virtual void StepEnded(int /*slot*/, const procedure::Step& /*step*/,
                           const procedure::Attempt& /*attempt*/) {}
    virtual void OutputLeftForced(int /*slot*/, const std::string& /*reason*/) {}
    // A notice of the run that needs no answer, with the slot's label.
    virtual void Notice(int /*slot*/, const std::string& /*text*/) {}
    virtual void InstrumentTaken(int /*slot*/, const std::string& /*instrument*/) {}
    virtual void InstrumentReleased(int /*slot*/, const std::string& /*instrument*/) {}
    // The unit's record, complete, once the slot's test ended.
    virtual void UnitEnded(int /*slot*/, const procedure::UnitRecord& /*unit*/) {}
};

class Station {
public:
    struct Collaborators {
        procedure::Clock& clock;  // shared by the slots' threads
        // Opens the real reference instruments, one slot at a time per
        // instrument, on the slot's thread.
        procedure::ReferenceFactory& instruments;
        PromptQueue& prompts;
        StationObserver* observer = nullptr;
        // Switch units by instrument name; an instrument not named here is
        // moved by the operator (OperatorSwitch).
        std::map<std::string, LoopSwitch*> switches;
        // Records every slot's unit as it runs (its serie steps' series
        // too); nullptr: the units are not archived.
        procedure::UnitArchive* archive = nullptr;
    };
    // Who and where, the same for every unit.
    struct Bench {
        std::string operatorName;
        std::string station;
        std::string programVersion;
        uint32_t baud = 115200;
    };

    Station(const procedure::Procedure& procedure, std::vector<SlotSetup> setups,
            Collaborators with, Bench bench);
    // Stops every slot and waits for their threads.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    int SlotCount() const { return static_cast<int>(m_slots.size()); }
    const SlotSetup& Setup(int slot) const;
    SlotLabel Label(int slot) const;

    // Starts a unit on each (slot, serial number) given, all in one new
    // batch. False, starting none, when a slot is running or out of range,
    // or a serial number is given twice or runs in another slot.
    bool StartAll(const std::vector<std::pair<int, std::string>>& units, std::string& error);
    // Starts one unit: in the batch of the slots still running, or in a new
    // batch when none runs. False when the serial number runs in another
    // slot. The start checks (StartProblems) are the caller's.
    bool Start(int slot, const std::string& serialNumber, std::string& error);
    // Asks `slot` to stop; returns at once. The unit ends INTERROTTO at its
    // next wait, prompt or instrument wait.
    void Stop(int slot);
    void StopAll();
    bool Running(int slot) const;
    bool AnyRunning() const;
    // Blocks until no slot runs (tarvo_cli and tests; never a window).
    void WaitAll();

    SlotStatus Status(int slot) const;
    // The batch of the last units started; empty before any.
    std::string Batch() const;
    // The record of the slot's last unit, once it ended.
    std::optional<procedure::UnitRecord> Record(int slot) const;

private:
    struct Slot;
    class SlotObserver;
    bool StartLocked(int slot, const std::string& serialNumber, std::string& error,
                     std::vector<std::thread>& ended);
    // True, with `error`, when a matricola of `units` is twice among them or
    // in another slot that runs.
    bool SerialInUseLocked(const std::vector<std::pair<int, std::string>>& units,
                           std::string& error) const;
    void Run(Slot& slot, procedure::UnitStart start);
    procedure::UnitRecord NotOpened(const procedure::UnitStart& start);
    void Changed(int slot);

    const procedure::Procedure& m_procedure;
    Collaborators m_with;
    Bench m_bench;
    InstrumentLocks m_locks;
    OperatorSwitch m_operatorSwitch;
    mutable std::mutex m_mutex;      // the slots' status, runner and record; the batch
    std::condition_variable m_idle;  // a slot's unit ended
    std::vector<std::unique_ptr<Slot>> m_slots;
    std::string m_batch;
};

}  // namespace station

// The reference instruments of a station, one slot at a time: a slot's
// output step waits for the instrument while another slot holds it, has it
// switched to its own loop (by the operator or by a switch unit), uses it,
// and gives it back when the step drops its reference. Qt-free.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "PromptQueue.h"
#include "Runner.h"

namespace station {

// Who holds each instrument, by its name, and who waits for it, in the
// order they came.
class InstrumentLocks {
public:
    // Waits until `slot` holds `instrument`, or until `stopped` holds (then
    // false, and the slot no longer waits). A slot waiting is woken by
    // Release and by WakeAll. `waiting`, when set, is called once before the
    // slot waits (not when the instrument is free and nobody is before it).
    bool Acquire(const std::string& instrument, int slot, const std::atomic<bool>& stopped,
                 const std::function<void()>& waiting = nullptr);
    void Release(const std::string& instrument, int slot);
    // Wakes every waiting slot to look at its stop flag again.
    void WakeAll();
    // The slot holding `instrument`, or -1.
    int Holder(const std::string& instrument) const;

private:
    struct Lock {
        int holder = -1;
        std::deque<int> waiting;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, Lock> m_locks;
};

// Connects a shared instrument to one slot's loop, and back.
class LoopSwitch {
public:
    enum class Result { Done, Failed, Stopped };
    virtual ~LoopSwitch() = default;
    // Before the slot uses the instrument. Failed: `error` says why (a station
    // fault); Stopped: the operator stopped the slot's test instead.
    virtual Result Connect(const procedure::Instrument& instrument, const SlotLabel& slot,
                           procedure::OperatorInterface& person, std::string& error) = 0;
    // After the slot's last use of the instrument.
    virtual void Disconnect(const procedure::Instrument& instrument, const SlotLabel& slot,
                            procedure::OperatorInterface& person) = 0;
};

// The operator moves the instrument's leads: "Collegare il multimetro al
// posto 3 (COM5)" before, "Scollegare il multimetro dal posto 3 (COM5)" after.
class OperatorSwitch : public LoopSwitch {
public:
    Result Connect(const procedure::Instrument& instrument, const SlotLabel& slot,
                   procedure::OperatorInterface& person, std::string& error) override;
    void Disconnect(const procedure::Instrument& instrument, const SlotLabel& slot,
                    procedure::OperatorInterface& person) override;
};

// "il multimetro", "l'amperometro", "lo strumento": an instrument's name with
// its article; WithOf: "del multimetro", "dell'amperometro", "dello strumento".
std::string WithArticle(const std::string& name);
std::string WithOf(const std::string& name);

// What a slot's references tell the station.
class HoldListener {
public:
    virtual ~HoldListener() = default;
    // The slot starts or ends waiting for `instrument` ("in attesa del multimetro").
    virtual void Waiting(const std::string& /*instrument*/, bool /*waiting*/) {}
    virtual void Taken(const std::string& /*instrument*/) {}
    virtual void Released(const std::string& /*instrument*/) {}
};

// One slot's reference factory: takes the instrument from the station's
// locks, has it switched to the slot, opens it with the station's own
// factory and gives it all back when the reference is dropped. A slot
// stopped while it waits gets a reference that answers Stopped, so the step
// ends INTERROTTO without waiting any longer.
class SlotReferences : public procedure::ReferenceFactory {
public:
    struct With {
        InstrumentLocks& locks;
        procedure::ReferenceFactory& instruments;  // opens the real instrument
        procedure::OperatorInterface& person;      // the slot's operator
        LoopSwitch& defaultSwitch;                 // for an instrument without a switch of its own
        // Switches by instrument name, for those a switch unit connects.
        std::map<std::string, LoopSwitch*> switches;
        HoldListener* listener = nullptr;
    };
    SlotReferences(int slot, SlotLabel label, const std::atomic<bool>& stopped, With with)
        : m_slot(slot), m_label(std::move(label)), m_stopped(stopped), m_with(std::move(with)) {}

    std::unique_ptr<procedure::CurrentReference> Open(const procedure::Instrument& instrument,
                                                      std::string& error) override;

private:
    class Held;
    LoopSwitch& SwitchOf(const std::string& instrument);
    void Release(const procedure::Instrument& instrument, bool disconnect);

    int m_slot;
    SlotLabel m_label;
    const std::atomic<bool>& m_stopped;
    With m_with;
};

}  // namespace station

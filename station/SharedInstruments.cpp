/*
 * Shares reference instruments between slots by queueing the slots for each instrument and tying
 * its return to the lifetime of the reference handed out. SlotReferences::Open acquires the lock,
 * has the LoopSwitch connect the slot and opens the instrument; the Held object it returns undoes
 * this in reverse when destroyed. A failure on the way gives back what was taken so far, and a
 * stop yields a reference that answers Stopped, while nullptr means a fault. A Held refers to its
 * SlotReferences, which must outlive it. The locks are shared by the slots and have a mutex of
 * their own.
 */
#include "SharedInstruments.h"

#include <algorithm>
#include <cctype>

using procedure::CurrentReference;
using procedure::Instrument;
using procedure::OperatorInterface;

namespace station {

bool InstrumentLocks::Acquire(const std::string& instrument, int slot,
                              const std::atomic<bool>& stopped,
                              const std::function<void()>& waiting) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The reference stays valid while the mutex is dropped below: inserting into a map does not
    // move its nodes, and no entry is erased.
    Lock& entry = m_locks[instrument];
    entry.waiting.push_back(slot);
    // First come, first served, and not re-entrant: a slot that already holds the instrument would
    // wait for itself. With holder 2 and waiting {0, 1}, the release by 2 wakes both, but only 0
    // passes; 1 stays until 0 releases. A stop wins even when the instrument is free.
    auto ready = [&] { return stopped || (entry.holder < 0 && entry.waiting.front() == slot); };
    if (!ready() && waiting) {
        // The callback runs unlocked because it may take other locks, such as the station's. The
        // slot keeps its place meanwhile, as it is already in the deque, and the wait tests the
        // condition again afterwards.
        lock.unlock();
        waiting();
        lock.lock();
    }
    m_wake.wait(lock, ready);
    entry.waiting.erase(std::find(entry.waiting.begin(), entry.waiting.end(), slot));
    if (stopped) {
        // The next in line may be free to go now.
        lock.unlock();
        m_wake.notify_all();
        return false;
    }
    entry.holder = slot;
    return true;
}

void InstrumentLocks::Release(const std::string& instrument, int slot) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Lock& entry = m_locks[instrument];
        if (entry.holder == slot) entry.holder = -1;
    }
    // All are woken because one condition variable serves every instrument and slot: waking a
    // single thread could pick one that is not next in line.
    m_wake.notify_all();
}

void InstrumentLocks::WakeAll() {
    // Taking the lock orders this wake after a waiter's look at its flag.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_wake.notify_all();
}

int InstrumentLocks::Holder(const std::string& instrument) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_locks.find(instrument);
    return entry == m_locks.end() ? -1 : entry->second.holder;
}

namespace {

// How an Italian masculine noun takes its article: "l'" before a vowel,
// "lo" before s + consonant, z, gn, ps, x, y; "il" otherwise.
enum class Article { Il, Lo, Elided };

Article ArticleOf(const std::string& name) {
    if (name.empty()) return Article::Il;
    const auto lower = [&](size_t i) {
        return i < name.size()
                   ? static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])))
                   : '\0';
    };
    const std::string vowels = "aeiou";
    const char first = lower(0);
    if (vowels.find(first) != std::string::npos || first == 'h') return Article::Elided;
    const char second = lower(1);
    // The '\0' test keeps the one-letter name "s" out of this case, since find would report it as
    // no vowel. "strumento" has 't' second and takes "lo"; "sensore" has 'e' and falls through to
    // "il".
    if ((first == 's' && second != '\0' && vowels.find(second) == std::string::npos) ||
        first == 'z' || first == 'x' || first == 'y' || (first == 'g' && second == 'n') ||
        (first == 'p' && second == 's'))
        return Article::Lo;
    return Article::Il;
}

// Answers Stopped: the slot was stopped while it waited for the instrument.
class StoppedReference : public CurrentReference {
public:
    Result ReadAmperes(const std::string&, double&, std::string&) override {
        return Result::Stopped;
    }
};

}  // namespace

std::string WithArticle(const std::string& name) {
    switch (ArticleOf(name)) {
        case Article::Elided:
            return "l'" + name;
        case Article::Lo:
            return "lo " + name;
        case Article::Il:
            break;
    }
    return "il " + name;
}

std::string WithOf(const std::string& name) {
    switch (ArticleOf(name)) {
        case Article::Elided:
            return "dell'" + name;
        case Article::Lo:
            return "dello " + name;
        case Article::Il:
            break;
    }
    return "del " + name;
}

LoopSwitch::Result OperatorSwitch::Connect(const Instrument& instrument, const SlotLabel& slot,
                                           OperatorInterface& person, std::string&) {
    const std::string text = "Collegare " + WithArticle(instrument.name) + " al posto " +
                             std::to_string(slot.number) + " (" + slot.Where() + ").";
    return person.Confirm(text, "") == OperatorInterface::Answer::Ok ? Result::Done
                                                                     : Result::Stopped;
}

void OperatorSwitch::Disconnect(const Instrument& instrument, const SlotLabel& slot,
                                OperatorInterface& person) {
    // Whatever the answer, the slot is done with the instrument.
    person.Confirm("Scollegare " + WithArticle(instrument.name) + " dal posto " +
                       std::to_string(slot.number) + " (" + slot.Where() + ").",
                   "");
}

// The slot's hold of an instrument, for as long as the step keeps it.
class SlotReferences::Held : public CurrentReference {
public:
    Held(SlotReferences& owner, Instrument instrument, std::unique_ptr<CurrentReference> inner)
        : m_owner(owner), m_instrument(std::move(instrument)), m_inner(std::move(inner)) {}
    ~Held() override {
        // Closed before the next slot may open it.
        m_inner.reset();
        m_owner.Release(m_instrument, true);
    }
    Result ReadAmperes(const std::string& text, double& amperes, std::string& error) override {
        return m_inner->ReadAmperes(text, amperes, error);
    }

private:
    SlotReferences& m_owner;
    Instrument m_instrument;
    std::unique_ptr<CurrentReference> m_inner;
};

LoopSwitch& SlotReferences::SwitchOf(const std::string& instrument) {
    const auto own = m_with.switches.find(instrument);
    // A null pointer in the map counts as no switch of its own and falls back to the default.
    return own != m_with.switches.end() && own->second != nullptr ? *own->second
                                                                  : m_with.defaultSwitch;
}

void SlotReferences::Release(const Instrument& instrument, bool disconnect) {
    // Disconnecting comes first and the lock goes last, so the next slot cannot connect the
    // instrument while it is still on this loop. `disconnect` is false when Connect did not
    // succeed and there is nothing to undo.
    if (disconnect) SwitchOf(instrument.name).Disconnect(instrument, m_label, m_with.person);
    if (m_with.listener != nullptr) m_with.listener->Released(instrument.name);
    m_with.locks.Release(instrument.name, m_slot);
}

std::unique_ptr<CurrentReference> SlotReferences::Open(const Instrument& instrument,
                                                       std::string& error) {
    bool waited = false;
    const bool taken = m_with.locks.Acquire(instrument.name, m_slot, m_stopped, [&] {
        waited = true;
        if (m_with.listener != nullptr) m_with.listener->Waiting(instrument.name, true);
    });
    // Ends the waiting state also when the slot was stopped, so each Waiting(true) gets its
    // Waiting(false) before Open goes on.
    if (waited && m_with.listener != nullptr) m_with.listener->Waiting(instrument.name, false);
    // Nothing was acquired, so nothing is released.
    if (!taken) return std::make_unique<StoppedReference>();
    if (m_with.listener != nullptr) m_with.listener->Taken(instrument.name);

    switch (SwitchOf(instrument.name).Connect(instrument, m_label, m_with.person, error)) {
        case LoopSwitch::Result::Done:
            break;
        case LoopSwitch::Result::Stopped:
            Release(instrument, false);
            return std::make_unique<StoppedReference>();
        case LoopSwitch::Result::Failed:
            Release(instrument, false);
            return nullptr;
    }
    std::unique_ptr<CurrentReference> inner = m_with.instruments.Open(instrument, error);
    if (inner == nullptr) {
        // The loop is already connected at this point, unlike in the two cases above, so it has to
        // be disconnected too.
        Release(instrument, true);
        return nullptr;
    }
    // From here on the Held owns the release: dropping the reference disconnects the loop and
    // frees the lock.
    return std::make_unique<Held>(*this, instrument, std::move(inner));
}

}  // namespace station

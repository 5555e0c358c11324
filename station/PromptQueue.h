// The operator's questions of several slots, one queue: each is answered in
// the order it was asked, and each names its slot ("Posto 3 — COM5 —
// TC000123: …"), so that one person at the bench knows which meter a
// question is about. Qt-free; every call may come from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "Runner.h"

namespace station {

// Which slot asks, as the operator reads it.
struct SlotLabel {
    int number = 1;      // 1 for the first slot, as the bench numbers its places
    std::string port;    // the COM name, or empty when the slot was given a device path
    std::string device;  // the device path the slot opens

    // The COM name, or the device path when there is none.
    std::string Where() const { return port.empty() ? device : port; }
    // "Posto 3 — COM5", and " — TC000123" when a serial number is given.
    std::string Text(const std::string& serialNumber = std::string()) const;
};

struct Prompt {
    enum class Kind { Confirm, YesNo, Milliamperes };
    uint64_t id = 0;
    int slot = 0;  // index of the slot that asks
    Kind kind = Kind::Confirm;
    std::string text;  // with the slot's label in front
    std::string image;
};

struct Reply {
    procedure::OperatorInterface::Answer answer = procedure::OperatorInterface::Answer::Stop;
    double milliamperes = 0;  // Milliamperes, when answered with Ok
};

class PromptQueue {
public:
    // Queues a prompt for `slot` and waits for its reply. A slot withdrawn
    // (Withdraw) gets Stop at once, without queueing.
    Reply Ask(int slot, Prompt::Kind kind, const std::string& text, const std::string& image);

    // The oldest prompt not yet answered, if any.
    std::optional<Prompt> Front() const;
    // Waits up to `bound` for a prompt; the oldest one, if any by then.
    std::optional<Prompt> WaitFront(std::chrono::milliseconds bound) const;
    size_t Size() const;

    // Answers the prompt `id`; nothing when it is no longer queued (its slot
    // was stopped meanwhile).
    void Answer(uint64_t id, const Reply& reply);

    // Takes back every prompt of `slot`, each answered Stop, and answers Stop
    // to whatever the slot asks until Admit(slot): a stopped slot never
    // waits for a person.
    void Withdraw(int slot);
    void Admit(int slot);

    // Called after every change of the queue, on the thread that made it,
    // without the queue's lock held.
    void SetChanged(std::function<void()> changed);

private:
    struct Entry {
        Prompt prompt;
        bool answered = false;
        Reply reply;
    };
    void Changed();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    std::deque<Entry> m_entries;
    std::set<int> m_withdrawn;
    uint64_t m_nextId = 1;
    std::function<void()> m_changed;
};

// One slot's operator: its prompts go through the station's queue with the
// slot's label and unit in front; notices go to `notice`.
class SlotOperator : public procedure::OperatorInterface {
public:
    SlotOperator(PromptQueue& queue, int slot, std::string label,
                 std::function<void(const std::string&)> notice)
        : m_queue(queue), m_slot(slot), m_label(std::move(label)), m_notice(std::move(notice)) {}

    void Show(const std::string& text) override;
    Answer Confirm(const std::string& text, const std::string& image) override;
    Answer AskYesNo(const std::string& text, const std::string& image) override;
    bool AskMilliamperes(const std::string& text, double& value) override;

    // "Posto 3 — COM5 — TC000123: text".
    std::string Labelled(const std::string& text) const { return m_label + ": " + text; }

private:
    PromptQueue& m_queue;
    int m_slot;
    std::string m_label;
    std::function<void(const std::string&)> m_notice;
};

}  // namespace station

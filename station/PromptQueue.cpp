/*
 * Lets several slot threads block on questions that one person answers elsewhere. Ask appends an
 * entry, signals the condition variable and sleeps; a reader finds the oldest open entry with
 * Front or WaitFront, and Answer or Withdraw marks it answered and wakes the asker, which removes
 * it itself. An answered entry can therefore stay in the deque for a moment, so readers skip it.
 * One mutex guards the entries, the withdrawn slots and the callback, and it is released before
 * the callback runs. SlotOperator turns an operator's questions into labelled prompts on this
 * queue.
 */
#include "PromptQueue.h"

#include <algorithm>

namespace station {

std::string SlotLabel::Text(const std::string& serialNumber) const {
    std::string text = "Posto " + std::to_string(number) + " — " + Where();
    if (!serialNumber.empty()) text += " — " + serialNumber;
    return text;
}

Reply PromptQueue::Ask(int slot, Prompt::Kind kind, const std::string& text,
                       const std::string& image) {
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked under the same lock as the push: a Withdraw comes either before, and is seen
        // here, or after, and finds the entry. A default Reply carries Stop.
        if (m_withdrawn.count(slot) != 0) return Reply{};
        Entry entry;
        entry.prompt.id = id = m_nextId++;
        entry.prompt.slot = slot;
        entry.prompt.kind = kind;
        entry.prompt.text = text;
        entry.prompt.image = image;
        m_entries.push_back(std::move(entry));
    }
    m_wake.notify_all();
    Changed();

    Reply reply;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto mine = [&] {
            return std::find_if(m_entries.begin(), m_entries.end(),
                                [&](const Entry& entry) { return entry.prompt.id == id; });
        };
        // The reply may already be there, since Changed ran before this wait; the predicate is
        // tested before sleeping, so an early answer is not missed. The entry is looked up by id
        // each time because pushes and erases by other threads invalidate deque iterators.
        m_wake.wait(lock, [&] {
            const auto entry = mine();
            return entry == m_entries.end() || entry->answered;
        });
        const auto entry = mine();
        if (entry != m_entries.end()) {
            reply = entry->reply;
            m_entries.erase(entry);
        }
    }
    return reply;
}

std::optional<Prompt> PromptQueue::Front() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Entry& entry : m_entries)
        if (!entry.answered) return entry.prompt;
    return std::nullopt;
}

std::optional<Prompt> PromptQueue::WaitFront(std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto open = [&] {
        return std::any_of(m_entries.begin(), m_entries.end(),
                           [](const Entry& entry) { return !entry.answered; });
    };
    // The result is ignored: the scan below decides, and it leaves the prompt queued until
    // somebody answers it.
    m_wake.wait_for(lock, bound, open);
    for (const Entry& entry : m_entries)
        if (!entry.answered) return entry.prompt;
    return std::nullopt;
}

size_t PromptQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [](const Entry& entry) { return !entry.answered; }));
}

void PromptQueue::Answer(uint64_t id, const Reply& reply) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return e.prompt.id == id && !e.answered;
        });
        // A second answer to the same id ends here, so the first reply stands.
        if (entry == m_entries.end()) return;
        entry->answered = true;
        entry->reply = reply;
    }
    m_wake.notify_all();
    Changed();
}

void PromptQueue::Withdraw(int slot) {
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_withdrawn.insert(slot);
        for (Entry& entry : m_entries) {
            if (entry.prompt.slot != slot || entry.answered) continue;
            entry.answered = true;
            entry.reply = Reply{};
            any = true;
        }
    }
    m_wake.notify_all();
    if (any) Changed();
}

void PromptQueue::Admit(int slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_withdrawn.erase(slot);
}

void PromptQueue::SetChanged(std::function<void()> changed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed = std::move(changed);
}

void PromptQueue::Changed() {
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the call below runs unlocked: the callback may then use Front or Size,
        // which take this mutex. A replaced callback may still be running when SetChanged returns.
        changed = m_changed;
    }
    if (changed) changed();
}

void SlotOperator::Show(const std::string& text) {
    if (m_notice) m_notice(text);
}

SlotOperator::Answer SlotOperator::Confirm(const std::string& text, const std::string& image) {
    const Reply reply = m_queue.Ask(m_slot, Prompt::Kind::Confirm, Labelled(text), image);
    return reply.answer == Answer::Ok ? Answer::Ok : Answer::Stop;
}

SlotOperator::Answer SlotOperator::AskYesNo(const std::string& text, const std::string& image) {
    return m_queue.Ask(m_slot, Prompt::Kind::YesNo, Labelled(text), image).answer;
}

bool SlotOperator::AskMilliamperes(const std::string& text, double& value) {
    const Reply reply = m_queue.Ask(m_slot, Prompt::Kind::Milliamperes, Labelled(text), "");
    if (reply.answer != Answer::Ok) return false;
    value = reply.milliamperes;
    return true;
}

}  // namespace station

/*
 * Delivers published samples to subscribers' mailboxes. One mutex guards the mailbox list and the
 * contents: Publish appends under it, Take empties under it. Each Subscription keeps a reference
 * to its Flow, so the flow has to outlive it. The free functions build samples from reads and
 * publish them.
 */
#include "Flow.h"

#include <algorithm>

#include "CommandSet.h"

namespace measure {

struct Subscription::Mailbox {
    std::function<void()> wake;
    std::size_t capacity;
    std::vector<Sample> samples;  // guarded by the flow's mutex
    uint64_t dropped = 0;
};

Subscription::Subscription(Flow& flow, std::shared_ptr<Mailbox> mailbox)
    : m_flow(flow), m_mailbox(std::move(mailbox)) {}

Subscription::~Subscription() {
    m_flow.Unsubscribe(m_mailbox.get());
}

std::vector<Sample> Subscription::Take() {
    std::vector<Sample> taken;
    const std::lock_guard<std::mutex> lock(m_flow.m_mutex);
    // The swap leaves the mailbox empty, which re-arms the wake for the next Publish.
    taken.swap(m_mailbox->samples);
    return taken;
}

uint64_t Subscription::Dropped() const {
    const std::lock_guard<std::mutex> lock(m_flow.m_mutex);
    return m_mailbox->dropped;
}

std::unique_ptr<Subscription> Flow::Subscribe(std::function<void()> wake, std::size_t capacity) {
    auto mailbox = std::make_shared<Subscription::Mailbox>();
    mailbox->wake = std::move(wake);
    // At capacity 0 the mailbox would always count as full and wake would never run.
    mailbox->capacity = std::max<std::size_t>(capacity, 1);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_mailboxes.push_back(mailbox);
    }
    return std::unique_ptr<Subscription>(new Subscription(*this, std::move(mailbox)));
}

void Flow::Unsubscribe(const Subscription::Mailbox* mailbox) {
    // Publish calls wake under this same lock, so unsubscribing waits for a running wake to
    // finish.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_mailboxes.erase(std::remove_if(m_mailboxes.begin(), m_mailboxes.end(),
                                     [mailbox](const auto& m) { return m.get() == mailbox; }),
                      m_mailboxes.end());
}

void Flow::Publish(const Sample& sample) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& mailbox : m_mailboxes) {
        // A full mailbox loses the new sample and keeps the old ones: with capacity 2 and no Take,
        // the third Publish only raises dropped to 1.
        if (mailbox->samples.size() >= mailbox->capacity) {
            ++mailbox->dropped;
            continue;
        }
        const bool wasEmpty = mailbox->samples.empty();
        mailbox->samples.push_back(sample);
        if (wasEmpty && mailbox->wake) mailbox->wake();
    }
}

std::size_t Flow::Subscribers() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_mailboxes.size();
}

Flow& Measurements() {
    static Flow flow;
    return flow;
}

void PublishRead(int code, TxStatus status, const char* reply, bool accepted) {
    Measurements().Publish(ReadSample(code, status, reply, accepted));
}

void PublishAcquisition(std::initializer_list<AcquiredRead> reads) {
    PublishAcquisition(Measurements(), reads);
}

void PublishAcquisition(Flow& flow, std::initializer_list<AcquiredRead> reads) {
    const auto monotonic = std::chrono::steady_clock::now();
    const auto wallClock = std::chrono::system_clock::now();
    for (const AcquiredRead& read : reads) {
        const bool accepted = ReplyAccepted(read.status, read.reply, read.code, ReplyCheck::NoEnd);
        Sample sample = ReadSample(read.code, read.status, read.reply, accepted);
        // Replaces the stamps ReadSample has just taken, so that the reads of one acquisition
        // carry equal times.
        sample.monotonic = monotonic;
        sample.wallClock = wallClock;
        flow.Publish(sample);
    }
}

}  // namespace measure

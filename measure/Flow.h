// The measurement flow: panels and the acceptance test publish samples, and
// whoever wants them subscribes. A publisher never waits for a subscriber:
// Publish only copies the sample into each subscriber's mailbox and, when the
// mailbox was empty, calls the subscriber's wake function, which must return
// at once (post an event, notify a condition variable). The subscriber takes
// the samples from its mailbox on its own thread, at its own pace.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "Sample.h"

namespace measure {

class Flow;

// One subscriber's place in the flow. Destroying it unsubscribes; no wake
// runs after the destructor has returned.
class Subscription {
public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Every sample published since the last Take, oldest first.
    std::vector<Sample> Take();
    // Samples this subscriber lost because its mailbox was full.
    uint64_t Dropped() const;

private:
    friend class Flow;
    struct Mailbox;
    Subscription(Flow& flow, std::shared_ptr<Mailbox> mailbox);

    Flow& m_flow;
    std::shared_ptr<Mailbox> m_mailbox;
};

class Flow {
public:
    // A mailbox holds this many samples by default: at three reads a second,
    // about four days of a subscriber that never takes them.
    static constexpr std::size_t kDefaultCapacity = 1u << 20;

    Flow() = default;
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    // `wake` is called, from the publisher's thread and with the flow locked,
    // each time the mailbox goes from empty to holding a sample. It must not
    // call back into the flow.
    std::unique_ptr<Subscription> Subscribe(std::function<void()> wake,
                                            std::size_t capacity = kDefaultCapacity);

    void Publish(const Sample& sample);
    // How many subscribers there are now.
    std::size_t Subscribers() const;

private:
    friend class Subscription;
    void Unsubscribe(const Subscription::Mailbox* mailbox);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Subscription::Mailbox>> m_mailboxes;
};

// The program's flow: the panels and the acceptance test publish here.
Flow& Measurements();

// Publishes the sample of one ReadCode (see ReadSample) to Measurements().
void PublishRead(int code, TxStatus status, const char* reply, bool accepted);

// One ReadCode of a series' acquisition.
struct AcquiredRead {
    int code;
    TxStatus status;
    const char* reply;
};
// Publishes the reads of one acquisition to `flow` with one time stamp. A
// read has a value when it completed (status 1) with a reply framed for its
// code.
void PublishAcquisition(Flow& flow, std::initializer_list<AcquiredRead> reads);
// The same to Measurements().
void PublishAcquisition(std::initializer_list<AcquiredRead> reads);

}  // namespace measure

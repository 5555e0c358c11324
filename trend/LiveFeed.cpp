#include "LiveFeed.h"

#include <QMetaObject>

namespace trend {

LiveFeed::LiveFeed(measure::Flow& flow, QObject* parent) : QObject(parent) {
    // The wake only posts an event; the samples are taken when it is handled.
    m_subscription = flow.Subscribe(
        [this] { QMetaObject::invokeMethod(this, &LiveFeed::Drain, Qt::QueuedConnection); });
}

LiveFeed::~LiveFeed() {
    m_subscription.reset();  // no wake after this
}

void LiveFeed::Drain() {
    std::vector<measure::Sample> samples = m_subscription->Take();
    if (samples.empty()) return;
    m_session.Add(samples);
    emit Arrived();
}

void LiveFeed::Clear() {
    m_subscription->Take();
    m_session.Clear();
    emit Arrived();
}

}  // namespace trend

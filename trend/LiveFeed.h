// The session's samples for the trend: subscribes to the measurement flow and
// takes what arrives on the thread of the object (the window thread), after
// the publisher has gone on. Lives as long as the main window, so the session
// is kept when a panel or the trend window closes.
#pragma once

#include <QObject>
#include <memory>

#include "Flow.h"
#include "TrendData.h"

namespace trend {

class LiveFeed : public QObject {
    Q_OBJECT
public:
    explicit LiveFeed(measure::Flow& flow = measure::Measurements(), QObject* parent = nullptr);
    ~LiveFeed() override;

    const Session& GetSession() const { return m_session; }
    void Clear();
    // Takes what is waiting now, without waiting for the posted event.
    void Drain();

signals:
    // Samples were added to the session.
    void Arrived();

private:
    Session m_session;
    std::unique_ptr<measure::Subscription> m_subscription;
};

}  // namespace trend

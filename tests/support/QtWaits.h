// WaitFor for the thread that runs Qt's event loop: events are handled
// between two looks at the condition, so that queued signals, timers and the
// results of pool threads reach the widgets while the test waits.
#pragma once

#include <QCoreApplication>

#include "Waits.h"

template <class Condition>
bool WaitProcessingEvents(Condition&& done, std::chrono::milliseconds bound = kReplyWait) {
    return WaitFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return static_cast<bool>(done());
        },
        bound);
}

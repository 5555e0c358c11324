/*
 * Offers a command to one ancestor widget after another, synchronously, until one accepts it.
 */
#include "CommandEvent.h"

#include <QCoreApplication>
#include <QWidget>

QEvent::Type CommandEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool SendCommandToOwner(QWidget& from, int command) {
    for (QWidget* owner = from.parentWidget(); owner != nullptr; owner = owner->parentWidget()) {
        CommandEvent event(command);
        // A QEvent starts out accepted, so without this the first ancestor would seem to take the
        // command.
        event.setAccepted(false);
        QCoreApplication::sendEvent(owner, &event);
        if (event.isAccepted()) return true;
    }
    return false;
}

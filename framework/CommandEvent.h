// A menu command sent from a panel to the window that owns it, as the main
// window's menu would send it: a panel's button can open a tool of the main
// window without knowing the main window.
#pragma once

#include <QEvent>

class QWidget;

class CommandEvent : public QEvent {
public:
    explicit CommandEvent(int command) : QEvent(EventType()), m_command(command) {}
    int Command() const { return m_command; }
    static QEvent::Type EventType();

private:
    int m_command;
};

// Sends `command` to the nearest ancestor of `from` that accepts it. Returns
// false when none does (a panel without an owner, as in tests).
bool SendCommandToOwner(QWidget& from, int command);

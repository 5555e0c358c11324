// Acts on a modal window from inside its own event loop: polls for the first
// modal window of class W and runs an action on it. A window that never
// turns up (or another one) is closed after a generous delay, so that a
// failing test ends instead of waiting for a person.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

template <class W>
class ModalWatch {
public:
    explicit ModalWatch(std::function<void(W*)> act) : m_act(std::move(act)) {
        m_clock.start();
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start(5);
    }
    bool Seen() const { return m_seen; }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* window = qobject_cast<W*>(modal); window != nullptr && !m_seen) {
            m_seen = true;
            m_act(window);
        } else if (modal != nullptr && m_clock.elapsed() > kGiveUpMs) {
            modal->close();
        }
    }

    static constexpr qint64 kGiveUpMs = 30000;
    std::function<void(W*)> m_act;
    QTimer m_poll;
    QElapsedTimer m_clock;
    bool m_seen = false;
};

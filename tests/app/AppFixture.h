// What the shell's tests share: start-up with a chosen command line and a
// scripted prompter, the main window's actions by command number, and an
// answer to modal windows from inside their own event loop.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "CMainFrame.h"
#include "Ctarvo_prova3App.h"
#include "Prompter.h"
#include "SerialLink.h"
#include "SettingsStore.h"
#include "Strings.h"

// Watches for modal windows while it lives. Each one is recorded, handed to
// `act` (which closes it), or rejected when there is no act. A window still
// open after a long wait is closed, so that a failing test ends.
class ModalAnswer {
public:
    struct Seen {
        QString title;
        const std::type_info* type;
        QWidget* parent;
    };
    using Act = std::function<void(QDialog&)>;

    explicit ModalAnswer(Act act = {}) : m_act(std::move(act)) {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start(2);
    }
    std::vector<Seen> seen;

private:
    void Poll() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        if (dialog != m_current) {
            m_current = dialog;
            m_clock.start();
            seen.push_back(Seen{dialog->windowTitle(), &typeid(*dialog), dialog->parentWidget()});
            if (m_act)
                m_act(*dialog);
            else
                dialog->reject();
        } else if (m_clock.elapsed() > 20000) {
            dialog->reject();
        }
    }

    Act m_act;
    QTimer m_poll;
    QElapsedTimer m_clock;
    QDialog* m_current = nullptr;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReleasePort();
        SerialLink = SerialLinkState{};
        Settings()->clear();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        app.reset();
        ReleasePort();
        SerialLink = SerialLinkState{};
    }

    // Start-up with `args` after the program's name.
    Ctarvo_prova3App::StartUp Start(const std::vector<std::string>& args = {}) {
        app = std::make_unique<Ctarvo_prova3App>();
        app->SetPrompter(&prompter);
        m_args = args;
        m_args.insert(m_args.begin(), "tarvo_prova3");
        m_argv.clear();
        for (std::string& arg : m_args) m_argv.push_back(arg.data());
        m_argv.push_back(nullptr);
        int argc = static_cast<int>(m_args.size());
        return app->InitInstance(argc, m_argv.data());
    }

    CMainFrame& Frame() { return *app->MainFrame(); }

    // The menu entry or key with this command number.
    QAction* Action(int command) {
        std::vector<QAction*> actions;
        for (QAction* action : Frame().menuBar()->actions()) {
            actions.push_back(action);
            if (action->menu() != nullptr) {
                for (QAction* item : action->menu()->actions()) actions.push_back(item);
            }
        }
        for (QAction* action : Frame().actions()) actions.push_back(action);
        for (QAction* action : actions) {
            if (action->data().toInt() == command) return action;
        }
        return nullptr;
    }

    // Runs the command as its menu entry or key would.
    void Trigger(int command) {
        QAction* action = Action(command);
        ASSERT_NE(action, nullptr) << command;
        action->trigger();
    }

    // The program's settings store.
    static std::unique_ptr<QSettings> Settings() { return OpenSettingsStore(); }

    QString TempPath(const QString& name) const { return dir.filePath(name); }

    ScriptedPrompter prompter;
    std::unique_ptr<Ctarvo_prova3App> app;
    QTemporaryDir dir;

private:
    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
};

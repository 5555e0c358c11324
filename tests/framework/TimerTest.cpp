// Window timers by id: one timer per id, stopping, ticks inside a message
// box's own loop, and the end of the timers with the dialog.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "ModalWatch.h"
#include "TestDialog.h"

using namespace testdlg;

namespace {

// The Qt timers the event loop holds for `dialog`, as (interval) values.
std::vector<qint64> RegisteredIntervals(const Dialog& dialog) {
    std::vector<qint64> intervals;
    const auto timers =
        QAbstractEventDispatcher::instance()->registeredTimers(const_cast<Dialog*>(&dialog));
    for (const auto& timer : timers) intervals.push_back(timer.interval);
    return intervals;
}

TEST(DialogTimers, SetTimerReArmsAndKillTimerOfAStoppedTimerDoesNothing) {
    TestDialog dialog;
    dialog.KillTimer(102);  // never started
    EXPECT_FALSE(dialog.TimerRunning(102));
    EXPECT_TRUE(RegisteredIntervals(dialog).empty());

    dialog.SetTimer(102, 2000);
    dialog.SetTimer(102, 2000);
    dialog.SetTimer(102, 988);
    EXPECT_TRUE(dialog.TimerRunning(102));
    EXPECT_EQ(dialog.TimerPeriod(102), 988);
    EXPECT_EQ(RegisteredIntervals(dialog), std::vector<qint64>{988});

    dialog.SetTimer(101, 500);
    EXPECT_EQ(RegisteredIntervals(dialog).size(), 2u);

    dialog.KillTimer(102);
    dialog.KillTimer(102);
    EXPECT_FALSE(dialog.TimerRunning(102));
    EXPECT_EQ(dialog.TimerPeriod(102), 0);
    EXPECT_EQ(RegisteredIntervals(dialog), std::vector<qint64>{500});
    EXPECT_TRUE(dialog.TimerRunning(101));
}

TEST(DialogTimers, DeliverTimerCallsOnTimer) {
    TestDialog dialog;
    dialog.DeliverTimer(102);
    dialog.DeliverTimer(7);
    EXPECT_EQ(dialog.ticks, (std::vector<int>{102, 7}));
}

// The panel's timer keeps falling due while one of its message boxes waits
// for the operator: the tick closes the real QMessageBox it finds open.
TEST(DialogTimers, TickFallsDueInsideAMessageBox) {
    TestDialog dialog;  // with the real Qt message boxes
    int ticksInsideBox = 0;
    dialog.onTick = [&](int id) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (id != 102 || box == nullptr) return;
        ++ticksInsideBox;
        box->accept();
    };
    ModalWatch<QMessageBox> safetyNet([](QMessageBox*) {});  // closes a stuck box late
    dialog.SetTimer(102, 20);
    dialog.MessageBox("Errori nei Timeouts della seriale1", "ERROR  MESSAGE     9#EM10",
                      MsgIcon::Error);
    EXPECT_EQ(ticksInsideBox, 1);
    EXPECT_TRUE(dialog.TimerRunning(102));
}

TEST(DialogTimers, ClosingTheDialogStopsItsTimers) {
    TestDialog dialog;
    dialog.Create();
    dialog.SetTimer(102, 988);
    dialog.SetTimer(101, 2000);
    dialog.PressButton(IDCANCEL);
    EXPECT_FALSE(dialog.TimerRunning(102));
    EXPECT_FALSE(dialog.TimerRunning(101));
    EXPECT_TRUE(RegisteredIntervals(dialog).empty());

    // Through the modal loop: a tick ends the dialog.
    TestDialog modal;
    modal.onTick = [&](int) { modal.EndDialog(5); };
    QTimer::singleShot(0, &modal, [&] { modal.SetTimer(102, 10); });
    EXPECT_EQ(modal.DoModal(), 5);
    EXPECT_FALSE(modal.TimerRunning(102));
    EXPECT_TRUE(RegisteredIntervals(modal).empty());
    EXPECT_EQ(modal.ticks, std::vector<int>{102});
}

}  // namespace

// GoogleTest main for the panel tests and the fault matrix: an offscreen
// QApplication, the shared fonts, and a settings store in a temporary folder
// instead of the user's own (the serial panel keeps the COM table and the
// last connection there).
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "Fonts.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings (acceptance criteria) and the archive of series in a folder of
    // their own, not the user's.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName("tarvo_prova3");
    CreateSharedFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

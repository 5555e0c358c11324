/*
 * Chooses Qt's offscreen platform before QApplication is built, which reads the variable then, and
 * runs the tests.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "Fonts.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("tarvo_prova3");
    CreateSharedFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

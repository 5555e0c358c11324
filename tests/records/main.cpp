// The records tests' main: an offscreen application, for the SQL driver
// plugins, the certificate's fonts and the archive window.
#include <gtest/gtest.h>

#ifdef TARVO_RECORDS_WIDGETS
#include <QApplication>
using TestApplication = QApplication;  // the archive window's tests
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "TestMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#if TARVO_TEST_APPLICATION == 2
#include <QApplication>
using TestApplication = QApplication;
#elif TARVO_TEST_APPLICATION == 1
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    int status = TestMainHook::Run(TestMainHook::BeforeApplication, argc, argv);
    if (status != TestMainHook::kGoOn) return status;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings store (COM table, criteria, archive server) and the
    // archive of series in a folder of the run's own, not the user's.
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    TestApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvo_prova3"));
    status = TestMainHook::Run(TestMainHook::WithApplication, argc, argv);
    if (status != TestMainHook::kGoOn) return status;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

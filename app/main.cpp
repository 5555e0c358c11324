// tarvo_prova3: remote control of the conductivity meter over a serial line.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "CommandLine.h"
#include "Ctarvo_prova3App.h"

int main(int argc, char** argv) {
    // A file-size limit reached by the data file becomes a write error that
    // stops the series with a message, rather than killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // --help and --version answer before Qt starts, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("tarvo_prova3 " TARVO_VERSION);
            return 0;
        }
    }
    QApplication qtApplication(argc, argv);
    // Qt's own dialogs (file, print) and buttons speak Italian like the program.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_it"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    Ctarvo_prova3App app;
    if (app.InitInstance(argc, argv) == Ctarvo_prova3App::StartUp::BadCommandLine) return 2;
    // Runs until the main window closes. The port, if still open, is closed
    // by the system when the process ends.
    return QApplication::exec();
}

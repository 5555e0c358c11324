// tarvo_screenshots [DIR]: renders the main window and every panel, as they
// look when they open, to PNG files in DIR (by default docs/screenshots of
// the source tree). Runs on the offscreen platform: no display needed. The
// settings store is a temporary one that remembers a connection on COM3 and
// an adapter that is not plugged in; the screenshots target runs the program
// under umockdev-run with two USB adapters (docs/screenshots/adapters.umockdev),
// so that the serial panel and the port table show devices on any machine.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "CMainFrame.h"
#include "Ctarvo_prova3App.h"
#include "Dialog.h"

namespace {

bool Save(QWidget& widget, const QDir& dir, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return saved;
}

}  // namespace

// The settings file of the pictures.
const char kSettings[] =
    "[Porte]\n"
    "ultima_porta=COM3\n"
    "ultima_velocita=115200\n"
    "adattatore05\\com=COM5\n"
    "adattatore05\\seriale=0001\n"
    "adattatore05\\id_usb=10c4:ea60\n"
    "adattatore05\\by_id=/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_"
    "Controller_0001-if00-port0\n"
    "adattatore05\\descrizione=CP2102 USB to UART Bridge Controller\n"
    "adattatore05\\produttore=Silicon Labs\n";

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    if (!config.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QString folder =
        config.filePath(QStringLiteral("Applicazioni locali generate tramite la Creazione guidata "
                                       "applicazioni"));
    QDir().mkpath(folder);
    std::ofstream(QDir(folder).filePath(QStringLiteral("tarvo_prova3.conf")).toStdString())
        << kSettings;
    QApplication qtApplication(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1])
                            : QStringLiteral(TARVO_SCREENSHOT_DIR));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "tarvo_screenshots: cannot make %s\n", qPrintable(dir.path()));
        return 1;
    }

    // The real start-up, without a document.
    Ctarvo_prova3App app;
    int startArgc = 1;
    char* startArgv[] = {argv[0], nullptr};
    app.InitInstance(startArgc, startArgv);
    CMainFrame& frame = *app.MainFrame();
    frame.resize(1000, 620);

    bool ok = Save(frame, dir, QStringLiteral("CMainFrame"));
    for (const PanelCommand& command : CMainFrame::PanelCommands()) {
        std::unique_ptr<Dialog> panel = command.make(&frame);
        panel->Create();
        ok = Save(*panel, dir, QString::fromLatin1(command.className)) && ok;
    }
    return ok ? 0 : 1;
}

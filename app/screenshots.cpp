// tarvo_screenshots [DIR]: renders the main window and every panel, as they
// look when they open, to PNG files in DIR (by default docs/screenshots of
// the source tree). Runs on the offscreen platform: no display needed.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>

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

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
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

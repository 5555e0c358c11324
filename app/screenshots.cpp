// tarvo_screenshots [DIR]: renders the main window and every panel, as they
// look when they open, to PNG files in DIR (by default docs/screenshots of
// the source tree); then the acceptance test panel and the trend window
// during a series against the simulated meter, and the trend window with a
// past data file. tarvo_screenshots --procedura [DIR] renders only the
// "Procedura di collaudo" window at the end of a CONFORME unit of the example
// procedure, run on the serial panel's connection to the simulated meter;
// tarvo_screenshots --banco [DIR] the "Banco multiplo" window at the end of
// four units on four simulated meters, one of them out of its tolerance
// (scripts/record_screenshots.sh). Runs on the offscreen platform: no
// display needed. The settings store is a temporary one that remembers a
// connection on COM3 and an adapter that is not plugged in; the screenshots
// target runs the program under umockdev-run with two USB adapters
// (docs/screenshots/adapters.umockdev), so that the serial panel and the port
// table show devices on any machine.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "CMainFrame.h"
#include "CMemoryDlg.h"
#include "Ctarvo_prova3App.h"
#include "Dialog.h"
#include "MeterSim.h"
#include "ProcedureWindow.h"
#include "Prompter.h"
#include "SerialLink.h"
#include "SettingsStore.h"
#include "StationWindow.h"
#include "Strings.h"
#include "TrendWindow.h"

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

// Waits for `signal` of `sender`, at most `ms`.
template <class Sender, class Signal>
void Await(Sender* sender, Signal signal, int ms) {
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Hands the connection procedure COM1 at 115200 baud and drops its boxes.
class QuietOwner : public ConnectionOwner {
public:
    void TakeChoices(int& portChoice, int& baudChoice) override {
        portChoice = 0;
        baudChoice = 1;
    }
    void ShowMessage(const std::string&, const std::string&, BoxIcon) override {}
    void EnableConnectButtons(bool, bool) override {}
};

// A series of 240 acquisitions, one a tick, against the simulated meter
// while the solution warms from 22 to 25 degC; the meter is silent for two
// ticks. The acceptance panel is pictured two thirds of the way through and
// the trend window, opened from its button, a little later.
bool SeriesPictures(CMainFrame& frame, const QDir& dir) {
    PtyMeter meter;
    if (!meter.Ok()) {
        std::fprintf(stderr, "tarvo_screenshots: %s\n", meter.Error().c_str());
        return false;
    }
    std::string error;
    SerialLink.portMap.AddMapping("COM1=" + meter.SlavePath(), error);
    SerialLink.readTimeoutMs = 100;
    QuietOwner owner;
    ConnectPort(owner);
    QTemporaryDir files;
    ScriptedPrompter prompter;
    prompter.answers.push_back(files.filePath(QStringLiteral("collaudo")));

    CMemoryDlg panel(frame.Recorder(), &frame);
    panel.SetPrompter(&prompter);
    panel.Create();
    panel.SetControlText(1198, QStringLiteral("240"));
    panel.PressButton(1200);
    panel.show();
    bool ok = true;
    constexpr int kTicks = 200;
    for (int tick = 0; tick < kTicks; ++tick) {
        {
            auto lock = meter.Lock();
            MeterModel::Solution solution;
            solution.temperature = 25.0 - 3.0 * std::exp(-tick / 40.0);
            meter.Model().SetSolution(solution);
        }
        MeterFaults faults;
        faults.silent = tick == 120 || tick == 121;
        meter.SetFaults(faults);
        panel.DeliverTimer(CMemoryDlg::kTimerId);
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (tick == 160) ok = Save(panel, dir, QStringLiteral("CMemoryDlg_serie")) && ok;
    }
    panel.show();
    panel.PressButton(1300);  // "Andamento...": the main window opens the trend
    trend::TrendWindow& window = frame.TrendWindow();
    window.resize(960, 560);
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    ok = Save(window, dir, QStringLiteral("TrendWindow_serie")) && ok;
    panel.PressButton(1203);  // Stop
    panel.hide();
    return ok;
}

// The trend window with the example data file of docs/examples.
bool FilePicture(CMainFrame& frame, const QDir& dir) {
    trend::TrendWindow& window = frame.TrendWindow();
    window.OpenDataFile(QStringLiteral(TARVO_EXAMPLE_DATA_FILE));
    Await(&window, &trend::TrendWindow::FileLoaded, 10000);
    window.resize(960, 560);
    return Save(window, dir, QStringLiteral("TrendWindow_file"));
}

// The example procedure run to CONFORME in the procedure window, on the
// serial panel's connection to the simulated meter (no noise, so that the
// run is the same every time): each prompt answered as the operator would,
// the ammeter's reading being the loop current; pictured at the end.
bool ProcedurePicture(const QDir& dir) {
    PtyMeter meter;
    if (!meter.Ok()) {
        std::fprintf(stderr, "tarvo_screenshots: %s\n", meter.Error().c_str());
        return false;
    }
    {
        auto lock = meter.Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        meter.Model().SetSolution(solution);
    }
    std::string error;
    SerialLink.portMap.AddMapping("COM1=" + meter.SlavePath(), error);
    QuietOwner owner;
    ConnectPort(owner);
    // The file named as the operator picks it, beside the picture's work.
    const QFileInfo example(QStringLiteral(TARVO_EXAMPLE_PROCEDURE_FILE));
    QDir::setCurrent(example.absolutePath());

    ScriptedPrompter prompter;
    procedure::ProcedureWindow window(prompter);
    window.resize(820, 600);
    window.show();
    window.findChild<QLineEdit*>(QStringLiteral("file"))->setText(example.fileName());
    window.findChild<QLineEdit*>(QStringLiteral("operatore"))->setText(QStringLiteral("Rossi"));
    auto* serial = window.findChild<QLineEdit*>(QStringLiteral("matricola"));
    serial->setText(QStringLiteral("TC000123"));
    window.Start();
    auto* prompt = window.findChild<QGroupBox*>(QStringLiteral("richiesta"));
    auto* value = window.findChild<QLineEdit*>(QStringLiteral("richiesta_valore"));
    auto* ok = window.findChild<QPushButton*>(QStringLiteral("richiesta_ok"));
    auto* yes = window.findChild<QPushButton*>(QStringLiteral("richiesta_si"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (window.Running() || !window.LastRecord()) {
        if (std::chrono::steady_clock::now() > deadline || !prompter.boxes.empty()) {
            std::fprintf(stderr, "tarvo_screenshots: the procedure did not end%s%s\n",
                         prompter.boxes.empty() ? "" : ": ",
                         prompter.boxes.empty() ? "" : qPrintable(prompter.boxes[0].text));
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!prompt->isVisible()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (value->isVisible()) {
            // The output settles after its forced level is set.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            value->setText(QString::number(meter.LoopOutputMa(), 'f', 3));
            ok->click();
        } else if (yes->isVisible()) {
            yes->click();
        } else {
            ok->click();
        }
    }
    if (window.LastRecord()->outcome != procedure::Outcome::Conforme) {
        std::fprintf(stderr, "tarvo_screenshots: the procedure ended %s\n",
                     procedure::OutcomeText(window.LastRecord()->outcome));
        return false;
    }
    QApplication::processEvents();
    const QString path = dir.filePath(QStringLiteral("ProcedureWindow.png"));
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    ReleasePort();
    return saved;
}

// Four units of one procedure on four simulated meters (no noise), started
// together from the "Banco multiplo" window: the fourth meter's solution is
// out of the series' tolerance. Pictured once every row has ended.
bool BenchPicture(const QDir& dir) {
    const double solutions[] = {1413.0, 1413.0, 1413.0, 1490.0};
    std::unique_ptr<PtyMeter> meters[4];
    std::string error;
    for (int slot = 0; slot < 4; ++slot) {
        meters[slot] = std::make_unique<PtyMeter>();
        if (!meters[slot]->Ok()) {
            std::fprintf(stderr, "tarvo_screenshots: %s\n", meters[slot]->Error().c_str());
            return false;
        }
        auto lock = meters[slot]->Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        solution.sigma25 = solutions[slot];
        meters[slot]->Model().SetSolution(solution);
        SerialLink.portMap.AddMapping(
            "COM" + std::to_string(slot + 3) + "=" + meters[slot]->SlavePath(), error);
    }
    QTemporaryDir work;
    const std::string file = work.filePath(QStringLiteral("banco.toml")).toStdString();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "[procedura]\nnome = \"Collaudo finale TC-100\"\nversione = \"3\"\n"
           "modello = \"TC-100\"\nmatricola = '^TC[0-9]{6}$'\n"
           "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n"
           "[[passo]]\ntipo = \"stabilita\"\nnome = \"Stabilizzazione\"\n"
           "grandezza = \"Sigma_25_med\"\nfinestra_s = 1\nvariazione_max = 0.5\ntimeout_s = 60\n"
           "[[passo]]\ntipo = \"serie\"\nnome = \"Serie KCl 1413\"\nacquisizioni = 3\n"
           "intervallo_s = 1\ncriteri = { riferimento = 1413, tolleranza = 2.0 }\n";

    ScriptedPrompter prompter;
    station::StationWindow window(prompter);
    window.findChild<QSpinBox*>(QStringLiteral("posti"))->setValue(4);
    // The file named as the operator picks it, beside the picture's work.
    QDir::setCurrent(work.path());
    window.findChild<QLineEdit*>(QStringLiteral("file"))->setText(QStringLiteral("banco.toml"));
    window.findChild<QLineEdit*>(QStringLiteral("operatore"))->setText(QStringLiteral("Rossi"));
    for (int slot = 0; slot < 4; ++slot) {
        const QString suffix = QStringLiteral("_%1").arg(slot + 1);
        auto* port = window.findChild<QComboBox*>(QStringLiteral("porta") + suffix);
        port->setCurrentIndex(port->findData(slot + 2));
        window.findChild<QLineEdit*>(QStringLiteral("matricola") + suffix)
            ->setText(QStringLiteral("TC0001%1").arg(23 + slot));
    }
    window.resize(1180, 240);
    window.show();
    window.StartAll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto ended = [&] {
        for (int slot = 0; slot < 4; ++slot)
            if (!window.Record(slot)) return false;
        return true;
    };
    while (window.AnyRunning() || !ended()) {
        if (std::chrono::steady_clock::now() > deadline || !prompter.boxes.empty()) {
            std::fprintf(stderr, "tarvo_screenshots: the bench did not end%s%s\n",
                         prompter.boxes.empty() ? "" : ": ",
                         prompter.boxes.empty() ? "" : qPrintable(prompter.boxes[0].text));
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    const QString path = dir.filePath(QStringLiteral("StationWindow.png"));
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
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
    // The store's own file, where the program will look for it.
    const QString settingsFile = OpenSettingsStore()->fileName();
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    std::ofstream(settingsFile.toStdString()) << kSettings;
    QApplication qtApplication(argc, argv);
    const bool procedureOnly = argc > 1 && std::string(argv[1]) == "--procedura";
    const bool benchOnly = argc > 1 && std::string(argv[1]) == "--banco";
    const int dirArgument = procedureOnly || benchOnly ? 2 : 1;
    const QDir dir(argc > dirArgument ? QString::fromLocal8Bit(argv[dirArgument])
                                      : QStringLiteral(TARVO_SCREENSHOT_DIR));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "tarvo_screenshots: cannot make %s\n", qPrintable(dir.path()));
        return 1;
    }
    if (procedureOnly) return ProcedurePicture(QDir(dir.absolutePath())) ? 0 : 1;
    if (benchOnly) return BenchPicture(QDir(dir.absolutePath())) ? 0 : 1;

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
    ok = SeriesPictures(frame, dir) && ok;
    ok = FilePicture(frame, dir) && ok;
    return ok ? 0 : 1;
}

// The "Procedura di collaudo" window driven offscreen against the simulated
// meter on a real pseudo-terminal: a whole procedure to CONFORME with its
// prompts answered in the window, the ways a unit ends otherwise (a silent
// meter, Interrompi, No, the window closed), the starts refused before
// anything is sent, the unit's certificate, the next unit, the units in the
// archive, the serial panel's connection borrowed for a run, and the plot of
// a stability wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Archive.h"
#include "ArchiveWriter.h"
#include "CommandSet.h"
#include "MeterSim.h"
#include "PlotPainter.h"
#include "PlotPixels.h"
#include "ProcedureWindow.h"
#include "Prompter.h"
#include "QtWaits.h"
#include "RecordJson.h"
#include "Quantities.h"
#include "SerialLink.h"
#include "SettingsStore.h"
#include "SilentOwner.h"
#include "StabilityPlot.h"
#include "TempFolder.h"
#include "Waits.h"

using namespace procedure;

namespace {

std::string Header(const std::string& extra = "", const std::string& expiry = "2099-12-31") {
    return "[procedura]\n"
           "nome = \"Prova finestra\"\n"
           "versione = \"2\"\n"
           "modello = \"TC-100\"\n"
           "matricola = '^TC[0-9]{6}$'\n" +
           extra +
           "[[campione]]\n"
           "nome = \"KCl 1413\"\n"
           "valore = 1413\n"
           "lotto = \"L1\"\n"
           "scadenza = " +
           expiry + "\n";
}

const char kImmersion[] =
    "[[passo]]\ntipo = \"messaggio\"\nnome = \"Immersione\"\ntesto = \"Immergere la cella.\"\n"
    "immagine = \"cella.png\"\n";
const char kIdentity[] = "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n";
const char kSteady[] =
    "[[passo]]\ntipo = \"stabilita\"\nnome = \"Attesa\"\ngrandezza = \"Sigma_25_med\"\n"
    "finestra_s = 1\nvariazione_max = 0.2\ntimeout_s = 120\n";
const char kOutput[] =
    "[[passo]]\ntipo = \"uscita\"\nnome = \"Uscita\"\nlivelli = [4, 20]\ntolleranza = 0.5\n"
    "attesa_s = 0\nriferimento = \"operatore\"\n";
const char kDisplay[] =
    "[[passo]]\ntipo = \"messaggio\"\nnome = \"Display\"\ntesto = \"Display integro?\"\n"
    "domanda = true\n";

class ProcedureWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(meter.Ok()) << meter.Error();
        {
            auto lock = meter.Lock();
            MeterModel::Solution solution;
            solution.noise = false;
            meter.Model().SetSolution(solution);
        }
        OpenSettingsStore()->remove(QString::fromLatin1(ProcedureWindow::kSettingsGroup));
        SerialLink.portMap = PortMap();
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM7=" + meter.SlavePath(), error)) << error;
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(QString::fromStdString(ProcessTempPath("cella.png"))));
    }

    void TearDown() override {
        window.reset();
        ReleasePort();
        SerialLink.portMap = PortMap();
    }

    std::string Write(const std::string& text) {
        const std::string path = ProcessTempPath("finestra.toml");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    // A window with the file and COM7 chosen, recording its units with
    // `archive` when given.
    void Open(const std::string& file, ArchiveWriter* archive = nullptr) {
        window = std::make_unique<ProcedureWindow>(prompter, archive);
        window->show();
        Find<QLineEdit>("file")->setText(QString::fromStdString(file));
        QComboBox* port = Find<QComboBox>("porta");
        const int index = port->findData(6);
        ASSERT_GE(index, 0);
        port->setCurrentIndex(index);
    }

    // Scans the matricola as a barcode reader does: the text, then Enter.
    void Scan(const QString& serial) {
        QLineEdit* field = Find<QLineEdit>("matricola");
        field->setText(serial);
        QTest::keyClick(field, Qt::Key_Return);
    }

    template <typename W>
    W* Find(const char* name) {
        W* widget = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Waits for a prompt showing `button`, then clicks it.
    void Answer(const char* button, const QString& value = QString()) {
        auto* prompt = Find<QGroupBox>("richiesta");
        auto* target = Find<QPushButton>(button);
        ASSERT_TRUE(WaitProcessingEvents([&] { return prompt->isVisible() && target->isVisible(); },
                                         kProcessWait))
            << button;
        if (!value.isNull()) Find<QLineEdit>("richiesta_valore")->setText(value);
        target->click();
    }

    void WaitEnd() {
        ASSERT_TRUE(WaitProcessingEvents([&] { return !window->Running(); }, kProcessWait));
        ASSERT_TRUE(
            WaitProcessingEvents([&] { return window->LastRecord().has_value(); }, kProcessWait));
    }

    QString OutcomeShown() { return Find<QLabel>("esito")->text(); }

    void ExpectFits() {
        const QSize screen(1280, 800);
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_LE(least.width(), screen.width());
        EXPECT_LE(least.height(), screen.height());
        EXPECT_LE(window->sizeHint().width(), screen.width());
        EXPECT_LE(window->sizeHint().height(), screen.height());
        EXPECT_LE(window->width(), screen.width());
        EXPECT_LE(window->height(), screen.height());
    }

    PtyMeter meter;
    ScriptedPrompter prompter;
    std::unique_ptr<ProcedureWindow> window;
};

// A good meter through every kind of prompt to CONFORME; the record saved;
// then "Prossima unità" clears the unit and waits for the next scan.
TEST_F(ProcedureWindowTest, WholeProcedureRunsToConformeAndNextUnitClears) {
    const std::string file =
        Write(Header() + kImmersion + kIdentity + kSteady + kOutput + kDisplay);
    Open("");
    // The file chosen with "Sfoglia...".
    prompter.openAnswers = {QString::fromStdString(file)};
    Find<QPushButton>("sfoglia")->click();
    EXPECT_EQ(Find<QLineEdit>("file")->text(), QString::fromStdString(file));
    Find<QLineEdit>("operatore")->setText(QStringLiteral("Rossi"));
    Scan(QStringLiteral("TC000123"));
    ASSERT_TRUE(window->Running());
    EXPECT_FALSE(Find<QLineEdit>("matricola")->isEnabled());
    ASSERT_EQ(window->StepCount(), 5);

    // The first prompt with its picture, and the window still fits.
    ASSERT_TRUE(WaitProcessingEvents([&] { return Find<QGroupBox>("richiesta")->isVisible(); },
                                     kProcessWait));
    EXPECT_EQ(Find<QLabel>("richiesta_testo")->text(), QStringLiteral("Immergere la cella."));
    EXPECT_FALSE(Find<QLabel>("richiesta_immagine")->pixmap().isNull());
    EXPECT_EQ(window->State(0), StepState::Running);
    EXPECT_EQ(window->State(1), StepState::Waiting);
    ExpectFits();
    Answer("richiesta_ok");

    // The stability wait shows its live value and band.
    bool liveShown = false;
    ASSERT_TRUE(WaitProcessingEvents(
        [&] {
            liveShown |= Find<QLabel>("valore")->text().contains(QStringLiteral("Sigma_25_med"));
            return Find<QPushButton>("richiesta_ok")->isVisible() &&
                   Find<QLineEdit>("richiesta_valore")->isVisible();
        },
        kProcessWait));
    EXPECT_TRUE(liveShown);
    EXPECT_EQ(window->State(1), StepState::Conforme);
    EXPECT_EQ(window->State(2), StepState::Conforme);

    // The ammeter's reading: not a number is asked again, a comma is a
    // decimal point.
    Answer("richiesta_ok", QStringLiteral("quattro"));
    EXPECT_TRUE(Find<QGroupBox>("richiesta")->isVisible());
    EXPECT_FALSE(Find<QLabel>("richiesta_errore")->text().isEmpty());
    const QString firstLevel = Find<QLabel>("richiesta_testo")->text();
    Find<QLineEdit>("richiesta_valore")->setText(QStringLiteral("4,000"));
    Find<QPushButton>("richiesta_ok")->click();
    // The prompt of the next level replaces it once the runner asks again.
    ASSERT_TRUE(WaitProcessingEvents(
        [&] {
            return Find<QGroupBox>("richiesta")->isVisible() &&
                   Find<QLabel>("richiesta_testo")->text() != firstLevel;
        },
        kProcessWait));
    EXPECT_TRUE(Find<QLabel>("richiesta_testo")->text().contains(QStringLiteral("20 mA")));
    Answer("richiesta_ok", QStringLiteral("20"));
    Answer("richiesta_si");
    WaitEnd();

    EXPECT_EQ(OutcomeShown(), QStringLiteral("CONFORME"));
    for (int step = 0; step < window->StepCount(); ++step)
        EXPECT_EQ(window->State(step), StepState::Conforme) << step;
    EXPECT_TRUE(Find<QLabel>("passo_non_superato")->text().isEmpty());
    EXPECT_EQ(window->LastRecord()->serialNumber, "TC000123");
    EXPECT_EQ(window->LastRecord()->operatorName, "Rossi");
    ExpectFits();

    // The record as JSON where the operator says.
    const std::string json = ProcessTempPath("TC000123.json");
    prompter.answers = {QString::fromStdString(json)};
    Find<QPushButton>("salva")->click();
    ASSERT_EQ(prompter.suggestedNames.size(), 1u);
    EXPECT_EQ(prompter.suggestedNames[0], QStringLiteral("TC000123.json"));
    std::ifstream in(json);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"esito\": \"CONFORME\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\"matricola\": \"TC000123\""), std::string::npos);

    // The next unit: the unit's fields cleared, the station's kept.
    Find<QPushButton>("prossima")->click();
    EXPECT_TRUE(Find<QLineEdit>("matricola")->text().isEmpty());
    EXPECT_TRUE(Find<QLineEdit>("matricola")->isEnabled());
    EXPECT_EQ(window->focusWidget(), Find<QLineEdit>("matricola"));
    EXPECT_EQ(Find<QLineEdit>("file")->text(), QString::fromStdString(file));
    EXPECT_EQ(Find<QLineEdit>("operatore")->text(), QStringLiteral("Rossi"));
    EXPECT_EQ(Find<QComboBox>("porta")->currentData().toInt(), 6);
    EXPECT_EQ(window->StepCount(), 0);
    EXPECT_TRUE(OutcomeShown().isEmpty());
    EXPECT_FALSE(Find<QPushButton>("prossima")->isVisible());

    // A window opened later starts from the remembered file, COM and operator.
    window = std::make_unique<ProcedureWindow>(prompter);
    EXPECT_EQ(Find<QLineEdit>("file")->text(), QString::fromStdString(file));
    EXPECT_EQ(Find<QLineEdit>("operatore")->text(), QStringLiteral("Rossi"));
    EXPECT_EQ(Find<QComboBox>("porta")->currentData().toInt(), 6);
}

// The ways a unit ends other than CONFORME: each shows its outcome, names the
// step, leaves the steps not reached "in attesa", and leaves the output
// current at Normal when it was forced.
TEST_F(ProcedureWindowTest, UnitEndsShowTheOutcomeAndTheStep) {
    enum class Act { None, Stop, StopButton, No, MilliStop };
    struct Case {
        const char* name;
        std::string steps;
        int silentAfterFrames;
        Act act;
        Outcome outcome;
        QString failedStep;
        std::vector<StepState> states;
    };
    const Case cases[] = {
        {"the meter goes silent",
         std::string(kIdentity) + kDisplay,
         0,
         Act::None,
         Outcome::Errore,
         QStringLiteral("«Identità» (ERRORE"),
         {StepState::Errore, StepState::Waiting}},
        {"Interrompi at a prompt",
         std::string(kImmersion) + kIdentity,
         -1,
         Act::Stop,
         Outcome::Interrotto,
         QStringLiteral("«Immersione» (INTERROTTO"),
         {StepState::Interrotto, StepState::Waiting}},
        {"the window's Interrompi at a prompt",
         std::string(kImmersion) + kIdentity,
         -1,
         Act::StopButton,
         Outcome::Interrotto,
         QStringLiteral("«Immersione» (INTERROTTO"),
         {StepState::Interrotto, StepState::Waiting}},
        {"Interrompi while the output is forced",
         std::string(kOutput) + kDisplay,
         -1,
         Act::MilliStop,
         Outcome::Interrotto,
         QStringLiteral("«Uscita» (INTERROTTO"),
         {StepState::Interrotto, StepState::Waiting}},
        {"No to a visual check",
         std::string(kDisplay) + kIdentity,
         -1,
         Act::No,
         Outcome::NonConforme,
         QStringLiteral("«Display» (NON CONFORME"),
         {StepState::NonConforme, StepState::Waiting}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter.SetFaults(MeterFaults{});
        meter.ClearRequests();
        if (c.silentAfterFrames >= 0) {
            MeterFaults faults;
            faults.silentAfterFrames = c.silentAfterFrames;
            meter.SetFaults(faults);
        }
        Open(Write(Header() + c.steps));
        Scan(QStringLiteral("TC000001"));
        ASSERT_TRUE(window->Running());
        switch (c.act) {
            case Act::None:
                break;
            case Act::Stop:
                Answer("richiesta_interrompi");
                break;
            case Act::StopButton:
                ASSERT_TRUE(WaitProcessingEvents(
                    [&] { return Find<QGroupBox>("richiesta")->isVisible(); }, kProcessWait));
                Find<QPushButton>("interrompi")->click();
                break;
            case Act::MilliStop:
                ASSERT_TRUE(WaitProcessingEvents(
                    [&] { return Find<QLineEdit>("richiesta_valore")->isVisible(); },
                    kProcessWait));
                Answer("richiesta_interrompi");
                break;
            case Act::No:
                Answer("richiesta_no");
                break;
        }
        WaitEnd();
        EXPECT_EQ(window->LastRecord()->outcome, c.outcome);
        EXPECT_EQ(OutcomeShown(), QString::fromLatin1(OutcomeText(c.outcome)));
        EXPECT_TRUE(Find<QLabel>("passo_non_superato")->text().contains(c.failedStep))
            << Find<QLabel>("passo_non_superato")->text().toStdString();
        ASSERT_EQ(window->StepCount(), static_cast<int>(c.states.size()));
        for (int step = 0; step < window->StepCount(); ++step)
            EXPECT_EQ(window->State(step), c.states[static_cast<std::size_t>(step)]) << step;
        if (c.act == Act::MilliStop) {
            std::vector<std::string> writes;
            for (const std::string& request : meter.Requests())
                if (request.size() == 12 && request[1] == 'W') writes.push_back(request);
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes.back(), "$W170000000!");
        }
        EXPECT_FALSE(window->LastRecord()->outputLeftForced);
        // The same window takes the next unit.
        Find<QPushButton>("prossima")->click();
        EXPECT_TRUE(Find<QLineEdit>("matricola")->isEnabled());
    }
}

// A value inside the procedure's margin of a limit: CONFORME with
// "marginale" beside it, and the step coloured as passed.
TEST_F(ProcedureWindowTest, MarginalValueIsShownBesideConforme) {
    Open(Write(Header("margine = 10\n") + kOutput));
    Scan(QStringLiteral("TC000003"));
    // 4.075 mA: 0.47 % of the span off, within 10 % of the band of ±0.5 %.
    Answer("richiesta_ok", QStringLiteral("4.075"));
    ASSERT_TRUE(WaitProcessingEvents(
        [&] {
            return Find<QGroupBox>("richiesta")->isVisible() &&
                   Find<QLabel>("richiesta_testo")->text().contains(QStringLiteral("20 mA"));
        },
        kProcessWait));
    Answer("richiesta_ok", QStringLiteral("20"));
    WaitEnd();
    EXPECT_EQ(window->LastRecord()->outcome, Outcome::Conforme);
    EXPECT_TRUE(window->LastRecord()->marginal);
    EXPECT_EQ(OutcomeShown(), QStringLiteral("CONFORME (marginale)"));
    const QTableWidget* steps = Find<QTableWidget>("passi");
    EXPECT_EQ(steps->item(0, 1)->text(), QStringLiteral("CONFORME"));
    EXPECT_NE(steps->item(0, 1)->background().color(), steps->palette().color(QPalette::Base));
}

// Closing the window while a prompt waits stops the run, which releases the
// output and ends before the window goes.
TEST_F(ProcedureWindowTest, ClosingDuringARunStopsItAndReleasesTheOutput) {
    Open(Write(Header() + kOutput));
    Scan(QStringLiteral("TC000002"));
    ASSERT_TRUE(WaitProcessingEvents(
        [&] { return Find<QLineEdit>("richiesta_valore")->isVisible(); }, kProcessWait));
    window->close();
    EXPECT_FALSE(window->Running());
    std::vector<std::string> writes;
    for (const std::string& request : meter.Requests())
        if (request.size() == 12 && request[1] == 'W') writes.push_back(request);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "$W170000000!");
    ASSERT_TRUE(
        WaitProcessingEvents([&] { return window->LastRecord().has_value(); }, kProcessWait));
    EXPECT_EQ(window->LastRecord()->outcome, Outcome::Interrotto);
}

// A start refused says why in a box, runs nothing and sends nothing.
TEST_F(ProcedureWindowTest, RefusedStartsSendNothing) {
    struct Case {
        const char* name;
        std::string file;
        QString serial;
        QString said;
    };
    const std::string bad =
        Header() + "[[passo]]\ntipo = \"identita\"\nnome = \"I\"\nhardwar = []\n";
    const Case cases[] = {
        {"a key misspelt", bad, QStringLiteral("TC000001"),
         QString::fromStdString(ProcessTempPath("finestra.toml")) + QStringLiteral(":14:")},
        {"a matricola the rule refuses", Header() + kIdentity, QStringLiteral("XX1"),
         QStringLiteral("XX1")},
        {"no matricola", Header() + kIdentity, QString(), QStringLiteral("matricola")},
        {"an expired standard",
         Header("", "2020-01-31") +
             "[[passo]]\ntipo = \"calibrazione\"\nnome = \"Cal\"\ncampione = \"KCl 1413\"\n"
             "tolleranza = 1.0\nk_cella = [0.075, 0.095]\n"
             "stabilita = { finestra_s = 1, variazione_max = 0.2, timeout_s = 60 }\n",
         QStringLiteral("TC000001"), QStringLiteral("31/01/2020")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter.ClearRequests();
        prompter.boxes.clear();
        Open(Write(c.file));
        Scan(c.serial);
        EXPECT_FALSE(window->Running());
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_TRUE(prompter.boxes[0].text.contains(c.said))
            << prompter.boxes[0].text.toStdString();
        EXPECT_EQ(window->StepCount(), 0);
        // Nothing reached the meter.
        QTest::qWait(200);
        EXPECT_TRUE(meter.Requests().empty());
    }
}

// The serial panel has the chosen port open: the run borrows its connection
// instead of refusing the start. While the unit runs, the panels' exchanges
// find no usable port (the link's "not connected" answer, nothing sent);
// whichever way the run ends, the panel's connection works again after it.
TEST_F(ProcedureWindowTest, PanelConnectionIsBorrowedForTheRunAndGivenBack) {
    enum class End { Done, Silent, Stop, Close, Destroy };
    struct Case {
        const char* name;
        End end;
        std::optional<Outcome> outcome;  // none: the window is gone
    };
    const Case cases[] = {
        {"CONFORME", End::Done, Outcome::Conforme},
        {"the meter goes silent", End::Silent, Outcome::Errore},
        {"Interrompi", End::Stop, Outcome::Interrotto},
        {"the window closed", End::Close, Outcome::Interrotto},
        {"the window destroyed, as when the program closes", End::Destroy, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meter.SetFaults(MeterFaults{});
        SilentOwner owner(6, 1);  // COM7, 115200 baud
        ConnectPort(owner);
        ASSERT_EQ(SerialLink.connected, 1) << owner.error;
        const int panelFd = SerialLink.fd;
        if (c.end == End::Silent) {
            MeterFaults faults;
            faults.silentAfterFrames = 0;
            meter.SetFaults(faults);
        }
        Open(Write(Header() + kImmersion + kIdentity));
        Scan(QStringLiteral("TC000010"));
        ASSERT_TRUE(window->Running());
        EXPECT_TRUE(prompter.boxes.empty());
        ASSERT_TRUE(WaitProcessingEvents([&] { return Find<QGroupBox>("richiesta")->isVisible(); },
                                         kProcessWait));

        // A panel's exchanges meanwhile: the port is not usable, nothing is
        // sent and the reply buffer is left as it was.
        meter.ClearRequests();
        char reply[kReplyBufferSize] = "untouched!!!";
        EXPECT_EQ(ReadCode(8, reply), kTxPortUnusable);
        char frame[kFrameSize];
        BuildFixedFrame('W', 17, frame);
        EXPECT_EQ(WriteFrame(frame, reply), kTxPortUnusable);
        EXPECT_EQ(SyncByte(), kTxPortUnusable);
        EXPECT_STREQ(reply, "untouched!!!");
        EXPECT_EQ(SerialLink.connected, 0);
        QTest::qWait(100);
        EXPECT_TRUE(meter.Requests().empty());

        switch (c.end) {
            case End::Done:
            case End::Silent:
                Answer("richiesta_ok");
                WaitEnd();
                break;
            case End::Stop:
                Answer("richiesta_interrompi");
                WaitEnd();
                break;
            case End::Close:
                window->close();
                EXPECT_FALSE(window->Running());
                break;
            case End::Destroy:
                window.reset();
                break;
        }
        if (c.outcome) {
            ASSERT_TRUE(WaitProcessingEvents([&] { return window->LastRecord().has_value(); },
                                             kProcessWait));
            EXPECT_EQ(window->LastRecord()->outcome, *c.outcome);
        }

        // The panel's own connection again, on the same port.
        meter.SetFaults(MeterFaults{});
        EXPECT_EQ(SerialLink.connected, 1);
        EXPECT_EQ(SerialLink.fd, panelFd);
        char again[kReplyBufferSize] = {};
        EXPECT_EQ(ReadCode(8, again), kTxDone);
        EXPECT_EQ(std::string(again).substr(0, 4), "$D08");
        ReleasePort();
        window.reset();
    }
}

// A stability wait shows the readings of its window with the allowed band in
// a plot, hidden for the other steps; the window still fits the screen.
TEST_F(ProcedureWindowTest, StabilityWaitPlotsItsWindowWithTheBand) {
    {
        // The cell settles for a few seconds, so the wait lasts.
        auto lock = meter.Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        solution.settleSeconds = 2;
        meter.Model().SetSolution(solution);
    }
    const char steady[] =
        "[[passo]]\ntipo = \"stabilita\"\nnome = \"Attesa\"\ngrandezza = \"Sigma_25_med\"\n"
        "finestra_s = 3\nvariazione_max = 0.5\ntimeout_s = 120\n";
    Open(Write(Header() + kImmersion + steady + kDisplay));
    Scan(QStringLiteral("TC000020"));
    auto* plot = Find<StabilityPlot>("grafico");
    ASSERT_NE(plot, nullptr);
    ASSERT_TRUE(WaitProcessingEvents([&] { return Find<QGroupBox>("richiesta")->isVisible(); },
                                     kProcessWait));
    EXPECT_FALSE(plot->isVisible());
    Answer("richiesta_ok");

    // Several readings in the window: the plot holds them in time order,
    // within the window's length, the latest the one the label shows, and
    // the band as wide as the allowed spread of their mean.
    ASSERT_TRUE(WaitProcessingEvents(
        [&] { return plot->isVisible() && plot->Values().size() >= 4; }, kProcessWait));
    const std::vector<double> times = plot->Times();
    const std::vector<double> values = plot->Values();
    const auto [low, high] = plot->Band();
    ASSERT_EQ(times.size(), values.size());
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);
    EXPECT_LE(times.back() - times.front(), 3000.0);
    EXPECT_TRUE(Find<QLabel>("valore")->text().contains(QString::number(values.back(), 'g', 6)))
        << Find<QLabel>("valore")->text().toStdString();
    double mean = 0;
    for (const double value : values) mean += value / static_cast<double>(values.size());
    EXPECT_NEAR(high - low, mean * 0.5 / 100, mean * 1e-9);
    EXPECT_NEAR((low + high) / 2,
                (*std::min_element(values.begin(), values.end()) +
                 *std::max_element(values.begin(), values.end())) /
                    2,
                mean * 1e-9);
    ExpectFits();

    // Drawn: the quantity's curve and the band inside the plot.
    const QImage picture = plot->grab().toImage();
    const QRect inside = picture.rect().adjusted(40, 30, -10, -40);
    const std::vector<bool> curve =
        ColumnsWith(picture, inside, plot::QuantityColour(*measure::FindQuantity(11)));
    EXPECT_GT(std::count(curve.begin(), curve.end(), true), 10);
    const std::vector<bool> band = ColumnsWith(picture, inside, QColor(0x3c, 0xa8, 0x3c));
    EXPECT_GT(std::count(band.begin(), band.end(), true), inside.width() / 2);

    // Steady once settled; the next step (a question) has no plot.
    Answer("richiesta_si");
    WaitEnd();
    EXPECT_EQ(window->State(1), StepState::Conforme);
    EXPECT_FALSE(plot->isVisible());
}

}  // namespace

// "Certificato..." beside "Salva record JSON..." once a unit has ended,
// whatever its outcome: the PDF written where the operator says, off the
// window's thread, under the name the dialog suggests; a file that cannot be
// written is said in a box.
TEST_F(ProcedureWindowTest, CertificateOfTheUnitIsWrittenWhereTheOperatorSays) {
    Open(Write(Header() + kIdentity + kDisplay));
    Scan(QStringLiteral("TC000124"));
    auto* certificate = Find<QPushButton>("certificato");
    EXPECT_FALSE(certificate->isVisible()) << "no unit has ended yet";
    Answer("richiesta_no");
    WaitEnd();
    ASSERT_EQ(window->LastRecord()->outcome, Outcome::NonConforme);
    EXPECT_TRUE(certificate->isVisible());
    EXPECT_TRUE(certificate->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("salva")->isVisible());

    const QString pdf = QString::fromStdString(ProcessTempPath("TC000124_certificato.pdf"));
    QFile::remove(pdf);
    prompter.answers = {pdf, QString::fromStdString(ProcessTempPath("manca/TC000124.pdf"))};
    for (int attempt = 0; attempt < 2; ++attempt) {
        certificate->click();
        ASSERT_TRUE(
            WaitProcessingEvents([&] { return !window->WritingCertificate(); }, kProcessWait));
    }
    ASSERT_EQ(prompter.suggestedNames.size(), 2u);
    EXPECT_EQ(prompter.suggestedNames[0], QStringLiteral("TC000124_certificato.pdf"));
    EXPECT_TRUE(certificate->isEnabled());

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(static_cast<int>(kProcessWait.count())));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
    for (const QString& expected :
         {QStringLiteral("TC000124"), QStringLiteral("Prova finestra"),
          QStringLiteral("NON CONFORME"), QStringLiteral("Passo non superato «Display»"),
          QStringLiteral("Pagina 1 di 1")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();

    // The second answer names a folder that does not exist.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(
        prompter.boxes[0].text.startsWith(QStringLiteral("Impossibile scrivere il certificato")))
        << prompter.boxes[0].text.toStdString();
    EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);
}

// Each unit the window tests goes to the archive it was handed, as the
// record it shows; an archive that cannot be written is said in the window
// and the unit still ends with its own outcome.
TEST_F(ProcedureWindowTest, UnitsGoToTheArchiveAndAFailingOneIsSaid) {
    const std::string file = Write(Header() + kIdentity + kOutput);
    const QString folder = QString::fromStdString(ProcessTempPath("archivio-finestra"));
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        ArchiveWriter writer(folder + QStringLiteral("/archivio.sqlite"));
        Open(file, &writer);
        Find<QLineEdit>("operatore")->setText(QStringLiteral("Neri"));
        Scan(QStringLiteral("TC000321"));
        Answer("richiesta_ok", QStringLiteral("4.0"));
        Answer("richiesta_ok", QStringLiteral("20.0"));
        WaitEnd();
        ASSERT_EQ(window->LastRecord()->outcome, Outcome::Conforme);
        writer.Flush();
        EXPECT_FALSE(writer.TakeWarning());
        Archive archive(writer.Path());
        QString error;
        ASSERT_TRUE(archive.OpenToRead(error)) << error.toStdString();
        UnitRecord stored;
        ASSERT_TRUE(
            archive.LoadUnit(QString::fromStdString(window->LastRecord()->uuid), stored, error))
            << error.toStdString();
        EXPECT_EQ(UnitRecordJson(stored), UnitRecordJson(*window->LastRecord()));
        EXPECT_EQ(stored.port, "COM7");
        EXPECT_EQ(stored.device, meter.SlavePath());
        EXPECT_FALSE(stored.programVersion.empty());
        EXPECT_EQ(stored.operatorName, "Neri");
        EXPECT_EQ(Find<QLabel>("passo_non_superato")->text(), QString());
        window.reset();
    }
    {
        // The archive's folder is a regular file: nothing can be made there.
        const QString blocked = folder + QStringLiteral("/bloccato");
        QFile(blocked).open(QIODevice::WriteOnly);
        ArchiveWriter writer(blocked + QStringLiteral("/archivio.sqlite"));
        Open(file, &writer);
        Scan(QStringLiteral("TC000322"));
        // The unit's start has met the archive before its end.
        auto* prompt = Find<QGroupBox>("richiesta");
        ASSERT_TRUE(WaitProcessingEvents([&] { return prompt->isVisible(); }, kProcessWait));
        writer.Flush();
        Answer("richiesta_ok", QStringLiteral("4.0"));
        Answer("richiesta_ok", QStringLiteral("20.0"));
        WaitEnd();
        EXPECT_EQ(window->LastRecord()->outcome, Outcome::Conforme);
        EXPECT_EQ(OutcomeShown(), QStringLiteral("CONFORME"));
        EXPECT_TRUE(Find<QLabel>("passo_non_superato")
                        ->text()
                        .contains(QStringLiteral("l'archivio dei collaudi non si può scrivere")))
            << Find<QLabel>("passo_non_superato")->text().toStdString();
        window.reset();
    }
}

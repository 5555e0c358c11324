// The "Procedura di collaudo" window driven offscreen against the simulated
// meter on a real pseudo-terminal: a whole procedure to CONFORME with its
// prompts answered in the window, the ways a unit ends otherwise (a silent
// meter, Interrompi, No, the window closed), the starts refused before
// anything is sent, the unit's certificate, and the next unit.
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
#include <fstream>
#include <sstream>
#include <string>

#include "Archive.h"
#include "ArchiveWriter.h"
#include "MeterSim.h"
#include "ProcedureWindow.h"
#include "Prompter.h"
#include "QtWaits.h"
#include "RecordJson.h"
#include "SerialLink.h"
#include "SettingsStore.h"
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
        bool portHeldByPanel;
        QString said;
    };
    const std::string bad =
        Header() + "[[passo]]\ntipo = \"identita\"\nnome = \"I\"\nhardwar = []\n";
    const Case cases[] = {
        {"a key misspelt", bad, QStringLiteral("TC000001"), false,
         QString::fromStdString(ProcessTempPath("finestra.toml")) + QStringLiteral(":14:")},
        {"a matricola the rule refuses", Header() + kIdentity, QStringLiteral("XX1"), false,
         QStringLiteral("XX1")},
        {"no matricola", Header() + kIdentity, QString(), false, QStringLiteral("matricola")},
        {"an expired standard",
         Header("", "2020-01-31") +
             "[[passo]]\ntipo = \"calibrazione\"\nnome = \"Cal\"\ncampione = \"KCl 1413\"\n"
             "tolleranza = 1.0\nk_cella = [0.075, 0.095]\n"
             "stabilita = { finestra_s = 1, variazione_max = 0.2, timeout_s = 60 }\n",
         QStringLiteral("TC000001"), false, QStringLiteral("31/01/2020")},
        {"the port the serial panel holds", Header() + kIdentity, QStringLiteral("TC000001"), true,
         QStringLiteral("la porta \u00e8 in uso dal pannello seriale: chiuderlo o scegliere "
                        "un'altra porta")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.portHeldByPanel) {
            ASSERT_EQ(DefaultLink().Open(meter.SlavePath(), 115200), OpenStep::None);
        }
        meter.ClearRequests();
        prompter.boxes.clear();
        Open(Write(c.file));
        Scan(c.serial);
        EXPECT_FALSE(window->Running());
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_TRUE(prompter.boxes[0].text.contains(c.said))
            << prompter.boxes[0].text.toStdString();
        EXPECT_EQ(window->StepCount(), 0);
        if (c.portHeldByPanel) ReleasePort();
        // Nothing reached the meter.
        QTest::qWait(200);
        EXPECT_TRUE(meter.Requests().empty());
    }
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

// The "Banco multiplo" window driven offscreen with two slots, each a
// simulated meter on a real pseudo-terminal: a scan in a row starts that row,
// the prompts of both rows are shown one at a time in the order asked and
// each names its slot, the outcomes are shown large and coloured; "Avvia
// tutti" starts both rows in one batch and "Interrompi" stops one while the
// other finishes; the port set is remembered; a port chosen twice is refused;
// each row's unit goes to the archive in the rows' batch, and its certificate
// is written from its row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

#include "Archive.h"
#include "ArchiveWriter.h"
#include "MeterSim.h"
#include "Prompter.h"
#include "QtWaits.h"
#include "RecordJson.h"
#include "SerialLink.h"
#include "SettingsStore.h"
#include "SilentOwner.h"
#include "StationWindow.h"
#include "TempFolder.h"
#include "Waits.h"

using namespace station;
using procedure::Outcome;

namespace {

const char kHeader[] =
    "[procedura]\nnome = \"Banco\"\nversione = \"1\"\nmodello = \"TC-100\"\n"
    "matricola = '^TC[0-9]{6}$'\ncartella_dati = \"finestra-dati\"\n";
const char kMessage[] =
    "[[passo]]\ntipo = \"messaggio\"\nnome = \"Pronto\"\ntesto = \"Cella immersa?\"\n";
const char kIdentity[] = "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n";
const char kSeries[] =
    "[[passo]]\ntipo = \"serie\"\nnome = \"Serie\"\nacquisizioni = 3\nintervallo_s = 1\n"
    "criteri = { sd_max = 5 }\n";

class StationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenSettingsStore()->remove(QString::fromLatin1(StationWindow::kSettingsGroup));
        SerialLink.portMap = PortMap();
        for (int i = 0; i < 2; ++i) {
            meters[i] = std::make_unique<PtyMeter>();
            ASSERT_TRUE(meters[i]->Ok()) << meters[i]->Error();
            auto lock = meters[i]->Lock();
            MeterModel::Solution solution;
            solution.noise = false;
            meters[i]->Model().SetSolution(solution);
            std::string error;
            // COM7 and COM8.
            ASSERT_TRUE(SerialLink.portMap.AddMapping(
                "COM" + std::to_string(7 + i) + "=" + meters[i]->SlavePath(), error))
                << error;
        }
    }
    void TearDown() override {
        window.reset();
        SerialLink.portMap = PortMap();
    }

    std::string Write(const std::string& steps) {
        const std::string path = ProcessTempPath("banco-finestra.toml");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kHeader << steps;
        return path;
    }

    // A window with the file chosen and rows 1 and 2 on COM7 and COM8.
    void Open(const std::string& file, ArchiveWriter* archive = nullptr) {
        window = std::make_unique<StationWindow>(prompter, archive);
        window->show();
        Find<QLineEdit>("file")->setText(QString::fromStdString(file));
        for (int slot = 0; slot < 2; ++slot) {
            QComboBox* port = Find<QComboBox>(("porta_" + std::to_string(slot + 1)).c_str());
            const int index = port->findData(6 + slot);
            ASSERT_GE(index, 0);
            port->setCurrentIndex(index);
        }
    }

    template <typename W>
    W* Find(const char* name) {
        W* widget = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    template <typename W>
    W* FindRow(const char* name, int slot) {
        return Find<W>((std::string(name) + "_" + std::to_string(slot + 1)).c_str());
    }

    // Scans a matricola into a row as a barcode reader does: text, then Enter.
    void Scan(int slot, const QString& serial) {
        QLineEdit* field = FindRow<QLineEdit>("matricola", slot);
        field->setText(serial);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Waits for the prompt box to show `text`.
    void WaitPrompt(const QString& text) {
        auto* box = Find<QGroupBox>("domanda");
        auto* shown = Find<QLabel>("domanda_testo");
        ASSERT_TRUE(WaitProcessingEvents([&] { return box->isVisible() && shown->text() == text; },
                                         kProcessWait))
            << text.toStdString() << " / " << shown->text().toStdString();
    }
    // Waits for the prompt box to show `text`, then clicks `button`.
    void Answer(const QString& text, const char* button) {
        WaitPrompt(text);
        Find<QPushButton>(button)->click();
    }

    // Waits until no row runs and each row that ran shows its outcome.
    void WaitIdle() {
        ASSERT_TRUE(WaitProcessingEvents(
            [&] {
                if (window->AnyRunning()) return false;
                for (int slot = 0; slot < window->SlotCount(); ++slot) {
                    const std::optional<procedure::UnitRecord> record = window->Record(slot);
                    const QString shown = FindRow<QLabel>("esito", slot)->text();
                    if (record && !shown.startsWith(procedure::OutcomeText(record->outcome)))
                        return false;
                }
                return true;
            },
            kProcessWait));
    }

    std::unique_ptr<PtyMeter> meters[2];
    ScriptedPrompter prompter;
    std::unique_ptr<StationWindow> window;
};

}  // namespace

// Two scans, two prompts shown one at a time in the order asked, each with
// its slot: OK on the first, Interrompi on the second; the rows end CONFORME
// and INTERROTTO, large and coloured; the port set is remembered.
TEST_F(StationWindowTest, ScansStartRowsAndPromptsComeInOrder) {
    Open(Write(std::string(kMessage) + kIdentity));
    Scan(0, QStringLiteral("TC000001"));
    Answer(QStringLiteral("Posto 1 — COM7 — TC000001: Cella immersa?"), "domanda_ok");
    // The first row is past its prompt before the second asks.
    WaitIdle();
    Scan(0, QStringLiteral("TC000003"));
    WaitPrompt(QStringLiteral("Posto 1 — COM7 — TC000003: Cella immersa?"));
    Scan(1, QStringLiteral("TC000002"));
    // The second row's prompt waits behind the first's.
    ASSERT_TRUE(
        WaitProcessingEvents([&] { return window->Status(1).step == "Pronto"; }, kProcessWait));
    EXPECT_FALSE(FindRow<QLineEdit>("matricola", 0)->isEnabled());
    EXPECT_FALSE(Find<QComboBox>("porta_2")->isEnabled()) << "ports fixed while slots run";
    Answer(QStringLiteral("Posto 1 — COM7 — TC000003: Cella immersa?"), "domanda_ok");
    Answer(QStringLiteral("Posto 2 — COM8 — TC000002: Cella immersa?"), "domanda_interrompi");
    WaitIdle();

    EXPECT_EQ(window->Record(0)->outcome, Outcome::Conforme);
    EXPECT_EQ(window->Record(0)->serialNumber, "TC000003");
    EXPECT_EQ(window->Record(1)->outcome, Outcome::Interrotto);
    EXPECT_EQ(window->Record(0)->batch, window->Record(1)->batch);
    EXPECT_EQ(window->Record(1)->port, "COM8");
    EXPECT_EQ(window->Record(1)->device, meters[1]->SlavePath());
    QLabel* first = FindRow<QLabel>("esito", 0);
    EXPECT_EQ(first->text(), QStringLiteral("CONFORME"));
    EXPECT_EQ(first->palette().color(QPalette::WindowText), QColor(0x10, 0x80, 0x10));
    EXPECT_GT(first->font().pointSizeF(), FindRow<QLabel>("stato", 0)->font().pointSizeF());
    EXPECT_EQ(FindRow<QLabel>("esito", 1)->text(), QStringLiteral("INTERROTTO"));
    EXPECT_FALSE(Find<QGroupBox>("domanda")->isVisible());
    EXPECT_TRUE(FindRow<QLineEdit>("matricola", 1)->isEnabled());
    EXPECT_TRUE(FindRow<QLabel>("dispositivo", 1)->text().contains(QStringLiteral("presente")));

    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    EXPECT_EQ(
        settings
            ->value(QString::fromLatin1(StationWindow::kSettingsGroup) + QStringLiteral("/porte"))
            .toStringList(),
        (QStringList{QStringLiteral("6"), QStringLiteral("7")}));
    window.reset();
    window = std::make_unique<StationWindow>(prompter);
    EXPECT_EQ(Find<QComboBox>("porta_2")->currentData().toInt(), 7);
}

// "Avvia tutti" starts both rows in one batch; "Interrompi" on row 1 stops it
// during its series while row 2 finishes CONFORME.
TEST_F(StationWindowTest, StartAllAndStopOneRow) {
    Open(Write(std::string(kIdentity) + kSeries));
    FindRow<QLineEdit>("matricola", 0)->setText(QStringLiteral("TC000011"));
    FindRow<QLineEdit>("matricola", 1)->setText(QStringLiteral("TC000012"));
    Find<QPushButton>("avvia_tutti")->click();
    ASSERT_TRUE(WaitProcessingEvents(
        [&] { return FindRow<QLabel>("passo", 0)->text() == QStringLiteral("Serie"); },
        kProcessWait));
    FindRow<QPushButton>("interrompi", 0)->click();
    WaitIdle();
    EXPECT_EQ(window->Record(0)->outcome, Outcome::Interrotto);
    EXPECT_EQ(window->Record(1)->outcome, Outcome::Conforme);
    EXPECT_EQ(window->Record(0)->batch, window->Record(1)->batch);
    EXPECT_EQ(FindRow<QLabel>("esito", 1)->text(), QStringLiteral("CONFORME"));
    EXPECT_TRUE(prompter.boxes.empty());
}

// With a commutatore in the file the window hands the station the switch
// unit instead of the operator: no prompt to move the multimeter's leads, and
// a unit that cannot be opened makes each row's output step ERRORE, saying
// why.
TEST_F(StationWindowTest, ASwitchUnitInTheFileReplacesTheOperator) {
    const std::string missing = ProcessTempPath("finestra-nessun-commutatore");
    Open(Write("[[strumento]]\nnome = \"multimetro\"\ndispositivo = \"" + missing +
               "-dmm\"\nscadenza_taratura = 2099-12-31\n"
               "[[strumento]]\nnome = \"commutatore\"\ntipo = \"commutatore\"\ndispositivo = \"" +
               missing +
               "\"\ncanali = { COM7 = \"(@101)\", COM8 = \"(@102)\" }\n"
               "[[passo]]\ntipo = \"uscita\"\nnome = \"Uscita\"\nlivelli = [4]\n"
               "tolleranza = 0.5\nattesa_s = 0\nriferimento = \"multimetro\"\n"));
    FindRow<QLineEdit>("matricola", 0)->setText(QStringLiteral("TC000021"));
    FindRow<QLineEdit>("matricola", 1)->setText(QStringLiteral("TC000022"));
    Find<QPushButton>("avvia_tutti")->click();
    WaitIdle();
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_TRUE(window->Record(slot).has_value());
        EXPECT_EQ(window->Record(slot)->outcome, Outcome::Errore);
        const std::string note = window->Status(slot).note;
        EXPECT_NE(
            note.find("impossibile collegare il multimetro al posto " + std::to_string(slot + 1) +
                      " (COM" + std::to_string(7 + slot) + ") con il commutatore «commutatore»"),
            std::string::npos)
            << note;
    }
    EXPECT_FALSE(Find<QGroupBox>("domanda")->isVisible());
    EXPECT_TRUE(prompter.boxes.empty());
}

// Refused before anything is sent, each with its reason in a box.
TEST_F(StationWindowTest, StartsRefused) {
    Open(Write(kIdentity));
    Scan(0, QStringLiteral("X1"));  // not a matricola of this procedure
    Find<QComboBox>("porta_2")->setCurrentIndex(Find<QComboBox>("porta_2")->findData(6));
    Scan(1, QStringLiteral("TC000021"));  // both rows on COM7
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_TRUE(prompter.boxes[0].text.contains(QStringLiteral("Posto 1")))
        << prompter.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter.boxes[1].text.contains(QStringLiteral("due posti")))
        << prompter.boxes[1].text.toStdString();
    EXPECT_FALSE(window->AnyRunning());
    EXPECT_TRUE(meters[0]->Requests().empty());
}

// The serial panel's connection and a row never hold one port together: a
// row whose port the panel holds ends ERRORE saying why, and the panel gets
// the usual EM1 box with the "busy" errno while a row holds its port.
TEST_F(StationWindowTest, APortIsHeldByThePanelOrByARow) {
    Open(Write(std::string(kMessage) + kIdentity));
    SilentOwner panel(6);  // COM7
    ConnectPort(panel);
    ASSERT_EQ(SerialLink.connected, 1) << panel.error;
    Scan(0, QStringLiteral("TC000031"));
    WaitIdle();
    EXPECT_EQ(window->Record(0)->outcome, Outcome::Errore);
    EXPECT_TRUE(FindRow<QLabel>("stato", 0)
                    ->text()
                    .startsWith(QStringLiteral("impossibile aprire ") +
                                QString::fromStdString(meters[0]->SlavePath())))
        << FindRow<QLabel>("stato", 0)->text().toStdString();
    ReleasePort();

    Scan(1, QStringLiteral("TC000032"));
    WaitPrompt(QStringLiteral("Posto 2 — COM8 — TC000032: Cella immersa?"));
    SilentOwner late(7);  // COM8, held by row 2
    ConnectPort(late);
    EXPECT_EQ(SerialLink.connected, 0);
    // EM1 with the errno of the exclusive open (root meets the lock instead).
    const int busy = geteuid() == 0 ? EWOULDBLOCK : EBUSY;
    EXPECT_NE(late.error.find("#EM1"), std::string::npos) << late.error;
    EXPECT_NE(late.error.find("Errore #" + std::to_string(busy)), std::string::npos) << late.error;
    ReleasePort();
    Find<QPushButton>("domanda_ok")->click();
    WaitIdle();
    EXPECT_EQ(window->Record(1)->outcome, Outcome::Conforme);
}

// "Avvia tutti" with the program's archive: both rows' units are in it, in
// the rows' one batch, each as its row's record; "Certificato..." of a row is
// there only once its unit ended and writes that unit's certificate.
TEST_F(StationWindowTest, EachRowsUnitIsArchivedAndItsCertificateWritten) {
    const QString folder = QString::fromStdString(ProcessTempPath("banco-archivio-finestra"));
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ArchiveWriter writer(folder + QStringLiteral("/archivio.sqlite"));
    Open(Write(std::string(kMessage) + kIdentity), &writer);
    EXPECT_FALSE(FindRow<QPushButton>("certificato", 0)->isEnabled()) << "no unit yet";
    FindRow<QLineEdit>("matricola", 0)->setText(QStringLiteral("TC000041"));
    FindRow<QLineEdit>("matricola", 1)->setText(QStringLiteral("TC000042"));
    Find<QPushButton>("avvia_tutti")->click();
    // Whichever row asks first.
    auto* shown = Find<QLabel>("domanda_testo");
    QString answered;
    for (int prompt = 0; prompt < 2; ++prompt) {
        ASSERT_TRUE(WaitProcessingEvents(
            [&] {
                return Find<QGroupBox>("domanda")->isVisible() && shown->text() != answered &&
                       shown->text().endsWith(QStringLiteral("Cella immersa?"));
            },
            kProcessWait));
        if (prompt == 0) {
            EXPECT_FALSE(FindRow<QPushButton>("certificato", 0)->isEnabled()) << "still running";
        }
        answered = shown->text();
        Find<QPushButton>("domanda_ok")->click();
    }
    WaitIdle();

    writer.Flush();
    EXPECT_FALSE(writer.TakeWarning());
    Archive archive(writer.Path());
    QString error;
    ASSERT_TRUE(archive.OpenToRead(error)) << error.toStdString();
    UnitFilter filter;
    filter.batch = QString::fromStdString(window->Record(0)->batch);
    std::vector<UnitRow> rows;
    ASSERT_TRUE(archive.ListUnits(filter, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        const std::optional<procedure::UnitRecord> shown = window->Record(slot);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->outcome, Outcome::Conforme);
        procedure::UnitRecord stored;
        ASSERT_TRUE(archive.LoadUnit(QString::fromStdString(shown->uuid), stored, error))
            << error.toStdString();
        EXPECT_EQ(procedure::UnitRecordJson(stored), procedure::UnitRecordJson(*shown));
        EXPECT_EQ(stored.port, "COM" + std::to_string(7 + slot));
    }

    const QString pdf = QString::fromStdString(ProcessTempPath("TC000042_certificato.pdf"));
    QFile::remove(pdf);
    prompter.answers = {pdf};
    QPushButton* certificate = FindRow<QPushButton>("certificato", 1);
    ASSERT_TRUE(certificate->isEnabled());
    certificate->click();
    ASSERT_TRUE(WaitProcessingEvents([&] { return !window->WritingCertificate(); }, kProcessWait));
    ASSERT_EQ(prompter.suggestedNames.size(), 1u);
    EXPECT_EQ(prompter.suggestedNames[0], QStringLiteral("TC000042_certificato.pdf"));
    EXPECT_TRUE(certificate->isEnabled());
    EXPECT_TRUE(prompter.boxes.empty());
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(static_cast<int>(kProcessWait.count())));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
    for (const QString& expected : {QStringLiteral("TC000042"), QStringLiteral("COM8"),
                                    QStringLiteral("CONFORME"), QStringLiteral("Pagina 1 di 1")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n"
                                             << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("TC000041")));
    window.reset();
}

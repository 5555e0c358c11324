// The serial panel and the "Porte seriali" window on real widgets over mocked
// adapters: what the panel shows beside its lists, following plugging while it
// is open, the remembered choices at the next start, and the port table's
// moving and forgetting.
#include <QComboBox>
#include <QTableWidget>

#include "CImposta_Param_ComDlg.h"
#include "CMainFrame.h"
#include "CPorteSerialiDlg.h"
#include "Ctarvo_prova3App.h"
#include "PortsFixture.h"

namespace {

// The tests reach widgets by these numbers rather than by member, so they have to agree with the
// ones the dialogs give their controls.
constexpr int kPortList = 1004;
constexpr int kBaudList = 1005;
constexpr int kConnect = 1003;
constexpr int kPortInfo = 1340;
// Delivered to the serial panel and to the port table window alike, so both must run their poll
// under this number.
constexpr int kPollTimer = 1341;
constexpr int kTargetList = 1345;
constexpr int kMoveButton = 1346;
constexpr int kForgetButton = 1347;

// Device name, model and serial number, with the underscores of ID_MODEL shown as spaces. The dash
// is not ASCII, which is why comparisons go through QString::fromUtf8.
const char kFtdiText[] = "ttyUSB0 \u2014 FT232R USB UART, A10K3XYZ";

// An entry without a font of its own yields a default QFont, which counts as not bold, so plain
// entries need no special case.
bool Bold(QComboBox& list, int index) {
    return list.itemData(index, Qt::FontRole).value<QFont>().bold();
}

// Texts come in the order the rows are shown, so a comparison checks sorting too. Each cell must
// hold an item, even one with empty text, because item() returns null for a cell never set.
std::vector<std::string> Column(const QTableWidget& table, int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts.push_back(table.item(row, column)->text().toStdString());
    return texts;
}

}  // namespace

// List positions count from 0 and COM names from 1: the adapter gets COM3, which is position 2
// throughout this test.
TEST_F(PortsTest, SerialPanelShowsWhatEachComNameOpensAndFollowsPlugging) {
    const std::string adapter = bed.Plug(kFtdi, "ttyUSB0", "1-2");
    ScriptedPrompter prompter;
    CImposta_Param_ComDlg panel;
    panel.SetPrompter(&prompter);
    panel.Create();
    QComboBox& list = *panel.Item<QComboBox>(kPortList);
    ASSERT_EQ(list.count(), 99);
    EXPECT_EQ(list.itemText(0), "COM1");
    EXPECT_EQ(list.itemText(98), "COM99");
    EXPECT_EQ(panel.TimerPeriod(kPollTimer), 1000);

    // A new installation starts at COM1, where nothing is present here.
    EXPECT_EQ(panel.ComboGetCurSel(kPortList), 0);
    EXPECT_EQ(panel.ControlText(kPortInfo), "nessun dispositivo presente");
    panel.ComboSetCurSel(kPortList, 2);
    EXPECT_EQ(panel.ControlText(kPortInfo), QString::fromUtf8(kFtdiText));
    EXPECT_TRUE(Bold(list, 2));
    EXPECT_FALSE(Bold(list, 0));
    EXPECT_EQ(list.itemText(2), "COM3") << "the entries keep their texts";

    // Pulled out while the panel is open: the next poll shows it.
    bed.Unplug(adapter, "ttyUSB0");
    // The tick is delivered by hand, so the test does not wait out the 1000 ms period.
    panel.DeliverTimer(kPollTimer);
    EXPECT_EQ(panel.ControlText(kPortInfo),
              QString::fromUtf8("non collegato \u2014 FT232R USB UART, A10K3XYZ"));
    EXPECT_FALSE(Bold(list, 2));

    // Plugged in again as ttyUSB1 and connected at once, before any poll.
    bed.Plug(kFtdi, "ttyUSB1", "1-3");
    // The master side is looked up during this call, so the adapter has to be plugged in first.
    bed.AnswerAsMeter("ttyUSB1");
    // Position 0 is 9600, as the stored ultima_velocita shows below.
    panel.ComboSetCurSel(kBaudList, 0);
    panel.PressButton(kConnect);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Porta aperta correttamente");
    EXPECT_EQ(SerialLink.deviceName, "/dev/ttyUSB1");
    EXPECT_EQ(panel.ControlText(kPortInfo),
              QString::fromUtf8("ttyUSB1 \u2014 FT232R USB UART, A10K3XYZ"));
    panel.EndDialog(IDOK);
    const std::string file = SettingsFile();
    EXPECT_NE(file.find("ultima_porta=COM3"), std::string::npos) << file;
    EXPECT_NE(file.find("ultima_velocita=9600"), std::string::npos) << file;
}

TEST_F(PortsTest, TheNextStartOpensThePanelOnTheLastSuccessfulConnection) {
    // Has to be written before InitInstance, which takes the choices from it. SetUp has reset
    // SerialLink, so nothing is left over from another test.
    WriteSettingsFile("[Porte]\nultima_porta=COM12\nultima_velocita=9600\n");
    ScriptedPrompter prompter;
    Ctarvo_prova3App app;
    app.SetPrompter(&prompter);
    int argc = 1;
    char name[] = "tarvo_prova3";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(app.InitInstance(argc, argv), Ctarvo_prova3App::StartUp::Started);
    // COM12 is position 11. No adapter is plugged in here, so the remembered name comes back even
    // with no device behind it.
    EXPECT_EQ(SerialLink.portChoice, 11);
    EXPECT_EQ(SerialLink.baudChoice, 0);
    CImposta_Param_ComDlg panel(app.MainFrame());
    panel.Create();
    EXPECT_EQ(panel.ControlText(kPortList), "COM12");
    EXPECT_EQ(panel.ControlText(kBaudList), "9600");
}

TEST_F(PortsTest, PortTableWindowListsMovesAndForgetsAndFollowsUnplugging) {
    const std::string first = bed.Plug(kFtdi, "ttyUSB0", "1-2");
    bed.Plug(kArduino, "ttyACM0", "1-5");
    ScriptedPrompter prompter;
    CPorteSerialiDlg window;
    window.SetPrompter(&prompter);
    window.Create();
    QTableWidget& table = *window.Table();
    // Both adapters are found in the same look, and the numbers do not follow the order of
    // plugging: ttyACM0 gets COM3 although ttyUSB0 was plugged in first. Numbering starts at COM3,
    // which leaves COM1 as the first free name below.
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kName), (std::vector<std::string>{"COM3", "COM4"}));
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kDevice),
              (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0"}));
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kSerial),
              (std::vector<std::string>{"85739313", "A10K3XYZ"}));
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kAccess), (std::vector<std::string>{"ok", "ok"}));
    EXPECT_EQ(window.ControlText(kTargetList), "COM1") << "the first free name";

    // Move the FTDI adapter to COM7; the link follows at once.
    window.SelectNumber(4);
    window.Item<QComboBox>(kTargetList)->setCurrentText("COM7");
    window.PressButton(kMoveButton);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kName), (std::vector<std::string>{"COM3", "COM7"}));
    EXPECT_EQ(window.SelectedNumber(), 7);
    // DevicePath counts from 0, so 6 is COM7. The shared map is checked without any connecting in
    // between.
    EXPECT_EQ(SerialLink.portMap.DevicePath(6), "/dev/ttyUSB0");
    EXPECT_EQ(window.Item<QComboBox>(kTargetList)->findText("COM7"), -1);

    // Moving onto a taken name, or forgetting a present adapter, is refused.
    window.Item<QComboBox>(kTargetList)->setCurrentText("COM3");
    window.PressButton(kMoveButton);
    // The refused move leaves COM7 selected, so this press is about COM7.
    window.PressButton(kForgetButton);
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].text, "COM3 non è libera.");
    EXPECT_TRUE(prompter.boxes[1].text.startsWith("Il dispositivo di COM7 è collegato"));

    // Pulled out while the window is open: the row stays, absent, and can go
    // once the operator says so.
    bed.Unplug(first, "ttyUSB0");
    window.DeliverTimer(kPollTimer);
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kState),
              (std::vector<std::string>{"presente", "assente"}));
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kDevice),
              (std::vector<std::string>{"/dev/ttyACM0", ""}));
    EXPECT_EQ(window.SelectedNumber(), 7);
    // One answer for each press of the button below: the first is No, the second Yes. Questions
    // are recorded among the boxes too, so two refusals and two questions make four.
    prompter.questionAnswers = {false, true};
    window.PressButton(kForgetButton);
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kName), (std::vector<std::string>{"COM3", "COM7"}))
        << "No keeps it";
    window.PressButton(kForgetButton);
    ASSERT_EQ(prompter.boxes.size(), 4u);
    EXPECT_TRUE(prompter.boxes[2].text.startsWith("Dimenticare COM7 (FT232R USB UART)?"))
        << prompter.boxes[2].text.toStdString();
    EXPECT_EQ(prompter.questions, 2);
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kName), (std::vector<std::string>{"COM3"}));
    // COM numbers start at 1, so 0 stands for no selection.
    EXPECT_EQ(window.SelectedNumber(), 0);
    // A new table that has not looked at the devices holds just what was stored, so the removal is
    // shown to have reached the settings and not only the window.
    EXPECT_EQ(StoredPortTable().Table().Entries().size(), 1u) << "stored";
}

TEST_F(PortsTest, PortInUseStaysAndTheRememberedPortFollowsAMove) {
    bed.Plug(kFtdi, "ttyUSB0", "1-2");
    bed.Plug(kArduino, "ttyACM0", "1-5");
    bed.AnswerAsMeter("ttyUSB0");
    ScriptedPrompter prompter;
    {
        // Connected on COM4, the FTDI adapter; the last connection is remembered.
        CImposta_Param_ComDlg panel;
        // The panel lives in this block only, while the connection is kept in SerialLink and is
        // still open when the port table window comes up.
        panel.SetPrompter(&prompter);
        panel.Create();
        panel.ComboSetCurSel(kPortList, 3);
        panel.PressButton(kConnect);
        ASSERT_EQ(SerialLink.connected, 1);
        panel.EndDialog(IDOK);
    }
    ASSERT_NE(SettingsFile().find("ultima_porta=COM4"), std::string::npos);

    CPorteSerialiDlg window;
    window.SetPrompter(&prompter);
    window.Create();
    // Row 1 is COM4; row 0 is the Arduino on COM3.
    EXPECT_EQ(Column(*window.Table(), CPorteSerialiDlg::kAccess)[1], "in uso da questo programma");
    window.SelectNumber(4);
    window.Item<QComboBox>(kTargetList)->setCurrentText("COM8");
    window.PressButton(kMoveButton);
    // The first box is the panel's message on connecting, the second the refusal.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_TRUE(prompter.boxes[1].text.startsWith("COM4 è in uso da questo programma"))
        << prompter.boxes[1].text.toStdString();
    EXPECT_EQ(Column(*window.Table(), CPorteSerialiDlg::kName),
              (std::vector<std::string>{"COM3", "COM4"}));

    // Disconnected, the move goes through and the remembered port goes along.
    ReleasePort();
    SerialLink.connected = 0;
    // Selection and target are still those of the refused attempt, so this repeats the move from
    // COM4 to COM8. Success adds no box, and the count stays at 2.
    window.PressButton(kMoveButton);
    EXPECT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(Column(*window.Table(), CPorteSerialiDlg::kName),
              (std::vector<std::string>{"COM3", "COM8"}));
    // COM8 is position 7. The choice in memory and the one in the settings file must both change,
    // or the next start would open on the name given up.
    EXPECT_EQ(SerialLink.portChoice, 7);
    EXPECT_NE(SettingsFile().find("ultima_porta=COM8"), std::string::npos) << SettingsFile();
}

TEST_F(PortsTest, PortOptionMappingsAndRememberedAdaptersAreToldApart) {
    const std::string adapter = bed.Plug(kFtdi, "ttyUSB0", "1-2");
    {
        // This table is gone before the window is made, so the window can know of COM3 only from
        // the settings. The look must come before the unplugging, or there would be no adapter to
        // remember.
        StoredPortTable ports;  // COM3 is remembered for the FTDI adapter
        ports.Refresh();
    }
    bed.Unplug(adapter, "ttyUSB0");
    std::string error;
    // The mapping goes into the shared link state and not into the stored table; TearDown resets
    // that state, so it does not reach other tests.
    ASSERT_TRUE(SerialLink.portMap.AddMapping("COM9=/dev/null", error)) << error;

    ScriptedPrompter prompter;
    CPorteSerialiDlg window;
    window.SetPrompter(&prompter);
    window.Create();
    EXPECT_EQ(Column(*window.Table(), CPorteSerialiDlg::kName),
              (std::vector<std::string>{"COM3", "COM9"}));
    EXPECT_EQ(Column(*window.Table(), CPorteSerialiDlg::kState),
              (std::vector<std::string>{"assente", "presente (da --port)"}));
    EXPECT_EQ(Column(*window.Table(), CPorteSerialiDlg::kDevice)[1], "/dev/null");
    window.SelectNumber(9);
    // COM9 has no remembered adapter behind it, so there is nothing to forget: a message appears
    // and no question is asked.
    window.PressButton(kForgetButton);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(prompter.boxes[0].text.contains("viene solo da --port"));
    window.EndDialog(IDOK);

    // In the serial panel's list the remembered adapter is italic, unlike a
    // name nothing ever used; "Connetti!" on it turns the label beside red
    // until another name is chosen.
    CImposta_Param_ComDlg panel;
    panel.SetPrompter(&prompter);
    panel.Create();
    QComboBox& list = *panel.Item<QComboBox>(kPortList);
    // Position 2 is COM3, remembered but absent; position 4 is COM5, which nothing has used.
    EXPECT_TRUE(list.itemData(2, Qt::FontRole).value<QFont>().italic());
    EXPECT_FALSE(list.itemData(4, Qt::FontRole).value<QFont>().italic());
    EXPECT_NE(list.itemData(2, Qt::ForegroundRole), list.itemData(4, Qt::ForegroundRole));
    panel.ComboSetCurSel(kPortList, 2);
    // Choosing an absent adapter raises no alert by itself; it takes the failed connection below.
    EXPECT_FALSE(panel.PortAlertShown());
    panel.PressButton(kConnect);
    EXPECT_NE(SerialLink.connected, 1);
    EXPECT_TRUE(panel.PortAlertShown());
    EXPECT_TRUE(panel.Item<QWidget>(kPortInfo)->styleSheet().contains(QStringLiteral("#c00000")));
    panel.DeliverTimer(kPollTimer);
    EXPECT_TRUE(panel.PortAlertShown()) << "still the same choice";
    // A change of choice clears the alert, even though COM5 has no device either.
    panel.ComboSetCurSel(kPortList, 4);
    EXPECT_FALSE(panel.PortAlertShown());
    EXPECT_TRUE(panel.Item<QWidget>(kPortInfo)->styleSheet().isEmpty());
}

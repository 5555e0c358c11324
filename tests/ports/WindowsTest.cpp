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

constexpr int kPortList = 1004;
constexpr int kBaudList = 1005;
constexpr int kConnect = 1003;
constexpr int kPortInfo = 1340;
constexpr int kPollTimer = 1341;
constexpr int kTargetList = 1345;
constexpr int kMoveButton = 1346;
constexpr int kForgetButton = 1347;

const char kFtdiText[] = "ttyUSB0 \u2014 FT232R USB UART, A10K3XYZ";

bool Bold(QComboBox& list, int index) {
    return list.itemData(index, Qt::FontRole).value<QFont>().bold();
}

std::vector<std::string> Column(const QTableWidget& table, int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < table.rowCount(); ++row)
        texts.push_back(table.item(row, column)->text().toStdString());
    return texts;
}

}  // namespace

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
    panel.DeliverTimer(kPollTimer);
    EXPECT_EQ(panel.ControlText(kPortInfo),
              QString::fromUtf8("non collegato \u2014 FT232R USB UART, A10K3XYZ"));
    EXPECT_FALSE(Bold(list, 2));

    // Plugged in again as ttyUSB1 and connected at once, before any poll.
    bed.Plug(kFtdi, "ttyUSB1", "1-3");
    bed.AnswerAsMeter("ttyUSB1");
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
    WriteSettingsFile("[Porte]\nultima_porta=COM12\nultima_velocita=9600\n");
    ScriptedPrompter prompter;
    Ctarvo_prova3App app;
    app.SetPrompter(&prompter);
    int argc = 1;
    char name[] = "tarvo_prova3";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(app.InitInstance(argc, argv), Ctarvo_prova3App::StartUp::Started);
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
    EXPECT_EQ(SerialLink.portMap.DevicePath(6), "/dev/ttyUSB0");
    EXPECT_EQ(window.Item<QComboBox>(kTargetList)->findText("COM7"), -1);

    // Moving onto a taken name, or forgetting a present adapter, is refused.
    window.Item<QComboBox>(kTargetList)->setCurrentText("COM3");
    window.PressButton(kMoveButton);
    window.PressButton(kForgetButton);
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].text, "COM3 non è libera.");
    EXPECT_TRUE(prompter.boxes[1].text.startsWith("Il dispositivo di COM7 è collegato"));

    // Pulled out while the window is open: the row stays, absent, and can go.
    bed.Unplug(first, "ttyUSB0");
    window.DeliverTimer(kPollTimer);
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kState),
              (std::vector<std::string>{"presente", "assente"}));
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kDevice),
              (std::vector<std::string>{"/dev/ttyACM0", ""}));
    EXPECT_EQ(window.SelectedNumber(), 7);
    window.PressButton(kForgetButton);
    EXPECT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(Column(table, CPorteSerialiDlg::kName), (std::vector<std::string>{"COM3"}));
    EXPECT_EQ(window.SelectedNumber(), 0);
    EXPECT_EQ(SerialPorts().Table().Entries().size(), 1u) << "stored";
}

// The serial settings panel on real widgets, connecting to the simulated meter
// on a pseudo-terminal.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "CImposta_Param_ComDlg.h"
#include "PanelFixture.h"

namespace {

// Works the lists and buttons of the serial settings panel and checks the boxes, the button states
// and the link behind them. The choices, the port map and the connected flag live in the global
// SerialLink, so they outlast a panel and carry over to the next one opened in the same test. The
// fixture sets the start-up choices before a panel opens. A test that should connect maps a COM
// name to the meter's pseudo-terminal before the press, because the press opens the device at
// once.
constexpr int kPortList = 1004;
constexpr int kBaudList = 1005;
constexpr int kConnect = 1003;
constexpr int kDisconnect = 1187;
// Controls that must be hidden when the panel opens; 1178 among them must be disabled as well.
const int kHandCommandGroup[] = {1165, 1166, 1167, 1168, 1169, 1170, 1171,
                                 1179, 1180, 1185, 1186, 1095, 1178, 1181};

// Fixed start of the failure box. The system's error number follows directly, so a missing device
// ends in 2, which is ENOENT.
const QString kOpenFailedText =
    QStringLiteral("Non sono riuscito ad aprire la porta seriale,\nalla connessione.\nErrore #");

class ImpostaParamComTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // What start-up sets before any panel opens.
        SerialLink.portChoice = 0;
        // Both choices are zero-based list positions: port 0 is COM1, and speed 1 is the second
        // entry, 115200.
        SerialLink.baudChoice = 1;
    }

    void MapPort(const std::string& com, const std::string& path) {
        std::string error;
        // A failed ASSERT leaves just this helper; the test goes on and will probably fail again
        // at the connection.
        ASSERT_TRUE(SerialLink.portMap.AddMapping(com + "=" + path, error)) << error;
    }

    static bool Enabled(const Dialog& panel, int id) { return panel.GetDlgItem(id)->isEnabled(); }

    // "Connetti!" enabled, "Disconnetti!" enabled.
    static std::pair<bool, bool> Buttons(const Dialog& panel) {
        return {Enabled(panel, kConnect), Enabled(panel, kDisconnect)};
    }
};

// Types into a list's edit field as the operator would, key by key.
void Type(QComboBox* combo, const QString& text) {
    // Selecting the old text makes the first key replace it. With an empty text no key is sent and
    // the old entry stays.
    combo->lineEdit()->selectAll();
    for (QChar c : text) {
        // The key code is 0 because the edit field inserts the event's text. Sending straight to
        // the field works without focus and is finished when the call returns.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(combo->lineEdit(), &press);
    }
}

TEST_F(ImpostaParamComTest, FirstOpeningShowsStartUpChoicesAndHidesTheHandCommands) {
    auto panel = Open<CImposta_Param_ComDlg>();
    auto* port = panel->Item<QComboBox>(kPortList);
    auto* baud = panel->Item<QComboBox>(kBaudList);
    ASSERT_NE(port, nullptr);
    ASSERT_NE(baud, nullptr);

    ASSERT_EQ(port->count(), 99);
    // Position and port number differ by one: position 11 holds COM12.
    for (int i = 0; i < port->count(); ++i)
        EXPECT_EQ(port->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    ASSERT_EQ(baud->count(), 2);
    EXPECT_EQ(baud->itemText(0), "9600");
    EXPECT_EQ(baud->itemText(1), "115200");

    EXPECT_EQ(Shown(*panel, kPortList), "COM1");
    EXPECT_EQ(panel->ComboGetCurSel(kPortList), 0);
    EXPECT_EQ(Shown(*panel, kBaudList), "115200");
    EXPECT_EQ(panel->ComboGetCurSel(kBaudList), 1);
    EXPECT_EQ(Buttons(*panel), std::make_pair(true, false));

    for (int id : kHandCommandGroup) {
        SCOPED_TRACE(id);
        // isVisibleTo() tells whether the control would show if the panel did, so the check does
        // not need the panel on screen.
        EXPECT_FALSE(panel->GetDlgItem(id)->isVisibleTo(panel.get()));
    }
    EXPECT_FALSE(Enabled(*panel, 1178));
    for (int id : {1, 2, kPortList, kBaudList, 1163, 1164, kConnect, kDisconnect}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(panel->GetDlgItem(id)->isVisibleTo(panel.get()));
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ImpostaParamComTest, ConnectingShowsOneBoxAndTheLinkTalksToTheMeter) {
    MapPort("COM1", meter->SlavePath());
    auto panel = Open<CImposta_Param_ComDlg>();
    panel->PressButton(kConnect);

    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Porta aperta correttamente");
    EXPECT_EQ(prompter.boxes[0].caption, "OK\t#OK1");
    EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Information);
    EXPECT_EQ(prompter.boxes[0].owner, panel.get());
    EXPECT_EQ(Buttons(*panel), std::make_pair(false, true));
    EXPECT_EQ(SerialLink.connected, 1);
    EXPECT_EQ(SerialLink.baudRate, 115200u);
    EXPECT_EQ(SyncByte(), kTxDone);
    // Connecting puts a lone # on the line and asks the meter for no value.
    EXPECT_EQ(Requests(), std::vector<std::string>{"#"});
}

TEST_F(ImpostaParamComTest, ChoicesAndButtonStateOutliveThePanel) {
    MapPort("COM12", meter->SlavePath());
    {
        // This panel is destroyed at the end of the block with the port still open, so what the
        // next one shows can only come from state kept outside it.
        auto panel = Open<CImposta_Param_ComDlg>();
        panel->ComboSetCurSel(kPortList, 11);  // "COM12"
        panel->ComboSetCurSel(kBaudList, 0);   // "9600"
        panel->PressButton(kConnect);
        ASSERT_EQ(Captions(), std::vector<QString>{"OK\t#OK1"});
        EXPECT_EQ(SerialLink.deviceName, meter->SlavePath());
        EXPECT_EQ(SerialLink.baudRate, 9600u);
    }
    struct Opening {
        const char* after;
        std::pair<bool, bool> buttons;
    };
    // The order of the two rounds matters: the first finds the link open and closes it, the second
    // finds what that left behind.
    for (const Opening& opening :
         {Opening{"connecting", {false, true}}, Opening{"disconnecting", {true, false}}}) {
        SCOPED_TRACE(opening.after);
        auto panel = Open<CImposta_Param_ComDlg>();
        EXPECT_EQ(Shown(*panel, kPortList), "COM12");
        EXPECT_EQ(Shown(*panel, kBaudList), "9600");
        EXPECT_EQ(Buttons(*panel), opening.buttons);
        // True in the first round alone, where the port is still connected.
        if (opening.buttons.second) {
            panel->PressButton(kDisconnect);
            EXPECT_EQ(Buttons(*panel), std::make_pair(true, false));  // at once
        }
    }
    EXPECT_EQ(SerialLink.connected, 0);
}

TEST_F(ImpostaParamComTest, DisconnectingTwiceClosesOnceThenSaysAlreadyClosed) {
    MapPort("COM1", meter->SlavePath());
    auto panel = Open<CImposta_Param_ComDlg>();
    panel->PressButton(kConnect);
    // Drops the box shown on connecting, so that index 0 below is the first disconnection.
    prompter.boxes.clear();

    panel->PressButton(kDisconnect);
    // With the button disabled a second click cannot reach the already-closed message, which is
    // why the procedure is called directly.
    EXPECT_FALSE(Enabled(*panel, kDisconnect));
    // The procedure behind the button, run again with the flag already 0.
    DisconnectPort(*panel);

    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(prompter.boxes[0].caption, "INFORMATION  MESSAGE  #EM07");
    EXPECT_EQ(prompter.boxes[0].text,
              "Disconnessione della porta seriale e chiusura della comunicazione");
    EXPECT_EQ(prompter.boxes[1].caption, "INFORMATION  MESSAGE  #EM08");
    EXPECT_EQ(prompter.boxes[1].text, QString::fromUtf8("Porta seriale già chiusa      "));
    for (const auto& box : prompter.boxes) EXPECT_EQ(box.icon, MsgIcon::Information);
    EXPECT_EQ(Buttons(*panel), std::make_pair(true, false));
    // After closing, the sync byte must mark the port as unusable instead of keeping the value
    // left by the connection.
    EXPECT_EQ(SyncByte(), kTxPortUnusable);
}

TEST_F(ImpostaParamComTest, PortThatCannotBeOpenedShowsEM1AndKeepsTheButtons) {
    struct Case {
        const char* name;
        bool holdPort;            // another open holds the meter's port exclusively
        std::string path;         // empty: the meter's port
        const char* errorNumber;  // expected "Errore #..." number, or nullptr for any
    };
    // The busy port accepts any error number after the fixed text; the missing device must give
    // exactly 2.
    const Case cases[] = {
        {"busy port", true, "", nullptr},
        {"missing device", false, "/dev/tarvo-no-such-port", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes pile up in the prompter, so they are cleared to let the count of one hold for each
        // case.
        prompter.boxes.clear();
        const std::string path = c.path.empty() ? meter->SlavePath() : c.path;
        // The second round maps COM1 again, and the expected number 2 depends on the later mapping
        // being the one used.
        MapPort("COM1", path);
        int holder = -1;
        if (c.holdPort) {
            // A flock belongs to the open file description, so a lock taken through this separate
            // open conflicts with the panel's own even though both are in one process.
            holder = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            // LOCK_NB makes a lock that cannot be had fail the test at once instead of blocking
            // it.
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        auto panel = Open<CImposta_Param_ComDlg>();
        panel->PressButton(kConnect);
        // Closing releases the lock, so it has to wait until the press has tried the port.
        if (holder >= 0) close(holder);

        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].caption, "ERROR MESSAGE\t\t#EM1");
        EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);
        EXPECT_TRUE(prompter.boxes[0].text.startsWith(kOpenFailedText))
            << prompter.boxes[0].text.toStdString();
        if (c.errorNumber != nullptr) {
            EXPECT_EQ(prompter.boxes[0].text, kOpenFailedText + c.errorNumber);
        }
        EXPECT_EQ(Buttons(*panel), std::make_pair(true, false));
        EXPECT_EQ(SerialLink.connected, 0);
    }
}

TEST_F(ImpostaParamComTest, TypedEntryLeavesNoSelectionAndGivesChoiceMinusOne) {
    auto panel = Open<CImposta_Param_ComDlg>();
    // The keys reach the edit field without giving it focus, so Qt's matching on loss of focus
    // plays no part here; the next test covers that path.
    Type(panel->Item<QComboBox>(kPortList), "COM7");
    EXPECT_EQ(Shown(*panel, kPortList), "COM7");
    panel->PressButton(kConnect);

    // COM7 exists at position 6, but typed text does not select it. The speed list was not touched
    // and keeps position 1.
    EXPECT_EQ(SerialLink.portChoice, -1);
    EXPECT_EQ(SerialLink.baudChoice, 1);
    // No earlier attempt in this run: no device to open again.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "ERROR MESSAGE\t\t#EM1");
    EXPECT_EQ(prompter.boxes[0].text, kOpenFailedText + "2");

    auto reopened = Open<CImposta_Param_ComDlg>();
    EXPECT_EQ(reopened->ComboGetCurSel(kPortList), -1);
    // What is kept is the position, not the text: -1 selects nothing, so the typed COM7 is gone in
    // the new panel.
    EXPECT_EQ(Shown(*reopened, kPortList), "");
    EXPECT_EQ(Shown(*reopened, kBaudList), "115200");
}

// The operator types a port name and clicks "Connetti!" with the mouse: the
// click moves the focus out of the list's edit field, where Qt would pick the
// entry that matches the typed text. Typed text is still no choice.
TEST_F(ImpostaParamComTest, TypedEntryIsNoChoiceWhenAClickTakesTheFocus) {
    MapPort("COM7", meter->SlavePath());  // were the text taken, this would connect
    auto panel = Open<CImposta_Param_ComDlg>();
    panel->show();
    // Focus needs an active window. Without this wait the edit field might never hold the focus,
    // and the click would have none to take away.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get(), static_cast<int>(kReplyWait.count())));
    auto* port = panel->Item<QComboBox>(kPortList);
    port->lineEdit()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(port->lineEdit()->hasFocus());
    Type(port, "COM7");
    // A real mouse click instead of PressButton, because moving the focus is the point of this
    // test.
    QTest::mouseClick(panel->GetDlgItem(kConnect), Qt::LeftButton);

    EXPECT_FALSE(port->lineEdit()->hasFocus());  // the focus did move
    EXPECT_EQ(Shown(*panel, kPortList), "COM7");
    EXPECT_EQ(SerialLink.portChoice, -1);
    ASSERT_EQ(Captions(), std::vector<QString>{"ERROR MESSAGE\t\t#EM1"});
    // Error 2 shows that the mapping for COM7 was not used, although it leads to a working meter.
    EXPECT_EQ(prompter.boxes[0].text, kOpenFailedText + "2");
    EXPECT_EQ(SerialLink.connected, 0);
}

}  // namespace

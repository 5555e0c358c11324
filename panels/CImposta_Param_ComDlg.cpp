/*
 * Runs the serial settings panel: it fills the port and baud lists, keeps the port information
 * current and starts the link's connection procedures. A timer and the connect button both call
 * RefreshPorts, which updates the COM table and copies its paths into SerialLink.portMap, where
 * ConnectPort looks up the device. The procedures call back into the panel for the choices, the
 * message boxes and the button states. List positions serve directly as port and baud choices, so
 * the order of filling matters.
 */
#include "CImposta_Param_ComDlg.h"

#include <QComboBox>

#include "Fonts.h"
#include "PortMap.h"
#include "PortWidgets.h"
#include "SerialLink.h"
#include "StoredPortTable.h"
#include "Templates.h"

namespace {

constexpr int kPortList = 1004;
constexpr int kBaudList = 1005;
constexpr int kConnect = 1003;      // "Connetti!"
constexpr int kDisconnect = 1187;   // "Disconnetti!"
constexpr int kSendCommand = 1178;  // "Invia il comando!", never enabled
constexpr int kPortInfo = 1340;     // what the selected COM name opens
constexpr int kPortPollTimer = 1341;
constexpr int kPortPollMs = 1000;  // follows plugging and unplugging

// The hand-command group: hidden when the panel opens and never shown again.
constexpr int kHandCommandGroup[] = {1165, 1166, 1167, 1168, 1169, 1170, 1171,
                                     1179, 1180, 1185, 1186, 1095, 1178, 1181};

// The baud list, in baud choice order.
const char* const kBaudRates[] = {"9600", "115200"};

MsgIcon IconOf(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return MsgIcon::Information;
        case BoxIcon::Warning:
            return MsgIcon::Warning;
        case BoxIcon::Error:
            break;
    }
    return MsgIcon::Error;
}

}  // namespace

CImposta_Param_ComDlg::CImposta_Param_ComDlg(QWidget* parent)
    : Dialog(DialogTemplateById(IDD_IMPOSTA_PARAM_COM), parent) {
    // ConnectPort returns no result, so the two steps after it run every time and each checks
    // SerialLink itself to see whether it applies.
    OnCommand(kConnect, [this] {
        RefreshPorts();  // an adapter plugged in just now is reached at once
        ConnectPort(*this);
        RememberConnection();
        AlertIfAbsent();
    });
    OnCommand(kDisconnect, [this] { DisconnectPort(*this); });
}

// Defined here, where StoredPortTable is a complete type, because the unique_ptr member needs that
// to delete it.
CImposta_Param_ComDlg::~CImposta_Param_ComDlg() = default;

void CImposta_Param_ComDlg::DoDataExchange(DataExchange& dx) {
    dx.ComboString(kPortList, m_port);
    dx.ComboString(kBaudList, m_baud);
}

bool CImposta_Param_ComDlg::OnInitDialog() {
    Dialog::OnInitDialog();  // the framework's initialisation shows the members
    for (int id : {1003, 1187, 1178, 1181, 1, 2}) SetControlFont(id, *PanelFont);
    for (int id : {1163, 1164, 1165, 1166, 1167, 1168, 1169, 1170, 1171, 1004, 1005, 1185, 1186,
                   1179, 1180, 1095})
        SetControlFont(id, *ConsoleFont);

    // The position in the list is the port choice: COM1 goes in at 0 and COM99 at 98. Sorting or
    // skipping names would make ConnectPort open another device.
    for (int choice = 0; choice < kPortCount; ++choice)
        ComboAddString(kPortList, QString::fromStdString(PortMap::ComName(choice)));
    for (const char* rate : kBaudRates) ComboAddString(kBaudList, QString::fromLatin1(rate));

    // -1 leaves a list without a selection.
    ComboSetCurSel(kPortList, SerialLink.portChoice);
    ComboSetCurSel(kBaudList, SerialLink.baudChoice);

    EnableControl(kConnect, true);
    EnableControl(kDisconnect, false);
    EnableControl(kSendCommand, false);
    for (int id : kHandCommandGroup) ShowControl(id, false);

    // The link outlives the panel and may already be open, so the buttons follow its flag.
    const bool connected = SerialLink.connected == 1;
    EnableConnectButtons(!connected, connected);

    m_ports = std::make_unique<StoredPortTable>();
    // Connected after the list is filled and its selection set, so those changes don't trigger the
    // handler; the RefreshPorts call below describes the initial selection.
    if (auto* list = Item<QComboBox>(kPortList))
        connect(list, &QComboBox::currentIndexChanged, this, [this] { ShowSelectedPort(); });
    RefreshPorts();
    SetTimer(kPortPollTimer, kPortPollMs);
    return true;
}

void CImposta_Param_ComDlg::OnTimer(int id) {
    if (id == kPortPollTimer) RefreshPorts();
}

void CImposta_Param_ComDlg::RefreshPorts() {
    // The table is created late in OnInitDialog; until then there is nothing to refresh.
    if (!m_ports) return;
    m_ports->Refresh();
    // Has to come after Refresh and before the marking and the description, which both read the
    // updated map.
    m_ports->Apply(SerialLink.portMap);
    if (auto* list = Item<QComboBox>(kPortList))
        MarkPresentPorts(*list, m_ports->Table(), SerialLink.portMap);
    ShowSelectedPort();
}

void CImposta_Param_ComDlg::ShowSelectedPort() {
    if (!m_ports) return;
    const int choice = ComboGetCurSel(kPortList);
    SetControlText(kPortInfo, choice < 0 ? QString()
                                         : QString::fromStdString(DescribePort(
                                               m_ports->Table(), SerialLink.portMap, choice)));
    // The alert lasts until another name is chosen or the device appears.
    if (m_alertChoice >= 0 &&
        (choice != m_alertChoice || PortIsPresent(m_ports->Table(), SerialLink.portMap, choice)))
        SetPortAlert(-1);
}

void CImposta_Param_ComDlg::AlertIfAbsent() {
    if (!m_ports || SerialLink.connected == 1) return;
    const int choice = ComboGetCurSel(kPortList);
    // A failure on a device that is present raises no alert, since the message box has already
    // reported it.
    if (choice >= 0 && !PortIsPresent(m_ports->Table(), SerialLink.portMap, choice))
        SetPortAlert(choice);
}

void CImposta_Param_ComDlg::SetPortAlert(int choice) {
    m_alertChoice = choice;
    if (QWidget* label = Item<QWidget>(kPortInfo))
        label->setStyleSheet(choice >= 0 ? QStringLiteral("color: #c00000; font-weight: bold;")
                                         : QString());
}

bool CImposta_Param_ComDlg::PortAlertShown() const {
    return m_alertChoice >= 0;
}

void CImposta_Param_ComDlg::RememberConnection() {
    // A failed attempt leaves the stored choice as it was. Either choice passed on can be -1, when
    // ConnectPort reused the previous device or rate.
    if (m_ports && SerialLink.connected == 1 && SerialLink.lastError == 0)
        m_ports->RememberConnection(SerialLink.portChoice, SerialLink.baudChoice);
}

void CImposta_Param_ComDlg::TakeChoices(int& portChoice, int& baudChoice) {
    UpdateData(true);
    portChoice = ComboGetCurSel(kPortList);
    baudChoice = ComboGetCurSel(kBaudList);
}

void CImposta_Param_ComDlg::ShowMessage(const std::string& text, const std::string& caption,
                                        BoxIcon icon) {
    MessageBox(QString::fromStdString(text), QString::fromStdString(caption), IconOf(icon));
}

// ConnectPort calls this only on success, so after a failed attempt the buttons stay as they were.
void CImposta_Param_ComDlg::EnableConnectButtons(bool connectEnabled, bool disconnectEnabled) {
    EnableControl(kConnect, connectEnabled);
    EnableControl(kDisconnect, disconnectEnabled);
}

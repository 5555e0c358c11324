#include "CPorteSerialiDlg.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>

#include "PortAccess.h"
#include "PortMap.h"
#include "SerialLink.h"
#include "SerialPorts.h"
#include "Templates.h"

namespace {

constexpr int kTargetList = 1345;    // "Sposta su:" free COM names
constexpr int kMoveButton = 1346;    // "Sposta"
constexpr int kForgetButton = 1347;  // "Dimentica"
constexpr int kStatusText = 1348;    // problems of the settings file, the dialout hint
constexpr int kPollTimer = 1341;
constexpr int kPollMs = 1000;
// Where the table lies, in dialog units.
constexpr int kTableX = 7, kTableY = 22, kTableCx = 466, kTableCy = 150;

const char* const kHeaders[] = {"Nome COM",        "Stato",   "Dispositivo",   "Descrizione",
                                "Numero di serie", "Accesso", "Percorso by-id"};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Whether this user may open the device, without opening it; the link's own
// connection shows as such.
std::string AccessText(const PortRow& row) {
    if (!row.present) return std::string();
    if (SerialLink.connected == 1 && SerialLink.deviceName == row.device)
        return "in uso da questo programma";
    return AccessReason(row.device);
}

}  // namespace

CPorteSerialiDlg::CPorteSerialiDlg(QWidget* parent)
    : Dialog(DialogTemplateById(IDD_PORTE_SERIALI), parent) {
    m_table = new QTableWidget(0, kColumnCount, this);
    m_table->setGeometry(DluToPixelsX(kTableX), DluToPixelsY(kTableY), DluToPixelsX(kTableCx),
                         DluToPixelsY(kTableCy));
    m_table->setFont(DialogFont());
    QStringList headers;
    for (const char* header : kHeaders) headers << QString::fromUtf8(header);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(QFontMetrics(DialogFont()).height() + 6);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    OnCommand(kMoveButton, [this] { OnMove(); });
    OnCommand(kForgetButton, [this] { OnForget(); });
}

CPorteSerialiDlg::~CPorteSerialiDlg() = default;

bool CPorteSerialiDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    m_ports = std::make_unique<SerialPorts>();
    Refresh(true);
    SetTimer(kPollTimer, kPollMs);
    return true;
}

void CPorteSerialiDlg::OnTimer(int id) {
    if (id == kPollTimer) Refresh(false);
}

int CPorteSerialiDlg::SelectedNumber() const {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty()) return 0;
    const QTableWidgetItem* name = m_table->item(selected.first()->row(), kName);
    return name != nullptr ? name->data(Qt::UserRole).toInt() : 0;
}

void CPorteSerialiDlg::SelectNumber(int number) {
    m_table->clearSelection();
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (m_table->item(row, kName)->data(Qt::UserRole).toInt() == number)
            m_table->selectRow(row);
}

void CPorteSerialiDlg::Refresh(bool force) {
    if (m_ports->Refresh() || force) {
        m_ports->Apply(SerialLink.portMap);
        ShowRows();
        ShowFreeNumbers();
    }
}

void CPorteSerialiDlg::ShowRows() {
    const int selected = SelectedNumber();
    const std::vector<PortRow> rows = m_ports->Rows();
    m_table->setRowCount(static_cast<int>(rows.size()));
    bool denied = false;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const PortRow& row = rows[static_cast<std::size_t>(r)];
        const std::string access = AccessText(row);
        denied = denied || access.rfind("permesso negato", 0) == 0;
        const std::string texts[kColumnCount] = {
            PortMap::ComName(row.number - 1),
            row.present ? (row.onBoard ? "presente (scheda)" : "presente") : "assente",
            row.device,
            row.description,
            row.serialNumber,
            access,
            row.byIdPath};
        for (int c = 0; c < kColumnCount; ++c) {
            auto* item = new QTableWidgetItem(Text(texts[c]));
            if (!row.present) item->setForeground(Qt::gray);
            if (c == kName) {
                item->setData(Qt::UserRole, row.number);
                QFont font = item->font();
                font.setBold(row.present);
                item->setFont(font);
            }
            m_table->setItem(r, c, item);
        }
    }
    m_table->resizeColumnsToContents();
    if (selected != 0) SelectNumber(selected);

    std::string status = m_ports->StoreProblem();
    if (denied) {
        if (!status.empty()) status += "\n";
        status +=
            "Per aprire le porte senza permesso: sudo usermod -aG dialout $USER, poi uscire e "
            "rientrare nella sessione.";
    }
    SetControlText(kStatusText, Text(status));
}

void CPorteSerialiDlg::ShowFreeNumbers() {
    auto* list = Item<QComboBox>(kTargetList);
    if (list == nullptr) return;
    const QString kept = list->currentText();
    list->clear();
    for (int number = 1; number <= kPortCount; ++number)
        if (m_ports->Table().IsFree(number)) list->addItem(Text(PortMap::ComName(number - 1)));
    const int index = list->findText(kept);
    list->setCurrentIndex(index >= 0 ? index : 0);
}

void CPorteSerialiDlg::OnMove() {
    const int from = SelectedNumber();
    const int to = ComNumber(ControlText(kTargetList).trimmed().toStdString());
    std::string error;
    if (from == 0) {
        error = "Scegliere nella tabella il nome COM da spostare.";
    } else if (to == 0) {
        error = "Scegliere un nome COM libero in \"Sposta su:\".";
    } else if (m_ports->Move(from, to, error)) {
        AfterChange();
        SelectNumber(to);
        return;
    }
    MessageBox(Text(error), QStringLiteral("Porte seriali"), MsgIcon::Warning);
}

void CPorteSerialiDlg::OnForget() {
    const int number = SelectedNumber();
    std::string error = "Scegliere nella tabella il nome COM da dimenticare.";
    if (number != 0 && m_ports->Forget(number, error)) {
        AfterChange();
        return;
    }
    MessageBox(Text(error), QStringLiteral("Porte seriali"), MsgIcon::Warning);
}

void CPorteSerialiDlg::AfterChange() {
    m_ports->Apply(SerialLink.portMap);
    ShowRows();
    ShowFreeNumbers();
}

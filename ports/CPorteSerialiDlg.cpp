/*
 * Shows the stored COM table merged with this run's --port mappings, and lets the operator move or
 * forget an entry. A one-second timer asks StoredPortTable for changes; when there are some, the
 * paths go to the link's port map first and the table and the list of free names are rebuilt after
 * it. Moving and forgetting go through the same rebuild. Rows are identified by the COM number
 * kept in the first column's user data, since row positions shift as entries come and go.
 */
#include "CPorteSerialiDlg.h"

#include <unistd.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <algorithm>

#include "PortAccess.h"
#include "PortMap.h"
#include "SerialLink.h"
#include "StoredPortTable.h"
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
    // An absent device gets an empty text instead of a "no such device" reason, as the state
    // column already says it is absent.
    if (!row.present) return std::string();
    if (SerialLink.connected == 1 && SerialLink.deviceName == row.device)
        return "in uso da questo programma";
    return AccessReason(row.device);
}

// Whether COM `number` is the one this program is connected on.
bool InUse(int number) {
    // portChoice counts from 0 and COM numbers from 1, so COM3 is choice 2.
    return SerialLink.connected == 1 && SerialLink.portChoice == number - 1;
}

// The rows of the table with this run's --port mappings over them: a mapped
// name opens its path whatever the table says, so it is shown as such.
std::vector<PortRow> RowsWithMappings(std::vector<PortRow> rows, const PortMap& map) {
    // Works on its own copy of the rows, so the mappings change what is shown and not the stored
    // table.
    for (const auto& [choice, path] : map.Mappings()) {
        const int number = choice + 1;
        auto row = std::find_if(rows.begin(), rows.end(),
                                [number](const PortRow& r) { return r.number == number; });
        // A mapped name that the table lacks gets a row of its own, placed by upper_bound so that
        // the rows stay in COM order. This needs the incoming rows to be sorted by number, which
        // PortTable::Rows ensures.
        if (row == rows.end()) {
            PortRow added;
            added.number = number;
            row = rows.insert(std::upper_bound(rows.begin(), rows.end(), added,
                                               [](const PortRow& a, const PortRow& b) {
                                                   return a.number < b.number;
                                               }),
                              added);
        }
        *row = PortRow{};
        // The row has just been reset, so description, serial number and by-id link of the table's
        // entry are gone: they belong to another device than the mapped path.
        row->number = number;
        row->device = path;
        row->present = access(path.c_str(), F_OK) == 0;
        row->mapped = true;
    }
    return rows;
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
    // Created here and not in the constructor; Refresh and the button handlers use it without a
    // null test, so it must exist before the first Refresh and before the timer starts.
    m_ports = std::make_unique<StoredPortTable>();
    // Forced, because the first filling is needed even when the port table reports no change.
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
    // The selection can begin in any column, so the number is taken from the name cell of the same
    // row.
    const QTableWidgetItem* name = m_table->item(selected.first()->row(), kName);
    return name != nullptr ? name->data(Qt::UserRole).toInt() : 0;
}

void CPorteSerialiDlg::SelectNumber(int number) {
    // When no row has this number the selection just stays empty, as after an entry was forgotten.
    m_table->clearSelection();
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (m_table->item(row, kName)->data(Qt::UserRole).toInt() == number)
            m_table->selectRow(row);
}

void CPorteSerialiDlg::Refresh(bool force) {
    // m_ports->Refresh() stands first so that it runs even when `force` is true; the other way
    // round the short circuit would skip it and the first filling would show old data.
    if (m_ports->Refresh() || force) {
        m_ports->Apply(SerialLink.portMap);
        ShowRows();
        ShowFreeNumbers();
    }
}

void CPorteSerialiDlg::ShowRows() {
    // Read before the rows are replaced, and restored by number at the end. An entry that moved
    // from the second row to the fourth during a refresh thus stays selected.
    const int selected = SelectedNumber();
    const std::vector<PortRow> rows = RowsWithMappings(m_ports->Rows(), SerialLink.portMap);
    m_table->setRowCount(static_cast<int>(rows.size()));
    bool denied = false;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const PortRow& row = rows[static_cast<std::size_t>(r)];
        const std::string access = AccessText(row);
        // Depends on the wording of SystemReason, whose text for a refused permission begins with
        // these words and may go on with a group hint. A change of wording there would silently
        // remove the dialout advice below.
        denied = denied || access.rfind("permesso negato", 0) == 0;
        const std::string texts[kColumnCount] = {
            PortMap::ComName(row.number - 1),
            std::string(row.present ? (row.onBoard ? "presente (scheda)" : "presente")
                                    : "assente") +
                (row.mapped ? " (da --port)" : ""),
            row.device,
            row.description,
            row.serialNumber,
            access,
            row.byIdPath};
        for (int c = 0; c < kColumnCount; ++c) {
            // The table takes ownership in setItem and deletes the item it replaces, so nothing is
            // freed here.
            auto* item = new QTableWidgetItem(Text(texts[c]));
            if (!row.present) item->setForeground(Qt::gray);
            if (c == kName) {
                // This number is what SelectedNumber and SelectNumber read back; without it they
                // would see 0.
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
    // The chosen name survives the rebuild if it is still free; otherwise the first free name is
    // chosen.
    const QString kept = list->currentText();
    list->clear();
    for (int number = 1; number <= kPortCount; ++number)
        if (m_ports->Table().IsFree(number)) list->addItem(Text(PortMap::ComName(number - 1)));
    const int index = list->findText(kept);
    list->setCurrentIndex(index >= 0 ? index : 0);
}

void CPorteSerialiDlg::OnMove() {
    // Both numbers are 0 when nothing usable is chosen. The tests run in order, so the operator is
    // told about the missing row before the missing target, and the table is asked to move only
    // when both are there.
    const int from = SelectedNumber();
    const int to = ComNumber(ControlText(kTargetList).trimmed().toStdString());
    std::string error;
    if (from == 0) {
        error = "Scegliere nella tabella il nome COM da spostare.";
    } else if (to == 0) {
        error = "Scegliere un nome COM libero in \"Sposta su:\".";
    } else if (InUse(from)) {
        error = PortMap::ComName(from - 1) +
                " è in uso da questo programma: premere \"Disconnetti!\" nel pannello della "
                "seriale prima di spostarla.";
    } else if (m_ports->Move(from, to, error)) {
        // The serial panel opens at the name its adapter now has.
        if (SerialLink.portChoice == from - 1) SerialLink.portChoice = to - 1;
        // Runs before the selection is set, because only the rebuilt table has a row with the new
        // number.
        AfterChange();
        SelectNumber(to);
        return;
    }
    MessageBox(Text(error), QStringLiteral("Porte seriali"), MsgIcon::Warning);
}

void CPorteSerialiDlg::OnForget() {
    const int number = SelectedNumber();
    // Looked up in the stored table and not in the rows on show. A selected number without a row
    // here therefore exists only through a --port mapping.
    const std::optional<PortRow> row =
        number != 0 ? m_ports->Table().Row(number) : std::optional<PortRow>();
    std::string error = "Scegliere nella tabella il nome COM da dimenticare.";
    if (row && row->onBoard) {
        error = PortMap::ComName(number - 1) +
                " è una porta seriale della scheda: c'è finché c'è il dispositivo " + row->device +
                " e non si può dimenticare.";
    } else if (number != 0 && !row) {
        error = PortMap::ComName(number - 1) +
                " viene solo da --port per questa esecuzione: non è nella tabella delle porte.";
    } else if (number != 0) {
        // A plugged-in adapter is refused by the table itself, without a question.
        const QString question =
            Text("Dimenticare " + PortMap::ComName(number - 1) +
                 (row->description.empty() ? "" : " (" + row->description + ")") +
                 "?\nQuando sarà collegato di nuovo, l'adattatore riceverà il primo nome COM "
                 "libero.");
        // The question is asked for an absent device only; for a present one Forget refuses and
        // fills `error`, which is shown below. Answering no leaves without a message.
        if (!row->present &&
            !GetPrompter().Question(this, question, QStringLiteral("Porte seriali")))
            return;
        if (m_ports->Forget(number, error)) {
            AfterChange();
            return;
        }
    }
    MessageBox(Text(error), QStringLiteral("Porte seriali"), MsgIcon::Warning);
}

// The port map is filled again at once, without waiting for the timer, so that a connection made
// right after the change uses the new names.
void CPorteSerialiDlg::AfterChange() {
    m_ports->Apply(SerialLink.portMap);
    ShowRows();
    ShowFreeNumbers();
}

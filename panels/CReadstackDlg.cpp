#include "CReadstackDlg.h"

#include "Fonts.h"
#include "PanelExchanges.h"
#include "PanelRows.h"
#include "Templates.h"

namespace {

constexpr int kReadButton = 1077;
constexpr int kClearButton = 1087;

constexpr int kTaskCount = 7;

}  // namespace

CReadstackDlg::CReadstackDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READSTACK), parent) {
    SetColouredControls({1077, 1093, 1094, 1095, 1096, 1097, 1098, 1099, 1100, 1101, 1102,
                         1103, 1104, 1105, 1106, 1107, 1108, 1109, 1110, 1111, 1112, 1113});
    OnCommand(kReadButton, [this] { OnRead(); });
    OnCommand(kClearButton, [this] { OnClear(); });
}

bool CReadstackDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetAllControlsFont(*PanelFont);
    return true;
}

void CReadstackDlg::DoDataExchange(DataExchange& dx) {
    // Column by column, as the fields are numbered: sizes, used amounts, percentages.
    for (int task = 0; task < kTaskCount; ++task) dx.Text(kStackRows[task].sizeId, m_size[task]);
    for (int task = 0; task < kTaskCount; ++task) dx.Text(kStackRows[task].usedId, m_used[task]);
    for (int task = 0; task < kTaskCount; ++task)
        dx.Text(kStackRows[task].percentId, m_percent[task]);
}

// Empties the table and shows it, then reads tasks 1 ... 7. Any reply that
// arrives is taken: size and used amount are shown as sent (the byte between
// them is not), and the used share is computed here. A failed task shows the
// failure box and keeps its row empty.
void CReadstackDlg::OnRead() {
    OnClear();
    for (int task = 0; task < kTaskCount; ++task) {
        char reply[kReplyBufferSize] = {};
        if (!ReadChecked(*this, kStackRows[task].code, ReplyCheck::StatusOnly, reply)) continue;
        m_size[task] = ReplyText(reply, kStackSize);
        m_used[task] = ReplyText(reply, kStackUsed);
        m_percent[task] = QString::fromStdString(StackPercentText(reply));
    }
    UpdateData(false);
}

void CReadstackDlg::OnClear() {
    for (int task = 0; task < kTaskCount; ++task) {
        m_size[task].clear();
        m_used[task].clear();
        m_percent[task].clear();
    }
    UpdateData(false);
}

#include "CReaduserDlg.h"

#include "Fonts.h"
#include "PanelExchanges.h"
#include "PanelRows.h"
#include "Templates.h"

namespace {

constexpr int kReadButton = 1081;
constexpr int kContinuousStartButton = 1084;
constexpr int kContinuousStopButton = 1085;
constexpr int kClearButton = 1086;

constexpr int kRowCount = 3;

}  // namespace

CReaduserDlg::CReaduserDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READUSER), parent) {
    SetColouredControls({1078, 1079, 1080});
    OnCommand(kReadButton, [this] { OnRead(); });
    OnCommand(kClearButton, [this] { OnClear(); });
    // Continuous mode is this panel repeating its reads; the meter is not told.
    OnCommand(kContinuousStartButton, [this] { SetTimer(kTimerId, kTimerPeriodMs); });
    OnCommand(kContinuousStopButton, [this] { KillTimer(kTimerId); });
    OnCommand(kTrendButton, [this] { OpenTrendWindow(*this); });
}

bool CReaduserDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetAllControlsFont(*PanelFont);
    // The panel opens with "Leggi una volta!" focused; false keeps the
    // framework from moving the focus to the first control.
    FocusControl(kReadButton);
    return false;
}

void CReaduserDlg::DoDataExchange(DataExchange& dx) {
    for (int row = 0; row < kRowCount; ++row) dx.Text(kReadUserRows[row].fieldId, m_text[row]);
}

void CReaduserDlg::OnTimer(int id) {
    if (id == kTimerId) OnRead();
    Dialog::OnTimer(id);
}

// Placeholders shown first, three reads, one closing UpdateData(false). The
// reply's closing byte is not examined here, so a short reply completed by the
// link's filler is shown with the filler characters.
void CReaduserDlg::OnRead() {
    // A tick that falls due inside a running sequence (while one of its
    // failure boxes waits for the operator) is dropped.
    SequenceGuard guard(m_reading);
    if (!guard.Entered()) return;

    ReadRows(*this, kReadUserRows, m_text, kRowCount, ReplyCheck::NoEnd);
}

void CReaduserDlg::OnClear() {
    for (QString& text : m_text) text.clear();
    UpdateData(false);
}

#include "CReadVarDlg.h"

#include "Fonts.h"
#include "PanelExchanges.h"
#include "PanelRows.h"
#include "Templates.h"

namespace {

constexpr int kReadButton = 1008;
constexpr int kClearButton = 1086;
constexpr int kContinuousOffButton = 1087;
constexpr int kContinuousOnButton = 1088;

constexpr int kRowCount = 13;

}  // namespace

CReadVarDlg::CReadVarDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READVAR), parent) {
    SetColouredControls(
        {1007, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1020, 1022, 1023, 1024});
    OnCommand(kReadButton, [this] { OnRead(); });
    OnCommand(kClearButton, [this] { OnClear(); });
    // Continuous mode is this panel repeating its reads; the meter is not told.
    OnCommand(kContinuousOnButton, [this] { SetTimer(kTimerId, kTimerPeriodMs); });
    OnCommand(kContinuousOffButton, [this] { KillTimer(kTimerId); });
    OnCommand(kTrendButton, [this] { OpenTrendWindow(*this); });
}

bool CReadVarDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id :
         {1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044, 1045, 1046, 1047,
          1048, 1049, 1050, 1051, 1052, 1053, 1054, 1066, 1067, 1007, 1010, 1011, 1012, 1013, 1014,
          1015, 1016, 1017, 1020, 1022, 1023, 1024, 1008, 1086, 1087, 1088, 1,    2})
        SetControlFont(id, *PanelFont);
    return true;
}

void CReadVarDlg::DoDataExchange(DataExchange& dx) {
    // The rows are in template order: 1007, 1010 ... 1017, 1020, 1022, 1023, 1024.
    for (int row = 0; row < kRowCount; ++row) dx.Text(kReadVarRows[row].fieldId, m_text[row]);
}

void CReadVarDlg::OnTimer(int id) {
    if (id == kTimerId) OnRead();
    Dialog::OnTimer(id);
}

// Placeholders shown first, thirteen reads in row order, one closing
// UpdateData(false). A failed read keeps its placeholder and shows the failure
// box numbered with the row; the sequence goes on with the next row.
void CReadVarDlg::OnRead() {
    // A tick that falls due inside a running sequence (while one of its
    // failure boxes waits for the operator) is dropped.
    SequenceGuard guard(m_reading);
    if (!guard.Entered()) return;

    ReadRows(*this, kReadVarRows, m_text, kRowCount, ReplyCheck::Framed, /*numbered=*/true);
}

void CReadVarDlg::OnClear() {
    for (QString& text : m_text) text.clear();
    UpdateData(false);
}

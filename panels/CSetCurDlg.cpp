#include "CSetCurDlg.h"

#include "Fonts.h"
#include "PanelExchanges.h"
#include "PanelRows.h"
#include "SerialLink.h"
#include "Templates.h"

namespace {

constexpr int kCurrentReplyField = 1161;
constexpr int kClearButton = 1162;

// The six current buttons: each sends "$W<code>0000000!".
struct CurrentButton {
    int buttonId;
    int code;
};
constexpr CurrentButton kCurrentButtons[6] = {
    {1156, 12},  // "Set Iout=4mA!"
    {1157, 13},  // "Set Iout=8mA!"
    {1086, 14},  // "Set Iout=12mA!"
    {1158, 15},  // "Set Iout=16mA!"
    {1159, 16},  // "Set Iout=20mA!"
    {1160, 17},  // "Set Iout=Normal!"
};

// The two settings: read button and its row, set button with entry, write
// code and reply field.
struct SettingRow {
    int readButtonId;
    ReadRow read;
    int setButtonId;
    int entryId;
    int writeCode;
    int replyId;
};
const SettingRow kSettingRows[2] = {
    {1208, {1207, kNoLabel, "n_infinito", 34, "PROVA_N_INF", kLastFive}, 1211, 1215, 22, 1213},
    {1209, {1210, kNoLabel, "Vdda", 35, "PROVA_VDDA", kLastFive}, 1212, 1216, 23, 1214},
};

}  // namespace

CSetCurDlg::CSetCurDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_SETCUR), parent) {
    SetColouredControls({1161, 1207, 1210});
    for (const CurrentButton& button : kCurrentButtons) {
        const int code = button.code;
        OnCommand(button.buttonId, [this, code] { SendFixedFrame(*this, code, m_currentReply); });
    }
    for (int s = 0; s < 2; ++s) {
        OnCommand(kSettingRows[s].readButtonId, [this, s] { OnReadSetting(s); });
        OnCommand(kSettingRows[s].setButtonId, [this, s] {
            SendEntryValue(*this, m_entry[s], kSettingRows[s].writeCode, m_reply[s]);
        });
    }
    OnCommand(kClearButton, [this] {
        m_currentReply.clear();
        UpdateData(false);
    });
}

bool CSetCurDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id : {1156, 1157, 1086, 1158, 1159, 1160, 1, 2, 1162, 1208, 1209, 1161, 1207, 1210})
        SetControlFont(id, *PanelFont);
    return true;
}

void CSetCurDlg::DoDataExchange(DataExchange& dx) {
    dx.Text(kCurrentReplyField, m_currentReply);
    for (int s = 0; s < 2; ++s) dx.Text(kSettingRows[s].read.fieldId, m_value[s]);
    for (int s = 0; s < 2; ++s) dx.Text(kSettingRows[s].replyId, m_reply[s]);
    for (int s = 0; s < 2; ++s) dx.Text(kSettingRows[s].entryId, m_entry[s]);
}

// "Leggi n_infinito!" / "Leggi Vdda!": the placeholder goes into the member
// without being shown, "#" goes to the meter (its answer is not looked at),
// then the read; one UpdateData(FALSE) at the end shows the value or the
// placeholder. The controls' texts are not taken first.
void CSetCurDlg::OnReadSetting(int setting) {
    const ReadRow& row = kSettingRows[setting].read;
    m_value[setting] = row.placeholder;
    SyncByte();
    ReadRowInto(*this, row, ReplyCheck::Framed, m_value[setting]);
    UpdateData(false);
}

#include "CReadstackDlg.h"

#include "Fonts.h"
#include "Templates.h"

CReadstackDlg::CReadstackDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READSTACK), parent) {
    SetColouredControls({1077, 1093, 1094, 1095, 1096, 1097, 1098, 1099, 1100, 1101, 1102,
                         1103, 1104, 1105, 1106, 1107, 1108, 1109, 1110, 1111, 1112, 1113});
}

bool CReadstackDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetAllControlsFont(*PanelFont);
    return true;
}

#include "CSetCurDlg.h"

#include "Fonts.h"
#include "Templates.h"

CSetCurDlg::CSetCurDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_SETCUR), parent) {
    SetColouredControls({1161, 1207, 1210});
}

bool CSetCurDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id : {1156, 1157, 1086, 1158, 1159, 1160, 1, 2, 1162, 1208, 1209, 1161, 1207, 1210})
        SetControlFont(id, *PanelFont);
    return true;
}

#include "CImposta_Param_ComDlg.h"

#include "Fonts.h"
#include "Templates.h"

CImposta_Param_ComDlg::CImposta_Param_ComDlg(QWidget* parent)
    : Dialog(DialogTemplateById(IDD_IMPOSTA_PARAM_COM), parent) {}

bool CImposta_Param_ComDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id : {1003, 1187, 1178, 1181, 1, 2}) SetControlFont(id, *PanelFont);
    for (int id : {1163, 1164, 1165, 1166, 1167, 1168, 1169, 1170, 1171, 1004, 1005, 1185, 1186,
                   1179, 1180, 1095})
        SetControlFont(id, *ConsoleFont);
    return true;
}

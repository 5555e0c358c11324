#include "CWriteParDlg.h"

#include "Fonts.h"
#include "Templates.h"

CWriteParDlg::CWriteParDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_CALIBRAZIONE), parent) {
    SetColouredControls({1149, 1150, 1151, 1152, 1154});
}

bool CWriteParDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id :
         {1, 2, 1149, 1150, 1151, 1152, 1153, 1154, 1155, 1163, 1164, 1165, 1166, 1167, 1168, 1169})
        SetControlFont(id, *PanelFont);
    return true;
}

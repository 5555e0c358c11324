#include "CMemoryDlg.h"

#include "Fonts.h"
#include "Templates.h"

CMemoryDlg::CMemoryDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_MEMORY), parent) {
    SetColouredControls({1198, 1199, 1201, 1202, 1204, 1206});
}

bool CMemoryDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id :
         {1200, 1086, 1203, 1194, 1195, 1196, 1197, 1205, 1207, 1198, 1199, 1201, 1202, 1206, 1204})
        SetControlFont(id, *PanelFont);
    return true;
}

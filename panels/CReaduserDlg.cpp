#include "CReaduserDlg.h"

#include "Fonts.h"
#include "Templates.h"

CReaduserDlg::CReaduserDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READUSER), parent) {
    SetColouredControls({1078, 1079, 1080});
}

bool CReaduserDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetAllControlsFont(*PanelFont);
    return true;
}

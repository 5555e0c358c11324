#include "CreadparDlg.h"

#include "Fonts.h"
#include "Templates.h"

CreadparDlg::CreadparDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READPAR), parent) {
    SetColouredControls({1069, 1070, 1071, 1072, 1073, 1074, 1075, 1091, 1092,
                         1119, 1133, 1134, 1135, 1136, 1137, 1138, 1139, 1140,
                         1141, 1142, 1143, 1144, 1145, 1146, 1148, 1183});
}

bool CreadparDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetAllControlsFont(*PanelFont);
    return true;
}

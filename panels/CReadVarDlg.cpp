#include "CReadVarDlg.h"

#include "Fonts.h"
#include "Templates.h"

CReadVarDlg::CReadVarDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READVAR), parent) {
    SetColouredControls(
        {1007, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 1020, 1022, 1023, 1024});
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

// The About box: the program's icon, name, version and date; "OK" or Esc
// closes it.
#pragma once

#include "Dialog.h"

class CAboutDlg : public Dialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Variables panel: reads thirteen measurement variables once or every 2000 ms.
#pragma once

#include "Dialog.h"

class CReadVarDlg : public Dialog {
public:
    explicit CReadVarDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

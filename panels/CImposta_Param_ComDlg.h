// Serial settings panel: port and baud choice, connection and disconnection.
#pragma once

#include "Dialog.h"

class CImposta_Param_ComDlg : public Dialog {
public:
    explicit CImposta_Param_ComDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

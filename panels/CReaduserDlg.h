// User variables panel: conductivity at 25 degC, temperature and loop current, once or every 988
// ms.
#pragma once

#include "Dialog.h"

class CReaduserDlg : public Dialog {
public:
    explicit CReaduserDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

// Parameter panel: reads the seven parameters and the identity, writes each parameter, saves or
// restores the defaults.
#pragma once

#include "Dialog.h"

class CreadparDlg : public Dialog {
public:
    explicit CreadparDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

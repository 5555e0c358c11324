// Calibration panel: shows the conductivity at 25 degC and the cell constant, sends a calibration
// target.
#pragma once

#include "Dialog.h"

class CWriteParDlg : public Dialog {
public:
    explicit CWriteParDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

// Output current panel: forces the loop current, reads and writes n_infinito and Vdda.
#pragma once

#include "Dialog.h"

class CSetCurDlg : public Dialog {
public:
    explicit CSetCurDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

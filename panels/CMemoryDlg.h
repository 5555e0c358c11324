// Acceptance test panel: a timed series of acquisitions written to a data file.
#pragma once

#include "Dialog.h"

class CMemoryDlg : public Dialog {
public:
    explicit CMemoryDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

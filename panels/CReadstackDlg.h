// Task stack panel: stack size and use of the meter's seven firmware tasks.
#pragma once

#include "Dialog.h"

class CReadstackDlg : public Dialog {
public:
    explicit CReadstackDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

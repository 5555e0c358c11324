// Calibration panel: shows the conductivity at 25 degC and the cell constant, sends a calibration
// target.
#pragma once

#include <QString>

#include "Dialog.h"

class CWriteParDlg : public Dialog {
public:
    explicit CWriteParDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    void OnRead();

    QString m_sigma25;       // 1149, uS/cm with one decimal
    QString m_cellConstant;  // 1151, 1/cm with three decimals
    QString m_target;        // 1150, the operator's target conductivity
    QString m_newCell;       // 1152, hidden and never written
    QString m_calibReply;    // 1154
};

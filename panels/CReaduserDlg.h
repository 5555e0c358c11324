// User variables panel: conductivity at 25 degC, temperature and loop current,
// once or every 988 ms.
#pragma once

#include <QString>

#include "Dialog.h"

class CReaduserDlg : public Dialog {
public:
    explicit CReaduserDlg(QWidget* parent = nullptr);

    static constexpr int kTimerId = 101;
    static constexpr int kTimerPeriodMs = 988;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnTimer(int id) override;

private:
    void OnRead();
    void OnClear();

    QString m_text[3];       // 1078, 1079, 1080: one per row of kReadUserRows
    bool m_reading = false;  // a read sequence is running
};

// Variables panel: reads thirteen measurement variables once or every 2000 ms.
#pragma once

#include <QString>

#include "Dialog.h"

class CReadVarDlg : public Dialog {
public:
    explicit CReadVarDlg(QWidget* parent = nullptr);

    static constexpr int kTimerId = 102;
    static constexpr int kTimerPeriodMs = 2000;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnTimer(int id) override;

private:
    void OnRead();
    void OnClear();

    QString m_text[13];      // one per row of kReadVarRows, in read order
    bool m_reading = false;  // a read sequence is running
};

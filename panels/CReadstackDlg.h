// Task stack panel: stack size and use of the meter's seven firmware tasks.
#pragma once

#include <QString>

#include "Dialog.h"

class CReadstackDlg : public Dialog {
public:
    explicit CReadstackDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    void OnRead();
    void OnClear();

    // Indexed like kStackRows: task 1 ... task 7.
    QString m_size[7];     // 1093 ... 1099
    QString m_used[7];     // 1100 ... 1106
    QString m_percent[7];  // 1107 ... 1113
};

// Output current panel: forces the loop current, reads and writes n_infinito and Vdda.
#pragma once

#include <QString>

#include "Dialog.h"

class CSetCurDlg : public Dialog {
public:
    explicit CSetCurDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    void OnReadSetting(int setting);

    QString m_currentReply;  // 1161, shared by the six current buttons
    // Indexed like the setting rows: 0 n_infinito, 1 Vdda.
    QString m_value[2];  // 1207, 1210: read from the meter
    QString m_reply[2];  // 1213, 1214: the meter's reply to the set button
    QString m_entry[2];  // 1215, 1216: the operator's new value
};

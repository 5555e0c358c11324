// Parameter panel: reads the seven parameters and the identity, writes each parameter, saves or
// restores the defaults.
#pragma once

#include <QString>

#include "Dialog.h"

class CreadparDlg : public Dialog {
public:
    explicit CreadparDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;

private:
    void OnReadOnce();
    void OnClear();
    void OnHelp(int row);

    // Indexed like kReadParRows: the seven parameters, then hardware part
    // number, software part number and serial number.
    QString m_read[10];
    // Indexed like kParamRows: the operator's entry and the meter's reply.
    QString m_entry[7];
    QString m_reply[7];
    QString m_saveReply;      // 1146
    QString m_recoveryReply;  // 1148
};

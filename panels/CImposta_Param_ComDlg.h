// Serial settings panel: port and baud choice, connection and disconnection.
// It holds no connection state of its own: it shows SerialLink's choices and
// connected flag when it opens, and its two buttons run the link's connection
// procedures, which report through this panel.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "Dialog.h"
#include "SerialLink.h"

class StoredPortTable;

class CImposta_Param_ComDlg : public Dialog, public ConnectionOwner {
public:
    explicit CImposta_Param_ComDlg(QWidget* parent = nullptr);
    ~CImposta_Param_ComDlg() override;

    // What the connection procedures need from their panel.
    void TakeChoices(int& portChoice, int& baudChoice) override;
    void ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon) override;
    void EnableConnectButtons(bool connectEnabled, bool disconnectEnabled) override;

    // Whether the label beside the port list is shown as an alert: "Connetti!"
    // failed on a COM name whose device is not plugged in.
    bool PortAlertShown() const;

protected:
    void DoDataExchange(DataExchange& dx) override;
    bool OnInitDialog() override;
    void OnTimer(int id) override;

private:
    // The COM table: looks at the devices present, gives the link their
    // paths, marks the present entries of the port list and describes the
    // selected one beside it.
    void RefreshPorts();
    void ShowSelectedPort();
    // Keeps the port and rate of a connection that succeeded for the next
    // start.
    void RememberConnection();
    // After a failed "Connetti!": the label turns red when the chosen COM
    // name's device is absent, until another name is chosen (-1: plain).
    void AlertIfAbsent();
    void SetPortAlert(int choice);

    std::unique_ptr<StoredPortTable> m_ports;
    int m_alertChoice = -1;

    // Texts of the two lists; the connection takes the selected positions
    // instead, so these are exchanged and not used otherwise.
    QString m_port;
    QString m_baud;
};

// The program's default connection: the serial panel's procedures and the
// panels' transactions, all on one MeterLink whose state is the SerialLink
// record. The link does the port work; this file adds what the operator sees.
#include "SerialLink.h"

#include <string>

SerialLinkState SerialLink;

MeterLink& DefaultLink() {
    static MeterLink link(SerialLink);
    return link;
}

namespace {

// ---------------------------------------------------------------------------
// Messages of the connection procedures ("%d" takes the errno of the step).

struct Message {
    const char* text;
    const char* caption;
    BoxIcon icon;
};

const Message kOpenFailed{
    "Non sono riuscito ad aprire la porta seriale,\nalla connessione.\nErrore #%d",
    "ERROR MESSAGE\t\t#EM1", BoxIcon::Error};
const Message kLineSettingsUnreadable{
    "Errori nella rilettura dei parametri di configurazione.\nErrore # %d", "ERROR MESSAGE\t#EM32",
    BoxIcon::Error};
const Message kPortOpened{"Porta aperta correttamente", "OK\t#OK1", BoxIcon::Information};
const Message kLineSettingsRefused{
    "Errori nella scrittura dei nuovi parametri di configurazione.\nErrore # %d",
    "ERROR MESSAGE\t#EM33", BoxIcon::Error};
const Message kTimeoutsUnreadable{"Errori nella rilettura dei parametri di Timeouts.\nErrore # %d",
                                  "ERROR  MESSAGE     #EM6", BoxIcon::Error};
const Message kTimeoutsRefused{
    "Errori nella scrittura dei nuovi parametri di Timeout.\nErrore # %d",
    "ERROR  MESSAGE     #EM7", BoxIcon::Error};
const Message kDisconnected{"Disconnessione della porta seriale e chiusura della comunicazione",
                            "INFORMATION  MESSAGE  #EM07", BoxIcon::Information};
const Message kAlreadyClosed{"Porta seriale già chiusa      ", "INFORMATION  MESSAGE  #EM08",
                             BoxIcon::Information};

void Show(ConnectionOwner& owner, const Message& message, int error = 0) {
    std::string text = message.text;
    const std::string::size_type at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(error));
    owner.ShowMessage(text, message.caption, message.icon);
}

// The box for each step of opening that can fail.
const Message& FailureMessage(OpenStep step) {
    switch (step) {
        case OpenStep::ReadLineSettings:
            return kLineSettingsUnreadable;
        case OpenStep::ApplyLineSettings:
            return kLineSettingsRefused;
        case OpenStep::ReadTimeouts:
            return kTimeoutsUnreadable;
        case OpenStep::ApplyTimeouts:
            return kTimeoutsRefused;
        case OpenStep::Open:
        case OpenStep::None:
            break;
    }
    return kOpenFailed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transactions.

TxStatus ReadCode(int code, char* reply) {
    return DefaultLink().ReadCode(code, reply);
}

TxStatus WriteFrame(const char* frame, char* reply) {
    return DefaultLink().WriteFrame(frame, reply);
}

TxStatus SyncByte() {
    return DefaultLink().SyncByte();
}

// ---------------------------------------------------------------------------
// Connection procedures.

void ConnectPort(ConnectionOwner& owner) {
    // A port still held from an earlier connection is given up first, so that
    // a descriptor is never lost.
    ReleasePort();
    SerialLink.connected = 1;

    int portChoice = -1;
    int baudChoice = -1;
    owner.TakeChoices(portChoice, baudChoice);
    SerialLink.portChoice = portChoice;
    SerialLink.baudChoice = baudChoice;
    // A choice of -1 keeps the device and the rate of the previous attempt.
    if (portChoice >= 0 && portChoice < kPortCount)
        SerialLink.deviceName = SerialLink.portMap.DevicePath(portChoice);
    if (baudChoice == 0) SerialLink.baudRate = 9600;
    if (baudChoice == 1) SerialLink.baudRate = 115200;

    // The operator hears that the port is open once its line format is set,
    // before the read mode is.
    const OpenStep failed = DefaultLink().Open(SerialLink.deviceName, SerialLink.baudRate,
                                               [&owner] { Show(owner, kPortOpened); });
    if (failed != OpenStep::None) {
        Show(owner, FailureMessage(failed), SerialLink.lastError);
        return;
    }
    owner.EnableConnectButtons(false, true);
}

void DisconnectPort(ConnectionOwner& owner) {
    owner.EnableConnectButtons(true, false);
    if (SerialLink.connected == 1) {
        ReleasePort();
        Show(owner, kDisconnected);
    } else {
        Show(owner, kAlreadyClosed);
    }
}

void ReleasePort() {
    DefaultLink().Close();
}

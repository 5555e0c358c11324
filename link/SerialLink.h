// The program's default serial connection to the meter, one MeterLink over the
// SerialLink record, and the three synchronous transactions every panel uses
// on it. Nothing here knows the window system: the connection procedures
// report through the ConnectionOwner interface, which the serial settings
// panel implements.
#pragma once

#include <cstdint>
#include <string>

#include "MeterLink.h"
#include "PortMap.h"

// The process-wide connection state: the state of the program's default link
// and the serial panel's choices. Only the user-interface thread touches it.
struct SerialLinkState : LinkState {
    int32_t portChoice = 0;  // 0 ... 98 for COM1 ... COM99, -1 for no selection
    int32_t baudChoice = 0;  // 0: 9600, 1: 115200, -1 for no selection
    PortMap portMap;         // COM name -> device path, from --port options
};

extern SerialLinkState SerialLink;

// The program's default connection: a link over the SerialLink record, which
// the serial panel opens and the other panels use. Everything below runs on it.
MeterLink& DefaultLink();

// Sends the read frame for `code` (0 ... 99) and takes the 12-byte reply.
// reply: at least kReplyBufferSize bytes. On kTxDone it holds the received
// bytes ("+" where none came) and a 0; on kTxNoReply twelve "k" and a 0; on
// kTxPortUnusable it is not touched.
TxStatus ReadCode(int code, char* reply);

// Sends the caller's 12 bytes unchanged and takes the 12-byte reply, filling
// `reply` as ReadCode does.
TxStatus WriteFrame(const char* frame, char* reply);

// Sends the single byte "#" and reads one byte, which is dropped.
TxStatus SyncByte();

// Icons of the message boxes the connection procedures show.
enum class BoxIcon { Information, Warning, Error };

// What the connection procedures need from the panel that owns them.
class ConnectionOwner {
public:
    virtual ~ConnectionOwner() = default;
    // Takes the panel's controls (UpdateData(TRUE)) and gives the selected
    // positions of the port and baud lists, -1 where a list has no selection.
    virtual void TakeChoices(int& portChoice, int& baudChoice) = 0;
    // A modal message box with one OK button. Texts are UTF-8.
    virtual void ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon) = 0;
    // Enables or disables "Connetti!" and "Disconnetti!".
    virtual void EnableConnectButtons(bool connectEnabled, bool disconnectEnabled) = 0;
};

// The procedure behind "Connetti!": opens and configures the chosen port.
void ConnectPort(ConnectionOwner& owner);

// The procedure behind "Disconnetti!".
void DisconnectPort(ConnectionOwner& owner);

// Closes the port if it is open and marks the link not connected, showing
// nothing. Used when the link gives the port up after a failure, and by tests.
void ReleasePort();

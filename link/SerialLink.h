// The program's one serial connection to the meter and the three synchronous
// transactions every panel uses. Nothing here knows the window system: the
// connection procedures report through the ConnectionOwner interface, which the
// serial settings panel implements.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "PortMap.h"

// Result of one transaction.
using TxStatus = unsigned;
constexpr TxStatus kTxDone = 1;           // at least one reply byte arrived in time
constexpr TxStatus kTxNoReply = 9;        // nothing arrived within the read time-out
constexpr TxStatus kTxPortUnusable = 10;  // link not connected; nothing was sent

// A frame on the wire: 12 ASCII bytes, no terminator.
constexpr int kFrameSize = 12;
// Callers hand in reply buffers of at least this size (12 bytes and a 0).
constexpr int kReplyBufferSize = 13;
// Total read time-out of every transaction.
constexpr int kReadTimeoutMs = 2000;

// The process-wide connection state. Only the user-interface thread touches it.
struct SerialLinkState {
    int32_t connected = 0;   // 1: transactions may run
    int fd = -1;             // open port, meaningful while open
    int32_t portChoice = 0;  // 0 ... 98 for COM1 ... COM99, -1 for no selection
    int32_t baudChoice = 0;  // 0: 9600, 1: 115200, -1 for no selection
    uint32_t baudRate = 0;   // bits per second applied at the last connection
    std::string deviceName;  // device path opened by the last connection attempt
    int lastError = 0;       // errno of the connection step that failed last, 0 after a success
    termios lineSettings{};  // as applied to the port at the last connection
    int readTimeoutMs = kReadTimeoutMs;  // tests may shorten it; the program never does
    PortMap portMap;                     // COM name -> device path, from --port options
};

extern SerialLinkState SerialLink;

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

// True when the settings read back from a port (`applied`) have the speed,
// character size, parity, stop bits and raw mode of those set (`wanted`).
// tcsetattr reports success when the driver made any one of the changes, so
// the connection compares what it got with what it asked for.
bool LineSettingsApplied(const termios& wanted, const termios& applied);

// Closes the port if it is open and marks the link not connected, showing
// nothing. Used when the link gives the port up after a failure, and by tests.
void ReleasePort();

// One serial connection to a meter: the port, its line settings, its read
// time-out and its error state, and the three synchronous transactions.
//
// Each MeterLink owns its port and touches nothing outside its own state (no
// process-wide variable, no signal handler, no shared buffer), so two links on
// two ports may exchange at the same time on two threads. One link is used by
// one thread at a time. Nothing here knows the window system or shows a
// message: opening reports the step that failed and its errno, and the caller
// decides what the operator sees (SerialLink.h does so for the program's own
// connection).
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// What a connection knows of itself. The fields are plain so that the
// program's SerialLink record, which the panels read, can be one of these.
struct LinkState {
    int32_t connected = 0;   // 1: transactions may run
    int fd = -1;             // open port, meaningful while open
    uint32_t baudRate = 0;   // bits per second applied at the last connection
    std::string deviceName;  // device path opened by the last connection attempt
    int lastError = 0;       // errno of the connection step that failed last, 0 after a success
    termios lineSettings{};  // as applied to the port at the last connection
    int readTimeoutMs = kReadTimeoutMs;  // tests may shorten it; the program never does
};

// The steps of opening a port, in order: Open() names the one that failed.
enum class OpenStep {
    None,               // every step succeeded: the link is connected
    Open,               // open(), the lock or the exclusive mode
    ReadLineSettings,   // reading the port's settings before the line format
    ApplyLineSettings,  // the line format refused, not kept as asked, or a rate the line lacks
    ReadTimeouts,       // reading the settings again before the read mode
    ApplyTimeouts,      // the read mode (VMIN = VTIME = 0) refused
};

class MeterLink {
public:
    // A link with a state of its own, not connected. Its destructor closes
    // the port.
    MeterLink();
    // A link over a state its owner keeps and may read or reset between
    // calls; the program's default connection keeps it in the SerialLink
    // record. The destructor leaves the port as it is: the state's owner
    // closes it (Close() on any link over the same state).
    explicit MeterLink(LinkState& state);
    ~MeterLink();

    MeterLink(const MeterLink&) = delete;
    MeterLink& operator=(const MeterLink&) = delete;

    // Gives up any port held, then opens `device` for this process only (a
    // non-blocking flock and TIOCEXCL) and sets it to raw 8N1 at `baudRate`
    // (9600 or 115200), reading back what the driver kept. `lineReady`, when
    // set, is called once the line format is in place and before the read
    // mode is set (the serial panel tells the operator the port is open
    // then). The link counts as connected from the start of the attempt.
    // Returns OpenStep::None when connected; otherwise the step that failed,
    // with its errno in lastError and the port closed again.
    OpenStep Open(std::string device, uint32_t baudRate,
                  const std::function<void()>& lineReady = nullptr);

    // Closes the port if it is open and marks the link not connected.
    void Close();

    // Sends the read frame for `code` (0 ... 99) and takes the 12-byte reply.
    // reply: at least kReplyBufferSize bytes. On kTxDone it holds the
    // received bytes ("+" where none came) and a 0; on kTxNoReply twelve "k"
    // and a 0; on kTxPortUnusable it is not touched. A port that hung up or
    // failed a write is closed after the exchange.
    TxStatus ReadCode(int code, char* reply);
    // Sends the caller's 12 bytes unchanged and takes the 12-byte reply,
    // filling `reply` as ReadCode does.
    TxStatus WriteFrame(const char* frame, char* reply);
    // Sends the single byte "#" and reads one byte, which is dropped.
    TxStatus SyncByte();

    // Lending the open port to another link for a while: a procedure run on
    // its own thread borrows the program's default connection this way.
    //
    // Lend() moves this link's open port into `borrower`, a link with a state
    // of its own that is not connected and holds no port; from then on the
    // borrower may be used on another thread, and this link counts as not
    // connected: its transactions find no usable port (kTxPortUnusable) until
    // the port comes back. False, and nothing changes, when this link is not
    // connected, has a port out already, holds a borrowed one, or `borrower`
    // cannot take one (it is connected, or keeps its state in its owner).
    // Called on this link's thread, before the borrower goes to its own.
    bool Lend(MeterLink& borrower);
    // On the borrower's thread: hands the borrowed port back as it is, and
    // the borrower is not connected any more. Nothing for a link that did
    // not borrow. A borrower that goes gives the port back; one whose line
    // failed (a hang-up, a failed write) or that is closed gives back a port
    // that is closed, and the lender stays not connected.
    void GiveBack();
    // On the lender's thread: takes back the port given back since, which
    // its next transaction, Open() or Close() would also do. False while the
    // port is still out. Closing or opening the lender while the port is out
    // lets the loan go: the port is closed when it is given back.
    bool Reclaim();

    bool Connected() const { return m_state->connected == 1; }
    const LinkState& State() const { return *m_state; }
    void SetReadTimeoutMs(int milliseconds) { m_state->readTimeoutMs = milliseconds; }

private:
    struct Loan;

    TxStatus Transact(const char* request, int n, char* received, int m);
    TxStatus FrameExchange(const char* frame, char* reply);
    OpenStep Fail(OpenStep step);
    void ClosePort();

    LinkState m_own;
    LinkState* const m_state;
    // The lender's side of a loan: its port is out (used on its thread only).
    std::shared_ptr<Loan> m_lent;
    // The borrower's side: the port it holds is lent (used on its thread only).
    std::shared_ptr<Loan> m_borrowed;
};

// True when the settings read back from a port (`applied`) have the speed,
// character size, parity, stop bits and raw mode of those set (`wanted`).
// tcsetattr reports success when the driver made any one of the changes, so
// the connection compares what it got with what it asked for.
bool LineSettingsApplied(const termios& wanted, const termios& applied);

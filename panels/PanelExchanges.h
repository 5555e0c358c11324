// What the panels share: reading a value into a field, the read-failure box,
// the write outcome markers and SendEntryValue. Panels call these instead of
// repeating the few lines each needs.
#pragma once

#include <QString>

#include "CommandSet.h"
#include "Dialog.h"
#include "PanelRows.h"

// Reply bytes as the characters a field shows, one character per byte.
QString ReplyText(const char* reply, ValueFormat format, char separator = '.');
QString BytesText(const std::string& bytes);

// The read-failure box: "Errori nei Timeouts della seriale" followed by
// `suffix`, captioned "ERROR  MESSAGE     9#EM<status>".
void ShowReadFailure(Dialog& dialog, TxStatus status, const QString& suffix = QString());

// Runs ReadCode for `code` into `reply` and applies `check`. When the reply is
// refused, shows the read-failure box (with `suffix`) and returns false.
bool ReadChecked(Dialog& dialog, int code, ReplyCheck check, char* reply,
                 const QString& suffix = QString());

// Reads one row: when the reply passes `check`, `field` becomes the row's
// text; otherwise the failure box is shown and `field` keeps its text.
bool ReadRowInto(Dialog& dialog, const ReadRow& row, ReplyCheck check, QString& field,
                 const QString& suffix = QString());

// A panel's read sequence: rows that have a placeholder show it first
// (UpdateData(false)), then each row is read in order into its text, and all
// are shown with one closing UpdateData(false). With `numbered` the failure
// box of a row carries the row's number, 1 for the first.
void ReadRows(Dialog& dialog, const ReadRow* rows, QString* texts, int count, ReplyCheck check,
              bool numbered = false);

// Text of a write reply field after WriteFrame: positions 1 ... 10, or "ERRORE1".
QString WriteReplyText(TxStatus status, const char* reply);

// Sends a fixed frame with no value ("$W<code>0000000!") and puts the outcome
// in `replyField`, inside the UpdateData(TRUE) ... UpdateData(FALSE) bracket.
void SendFixedFrame(Dialog& dialog, int code, QString& replyField);

// Sends the operator's entry: takes the controls, checks the entry (at most
// seven digits, empty is 0), sends it with `code` and shows the meter's reply,
// "ERRORE1" when the exchange failed or "ERRORE2" when the entry was refused
// and nothing was sent.
void SendEntryValue(Dialog& dialog, const QString& entry, int code, QString& replyField);

// "Andamento...": asks the window that owns the panel to show the trend.
constexpr int kTrendButton = 1300;
void OpenTrendWindow(Dialog& panel);

// Keeps one read sequence at a time: a sequence started while another runs
// (a timer tick inside a failure box) does not run.
class SequenceGuard {
public:
    explicit SequenceGuard(bool& running) : m_running(running), m_entered(!running) {
        if (m_entered) m_running = true;
    }
    ~SequenceGuard() {
        if (m_entered) m_running = false;
    }
    SequenceGuard(const SequenceGuard&) = delete;
    SequenceGuard& operator=(const SequenceGuard&) = delete;
    bool Entered() const { return m_entered; }

private:
    bool& m_running;
    bool m_entered;
};

/*
 * Joins a panel's text fields to the serial exchanges: a read passes through ReadCode, a check and
 * a formatter, a write through a frame builder and WriteFrame. ReadRows hands each row to
 * ReadRowInto, which relies on ReadChecked, so a refused reply ends in the failure box and leaves
 * the field alone. The two send functions share one bracket, with the controls taken in before the
 * frame is built and the outcome shown last.
 */
#include "PanelExchanges.h"

#include "CommandEvent.h"
#include "Flow.h"
#include "SerialLink.h"
#include "Strings.h"

QString BytesText(const std::string& bytes) {
    return QString::fromStdU16String(WideText(bytes));
}

QString ReplyText(const char* reply, ValueFormat format, char separator) {
    return BytesText(FieldBytes(reply, format, separator));
}

void ShowReadFailure(Dialog& dialog, TxStatus status, const QString& suffix) {
    dialog.MessageBox(QStringLiteral("Errori nei Timeouts della seriale") + suffix,
                      QStringLiteral("ERROR  MESSAGE     9#EM%1").arg(status), MsgIcon::Error);
}

bool ReadChecked(Dialog& dialog, int code, ReplyCheck check, char* reply, const QString& suffix) {
    const TxStatus status = ReadCode(code, reply);
    const bool accepted = ReplyAccepted(status, reply, code, check);
    // Published before the result is tested, so refused replies are reported too, with their
    // status.
    measure::PublishRead(code, status, reply, accepted);
    if (accepted) return true;
    ShowReadFailure(dialog, status, suffix);
    return false;
}

bool ReadRowInto(Dialog& dialog, const ReadRow& row, ReplyCheck check, QString& field,
                 const QString& suffix) {
    char reply[kReplyBufferSize] = {};
    if (!ReadChecked(dialog, row.code, check, reply, suffix)) return false;
    field = ReplyText(reply, row.format);
    return true;
}

void ReadRows(Dialog& dialog, const ReadRow* rows, QString* texts, int count, ReplyCheck check,
              bool numbered) {
    for (int row = 0; row < count; ++row)
        if (rows[row].placeholder != nullptr)
            texts[row] = QString::fromLatin1(rows[row].placeholder);
    dialog.UpdateData(false);
    // The result is ignored on purpose of the sequence: a refused row shows its box, keeps its
    // placeholder or old text, and the next row is still read.
    for (int row = 0; row < count; ++row)
        ReadRowInto(dialog, rows[row], check, texts[row],
                    numbered ? QString::number(row + 1) : QString());
    dialog.UpdateData(false);
}

QString WriteReplyText(TxStatus status, const char* reply) {
    return BytesText(WriteReplyBytes(status, reply));
}

void SendFixedFrame(Dialog& dialog, int code, QString& replyField) {
    dialog.UpdateData(true);
    char frame[kFrameSize];
    BuildFixedFrame('W', code, frame);
    char reply[kReplyBufferSize] = {};
    const TxStatus status = WriteFrame(frame, reply);
    replyField = WriteReplyText(status, reply);
    dialog.UpdateData(false);
}

void SendEntryValue(Dialog& dialog, const QString& entry, int code, QString& replyField) {
    // Must come before the entry is used: `entry` is a reference, so a field refreshed here is
    // seen with its new text by BuildEntryFrame.
    dialog.UpdateData(true);
    char frame[kFrameSize];
    if (BuildEntryFrame(code, entry.toStdU16String(), frame)) {
        char reply[kReplyBufferSize] = {};
        const TxStatus status = WriteFrame(frame, reply);
        replyField = WriteReplyText(status, reply);
    } else {
        replyField = QStringLiteral("ERRORE2");
    }
    dialog.UpdateData(false);
}

void OpenTrendWindow(Dialog& panel) {
    SendCommandToOwner(panel, ID_ANDAMENTO);
}

/*
 * Turns command codes into 12-byte frames and reply bytes into field text, using two constant
 * tables of codes. BuildFixedFrame lays out a frame and BuildEntryFrame puts typed digits into it.
 * For a reply, ReplyAccepted decides whether it may be used, FieldBytes cuts out the positions to
 * show, and WideText or Utf8Text makes characters of them. None of these steps checks that an
 * earlier one ran, so the caller has to keep the order.
 */
#include "CommandSet.h"

#include <iterator>

// Codes 31 to 33 are absent, so an index is not simply code - 1: code 34 sits at index 30. Look
// entries up by code.
const ReadCommand kReadCommands[] = {
    {1, "Ch0", "mVdc", kSixPlusOne},
    {2, "Ch1", "mVdc", kSixPlusOne},
    {3, "Ch2", "mVdc", kSixPlusOne},
    {4, "Vh", "mVrms", kSixPlusOne},
    {5, "AlfaDac", "", kFourPlusThree},
    {6, "Ih", "mArms", kThreePlusFour},
    {7, "G", "", kSevenNoPoint},
    {8, "H", "ohm", kSixPlusOne},
    {9, "Sigma_ist", "uS/cm", kSixPlusOne},
    {10, "Sigma_25_ist", "uS/cm", kSixPlusOne},
    {11, "Sigma_25_med", "uS/cm", kSixPlusOne},
    {12, "Sigma_max", "microS/cm", kSevenNoPoint},
    {13, "Sigma_min", "microS/cm", kSevenNoPoint},
    {14, "soglia_pulizia", "microS/cm", kSevenNoPoint},
    {15, "soglia_allarme", "microS/cm", kSevenNoPoint},
    {16, "n_medie", "", kSevenNoPoint},
    // The calibration panel shows the cell constant as kCellConstant instead.
    {17, "k_cella x 1 000", "1/cm", kSevenNoPoint},
    {18, "alfa_T x 10 000", "°C^-1", kSevenNoPoint},
    {19, "T", "°C", kSixPlusOne},
    {20, "Iout", "mA", kFivePlusTwo},
    {21, "Hw part number", "", kSevenNoPoint},
    {22, "Sw part number", "", kSevenNoPoint},
    {23, "Matricola", "", kSevenNoPoint},
    // Task stacks: the size is kStackSize, the use kStackUsed; position 7 is
    // not shown.
    {24, "Task #7", "", kStackSize},
    {25, "Task #6", "", kStackSize},
    {26, "Task #5", "", kStackSize},
    {27, "Task #4", "", kStackSize},
    {28, "Task #3", "", kStackSize},
    {29, "Task #2", "", kStackSize},
    {30, "Task #1", "", kStackSize},
    {34, "n_infinito", "", kLastFive},
    {35, "Vdda", "", kLastFive},
};
// The array's size is known only here; the header declares it without a bound, so other files need
// this count.
const int kReadCommandCount = static_cast<int>(std::size(kReadCommands));

// Codes 8 and 18 to 21 are absent. The numbers overlap the read codes: 9 is "Calibra!" here and
// "Sigma_ist" above, and only the kind letter in the frame tells them apart.
const WriteCommand kWriteCommands[] = {
    {1, "Imposta nuova sigma minima!", true},
    {2, "Imposta nuova sigma massima!", true},
    {3, "Imposta nuova soglia pulizia!", true},
    {4, "Imposta nuova soglia allarme!", true},
    {5, "Imposta nuovo n-medie!", true},
    {6, "Imposta nuova k cella x 1 000!", true},
    {7, "Imposta nuova alfa T x 10 000!", true},
    {9, "Calibra!", true},
    {10, "Save!", false},
    {11, "Recovery dati default!", false},
    {12, "Set Iout=4mA!", false},
    {13, "Set Iout=8mA!", false},
    {14, "Set Iout=12mA!", false},
    {15, "Set Iout=16mA!", false},
    {16, "Set Iout=20mA!", false},
    {17, "Set Iout=Normal!", false},
    {22, "Imposta n_infinito!", true},
    {23, "Imposta Vdda!", true},
};
const int kWriteCommandCount = static_cast<int>(std::size(kWriteCommands));

const ReadCommand* FindReadCommand(int code) {
    for (const ReadCommand& command : kReadCommands)
        if (command.code == code) return &command;
    return nullptr;
}

const WriteCommand* FindWriteCommand(int code) {
    for (const WriteCommand& command : kWriteCommands)
        if (command.code == code) return &command;
    return nullptr;
}

namespace {

// Together with UnitsDigit this needs a code of 0 to 99: 7 gives "07", but 100 would give a tens
// character past '9'.
char TensDigit(int code) {
    return static_cast<char>('0' + code / 10);
}
char UnitsDigit(int code) {
    return static_cast<char>('0' + code % 10);
}

}  // namespace

bool ReplyAccepted(TxStatus status, const char* reply, int code, ReplyCheck check) {
    // The status comes first because a reply buffer is not filled when the port was unusable.
    if (status != kTxDone) return false;
    if (check == ReplyCheck::StatusOnly) return true;
    const bool framed = reply[0] == '$' && reply[1] == 'D' && reply[2] == TensDigit(code) &&
                        reply[3] == UnitsDigit(code);
    // Missing bytes arrive as "+", so a reply cut short after the code still passes here, while
    // the full check refuses it at position 11.
    if (check == ReplyCheck::NoEnd) return framed;
    return framed && reply[11] == '!';
}

std::string FieldBytes(const char* reply, ValueFormat format, char separator) {
    std::string text;
    for (int position = format.first; position <= format.last; ++position) {
        text += reply[position];
        // With kSixPlusOne, positions 4 to 10 holding "0012345" get the separator after position
        // 9: "001234.5".
        if (format.separatorAfter != 0 && position == format.separatorAfter) text += separator;
    }
    return text;
}

std::u16string WideText(const std::string& bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        // Byte 0xB0 becomes U+FFB0, for instance.
        text += static_cast<char16_t>(b < 0x80 ? b : 0xFF00 | b);
    }
    return text;
}

std::string Utf8Text(const std::string& bytes) {
    std::string text;
    for (const char16_t c : WideText(bytes)) {
        // Every character here is below U+0080 or in U+FF80 ... U+FFFF.
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            // Three bytes fit every character that reaches this branch: U+FFB0 becomes EF BE B0.
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::string WriteReplyBytes(TxStatus status, const char* reply) {
    if (status != kTxDone) return "ERRORE1";
    // The explicit length keeps ten bytes even when one of them is 0.
    return std::string(reply + 1, 10);
}

bool BuildEntryFrame(int code, const std::u16string& entry, char* frame) {
    constexpr std::size_t kValueSize = 7;
    // Both refusals come before the frame is touched, so a rejected entry leaves it as it was.
    if (entry.size() > kValueSize) return false;
    for (const char16_t c : entry)
        if (c < u'0' || c > u'9') return false;
    BuildFixedFrame('W', code, frame);
    // The typed digits, right-aligned in the seven zeros already there.
    char* value = frame + 4 + (kValueSize - entry.size());
    for (const char16_t c : entry) *value++ = static_cast<char>(c);
    return true;
}

// Writes exactly 12 bytes and no terminator; 'R' with code 7 gives "$R070000000!".
void BuildFixedFrame(char kind, int code, char* frame) {
    frame[0] = '$';
    frame[1] = kind;
    frame[2] = TensDigit(code);
    frame[3] = UnitsDigit(code);
    for (int position = 4; position <= 10; ++position) frame[position] = '0';
    frame[11] = '!';
}

// The meter's command set: every code the program sends, what its value means
// and how the seven value characters of a reply become the text of a field.
// Panels and the command-line companion build their texts from these tables.
#pragma once

#include <string>

#include "SerialLink.h"

// Which reply positions a field shows and where a separator goes.
// Positions `first` ... `last` are copied in order; when `separatorAfter` is
// not 0 the separator is inserted after that position.
struct ValueFormat {
    int first;
    int last;
    int separatorAfter;
};

constexpr ValueFormat kSixPlusOne{4, 10, 9};     // 001234.5
constexpr ValueFormat kFourPlusThree{4, 10, 7};  // 0012.345
constexpr ValueFormat kThreePlusFour{4, 10, 6};  // 001.2345
constexpr ValueFormat kFivePlusTwo{4, 10, 8};    // 00012.34
constexpr ValueFormat kSevenNoPoint{4, 10, 0};   // 0012345
constexpr ValueFormat kCellConstant{7, 10, 7};   // 0.085, when positions 4 ... 6 are "000"
constexpr ValueFormat kStackSize{4, 6, 0};       // 300
constexpr ValueFormat kStackUsed{8, 10, 0};      // 045
constexpr ValueFormat kLastFive{6, 10, 0};       // 12345 (n_infinito, Vdda)

struct ReadCommand {
    int code;
    const char* name;  // label of the field that shows it
    const char* unit;  // unit label, "" where there is none
    ValueFormat shown;
};

struct WriteCommand {
    int code;
    const char* meaning;  // caption of the button that sends it
    bool takesValue;      // false: always sends "0000000"
};

// Every read code, in code order; FindReadCommand returns nullptr for codes
// that are not read codes.
extern const ReadCommand kReadCommands[];
extern const int kReadCommandCount;
const ReadCommand* FindReadCommand(int code);

extern const WriteCommand kWriteCommands[];
extern const int kWriteCommandCount;
const WriteCommand* FindWriteCommand(int code);

// How strictly a panel checks a read reply before using it.
enum class ReplyCheck {
    Framed,      // status 1, "$", "D", the two code digits, "!" at position 11
    NoEnd,       // the same without position 11
    StatusOnly,  // status 1 only
};

bool ReplyAccepted(TxStatus status, const char* reply, int code, ReplyCheck check);

// The reply bytes a field shows, with `separator` inserted where the format
// puts it. Bytes are copied as they came; a 0 byte is copied like any other.
std::string FieldBytes(const char* reply, ValueFormat format, char separator = '.');

// Turns reply bytes into the characters the operator sees: bytes 0 ... 127
// stand for themselves, a byte b of 128 or more becomes U+FF00 + b.
std::u16string WideText(const std::string& bytes);
// The same characters as UTF-8, for terminals and logs.
std::string Utf8Text(const std::string& bytes);

// Text of a write reply field: positions 1 ... 10 after kTxDone, otherwise
// "ERRORE1".
std::string WriteReplyBytes(TxStatus status, const char* reply);

// The entry rule for typed values: at most seven characters, each "0" ... "9",
// no trimming; empty means 0. On success fills the 12-byte write frame for
// `code` with the value right-aligned in seven zeros and returns true.
bool BuildEntryFrame(int code, const std::u16string& entry, char* frame);

// The fixed frame for a code: "$", `kind` ('R' or 'W'), two digits, "0000000", "!".
void BuildFixedFrame(char kind, int code, char* frame);

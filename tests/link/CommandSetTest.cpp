// The command-set table and the helpers that turn replies into field text and
// typed entries into frames.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CommandSet.h"

TEST(CommandSet, TablesHoldExactlyTheMetersCodes) {
    std::set<int> readCodes;
    for (int i = 0; i < kReadCommandCount; ++i) readCodes.insert(kReadCommands[i].code);
    std::set<int> expectedRead;
    // Codes 1 to 30 with 34 and 35 make 32.
    for (int code = 1; code <= 30; ++code) expectedRead.insert(code);
    expectedRead.insert({34, 35});
    EXPECT_EQ(readCodes, expectedRead);
    // A set swallows duplicates, so a code listed twice in the table shows only in this count.
    EXPECT_EQ(kReadCommandCount, static_cast<int>(expectedRead.size()));

    // The two groups are filled separately, so a code whose `takesValue` is wrong turns up in the
    // wrong set. Code 8 belongs to neither.
    std::set<int> valueCodes, fixedCodes;
    for (int i = 0; i < kWriteCommandCount; ++i)
        (kWriteCommands[i].takesValue ? valueCodes : fixedCodes).insert(kWriteCommands[i].code);
    EXPECT_EQ(valueCodes, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 9, 22, 23}));
    EXPECT_EQ(fixedCodes, (std::set<int>{10, 11, 12, 13, 14, 15, 16, 17}));

    // Lookup must give null for numbers in neither table, including the gap between 30 and 34.
    for (const int never : {0, 31, 32, 33}) {
        EXPECT_EQ(FindReadCommand(never), nullptr) << never;
        EXPECT_EQ(FindWriteCommand(never), nullptr) << never;
    }
    // The same number means unrelated things in the two lists.
    EXPECT_STREQ(FindReadCommand(13)->name, "Sigma_min");
    EXPECT_STREQ(FindWriteCommand(1)->meaning, "Imposta nuova sigma minima!");
    EXPECT_STREQ(FindReadCommand(18)->unit, "°C^-1");
    EXPECT_STREQ(FindReadCommand(24)->name, "Task #7");
    EXPECT_STREQ(FindWriteCommand(17)->meaning, "Set Iout=Normal!");
}

// The value is the seven characters after "$D" and the two-digit code; the format says which of
// them are shown and where the separator goes.
TEST(CommandSet, ReplyBecomesFieldText) {
    struct Case {
        const char* reply;
        ValueFormat format;
        char separator;
        const char* text;
    };
    // With code 5 the value 0012345 becomes "0012.345". Code 24 packs two numbers into one value:
    // 3000045 shows as "300" in its own format and as "045" in kStackUsed. kCellConstant turns
    // 0000085 into "0.085", dropping leading zeros that the plain format for code 17 keeps.
    const Case cases[] = {
        {"$D010012345!", FindReadCommand(1)->shown, '.', "001234.5"},
        {"$D050012345!", FindReadCommand(5)->shown, '.', "0012.345"},
        {"$D060012345!", FindReadCommand(6)->shown, '.', "001.2345"},
        {"$D200001234!", FindReadCommand(20)->shown, '.', "00012.34"},
        {"$D160000010!", FindReadCommand(16)->shown, '.', "0000010"},
        {"$D170000085!", FindReadCommand(17)->shown, '.', "0000085"},
        {"$D170000085!", kCellConstant, '.', "0.085"},
        {"$D243000045!", FindReadCommand(24)->shown, '.', "300"},
        {"$D243000045!", kStackUsed, '.', "045"},
        {"$D340012345!", FindReadCommand(34)->shown, '.', "12345"},
        {"$D110014137!", FindReadCommand(11)->shown, ',', "001413,7"},
        {"$D01ab+++++!", kSixPlusOne, '.', "ab++++.+"},  // copied, never parsed
    };
    for (const Case& c : cases)
        EXPECT_EQ(FieldBytes(c.reply, c.format, c.separator), c.text) << c.reply;

    // A 0 byte in the value is copied like any other.
    EXPECT_EQ(FieldBytes("$D0712\0"
                         "4567!",
                         kSevenNoPoint),
              std::string("12\0"
                          "4567",
                          7));
}

// Framed wants "$D", the code asked for and the closing "!". NoEnd forgives only the missing "!",
// so a wrong first character still fails. StatusOnly ignores the bytes. Under each check a status
// other than kTxDone refuses the reply, even a well-formed one.
TEST(CommandSet, ReplyChecks) {
    struct Case {
        TxStatus status;
        const char* reply;
        int code;
        ReplyCheck check;
        bool accepted;
    };
    const Case cases[] = {
        {kTxDone, "$D130000010!", 13, ReplyCheck::Framed, true},
        {kTxDone, "$D120000010!", 13, ReplyCheck::Framed, false},  // answer to another code
        {kTxDone, "$D130000010+", 13, ReplyCheck::Framed, false},
        {kTxDone, "$D130000010+", 13, ReplyCheck::NoEnd, true},
        {kTxDone, "#D130000010!", 13, ReplyCheck::NoEnd, false},
        {kTxDone, "$R130000010!", 13, ReplyCheck::Framed, false},
        {kTxDone, "$D340012345!", 34, ReplyCheck::Framed, true},
        {kTxDone, "kkkk++++++++", 24, ReplyCheck::StatusOnly, true},
        {kTxNoReply, "kkkkkkkkkkkk", 24, ReplyCheck::StatusOnly, false},
        {kTxNoReply, "$D130000010!", 13, ReplyCheck::Framed, false},
        {kTxPortUnusable, "$D130000010!", 13, ReplyCheck::NoEnd, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplyAccepted(c.status, c.reply, c.code, c.check), c.accepted)
            << c.reply << " status " << c.status << " check " << static_cast<int>(c.check);
}

// A byte from 0x80 up becomes the character 0xFF00 plus the byte: 0xE0 gives U+FFE0, which in
// UTF-8 is EF BF A0. Bytes below 0x80 keep their value.
TEST(CommandSet, HighBytesShowAsFullWidthCharacters) {
    const std::string bytes("A0\xE0\x80\xFF", 5);
    EXPECT_EQ(WideText(bytes), (std::u16string{u'A', u'0', 0xFFE0, 0xFF80, 0xFFFF}));
    EXPECT_EQ(Utf8Text(bytes), "A0\xEF\xBF\xA0\xEF\xBE\x80\xEF\xBF\xBF");
    // The length is given because a string built from the bare literal would stop at the 0 byte
    // and be empty.
    EXPECT_EQ(WideText(std::string("\0", 1)), std::u16string(1, u'\0'));
}

// A finished exchange shows the ten characters between the first and the last, with no check of
// what they are: the second reply has no "!" and still passes. Without a reply the buffer is
// ignored and the field shows ERRORE1.
TEST(CommandSet, WriteReplyField) {
    EXPECT_EQ(WriteReplyBytes(kTxDone, "$D010000035!"), "D010000035");
    EXPECT_EQ(WriteReplyBytes(kTxDone, "$D0+++++++++"), "D0++++++++");
    EXPECT_EQ(WriteReplyBytes(kTxNoReply, "kkkkkkkkkkkk"), "ERRORE1");
    EXPECT_EQ(WriteReplyBytes(kTxPortUnusable, "whatever it was"), "ERRORE1");
}

// Up to seven ASCII digits are padded with zeros on the left to seven, so "35" with code 1 gives
// "$W01" + "0000035" + "!". An empty entry counts as zero. Length is judged before value: seven
// zeros pass, eight are refused.
TEST(CommandSet, EntryRule) {
    struct Case {
        int code;
        std::u16string entry;
        const char* frame;  // nullptr: refused
    };
    const Case cases[] = {
        {1, u"35", "$W010000035!"},
        {1, u"0050", "$W010000050!"},
        {1, u"", "$W010000000!"},
        {1, u"1234567", "$W011234567!"},
        {1, u"0000000", "$W010000000!"},
        {5, u"10", "$W050000010!"},
        {23, u"9", "$W230000009!"},
        {1, u"12345678", nullptr},
        {1, u"00000000", nullptr},
        {1, u"-5", nullptr},
        {1, u"+5", nullptr},
        {1, u"0.02", nullptr},
        {1, u"2,5", nullptr},
        {1, u" 5", nullptr},
        {1, u"5 ", nullptr},
        {1, u"1e3", nullptr},
        {1, u"\uFF15", nullptr},  // a full-width 5 is not a digit here
    };
    for (const Case& c : cases) {
        // Filled with dots, so a refused entry that had written even part of a frame would show.
        char frame[kFrameSize + 1] = "............";
        const bool built = BuildEntryFrame(c.code, c.entry, frame);
        EXPECT_EQ(built, c.frame != nullptr) << c.code << " entry of " << c.entry.size();
        EXPECT_STREQ(frame, c.frame ? c.frame : "............");  // untouched when refused
    }
}

// The kind letter and the code, padded to two digits, are followed by seven zeros: read code 7
// gives "$R070000000!".
TEST(CommandSet, FixedFrames) {
    struct Case {
        char kind;
        int code;
        const char* frame;
    };
    const Case cases[] = {
        {'W', 10, "$W100000000!"}, {'W', 11, "$W110000000!"}, {'W', 12, "$W120000000!"},
        {'W', 17, "$W170000000!"}, {'R', 7, "$R070000000!"},  {'R', 35, "$R350000000!"},
    };
    for (const Case& c : cases) {
        // Zeroed, so the frame is followed by the 0 byte that the string comparison needs.
        char frame[kFrameSize + 1] = {};
        BuildFixedFrame(c.kind, c.code, frame);
        EXPECT_STREQ(frame, c.frame);
    }
}

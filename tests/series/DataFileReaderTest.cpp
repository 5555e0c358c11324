// Reading data files back: value texts, and files that are not data files,
// each refused with the line that is wrong.
#include <gtest/gtest.h>

#include "DataFileReader.h"

namespace {

const std::string kHeader =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
    "085\t\r\n";

// A complete data line, CR LF included. `n` goes into the number field as given, so a caller can
// break the sequence by skipping one. Only its last digit goes into the seconds, which keeps them
// at two digits: n = 12 gives 09:00:02.
std::string Line(int n, const std::string& sigma = "001413,0") {
    return "14/12/2026\t09:00:0" + std::to_string(n % 10) + "\t" + std::to_string(n) + "\t" +
           sigma + "\t000050,0\t000025,0\r\n";
}

}  // namespace

TEST(DataFile, ValueTexts) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // A text without a comma is still a number, while a lone comma, a second comma or a space
    // inside gives no value. The expected numbers are whole or end in a half, so they are exact in
    // binary and plain equality will do.
    const Case cases[] = {
        {"001234,5", 1234.5}, {"000000,0", 0.0},          {"-00002,5", -2.5},
        {"1234", 1234.0},     {"kkkkkk,k", std::nullopt}, {"", std::nullopt},
        {",", std::nullopt},  {"12,3,4", std::nullopt},   {"0012 4,5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueOfText(c.text), c.value);
    }
}

TEST(DataFile, WholeFileBackByteForByte) {
    // A file written after a silent meter: empty header items
    // and failure markers.
    const std::string header =
        "data\tora\tn\ts_25_med\tH\tT\tHW-PN=\tSW-PN=\tN-MAT=\tk-cella=\t\r\n";
    const std::string bytes = header + Line(1) + Line(2, "kkkkkk,k") + Line(3, "");
    ParsedDataFile file;
    std::string error;
    ASSERT_TRUE(ParseDataFile(bytes, file, error)) << error;
    EXPECT_EQ(file.identity.serialNumber, "");
    ASSERT_EQ(file.lines.size(), 3u);
    EXPECT_FALSE(file.fields[0].Failed());
    EXPECT_TRUE(file.fields[1].Failed());
    EXPECT_TRUE(file.fields[2].Failed());
    // The header and the lines are kept with their own CR LF, so joining them with nothing in
    // between must give the input again.
    std::string joined = file.header;
    for (const std::string& line : file.lines) joined += line;
    EXPECT_EQ(joined, bytes);

    // A header with no data lines after it is accepted. The same `file` is parsed into again, so
    // the empty identity from before must be replaced.
    ASSERT_TRUE(ParseDataFile(kHeader, file, error)) << error;
    EXPECT_EQ(file.identity.hwPartNumber, "0001234");
    EXPECT_EQ(file.identity.serialNumber, "0000042");
    EXPECT_EQ(file.identity.cellConstant, "0,085");
}

TEST(DataFile, NotADataFileNamesTheLine) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // the start of the message
    };
    const Case cases[] = {
        {"empty", "", "riga 1: file vuoto"},
        {"some other text", "Lorem ipsum\r\n", "riga 1: l'intestazione"},
        {"header without identity", "data\tora\tn\ts_25_med\tH\tT\t\r\n", "riga 1:"},
        {"five fields", kHeader + Line(1) + "14/12/2026\t09:00:02\t2\t1\t2\r\n",
         "riga 3: attesi 6 campi"},
        {"bad date", kHeader + "31/02/2026\t09:00:00\t1\t1\t2\t3\r\n", "riga 2: data non valida"},
        {"bad time", kHeader + "14/12/2026\t24:00:00\t1\t1\t2\t3\r\n", "riga 2: ora non valida"},
        {"number out of order", kHeader + Line(1) + Line(3), "riga 3: numero di riga 3, atteso 2"},
        {"value too long", kHeader + Line(1, "0001413,00"), "riga 2: valore troppo lungo"},
        {"cut short", kHeader + Line(1) + "14/12/2026\t09:0", "riga 3: riga incompleta"},
        {"NUL in the header",
         "data\tora\tn\ts_25_med\tH\tT\tHW-PN=\tSW-PN=\tN-MAT=00" + std::string(1, '\0') +
             "42\tk-cella=\t\r\n" + Line(1),
         "riga 1: contiene un byte NUL"},
        {"NUL in a value", kHeader + Line(1) + Line(2, std::string("0014\0\0,0", 8)),
         "riga 3: contiene un byte NUL"},
        {"a line of a megabyte", kHeader + Line(1, std::string(1 << 20, '7')),
         "riga 2: più lunga di 4096 byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedDataFile file;
        std::string error;
        EXPECT_FALSE(ParseDataFile(c.bytes, file, error));
        // rfind from position 0 can match only at the very start, so the rest of the message is
        // free to change.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(DataFile, MessagesQuoteOnlyTheStartOfALongValue) {
    DataLineFields fields;
    std::string reason;
    // 2 + 3000 = 3002 bytes, the size the message must give in place of the whole value.
    const std::string value = "99" + std::string(3000, 'x');
    EXPECT_FALSE(ParseDataLine("14/12/2026\t09:00:01\t1\t" + value + "\t1\t2\r\n", fields, reason));
    EXPECT_EQ(reason.rfind("valore troppo lungo \"99xxxxxxxxxxxxxxxxxxxxxx... (3002 byte)\"", 0),
              0u)
        << reason;
    EXPECT_LT(reason.size(), 120u);
}

// What the engine writes, the reader reads back as it was meant: the writer
// and the reader of the format agree on every field.
TEST(DataFile, WrittenLinesReadBackAsTheirFields) {
    const MeterIdentity identities[] = {
        {"0000101", "0000202", "2304517", "0,085"},
        {"", "", "", ""},  // a meter that never answered
    };
    for (const MeterIdentity& identity : identities) {
        SCOPED_TRACE(identity.serialNumber);
        const std::string header = FormatHeaderLine(identity);
        MeterIdentity back;
        std::string reason;
        ASSERT_TRUE(ParseHeaderLine(header, back, reason)) << reason;
        EXPECT_EQ(back.hwPartNumber, identity.hwPartNumber);
        EXPECT_EQ(back.swPartNumber, identity.swPartNumber);
        EXPECT_EQ(back.serialNumber, identity.serialNumber);
        EXPECT_EQ(back.cellConstant, identity.cellConstant);
    }
    struct Case {
        std::string values[kQuantityCount];
        std::optional<double> numbers[kQuantityCount];
    };
    // A value that is no number does not make the line invalid: "A -+b,9" and the empty text come
    // back as they were written, with no number beside them.
    const Case cases[] = {
        {{"001413,2", "000050,0", "000025,1"}, {1413.2, 50.0, 25.1}},
        {{"kkkkkk,k", "000050,0", "kkkkkk,k"}, {std::nullopt, 50.0, std::nullopt}},
        {{"-00002,5", "A -+b,9", ""}, {-2.5, std::nullopt, std::nullopt}},
    };
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December. Day, hour, minute and second
    // are single digits to show the zero padding.
    std::tm now{};
    now.tm_year = 2026 - 1900;
    now.tm_mon = 11;
    now.tm_mday = 4;
    now.tm_hour = 7;
    now.tm_min = 5;
    now.tm_sec = 9;
    uint32_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values[0] + " " + c.values[1] + " " + c.values[2]);
        const std::string line = FormatDataLine(now, ++number, c.values);
        if (number == 1) {
            EXPECT_EQ(line, "04/12/2026\t07:05:09\t1\t001413,2\t000050,0\t000025,1\r\n");
        }
        DataLineFields fields;
        std::string reason;
        ASSERT_TRUE(ParseDataLine(line, fields, reason)) << reason;
        EXPECT_EQ(fields.stamp.Iso(), StampOf(now).Iso());
        // The fixed text backs up the comparison above, which would still hold if both stamps were
        // wrong in the same way.
        EXPECT_EQ(fields.stamp.Iso(), "2026-12-04 07:05:09");
        EXPECT_EQ(fields.number, number);
        for (int q = 0; q < kQuantityCount; ++q) {
            EXPECT_EQ(fields.text[q], c.values[q]);
            EXPECT_EQ(fields.value[q], c.numbers[q]);
        }
    }
}

// Reading data files back: value texts, and files that are not data files,
// each refused with the line that is wrong.
#include <gtest/gtest.h>

#include "DataFile.h"

namespace {

// A valid header ends in a tab before its CRLF. The literal is split inside the last item, which
// reads k-cella=0,085.
const std::string kHeader =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
    "085\t\r\n";

// A well-formed data line whose H and T are good readings, so a failure marker or an empty text in
// sigma is the only thing that can make it count as failed. The seconds take n % 10 to stay one
// digit: n = 12 gives 09:00:02, while the number field still says 12.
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
    // An all-zero text is a reading of 0.0, distinct from no value at all.
    const Case cases[] = {
        {"001234,5", 1234.5}, {"000000,0", 0.0},          {"-00002,5", -2.5},
        {"1234", 1234.0},     {"kkkkkk,k", std::nullopt}, {"", std::nullopt},
        {",", std::nullopt},  {"12,3,4", std::nullopt},   {"0012 4,5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Exact comparison works here because halves and whole numbers have exact doubles.
        EXPECT_EQ(ValueOfText(c.text), c.value);
    }
}

TEST(DataFile, WholeFileBackByteForByte) {
    // A file written after a silent meter: empty header items
    // and failure markers.
    const std::string header =
        "data\tora\tn\ts_25_med\tH\tT\tHW-PN=\tSW-PN=\tN-MAT=\tk-cella=\t\r\n";
    // Numbers run 1, 2, 3 because the parser refuses a gap. The marker and the empty value are
    // failed acquisitions, not format errors.
    const std::string bytes = header + Line(1) + Line(2, "kkkkkk,k") + Line(3, "");
    ParsedDataFile file;
    std::string error;
    ASSERT_TRUE(ParseDataFile(bytes, file, error)) << error;
    EXPECT_EQ(file.identity.serialNumber, "");
    ASSERT_EQ(file.lines.size(), 3u);
    EXPECT_FALSE(file.fields[0].Failed());
    EXPECT_TRUE(file.fields[1].Failed());
    EXPECT_TRUE(file.fields[2].Failed());
    // Header and lines must keep their own CRLF, or the sum would fall short of the input.
    std::string joined = file.header;
    for (const std::string& line : file.lines) joined += line;
    EXPECT_EQ(joined, bytes);

    // A header with no data lines is accepted, and parsing into the used object replaces the empty
    // identity of the file before.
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
    // The header is riga 1, so data line n stands on riga n + 1: Line(3) straight after Line(1) is
    // on riga 3 where number 2 is due. NUL bytes need an explicit length or a string of their own,
    // since a plain literal would be cut at the first one, and "\042" would be read as a single
    // octal escape.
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
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(DataFile, MessagesQuoteOnlyTheStartOfALongValue) {
    DataLineFields fields;
    std::string reason;
    // 2 + 3000 characters give the 3002 bytes the message reports.
    const std::string value = "99" + std::string(3000, 'x');
    EXPECT_FALSE(ParseDataLine("14/12/2026\t09:00:01\t1\t" + value + "\t1\t2\r\n", fields, reason));
    EXPECT_EQ(reason.rfind("valore troppo lungo \"99xxxxxxxxxxxxxxxxxxxxxx... (3002 byte)\"", 0),
              0u)
        << reason;
    // The prefix test ignores what follows it; this bound catches the whole value being appended
    // later.
    EXPECT_LT(reason.size(), 120u);
}

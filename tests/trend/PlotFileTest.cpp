// Reading acceptance data files for plotting: files as the program writes
// them, failed reads, damaged and foreign files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "PlotFile.h"

namespace {

using trend::DataFileContents;
using trend::ParseDataFile;

// Six column titles, then four identity fields. The two literals join into "k-cella=0,085", and
// the tab before CR LF must not count as a fifth identity field.
const std::string kHeader =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
    "085\t\r\n";

// One data row of six tab-separated fields with a fixed date. The values are passed as text, so a
// case can give decimal commas, the letters of a failed read or a damaged number.
std::string Line(const std::string& time, int n, const std::string& s25, const std::string& h,
                 const std::string& t) {
    return "05/06/2020\t" + time + "\t" + std::to_string(n) + "\t" + s25 + "\t" + h + "\t" + t +
           "\r\n";
}

class DataFileTest : public ::testing::Test {
protected:
    // The expected milliseconds are counted in UTC, so the process's local time is made UTC
    // whatever the machine's zone; tzset makes the C library take up the new TZ.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

}  // namespace

TEST_F(DataFileTest, ReadsTheProgramsOwnFileWithAFailedReadAsAGap) {
    const std::string text = kHeader + Line("09:03:07", 1, "001234,5", "000045,6", "000025,3") +
                             Line("09:03:08", 2, "kkkkkk,k", "kkkkkk,k", "kkkkkk,k") +
                             Line("09:03:09", 3, "001240,0", "000045,0", "000025,4");
    const DataFileContents file = ParseDataFile(text);
    EXPECT_TRUE(file.headerFound);
    EXPECT_TRUE(file.problems.empty()) << trend::ProblemsText(file);
    EXPECT_EQ(file.lines, 4);
    ASSERT_EQ(file.identity.size(), 4u);
    EXPECT_EQ(file.identity[0], "HW-PN=0001234");
    EXPECT_EQ(file.identity[3], "k-cella=0,085");
    ASSERT_EQ(file.rows.size(), 3u);
    EXPECT_EQ(file.rows[0].fileLine, 2);
    EXPECT_EQ(file.rows[0].number, 1);
    // 5 June 2020, 09:03:07 UTC.
    EXPECT_DOUBLE_EQ(file.rows[0].timeMs, 1591347787000.0);
    EXPECT_DOUBLE_EQ(file.rows[0].sigma25, 1234.5);
    EXPECT_DOUBLE_EQ(file.rows[0].h, 45.6);
    EXPECT_DOUBLE_EQ(file.rows[0].temperature, 25.3);
    // A failed read is not a problem of the file: its row stays, with NaN in the three values, so
    // that the plot can show a gap there.
    EXPECT_TRUE(std::isnan(file.rows[1].sigma25));
    EXPECT_TRUE(std::isnan(file.rows[1].h));
    EXPECT_TRUE(std::isnan(file.rows[1].temperature));
    EXPECT_DOUBLE_EQ(file.rows[2].timeMs - file.rows[0].timeMs, 2000.0);
}

// Each damaged file: what is read, and which lines the problems name.
TEST_F(DataFileTest, DamagedFilesNameTheLineAndKeepWhatCanBeRead) {
    const std::string good1 = Line("09:03:07", 1, "001234,5", "000045,6", "000025,3");
    const std::string good2 = Line("09:03:08", 2, "001234,6", "000045,6", "000025,3");
    struct Case {
        const char* name;
        std::string text;
        std::size_t rows;
        // File lines counted from 1 with the header, in the order reported; the list must match
        // exactly, so an extra problem fails the case too.
        std::vector<int> problemLines;
        const char* words;  // in the first problem's text
    };
    const Case cases[] = {
        {"truncated last line",
         kHeader + good1 + good2 + "05/06/2020\t09:03:09\t3\t0012",
         2,
         {4},
         "troncata"},
        {"last line without its CR LF but complete",
         kHeader + good1 + "05/06/2020\t09:03:08\t2\t001234,6\t000045,6\t000025,3",
         1,
         {3},
         "troncata"},
        {"a line with five columns",
         kHeader + good1 + "05/06/2020\t09:03:08\t2\t001234,6\t0\r\n" + good2,
         2,
         {3},
         "5 campi invece di 6"},
        {"a line with seven columns",
         kHeader + "05/06/2020\t09:03:08\t2\t1\t2\t3\t4\r\n" + good2,
         1,
         {2},
         "7 campi"},
        {"a bad date",
         kHeader + "35/06/2020\t09:03:08\t2\t1\t2\t3\r\n" + good2,
         1,
         {2},
         "data o ora non valida"},
        {"a value that is not a number",
         kHeader + Line("09:03:07", 1, "00x234,5", "1", "2"),
         1,
         {2},
         "non numerico"},
        {"a value longer than the meter writes, which the archive refuses too",
         kHeader + Line("09:03:07", 1, "0001234,56", "1", "2") + good2,
         1,
         {2},
         "troppo lungo"},
        {"a line number with a leading zero",
         kHeader + "05/06/2020\t09:03:08\t02\t1\t2\t3\r\n" + good2,
         1,
         {2},
         "numero di riga non valido"},
        {"an empty line", kHeader + "\r\n" + good1, 1, {2}, "vuota"},
        {"line feeds only",
         "data\tora\tn\ts_25_med\tH\tT\t\n05/06/2020\t09:03:07\t1\t1\t2\t3\n",
         1,
         {},
         ""},
        {"no header", good1 + good2, 2, {1}, "intestazione"},
        {"a file of another program",
         "time,value\n2020-06-05 09:03:07,12.5\n",
         0,
         {1},
         "intestazione"},
        {"an empty file", "", 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DataFileContents file = ParseDataFile(c.text);
        EXPECT_EQ(file.rows.size(), c.rows);
        std::vector<int> lines;
        for (const auto& problem : file.problems) lines.push_back(problem.line);
        EXPECT_EQ(lines, c.problemLines) << trend::ProblemsText(file);
        // Cases without problems leave the words empty, and front() may not be called on an empty
        // list.
        if (!file.problems.empty()) {
            EXPECT_NE(file.problems.front().text.find(c.words), std::string::npos)
                << file.problems.front().text;
        }
    }
}

TEST_F(DataFileTest, ProblemsReadAsLinesForTheOperatorAndAreCappedWithACount) {
    std::string text = kHeader;
    for (int i = 0; i < 15; ++i) text += "x\ty\r\n";
    const DataFileContents file = ParseDataFile(text);
    const std::string shown = trend::ProblemsText(file, 3);
    EXPECT_EQ(shown,
              "riga 2: 2 campi invece di 6: riga non letta\n"
              "riga 3: 2 campi invece di 6: riga non letta\n"
              "riga 4: 2 campi invece di 6: riga non letta\n"
              "... e altri 12 problemi.\n");
}

// The failure comes back through the error text, with no rows; the text must hold both the path
// and the system's reason.
TEST_F(DataFileTest, AFileThatCannotBeOpenedSaysWhy) {
    std::string error;
    const DataFileContents file = trend::ReadDataFile("/nonexistent/collaudo.txt", error);
    EXPECT_TRUE(file.rows.empty());
    EXPECT_NE(error.find("/nonexistent/collaudo.txt"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

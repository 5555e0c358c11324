// Task stack panel against the simulated meter, and the used share of a
// task's stack as a table of cases.
#include <cstdio>
#include <string>
#include <vector>

#include "CReadstackDlg.h"
#include "MeterLine.h"
#include "PanelFixture.h"
#include "PanelRows.h"

namespace {

// Task n is read with code 31 - n; its size, used and "%" fields.
struct TaskFields {
    int code;
    int size;
    int used;
    int percent;
};
constexpr TaskFields kTasks[7] = {
    {30, 1093, 1100, 1107}, {29, 1094, 1101, 1108}, {28, 1095, 1102, 1109}, {27, 1096, 1103, 1110},
    {26, 1097, 1104, 1111}, {25, 1098, 1105, 1112}, {24, 1099, 1106, 1113},
};

std::vector<std::string> AllFrames() {
    std::vector<std::string> frames;
    for (const TaskFields& task : kTasks) frames.push_back(ReadFrame(task.code));
    return frames;
}

// The used share in percent, cut to one decimal, from three-digit size and
// used texts that are known to be digits and a size that is not zero.
QString Percent(const std::string& size, const std::string& used) {
    const int perMille = 1000 * std::stoi(used) / std::stoi(size);
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%d", perMille / 10, perMille % 10);
    return QString::fromLatin1(text);
}

// One task's row: size, used, "%".
using Row = std::vector<QString>;
const Row kEmptyRow(3);

}  // namespace

class ReadStackTest : public PanelTest {
protected:
    static Row RowOf(const Dialog& panel, const TaskFields& task) {
        return {panel.ControlText(task.size), panel.ControlText(task.used),
                panel.ControlText(task.percent)};
    }
    static std::vector<Row> Table(const Dialog& panel) {
        std::vector<Row> rows;
        for (const TaskFields& task : kTasks) rows.push_back(RowOf(panel, task));
        return rows;
    }
    // The row a task shows for the simulated meter's answer.
    Row Expected(const TaskFields& task) {
        std::string value;
        {
            auto lock = meter->Lock();
            value = meter->Model().ValueText(task.code);
        }
        const std::string size = value.substr(0, 3);
        const std::string used = value.substr(4, 3);
        return {QString::fromLatin1(size), QString::fromLatin1(used), Percent(size, used)};
    }
    std::vector<Row> ExpectedTable() {
        std::vector<Row> rows;
        for (const TaskFields& task : kTasks) rows.push_back(Expected(task));
        return rows;
    }
    void ExpectBoxes(std::size_t count, int status, const Dialog& panel) {
        ASSERT_EQ(prompter.boxes.size(), count);
        for (const auto& box : prompter.boxes) {
            EXPECT_EQ(box.text, QStringLiteral("Errori nei Timeouts della seriale"));
            EXPECT_EQ(box.caption, FailureCaption(status));
            EXPECT_EQ(box.icon, MsgIcon::Error);
            EXPECT_EQ(box.owner, &panel);
        }
    }
};

TEST(ReadStackPercentTest, UsedShareCutToOneDecimal) {
    struct Case {
        const char* value;  // the seven value characters of the reply
        const char* percent;
    };
    const Case cases[] = {
        {"300/045", "15.0"},
        {"512/007", "01.3"},  // 1.367 % is cut, not rounded
        {"999/998", "99.8"},
        {"300/000", "00.0"},
        {"001/000", "00.0"},
        // Used equal to or above the size: the true share.
        {"100/100", "100.0"},
        {"080/100", "125.0"},
        {"001/999", "99900.0"},
        // No size: no division.
        {"000/000", "--.-"},
        {"000/045", "--.-"},
        // Letters, blanks, signs, high bytes, the link's filler.
        {"3A0/045", "--.-"},
        {"300/04 ", "--.-"},
        {"+30/045", "--.-"},
        {"300/-45", "--.-"},
        {"\xE0\xE1\xE2/045", "--.-"},
        {"300/+++", "--.-"},
    };
    for (const Case& c : cases) {
        const std::string reply = std::string("$D30") + c.value + "!";
        EXPECT_EQ(StackPercentText(reply.c_str()), c.percent) << c.value;
    }
}

TEST_F(ReadStackTest, OpensEmptyAndSendsNothing) {
    Connect();
    auto panel = Open<CReadstackDlg>();
    EXPECT_EQ(Table(*panel), std::vector<Row>(7, kEmptyRow));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ReadStackTest, ReadShowsSizeUsedAndPercentOfEachTask) {
    Connect();
    auto panel = Open<CReadstackDlg>();
    panel->PressButton(1077);
    EXPECT_EQ(Requests(), AllFrames());  // task 1 (code 30) first
    EXPECT_EQ(Table(*panel), ExpectedTable());
    EXPECT_TRUE(prompter.boxes.empty());
    // The byte between the two figures is never shown.
    for (const Row& row : Table(*panel))
        for (const QString& text : row)
            EXPECT_FALSE(text.contains(QLatin1Char('/'))) << text.toStdString();
}

TEST_F(ReadStackTest, ChosenFiguresGiveTheirPercentages) {
    struct Case {
        const char* value;
        Row row;
    };
    const std::vector<Case> cases = {
        {"300/045", {"300", "045", "15.0"}},  {"512/007", {"512", "007", "01.3"}},
        {"999/998", {"999", "998", "99.8"}},  {"100/100", {"100", "100", "100.0"}},
        {"080/100", {"080", "100", "125.0"}}, {"000/000", {"000", "000", "--.-"}},
        {"1 2/0x5", {"1 2", "0x5", "--.-"}},
    };
    // Task n answers case n - 1.
    ScriptedMeter line(
        ByCode([&](int code) { return "$D00" + std::string(cases[30 - code].value) + "!"; }));
    ASSERT_EQ(line.ConnectLink(), "");
    auto panel = Open<CReadstackDlg>();
    panel->PressButton(1077);
    EXPECT_TRUE(prompter.boxes.empty());  // framing is not examined
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(RowOf(*panel, kTasks[i]), cases[i].row) << cases[i].value;
}

TEST_F(ReadStackTest, EachReadStartsFromAnEmptyTable) {
    Connect();
    auto panel = Open<CReadstackDlg>();
    panel->PressButton(1077);
    ASSERT_EQ(Table(*panel), ExpectedTable());

    SetFaults([] {
        MeterFaults silent;
        silent.silent = true;
        return silent;
    }());
    std::vector<std::vector<Row>> seen;  // the table while each box is open
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) { seen.push_back(Table(*panel)); };
    panel->PressButton(1077);
    ExpectBoxes(7, 9, *panel);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::vector<Row>(7, kEmptyRow));  // emptied before the first read
    EXPECT_EQ(Table(*panel), std::vector<Row>(7, kEmptyRow));
}

TEST_F(ReadStackTest, FailedTaskLeavesOnlyItsRowEmpty) {
    Connect();
    MeterFaults faults;
    faults.silentAfterFrames = 6;  // task 7 gets no answer
    SetFaults(faults);
    auto panel = Open<CReadstackDlg>();
    panel->PressButton(1077);
    EXPECT_EQ(Requests(), AllFrames());
    ExpectBoxes(1, 9, *panel);
    std::vector<Row> expected = ExpectedTable();
    expected.back() = kEmptyRow;
    EXPECT_EQ(Table(*panel), expected);
}

TEST_F(ReadStackTest, AnyReplyThatArrivesIsShown) {
    Connect();
    struct Case {
        const char* name;
        MeterFaults faults;
    };
    std::vector<Case> cases(3);
    cases[0].name = "another code's digits";
    cases[0].faults.wrongCode = true;
    cases[1].name = "no closing !";
    cases[1].faults.noEnd = true;
    cases[2].name = "high bytes";
    cases[2].faults.highBytes = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFaults(c.faults);
        auto panel = Open<CReadstackDlg>();
        panel->PressButton(1077);
        EXPECT_TRUE(prompter.boxes.empty());
        if (c.faults.highBytes) {
            const Row high = {QString::fromUtf16(u"\uFFE0\uFFE1\uFFE2"),
                              QString::fromUtf16(u"\uFFE4\uFFE5\uFFE6"), QStringLiteral("--.-")};
            EXPECT_EQ(Table(*panel), std::vector<Row>(7, high));
        } else {
            EXPECT_EQ(Table(*panel), ExpectedTable());
        }
    }

    // A short reply completed by the link's filler: the size as sent, the
    // filler as the used amount, no percentage.
    MeterFaults faults;
    faults.shortReplyBytes = 8;
    SetFaults(faults);
    auto panel = Open<CReadstackDlg>();
    panel->PressButton(1077);
    EXPECT_TRUE(prompter.boxes.empty());
    for (const TaskFields& task : kTasks)
        EXPECT_EQ(RowOf(*panel, task),
                  (Row{Expected(task)[0], QStringLiteral("+++"), QStringLiteral("--.-")}));
}

TEST_F(ReadStackTest, ClearEmptiesTheTableAndTheNextReadRefillsIt) {
    Connect();
    auto panel = Open<CReadstackDlg>();
    panel->PressButton(1077);
    meter->ClearRequests();
    panel->PressButton(1087);
    EXPECT_EQ(Table(*panel), std::vector<Row>(7, kEmptyRow));
    EXPECT_TRUE(Requests().empty());
    panel->PressButton(1077);
    EXPECT_EQ(Requests(), AllFrames());
    EXPECT_EQ(Table(*panel), ExpectedTable());
}

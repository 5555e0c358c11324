// What the read panels (variables, user variables, task stack, parameters)
// have in common, as tables over the panels: a read without a link shows a box
// per row over the placeholders, value bytes are shown as they came, and the
// continuous mode's timer. Each case is named after its panel.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CReadVarDlg.h"
#include "CReadstackDlg.h"
#include "CReaduserDlg.h"
#include "CreadparDlg.h"
#include "MeterLine.h"
#include "PanelFixture.h"

class ReadPanelsTest;
// Opens a panel as a menu command would, without a modal loop.
using Opener = std::unique_ptr<Dialog> (*)(ReadPanelsTest&);

namespace {

// A value row of a panel: its field, the code it is read with, the value
// characters before the point (7: no point), the placeholder shown before
// the row is read ("" when the field keeps its text instead).
struct ValueRow {
    int field;
    int code;
    int beforePoint;
    const char* placeholder;
};

const std::vector<ValueRow> kVarRows = {
    {1007, 1, 6, "CIAO01"},  {1010, 2, 6, "CIAO02"},  {1011, 3, 6, "CIAO03"},
    {1012, 4, 6, "CIAO04"},  {1013, 5, 4, "CIAO05"},  {1014, 6, 3, "CIAO06"},
    {1015, 7, 7, "CIAO07"},  {1016, 8, 6, "CIAO01"},  {1017, 19, 6, "CIAO02"},
    {1020, 9, 6, "CIAO03"},  {1022, 10, 6, "CIAO04"}, {1023, 11, 6, "CIAO05"},
    {1024, 20, 5, "CIAO06"},
};
const std::vector<ValueRow> kUserRows = {
    {1078, 11, 6, "CIAO01"},
    {1079, 19, 6, "CIAOaa"},
    {1080, 20, 5, "CIAObb"},
};
// The seven parameters, then the identity (hardware and software part
// numbers, serial number), which keeps its text instead of a placeholder.
const std::vector<ValueRow> kParRows = {
    {1069, 13, 7, "CIAO01"}, {1070, 12, 7, "CIAO02"}, {1071, 18, 7, "CIAO03"},
    {1072, 17, 7, "CIAO04"}, {1073, 16, 7, "CIAO05"}, {1074, 14, 7, "CIAO06"},
    {1075, 15, 7, "CIAO07"}, {1091, 21, 7, ""},       {1092, 22, 7, ""},
    {1183, 23, 7, ""},
};
// The task stack's size, used and "%" fields of tasks 1 ... 7.
const std::vector<int> kStackFields = {
    1093, 1100, 1107, 1094, 1101, 1108, 1095, 1102, 1109, 1096, 1103,
    1110, 1097, 1104, 1111, 1098, 1105, 1112, 1099, 1106, 1113,
};

std::vector<std::string> Frames(const std::vector<ValueRow>& rows) {
    std::vector<std::string> frames;
    for (const ValueRow& row : rows) frames.push_back(ReadFrame(row.code));
    return frames;
}

// A case's name as GoogleTest shows it.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace

class ReadPanelsTest : public LineTest {
public:
    template <class Panel>
    static std::unique_ptr<Dialog> OpenPanel(ReadPanelsTest& test) {
        return test.Open<Panel>();
    }

protected:
    // Every box shown so far: the read-failure box with this status, modal to
    // the panel; numbered by its row (1 for the first) or plain.
    void ExpectFailureBoxes(std::size_t count, int status, bool numbered, const Dialog& panel) {
        ASSERT_EQ(prompter.boxes.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& box = prompter.boxes[i];
            QString text = QStringLiteral("Errori nei Timeouts della seriale");
            if (numbered) text += QString::number(i + 1);
            EXPECT_EQ(box.text, text);
            EXPECT_EQ(box.caption, FailureCaption(status));
            EXPECT_EQ(box.icon, MsgIcon::Error);
            EXPECT_EQ(box.owner, &panel);
        }
    }
    // What the simulated meter's answers show in these rows.
    std::vector<QString> Values(const std::vector<ValueRow>& rows) {
        std::vector<QString> texts;
        auto lock = meter->Lock();
        for (const ValueRow& row : rows)
            texts.push_back(FieldText(meter->Model().ValueText(row.code), row.beforePoint));
        return texts;
    }
    static std::vector<QString> Texts(const Dialog& panel, const std::vector<int>& fields) {
        std::vector<QString> texts;
        for (int id : fields) texts.push_back(panel.ControlText(id));
        return texts;
    }
    static std::vector<int> FieldsOf(const std::vector<ValueRow>& rows) {
        std::vector<int> fields;
        for (const ValueRow& row : rows) fields.push_back(row.field);
        return fields;
    }
    static std::vector<QString> Placeholders(const std::vector<ValueRow>& rows) {
        std::vector<QString> texts;
        for (const ValueRow& row : rows) texts.push_back(QString::fromLatin1(row.placeholder));
        return texts;
    }
};

// "Read" without a link: one failure box per read (status 10), the fields
// showing what they show before a read while the first box is open, and
// afterwards; nothing reaches the meter.
struct NoLinkCase {
    const char* name;
    Opener open;
    int readButton;
    bool readFirst;  // one read with the link first, then the link closed
    std::size_t boxes;
    bool numbered;
    std::vector<std::pair<int, QString>> shown;  // field and text, during the first box and after
};
void PrintTo(const NoLinkCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::pair<int, QString>> ShownPlaceholders(const std::vector<ValueRow>& rows) {
    std::vector<std::pair<int, QString>> shown;
    for (const ValueRow& row : rows)
        shown.emplace_back(row.field, QString::fromLatin1(row.placeholder));
    return shown;
}

class ReadPanelsNoLinkTest : public ReadPanelsTest,
                             public ::testing::WithParamInterface<NoLinkCase> {};

TEST_P(ReadPanelsNoLinkTest, ShowsABoxPerReadOverWhatTheFieldsShowUnread) {
    const NoLinkCase& c = GetParam();
    auto panel = c.open(*this);
    if (c.readFirst) {
        Connect();
        panel->PressButton(c.readButton);
        ReleasePort();
        meter->ClearRequests();
    }

    std::vector<std::vector<QString>> seen;  // the fields while each box is open
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) {
        std::vector<QString> texts;
        for (const auto& [id, text] : c.shown) texts.push_back(panel->ControlText(id));
        seen.push_back(texts);
    };
    panel->PressButton(c.readButton);

    ExpectFailureBoxes(c.boxes, 10, c.numbered, *panel);
    std::vector<QString> expected;
    for (const auto& [id, text] : c.shown) expected.push_back(text);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), expected);  // shown before the first read
    std::vector<QString> after;
    for (const auto& [id, text] : c.shown) after.push_back(panel->ControlText(id));
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Panels, ReadPanelsNoLinkTest,
    ::testing::Values(
        NoLinkCase{"ReadVar", ReadPanelsTest::OpenPanel<CReadVarDlg>, 1008, false, 13, true,
                   ShownPlaceholders(kVarRows)},
        NoLinkCase{"ReadUser", ReadPanelsTest::OpenPanel<CReaduserDlg>, 1081, false, 3, false,
                   ShownPlaceholders(kUserRows)},
        // The table stays empty.
        NoLinkCase{"ReadStack", ReadPanelsTest::OpenPanel<CReadstackDlg>, 1077, false, 7, false,
                   [] {
                       std::vector<std::pair<int, QString>> shown;
                       for (int id : kStackFields) shown.emplace_back(id, QString());
                       return shown;
                   }()},
        // After a read: the parameters show their placeholders, the identity
        // keeps what was read.
        NoLinkCase{"ReadPar", ReadPanelsTest::OpenPanel<CreadparDlg>, 1077, true, 10, false,
                   [] {
                       std::vector<std::pair<int, QString>> shown =
                           ShownPlaceholders({kParRows.begin(), kParRows.begin() + 7});
                       shown.emplace_back(1091, QStringLiteral("4300127"));
                       shown.emplace_back(1092, QStringLiteral("4310208"));
                       shown.emplace_back(1183, QStringLiteral("2304517"));
                       return shown;
                   }()}),
    CaseName<NoLinkCase>);

// Value bytes of an answer shown as they came: letters, blanks, signs and
// bytes of 128 and above (as U+FF00 + b), with no box.
struct BytesCase {
    const char* name;
    Opener open;
    int readButton;
    MeterLine line;
    std::string value;  // the seven value bytes of every answer
    const std::vector<ValueRow>* rows;
};
void PrintTo(const BytesCase& c, std::ostream* os) {
    *os << c.name;
}

// Answers every read with `value`.
MeterLine AnsweringValue(const std::string& value) {
    return AnsweredBy([value](const std::string& request) { return ReadAnswer(request, value); });
}

const std::string kSimulatorHighBytes = "\xE0\xE1\xE2\xE3\xE4\xE5\xE6";

class ReadPanelsBytesTest : public ReadPanelsTest,
                            public ::testing::WithParamInterface<BytesCase> {};

TEST_P(ReadPanelsBytesTest, ValueBytesAreShownAsTheyCame) {
    const BytesCase& c = GetParam();
    Attach(c.line);
    auto panel = c.open(*this);
    panel->PressButton(c.readButton);
    EXPECT_TRUE(prompter.boxes.empty());
    for (const ValueRow& row : *c.rows)
        EXPECT_EQ(panel->ControlText(row.field), FieldText(c.value, row.beforePoint)) << row.field;
}

INSTANTIATE_TEST_SUITE_P(
    Panels, ReadPanelsBytesTest,
    ::testing::Values(
        BytesCase{"ReadVar_SimulatorHighBytes", ReadPanelsTest::OpenPanel<CReadVarDlg>, 1008,
                  Simulated(Fault(&MeterFaults::highBytes)), kSimulatorHighBytes, &kVarRows},
        BytesCase{"ReadVar_LettersBlanksSigns", ReadPanelsTest::OpenPanel<CReadVarDlg>, 1008,
                  AnsweringValue("A -+b\x80"
                                 "9"),
                  "A -+b\x80"
                  "9",
                  &kVarRows},
        BytesCase{"ReadUser_LettersBlanksSignsHighBytes", ReadPanelsTest::OpenPanel<CReaduserDlg>,
                  1081,
                  AnsweringValue("- x+\xE0"
                                 "7Z"),
                  "- x+\xE0"
                  "7Z",
                  &kUserRows},
        BytesCase{"ReadPar_LettersBlanksSignsHighBytes", ReadPanelsTest::OpenPanel<CreadparDlg>,
                  1077, AnsweringValue(std::string("\x80\xE0\xFF") + "a -."),
                  std::string("\x80\xE0\xFF") + "a -.", &kParRows},
        BytesCase{"ReadPar_SimulatorHighBytes", ReadPanelsTest::OpenPanel<CreadparDlg>, 1077,
                  Simulated(Fault(&MeterFaults::highBytes)), kSimulatorHighBytes, &kParRows}),
    CaseName<BytesCase>);

// The continuous mode of the panels that have one: one timer, re-armed by
// "start", stopped by "stop", each tick a whole read; a tick while a failure
// box is open is dropped.
struct TimerCase {
    const char* name;
    Opener open;
    int start;
    int stop;
    int clear;
    int timer;
    int period;  // ms
    const std::vector<ValueRow>* rows;
    bool numbered;      // the failure boxes carry the row's number
    MeterLine failing;  // a line on which every read of a tick fails
    int failingStatus;  // the caption's status of those failures
};
void PrintTo(const TimerCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadPanelsTimerTest : public ReadPanelsTest,
                            public ::testing::WithParamInterface<TimerCase> {};

TEST_P(ReadPanelsTimerTest, ContinuousModeKeepsOneTimerThatRepeatsTheRead) {
    const TimerCase& c = GetParam();
    const std::vector<int> fields = FieldsOf(*c.rows);
    const std::vector<QString> empty(fields.size());
    Connect();
    auto panel = c.open(*this);
    panel->PressButton(c.start);
    panel->PressButton(c.start);  // re-arms the same timer
    EXPECT_TRUE(panel->TimerRunning(c.timer));
    EXPECT_EQ(panel->TimerPeriod(c.timer), c.period);
    EXPECT_TRUE(Requests().empty());  // the meter is not told

    panel->DeliverTimer(c.timer);
    EXPECT_EQ(Requests(), Frames(*c.rows));
    EXPECT_EQ(Texts(*panel, fields), Values(*c.rows));

    // "Clear!" empties the fields until the next tick refills them.
    panel->PressButton(c.clear);
    EXPECT_EQ(Texts(*panel, fields), empty);
    EXPECT_TRUE(panel->TimerRunning(c.timer));
    panel->DeliverTimer(c.timer);
    EXPECT_EQ(Texts(*panel, fields), Values(*c.rows));

    meter->ClearRequests();
    panel->PressButton(c.stop);
    EXPECT_FALSE(panel->TimerRunning(c.timer));
    panel->PressButton(c.stop);  // no timer: nothing happens
    EXPECT_FALSE(panel->TimerRunning(c.timer));
    EXPECT_EQ(Texts(*panel, fields), Values(*c.rows));
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_P(ReadPanelsTimerTest, TickInsideAFailureBoxIsDropped) {
    const TimerCase& c = GetParam();
    const bool linked = c.failing.kind != MeterLine::None;
    Attach(c.failing);
    auto panel = c.open(*this);
    panel->PressButton(c.start);
    int ticks = 0;
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) {
        // Bounded, so that a panel that nests sequences fails here
        // instead of recursing without end.
        if (++ticks <= 20) panel->DeliverTimer(c.timer);
    };
    panel->DeliverTimer(c.timer);
    EXPECT_EQ(ticks, static_cast<int>(c.rows->size()));
    if (linked) {
        EXPECT_EQ(Requests(), Frames(*c.rows));  // one sequence, no other inside it
    }
    ExpectFailureBoxes(c.rows->size(), c.failingStatus, c.numbered, *panel);
    EXPECT_EQ(Texts(*panel, FieldsOf(*c.rows)), Placeholders(*c.rows));

    // The next tick after the sequence runs again.
    prompter.whileOpen = nullptr;
    if (linked) {
        SetFaults(MeterFaults{});
        meter->ClearRequests();
        panel->DeliverTimer(c.timer);
        EXPECT_EQ(Requests(), Frames(*c.rows));
        EXPECT_EQ(Texts(*panel, FieldsOf(*c.rows)), Values(*c.rows));
    } else {
        panel->DeliverTimer(c.timer);
        EXPECT_EQ(prompter.boxes.size(), 2 * c.rows->size());
    }
}

INSTANTIATE_TEST_SUITE_P(Panels, ReadPanelsTimerTest,
                         ::testing::Values(
                             // Every row refused (another code's digits): a box per row.
                             TimerCase{"ReadVar", ReadPanelsTest::OpenPanel<CReadVarDlg>, 1088,
                                       1087, 1086, 102, 2000, &kVarRows, true,
                                       Simulated(Fault(&MeterFaults::wrongCode)), 1},
                             // No link: a box per row.
                             TimerCase{"ReadUser", ReadPanelsTest::OpenPanel<CReaduserDlg>, 1084,
                                       1085, 1086, 101, 988, &kUserRows, false, NoLink(), 10}),
                         CaseName<TimerCase>);

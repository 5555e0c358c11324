// User variables panel against the simulated meter: three reads with the
// looser reply check and the failure boxes. What it shares with the other
// read panels (no link, bytes as they came, continuous mode) is in
// ReadPanelsTest.cpp.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "CReaduserDlg.h"
#include "MeterLine.h"
#include "PanelFixture.h"

namespace {

// Field, code asked for, value characters before the point, placeholder.
struct UserRow {
    int field;
    int code;
    int beforePoint;
    const char* placeholder;
};
constexpr UserRow kRows[3] = {
    {1078, 11, 6, "CIAO01"},
    {1079, 19, 6, "CIAOaa"},
    {1080, 20, 5, "CIAObb"},
};

const std::vector<std::string> kFrames = {"$R110000000!", "$R190000000!", "$R200000000!"};
const QString kBoxText = QStringLiteral("Errori nei Timeouts della seriale");

}  // namespace

class ReadUserTest : public PanelTest {
protected:
    std::string Value(int code) {
        auto lock = meter->Lock();
        return meter->Model().ValueText(code);
    }
    static std::vector<QString> Fields(const Dialog& panel) {
        std::vector<QString> texts;
        for (const UserRow& row : kRows) texts.push_back(panel.ControlText(row.field));
        return texts;
    }
    static std::vector<QString> Placeholders() {
        return {QStringLiteral("CIAO01"), QStringLiteral("CIAOaa"), QStringLiteral("CIAObb")};
    }
    std::vector<QString> Values() {
        std::vector<QString> texts;
        for (const UserRow& row : kRows)
            texts.push_back(FieldText(Value(row.code), row.beforePoint));
        return texts;
    }
    // `count` boxes, each with the plain text (no row number) and this caption.
    void ExpectBoxes(std::size_t count, int status, const Dialog& panel) {
        ASSERT_EQ(prompter.boxes.size(), count);
        for (const auto& box : prompter.boxes) {
            EXPECT_EQ(box.text, kBoxText);
            EXPECT_EQ(box.caption, FailureCaption(status));
            EXPECT_EQ(box.icon, MsgIcon::Error);
            EXPECT_EQ(box.owner, &panel);
        }
    }
};

TEST_F(ReadUserTest, OpensEmptyWithLeggiUnaVoltaFocused) {
    Connect();
    auto panel = Open<CReaduserDlg>();
    EXPECT_EQ(Fields(*panel), std::vector<QString>(3));
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(panel->focusWidget(), panel->GetDlgItem(1081));
    panel->show();
    panel->activateWindow();
    QApplication::processEvents();
    EXPECT_TRUE(panel->GetDlgItem(1081)->hasFocus());
}

TEST_F(ReadUserTest, ReadShowsTheThreeValues) {
    Connect();
    auto panel = Open<CReaduserDlg>();
    panel->PressButton(1081);
    EXPECT_EQ(Requests(), kFrames);
    EXPECT_EQ(Fields(*panel), Values());
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ReadUserTest, RepliesAreCheckedUpToTheCodeDigitsOnly) {
    Connect();
    const std::string t = Value(19);
    const std::string iout = Value(20);
    struct Case {
        const char* name;
        MeterFaults faults;
        int boxStatus;  // 0: no box
        std::vector<QString> fields;
    };
    std::vector<Case> cases(4);
    cases[0].name = "silent meter";
    cases[0].faults.silent = true;
    cases[0].boxStatus = 9;
    cases[0].fields = Placeholders();
    cases[1].name = "another code's digits";
    cases[1].faults.wrongCode = true;
    cases[1].boxStatus = 1;
    cases[1].fields = Placeholders();
    cases[2].name = "no closing !: not examined here";
    cases[2].faults.noEnd = true;
    cases[2].boxStatus = 0;
    cases[2].fields = Values();
    // Nine bytes arrive; the link fills positions 9 ... 11 with "+", and the
    // filler among the value positions is shown.
    cases[3].name = "short reply";
    cases[3].faults.shortReplyBytes = 9;
    cases[3].boxStatus = 0;
    cases[3].fields = {FieldText(Value(11).substr(0, 5) + "++", 6),
                       FieldText(t.substr(0, 5) + "++", 6), FieldText(iout.substr(0, 5) + "++", 5)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFaults(c.faults);
        meter->ClearRequests();
        prompter.boxes.clear();
        auto panel = Open<CReaduserDlg>();
        panel->PressButton(1081);
        EXPECT_EQ(Requests(), kFrames);
        ExpectBoxes(c.boxStatus == 0 ? 0 : 3, c.boxStatus, *panel);
        EXPECT_EQ(Fields(*panel), c.fields);
    }
}

TEST_F(ReadUserTest, OneRefusedRowKeepsItsPlaceholder) {
    // The bytes that answer 19 properly are refused as the answer to 20.
    ScriptedMeter line(ByCode(
        [](int code) -> std::string { return code == 11 ? "$D110001234!" : "$D190002345!"; }));
    ASSERT_EQ(line.ConnectLink(), "");
    auto panel = Open<CReaduserDlg>();
    panel->PressButton(1081);
    ExpectBoxes(1, 1, *panel);
    EXPECT_EQ(Fields(*panel),
              (std::vector<QString>{QStringLiteral("000123.4"), QStringLiteral("000234.5"),
                                    QStringLiteral("CIAObb")}));
}

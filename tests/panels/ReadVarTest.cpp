// Variables panel against the simulated meter: thirteen reads in row order and
// the numbered failure boxes. What it shares with the other read panels (no
// link, bytes as they came, continuous mode) is in ReadPanelsTest.cpp.
#include <cstdio>
#include <string>
#include <vector>

#include "CReadVarDlg.h"
#include "MeterLine.h"
#include "PanelFixture.h"

namespace {

// The rows as the operator sees them: field, code asked for, value
// characters before the point (7: no point), placeholder.
struct VarRow {
    int field;
    int code;
    int beforePoint;
    const char* placeholder;
};
constexpr VarRow kRows[13] = {
    {1007, 1, 6, "CIAO01"},  {1010, 2, 6, "CIAO02"},  {1011, 3, 6, "CIAO03"},
    {1012, 4, 6, "CIAO04"},  {1013, 5, 4, "CIAO05"},  {1014, 6, 3, "CIAO06"},
    {1015, 7, 7, "CIAO07"},  {1016, 8, 6, "CIAO01"},  {1017, 19, 6, "CIAO02"},
    {1020, 9, 6, "CIAO03"},  {1022, 10, 6, "CIAO04"}, {1023, 11, 6, "CIAO05"},
    {1024, 20, 5, "CIAO06"},
};

}  // namespace

class ReadVarTest : public PanelTest {
protected:
    std::string Value(int code) {
        auto lock = meter->Lock();
        return meter->Model().ValueText(code);
    }
    static std::vector<QString> Fields(const Dialog& panel) {
        std::vector<QString> texts;
        for (const VarRow& row : kRows) texts.push_back(panel.ControlText(row.field));
        return texts;
    }
    static std::vector<QString> Placeholders() {
        std::vector<QString> texts;
        for (const VarRow& row : kRows) texts.push_back(QString::fromLatin1(row.placeholder));
        return texts;
    }
    std::vector<QString> Values() {
        std::vector<QString> texts;
        for (const VarRow& row : kRows)
            texts.push_back(FieldText(Value(row.code), row.beforePoint));
        return texts;
    }
    static std::vector<std::string> AllFrames() {
        std::vector<std::string> frames;
        for (const VarRow& row : kRows) frames.push_back(ReadFrame(row.code));
        return frames;
    }
    // Every box shown so far has this caption and the text numbered by its row.
    void ExpectNumberedBoxes(const std::vector<int>& rows, int status, const Dialog& panel) {
        ASSERT_EQ(prompter.boxes.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& box = prompter.boxes[i];
            EXPECT_EQ(box.text, QStringLiteral("Errori nei Timeouts della seriale%1").arg(rows[i]));
            EXPECT_EQ(box.caption, FailureCaption(status));
            EXPECT_EQ(box.icon, MsgIcon::Error);
            EXPECT_EQ(box.owner, &panel);
        }
    }
    static std::vector<int> AllRowNumbers() {
        std::vector<int> rows;
        for (int row = 1; row <= 13; ++row) rows.push_back(row);
        return rows;
    }
};

TEST_F(ReadVarTest, OpensWithThirteenEmptyFieldsAndSendsNothing) {
    Connect();
    auto panel = Open<CReadVarDlg>();
    EXPECT_EQ(Fields(*panel), std::vector<QString>(13));
    EXPECT_FALSE(panel->TimerRunning(CReadVarDlg::kTimerId));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ReadVarTest, ReadShowsEveryRowFromItsCodeWithItsPoint) {
    Connect();
    auto panel = Open<CReadVarDlg>();
    panel->PressButton(1008);
    EXPECT_EQ(Requests(), AllFrames());  // T ninth, Iout last
    EXPECT_EQ(Fields(*panel), Values());
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ReadVarTest, SilentRowKeepsItsPlaceholderAndTheOthersAreRead) {
    Connect();
    MeterFaults faults;
    faults.silentAfterFrames = 12;  // Iout, the last row, gets no answer
    SetFaults(faults);
    auto panel = Open<CReadVarDlg>();
    panel->PressButton(1008);
    EXPECT_EQ(Requests(), AllFrames());
    ExpectNumberedBoxes({13}, 9, *panel);
    std::vector<QString> expected = Values();
    expected.back() = QStringLiteral("CIAO06");
    EXPECT_EQ(Fields(*panel), expected);
}

TEST_F(ReadVarTest, RefusedRepliesShowCaptionOneAndKeepThePlaceholders) {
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
    cases[2].name = "short reply, ! replaced by the filler";
    cases[2].faults.shortReplyBytes = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFaults(c.faults);
        prompter.boxes.clear();
        auto panel = Open<CReadVarDlg>();
        panel->PressButton(1008);
        ExpectNumberedBoxes(AllRowNumbers(), 1, *panel);
        EXPECT_EQ(Fields(*panel), Placeholders());
    }
}

TEST_F(ReadVarTest, ClearEmptiesTheFieldsWithoutAnExchange) {
    Connect();
    auto panel = Open<CReadVarDlg>();
    panel->PressButton(1008);
    meter->ClearRequests();
    panel->PressButton(1086);
    EXPECT_EQ(Fields(*panel), std::vector<QString>(13));
    EXPECT_TRUE(Requests().empty());
}

// "OK" and "Annulla" share one place in the template; the one listed first,
// the default button "OK", lies on top and is what the rendered panel shows
// and what a click there presses.
TEST_F(ReadVarTest, OkListedFirstLiesOverAnnullaInTheSamePlace) {
    auto panel = Open<CReadVarDlg>();
    panel->show();
    QWidget* ok = panel->GetDlgItem(IDOK);
    QWidget* cancel = panel->GetDlgItem(IDCANCEL);
    ASSERT_EQ(ok->geometry(), cancel->geometry());
    EXPECT_EQ(panel->childAt(ok->geometry().center()), ok);

    // Inside its rounded border the place looks as it does with "OK" alone
    // there, and not as with "Annulla" alone.
    const QRect place = ok->geometry().adjusted(3, 3, -3, -3);
    const QImage both = panel->grab(place).toImage();
    cancel->hide();
    const QImage okAlone = panel->grab(place).toImage();
    cancel->show();
    ok->hide();
    const QImage cancelAlone = panel->grab(place).toImage();
    ok->show();
    ASSERT_NE(okAlone, cancelAlone);
    EXPECT_EQ(both, okAlone);
}

// Output current panel on real widgets against the simulated meter, or against
// a scripted meter for replies the simulator never gives.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CSetCurDlg.h"
#include "MeterLine.h"
#include "PanelFixture.h"

namespace {

// Presses the panel's buttons by control number and checks what each press leaves behind: the
// frames that reached the meter, the texts in the fields and the boxes shown through the prompter.
// SetUp opens a new panel without a link, and a test calls Connect or Attach before its first
// linked press. The two Setting constants hold the control numbers of each setting, so one
// parameterised body serves both and can also check that the other setting's fields stay empty.
// The plain tests cover sequences of presses, where a result depends on what was typed, taken or
// answered earlier.
constexpr int kCurrentReply = 1161;
constexpr int kClear = 1162;

// n_infinito and Vdda as the operator sees them.
struct Setting {
    int readButton;
    // Filled by a read press only; the answer to a set press goes to `reply` below.
    int value;
    const char* name;
    // Expected directly after the "#" that opens a read.
    const char* readFrame;
    int setButton;
    int entry;
    // Shows the meter's answer to a set press, ERRORE1 when no answer was had, or ERRORE2 when the
    // entry was refused.
    int reply;
};
// Initialised by position, and swapped control numbers would still compile. The pairs do not run
// in parallel: here button 1208 fills field 1207, while for Vdda button 1209 fills field 1210.
// Tests tell the two settings apart by address, so cases must point at these objects and not at
// copies.
const Setting kNInf{1208, 1207, "n_infinito", "$R340000000!", 1211, 1215, 1213};
const Setting kVdda{1209, 1210, "Vdda", "$R350000000!", 1212, 1216, 1214};

class SetCurTest : public LineTest {
protected:
    // GoogleTest calls only this override, so the base set-up has to be called by hand, and before
    // the panel is opened.
    void SetUp() override {
        PanelTest::SetUp();
        panel = Open<CSetCurDlg>();
    }
    QString Text(int id) const { return panel->ControlText(id); }
    void Type(int id, const QString& text) { panel->SetControlText(id, text); }

    // As a member of the most derived fixture it is destroyed before the scripted meter that
    // LineTest owns.
    std::unique_ptr<CSetCurDlg> panel;
};

// Each current button sends its fixed frame and shows the reply in the one
// shared field; the simulated meter answers with the forced current in
// hundredths of mA.
struct CurrentCase {
    int button;
    const char* frame;
    // Whole text of the shared field: "A", the code, then seven digits. In "A120000400" the code
    // is 12 and 0000400 stands for 4.00 mA.
    const char* reply;
};
// GoogleTest finds this through the argument's namespace and uses it to describe a failing case,
// so it has to stay beside the type.
void PrintTo(const CurrentCase& c, std::ostream* os) {
    *os << c.frame;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one SetCurTest already has.
class SetCurCurrentTest : public SetCurTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(SetCurCurrentTest, CurrentButtonSendsItsFrameAndTakesTheTextsFirst) {
    const CurrentCase& c = GetParam();
    Connect();
    // Both entries are filled beforehand so that a press which put back older texts would show as
    // a lost "12" or "3300".
    Type(kNInf.entry, "12");
    Type(kVdda.entry, "3300");

    panel->PressButton(c.button);

    // Exactly one frame: unlike a read, a current press sends no "#" first.
    EXPECT_EQ(Requests(), std::vector<std::string>{c.frame});
    EXPECT_EQ(Text(kCurrentReply), c.reply);
    EXPECT_EQ(Text(kNInf.entry), "12");
    EXPECT_EQ(Text(kVdda.entry), "3300");
    for (int id : {kNInf.value, kVdda.value, kNInf.reply, kVdda.reply}) EXPECT_EQ(Text(id), "");
    EXPECT_TRUE(prompter.boxes.empty());
}

// The digits of the frame are zero in each case, so the code alone selects the current: 12 to 16
// give 4, 8, 12, 16 and 20 mA, and 17 gives zero. The button numbers are not in sequence, as code
// 14 belongs to 1086.
INSTANTIATE_TEST_SUITE_P(Cases, SetCurCurrentTest,
                         ::testing::Values(CurrentCase{1156, "$W120000000!", "A120000400"},
                                           CurrentCase{1157, "$W130000000!", "A130000800"},
                                           CurrentCase{1086, "$W140000000!", "A140001200"},
                                           CurrentCase{1158, "$W150000000!", "A150001600"},
                                           CurrentCase{1159, "$W160000000!", "A160002000"},
                                           CurrentCase{1160, "$W170000000!", "A170000000"}));

TEST_F(SetCurTest, CurrentButtonsShareOneReplyFieldAndShowErrore1OnFailure) {
    panel->PressButton(1156);
    EXPECT_EQ(Text(kCurrentReply), "ERRORE1");

    Connect();
    // Two presses before one check: only the second answer may remain, which shows that the field
    // is replaced and not added to.
    panel->PressButton(1156);
    panel->PressButton(1159);
    EXPECT_EQ(Text(kCurrentReply), "A160002000");

    // The field still holds A160002000 here, so the failure has to overwrite a good answer and not
    // just fill an empty field.
    SetFaults(Fault(&MeterFaults::silent));
    panel->PressButton(1160);
    EXPECT_EQ(Text(kCurrentReply), "ERRORE1");
    // The first press had no link and left no trace. The last one did reach the meter, although it
    // got no answer.
    EXPECT_EQ(Requests(),
              (std::vector<std::string>{"$W120000000!", "$W160000000!", "$W170000000!"}));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(SetCurTest, ReadButtonsSendHashThenTheReadAndShowTheLastFiveCharacters) {
    Connect();
    panel->PressButton(kNInf.readButton);
    panel->PressButton(kVdda.readButton);

    // The "#" is repeated for the second read; one does not serve for both.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"#", "$R340000000!", "#", "$R350000000!"}));
    // The values the simulated meter starts with. Zeros at the front of the five characters are
    // kept.
    EXPECT_EQ(Text(kNInf.value), "01000");
    EXPECT_EQ(Text(kVdda.value), "03300");
    EXPECT_TRUE(prompter.boxes.empty());
}

// Read buttons against replies of every kind. The placeholder goes into the
// field only with the closing exchange, so it is not on screen while the box
// is open.
struct ReadCase {
    const char* name;
    const Setting* setting;
    MeterLine line;
    std::vector<int> statuses;  // caption number of each box, in order
    // The placeholder names the setting, so a failed read that wrote the wrong one would be
    // noticed.
    QString shown;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// A scripted meter answering `syncAnswer` to "#" and `readReply` to a read.
MeterLine Replies(const char* readReply, const char* syncAnswer = "@") {
    // Kept as strings that the lambda copies, because the script runs later, on the meter's
    // thread. A zero byte would end the text here, so a reply cannot contain one.
    const std::string read = readReply;
    const std::string sync = syncAnswer;
    return AnsweredBy(
        [read, sync](const std::string& request) { return request == "#" ? sync : read; });
}

class SetCurReadTest : public SetCurTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SetCurReadTest, ReadButtonShowsTheValueOrKeepsThePlaceholderAfterItsBox) {
    const ReadCase& c = GetParam();
    Attach(c.line);
    std::vector<QString> shownDuringBox;
    // Records the field at the moment a box opens, since after the press only the final text can
    // be seen. The hook refers to locals of this body, so it must not be called after the body
    // ends.
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) {
        shownDuringBox.push_back(Text(c.setting->value));
    };

    panel->PressButton(c.setting->readButton);

    std::vector<QString> captions;
    for (int status : c.statuses) captions.push_back(FailureCaption(status));
    // Compares number and order as well, so an empty list of statuses also demands that no box was
    // shown.
    EXPECT_EQ(Captions(), captions);
    for (const auto& box : prompter.boxes) {
        EXPECT_EQ(box.text, "Errori nei Timeouts della seriale");
        EXPECT_EQ(box.icon, MsgIcon::Error);
    }
    for (const QString& text : shownDuringBox) EXPECT_EQ(text, "");
    EXPECT_EQ(Text(c.setting->value), c.shown);
    const Setting& other = c.setting == &kNInf ? kVdda : kNInf;
    EXPECT_EQ(Text(other.value), "");
    // Without a link not even the "#" goes out. With one, both frames are expected even from a
    // silent meter: a missing answer to "#" does not hold back the read.
    if (c.line.kind == MeterLine::None) {
        EXPECT_TRUE(LineRequests().empty());
    } else {
        EXPECT_EQ(LineRequests(), (std::vector<std::string>{"#", c.setting->readFrame}));
    }
}

// Status 10 is a missing link, 9 a silent meter and 1 a reply that was not accepted. In
// "$D340012345!" the code is 34 and the value 0012345, of which 12345 is shown. In the odd bytes
// E0 and E1 are the two dropped ones, and 80 and FF appear as the sign-extended characters FF80
// and FFFF. That literal is split because the hex escape would otherwise swallow the "9a" after
// it. The names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetCurReadTest,
    ::testing::Values(
        ReadCase{"VddaNoLink", &kVdda, NoLink(), {10}, "PROVA_VDDA"},
        ReadCase{"NInfNoLink", &kNInf, NoLink(), {10}, "PROVA_N_INF"},
        ReadCase{"NInfSilent", &kNInf, Simulated(Fault(&MeterFaults::silent)), {9}, "PROVA_N_INF"},
        ReadCase{"VddaSilent", &kVdda, Simulated(Fault(&MeterFaults::silent)), {9}, "PROVA_VDDA"},
        ReadCase{"NInf", &kNInf, Replies("$D340012345!"), {}, "12345"},
        ReadCase{"NInfFirstTwoNotShown", &kNInf, Replies("$D349912345!"), {}, "12345"},
        ReadCase{"NInfAnsweredForVdda", &kNInf, Replies("$D350012345!"), {1}, "PROVA_N_INF"},
        ReadCase{"VddaAnsweredForNInf", &kVdda, Replies("$D340012345!"), {1}, "PROVA_VDDA"},
        ReadCase{"NoD", &kNInf, Replies("$A340012345!"), {1}, "PROVA_N_INF"},
        ReadCase{"NoClosingMark", &kVdda, Replies("$D350012345#"), {1}, "PROVA_VDDA"},
        ReadCase{"ShortReply", &kVdda, Replies("$D3500"), {1}, "PROVA_VDDA"},
        ReadCase{
            "ShortReplyFromSimulator", &kNInf, Simulated(ShortReplies(11)), {1}, "PROVA_N_INF"},
        // The answer to "#" is not looked at: none, or another byte.
        ReadCase{"HashUnanswered", &kNInf, Replies("$D340054321!", ""), {}, "54321"},
        ReadCase{"HashAnsweredOddly", &kVdda, Replies("$D350003300!", "\xFF"), {}, "03300"},
        ReadCase{"OddValueBytes",
                 &kVdda,
                 Replies("$D35\xE0\xE1\x80\xFF"
                         "9a !"),
                 {},
                 QString(QChar(0xFF80)) + QChar(0xFFFF) + "9a "}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// The set buttons: what reaches the meter for what is typed. The simulated
// meter keeps both settings within 0 ... 99999.
struct EntryCase {
    const Setting* setting;
    const char* entry;
    const char* frame;  // nullptr: nothing may be sent
    const char* reply;
};
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.setting->name << " entry \"" << c.entry << "\"";
}

class SetCurEntryTest : public SetCurTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(SetCurEntryTest, SetButtonSendsTheEntryOrRefusesIt) {
    const EntryCase& c = GetParam();
    Connect();
    const QString typed = QString::fromUtf8(c.entry);
    Type(c.setting->entry, typed);

    panel->PressButton(c.setting->setButton);

    // The pointer is tested first because a std::string must not be built from nullptr.
    const std::vector<std::string> frames =
        c.frame ? std::vector<std::string>{c.frame} : std::vector<std::string>{};
    EXPECT_EQ(Requests(), frames);
    EXPECT_EQ(Text(c.setting->reply), QString::fromUtf8(c.reply));
    // A refused entry also stays on screen as it was typed.
    EXPECT_EQ(Text(c.setting->entry), typed);
    const Setting& other = c.setting == &kNInf ? kVdda : kNInf;
    EXPECT_EQ(Text(other.reply), "");
    EXPECT_EQ(Text(kCurrentReply), "");
    EXPECT_TRUE(prompter.boxes.empty());
}

// The entry is padded to seven digits, so "1234" travels as 0001234 after code 22, and an empty
// entry counts as 0. Seven nines still fit the frame and are sent; the meter refuses them with "N"
// and the 3300 it keeps. Eight digits do not fit and are refused before sending, as are a sign, a
// decimal point or comma, a leading blank and a letter.
INSTANTIATE_TEST_SUITE_P(Cases, SetCurEntryTest,
                         ::testing::Values(EntryCase{&kNInf, "1234", "$W220001234!", "A220001234"},
                                           EntryCase{&kNInf, "", "$W220000000!", "A220000000"},
                                           EntryCase{&kVdda, "0", "$W230000000!", "A230000000"},
                                           EntryCase{&kVdda, "", "$W230000000!", "A230000000"},
                                           EntryCase{&kVdda, "9999999", "$W239999999!",
                                                     "N230003300"},
                                           EntryCase{&kVdda, "12345678", nullptr, "ERRORE2"},
                                           EntryCase{&kNInf, "-1", nullptr, "ERRORE2"},
                                           EntryCase{&kVdda, "3.3", nullptr, "ERRORE2"},
                                           EntryCase{&kVdda, "3,3", nullptr, "ERRORE2"},
                                           EntryCase{&kNInf, " 33", nullptr, "ERRORE2"},
                                           EntryCase{&kNInf, "x", nullptr, "ERRORE2"}));

TEST_F(SetCurTest, SetButtonsShowErrore1WithoutLink) {
    Type(kNInf.entry, "1234");
    panel->PressButton(kNInf.setButton);
    EXPECT_EQ(Text(kNInf.reply), "ERRORE1");
    EXPECT_EQ(Text(kVdda.reply), "");
    Type(kVdda.entry, "3300");
    panel->PressButton(kVdda.setButton);
    EXPECT_EQ(Text(kVdda.reply), "ERRORE1");
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(SetCurTest, ValueWrittenIsSeenOnlyAfterReadingAgain) {
    Connect();
    panel->PressButton(kNInf.readButton);
    // Typed after the read on purpose: a read press puts back the entries last taken, which would
    // empty this one, and the set press would then send 0.
    Type(kNInf.entry, "1234");
    panel->PressButton(kNInf.setButton);
    EXPECT_EQ(Text(kNInf.value), "01000");
    panel->PressButton(kNInf.readButton);
    EXPECT_EQ(Text(kNInf.value), "01234");
}

TEST_F(SetCurTest, ClearEmptiesTheCurrentReplyOnly) {
    Connect();
    panel->PressButton(1156);
    panel->PressButton(kNInf.readButton);
    panel->PressButton(kVdda.readButton);
    Type(kNInf.entry, "1000");
    panel->PressButton(kNInf.setButton);
    Type(kVdda.entry, "3300");
    panel->PressButton(kVdda.setButton);
    // Forgets the frames of the preparation, so the last check speaks of the Clear press alone.
    meter->ClearRequests();

    panel->PressButton(kClear);

    EXPECT_EQ(Text(kCurrentReply), "");
    EXPECT_EQ(Text(kNInf.value), "01000");
    EXPECT_EQ(Text(kVdda.value), "03300");
    EXPECT_EQ(Text(kNInf.reply), "A220001000");
    EXPECT_EQ(Text(kVdda.reply), "A230003300");
    EXPECT_EQ(Text(kNInf.entry), "1000");
    EXPECT_TRUE(Requests().empty());
}

TEST_F(SetCurTest, ReadAndClearPutBackTheEntriesTakenAtTheLastWrite) {
    Connect();
    // Typed before any current or set press: a read press empties it again.
    Type(kNInf.entry, "1234");
    panel->PressButton(kNInf.readButton);
    // Nothing has been taken yet, so what comes back is the empty starting text.
    EXPECT_EQ(Text(kNInf.entry), "");

    // Taken by a current press, then typed over: Clear puts back what was taken.
    Type(kVdda.entry, "3300");
    // The frame of this button carries no entry, yet the press takes the typed texts all the same.
    panel->PressButton(1160);
    Type(kVdda.entry, "9");
    panel->PressButton(kClear);
    EXPECT_EQ(Text(kVdda.entry), "3300");
}

}  // namespace

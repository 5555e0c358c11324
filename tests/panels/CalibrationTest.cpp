// Calibration panel on real widgets against the simulated meter, or against a
// scripted meter for replies the simulator never gives.
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CWriteParDlg.h"
#include "MeterLine.h"
#include "PanelFixture.h"

namespace {

// Presses the calibration panel's two buttons and checks the field texts, the message boxes and
// the frames that reach the meter. The fixture opens the panel without a link; a test then
// connects the simulated meter, or attaches a faulty, scripted or missing line. That has to happen
// before the press, because results are compared right after it. Reading fills the cell constant
// from code 17 and sigma25 from code 11; calibrating writes the typed target with code 09. Two
// tables of cases cover odd replies and odd entries.
constexpr int kRead = 1155;
constexpr int kCalibrate = 1153;
constexpr int kSigma25 = 1149;
constexpr int kCellConstant = 1151;
constexpr int kTarget = 1150;
constexpr int kNewCell = 1152;
constexpr int kCalibReply = 1154;

// One press of the read button sends code 17 first and code 11 second. Tests compare the whole
// list, so the order counts, and so does a frame sent twice.
const std::vector<std::string> kReadFrames = {"$R170000000!", "$R110000000!"};

class CalibrationTest : public LineTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        panel = Open<CWriteParDlg>();
    }
    QString Text(int id) const { return panel->ControlText(id); }
    void Type(int id, const QString& text) { panel->SetControlText(id, text); }
    // Changes the probe, not the constant stored in the meter, so the two can disagree as they do
    // before a calibration. The solution is copied, altered and put back under one lock, which
    // keeps its other properties as they were.
    void SetProbeConstant(double cellConstant) {
        auto lock = meter->Lock();
        MeterModel::Solution solution = meter->Model().GetSolution();
        solution.cellConstant = cellConstant;
        meter->Model().SetSolution(solution);
    }

    std::unique_ptr<CWriteParDlg> panel;
};

TEST_F(CalibrationTest, ReadShowsCellConstantWithThreeDecimalsAndSigma25WithOne) {
    Connect();
    panel->PressButton(kRead);

    EXPECT_EQ(Requests(), kReadFrames);
    // The seven value digits are 0000085: the first three must be zeros, and the last four, 0085,
    // get a point after the first digit, giving 0.085.
    EXPECT_EQ(Text(kCellConstant), "0.085");
    // Here the point goes before the last of the seven digits: 0014130 becomes 001413.0, leading
    // zeros kept.
    EXPECT_EQ(Text(kSigma25), "001413.0");
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(CalibrationTest, CalibratingToTheReferenceChangesTheCellConstant) {
    // The probe's true constant is 0.090 while the meter holds 0.085, so the
    // meter reads 1413 * 85 / 90 = 1334.5 uS/cm in the 1413 reference.
    SetProbeConstant(0.090);
    Connect();
    panel->PressButton(kRead);
    EXPECT_EQ(Text(kCellConstant), "0.085");
    EXPECT_EQ(Text(kSigma25), "001334.5");

    Type(kTarget, "1413");
    panel->PressButton(kCalibrate);
    // Accept mark A, code 09 and the new constant in seven digits. The meter scales its constant
    // by target over reading: 85 * 1413 / 1334.5 = 90.
    EXPECT_EQ(Text(kCalibReply), "A090000090");
    // Not read again by itself.
    EXPECT_EQ(Text(kCellConstant), "0.085");

    panel->PressButton(kRead);
    EXPECT_EQ(Text(kCellConstant), "0.090");
    EXPECT_EQ(Text(kSigma25), "001413.0");
    // The list covers the whole test, so it also shows that calibrating sent a single write and no
    // read of its own.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"$R170000000!", "$R110000000!", "$W090001413!",
                                                    "$R170000000!", "$R110000000!"}));
    EXPECT_TRUE(prompter.boxes.empty());
}

// "Leggi!" with refused reads: one box per refused read, the field stays empty.
struct ReadCase {
    // Doubles as the suffix of the test's name, so it must be unique and hold no blanks or
    // punctuation.
    const char* name;
    MeterLine line;
    std::vector<int> statuses;  // caption number of each box, in order
    QString cellConstantShown;
    QString sigma25Shown;
};
// GoogleTest finds this overload through the namespace of ReadCase, so it must stay beside the
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// A scripted meter answering `reply17` to code 17 and `reply11` to anything else.
MeterLine Replies(const char* reply17, const char* reply11) {
    // The lambda captures std::string copies, so it does not depend on how long the caller's
    // pointers stay valid.
    const std::string first = reply17;
    const std::string second = reply11;
    return AnsweredBy([first, second](const std::string& request) {
        return request.compare(0, 4, "$R17") == 0 ? first : second;
    });
}

// Expected text for value bytes 0xE0 to 0xE6. A byte above 0x7F shows up sign-extended to 16 bits,
// so 0xE0 becomes 0xFFE0. The first six come before the point, the seventh after it.
QString HighBytesSigma25() {
    QString text;
    for (int b = 0xE0; b <= 0xE5; ++b) text += QChar(0xFF00 + b);
    return text + "." + QChar(0xFFE6);
}

class CalibrationReadTest : public CalibrationTest,
                            public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CalibrationReadTest, RefusedReadsShowTheirBoxAndLeaveTheFieldEmpty) {
    const ReadCase& c = GetParam();
    Attach(c.line);
    // Texts from an earlier read go before the first exchange.
    panel->SetControlText(kCellConstant, "old");
    panel->SetControlText(kSigma25, "old");
    std::vector<QString> duringFirstBox;
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) {
        // Keeps the snapshot of the first box; a second box in the same press must not overwrite
        // it.
        if (duringFirstBox.empty()) duringFirstBox = {Text(kCellConstant), Text(kSigma25)};
    };

    panel->PressButton(kRead);

    std::vector<QString> captions;
    for (int status : c.statuses) captions.push_back(FailureCaption(status));
    // Compares number and order of the boxes at once: two refused reads must give two captions,
    // with the one for code 17 first.
    EXPECT_EQ(Captions(), captions);
    for (const auto& box : prompter.boxes) {
        EXPECT_EQ(box.text, "Errori nei Timeouts della seriale");
        EXPECT_EQ(box.icon, MsgIcon::Error);
    }
    // Without a box the callback never ran and there is no snapshot to compare, as in
    // OddValueBytes.
    if (!duringFirstBox.empty()) {
        // Both fields must be empty even if code 17 was read well. In Sigma25WithoutClosingMark
        // the box belongs to code 11, yet 0.085 may not be on screen until that box is closed.
        EXPECT_EQ(duringFirstBox, (std::vector<QString>{"", ""}));
    }
    EXPECT_EQ(Text(kCellConstant), c.cellConstantShown);
    EXPECT_EQ(Text(kSigma25), c.sigma25Shown);
    if (c.line.kind == MeterLine::None) {
        EXPECT_TRUE(LineRequests().empty());
    } else {
        // A refused first read does not cancel the second: both frames go out in each case that
        // has a line.
        EXPECT_EQ(LineRequests(), kReadFrames);
    }
}

// A good reply has twelve bytes, counted from 0: the opening mark, D, two code digits, seven value
// bytes at 4 to 10 and the closing mark at 11. The cases break one of these at a time or fail both
// reads. Expected captions use number 10 without a link, 9 for silence and 1 for a malformed
// reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationReadTest,
    ::testing::Values(
        ReadCase{"NoLink", NoLink(), {10, 10}, "", ""},
        ReadCase{"SilentMeter", Simulated(Fault(&MeterFaults::silent)), {9, 9}, "", ""},
        ReadCase{"OtherCodeDigits", Simulated(Fault(&MeterFaults::wrongCode)), {1, 1}, "", ""},
        ReadCase{"NoClosingMark", Simulated(Fault(&MeterFaults::noEnd)), {1, 1}, "", ""},
        ReadCase{"ElevenBytes", Simulated(ShortReplies(11)), {1, 1}, "", ""},
        // Value bytes 0xE0 ... 0xE6: not "000" for the cell constant.
        ReadCase{
            "HighBytes", Simulated(Fault(&MeterFaults::highBytes)), {1}, "", HighBytesSigma25()},
        ReadCase{"CellConstantOfTenOrMore",
                 Replies("$D170012345!", "$D110014137!"),
                 {1},
                 "",
                 "001413.7"},
        ReadCase{"Position4NotZero", Replies("$D171000085!", "$D110014137!"), {1}, "", "001413.7"},
        ReadCase{"Position5NotZero", Replies("$D170100085!", "$D110014137!"), {1}, "", "001413.7"},
        ReadCase{"Position6NotZero", Replies("$D170010085!", "$D110014137!"), {1}, "", "001413.7"},
        ReadCase{
            "Sigma25WithoutClosingMark", Replies("$D170000085!", "$D110014137#"), {1}, "0.085", ""},
        ReadCase{"NoD", Replies("$A170000085!", "$A110014137!"), {1, 1}, "", ""},
        ReadCase{"SwappedAnswers", Replies("$D110014137!", "$D170000085!"), {1, 1}, "", ""},
        // Positions 7 ... 10 (and 4 ... 9 of code 11) are not examined.
        ReadCase{"OddValueBytes",
                 Replies("$D17000a-\xE0 !", "$D11 -.,\x80\xFFz!"),
                 {},
                 QString("a.-") + QChar(0xFFE0) + " ",
                 QString(" -.,") + QChar(0xFF80) + QChar(0xFFFF) + "." + "z"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// "Calibra!": what reaches the meter for what is typed, and the reply field.
struct EntryCase {
    const char* entry;
    const char* frame;  // nullptr: nothing may be sent
    const char* reply;  // nullptr: "A09" and the constant the meter now holds
};
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << "entry \"" << c.entry << "\"";
}

class CalibrationEntryTest : public CalibrationTest,
                             public ::testing::WithParamInterface<EntryCase> {};

// Up to seven digits are padded with zeros into the frame, so 1413 is sent as 0001413 and an empty
// field as 0000000. An eighth digit, a sign, a blank, a point, a comma or a letter gives ERRORE2
// and no frame.
TEST_P(CalibrationEntryTest, CalibraSendsTheTargetAsTyped) {
    const EntryCase& c = GetParam();
    Connect();
    const QString typed = QString::fromUtf8(c.entry);
    Type(kTarget, typed);

    panel->PressButton(kCalibrate);

    const std::vector<std::string> frames =
        c.frame ? std::vector<std::string>{c.frame} : std::vector<std::string>{};
    EXPECT_EQ(Requests(), frames);
    // A null pointer gives a null QString here, which the next step replaces.
    QString reply = QString::fromUtf8(c.reply);
    if (c.reply == nullptr) {
        // Has to come after the press, since it reads the constant the meter has just computed.
        // For 9999999 that is about 85 * 9999999 / 1413, or 601557; asking the model avoids fixing
        // its rounding in the table.
        auto lock = meter->Lock();
        reply = QString::fromStdString("A09" + meter->Model().ValueText(17));
    }
    EXPECT_EQ(Text(kCalibReply), reply);
    // The padding must not show in the entry field, and a rejected entry stays there to be
    // corrected.
    EXPECT_EQ(Text(kTarget), typed);
    EXPECT_TRUE(prompter.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationEntryTest,
    ::testing::Values(
        // Calibrating to what the meter reads leaves the constant at 85.
        EntryCase{"1413", "$W090001413!", "A090000085"},
        // Empty sends 0, which the meter refuses, keeping 85.
        EntryCase{"", "$W090000000!", "N090000085"},
        EntryCase{"0001413", "$W090001413!", "A090000085"},
        // Sent unchanged; the meter makes its constant some 7000 times larger.
        EntryCase{"9999999", "$W099999999!", nullptr}, EntryCase{"1413.0", nullptr, "ERRORE2"},
        EntryCase{"1413,0", nullptr, "ERRORE2"}, EntryCase{"-1413", nullptr, "ERRORE2"},
        EntryCase{" 1413", nullptr, "ERRORE2"}, EntryCase{"1413 ", nullptr, "ERRORE2"},
        EntryCase{"12345678", nullptr, "ERRORE2"}, EntryCase{"uS", nullptr, "ERRORE2"}));

TEST_F(CalibrationTest, CalibraShowsErrore1WithoutLinkOrAnswer) {
    Type(kTarget, "1413");
    panel->PressButton(kCalibrate);
    EXPECT_EQ(Text(kCalibReply), "ERRORE1");

    Attach(Simulated(Fault(&MeterFaults::silent)));
    // A target other than the first one ties the frame checked below to this second press.
    Type(kTarget, "500");
    panel->PressButton(kCalibrate);
    EXPECT_EQ(Text(kCalibReply), "ERRORE1");
    // One frame in all: the press without a link reached no meter, and the unanswered write is not
    // repeated.
    EXPECT_EQ(Requests(), std::vector<std::string>{"$W090000500!"});
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(CalibrationTest, ReadPutsBackTheTargetTakenAtTheLastCalibra) {
    Connect();
    Type(kTarget, "1413");
    panel->PressButton(kRead);
    // No calibration has taken a target yet, so reading replaces the typed 1413 with the empty
    // text held until then.
    EXPECT_EQ(Text(kTarget), "");

    Type(kTarget, "1413");
    panel->PressButton(kCalibrate);
    Type(kTarget, "700");
    panel->PressButton(kRead);
    // The 700 was typed but never used for a calibration, so reading restores 1413. The reply of
    // that calibration survives the read too.
    EXPECT_EQ(Text(kTarget), "1413");
    EXPECT_EQ(Text(kCalibReply), "A090000085");
}

TEST_F(CalibrationTest, HiddenControlsStayHiddenAndEmpty) {
    // Uses isHidden(), which reflects the control's own state; a check with isVisible() would also
    // count controls whose panel is not on screen.
    auto hidden = [this] {
        std::vector<QWidget*> found;
        for (QWidget* control : panel->Controls())
            if (control->isHidden()) found.push_back(control);
        return found;
    };
    const std::vector<QWidget*> before = hidden();
    // Must stop the test on failure, because the three entries are indexed next.
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0], panel->GetDlgItem(1168));
    EXPECT_EQ(before[1], panel->GetDlgItem(kNewCell));
    auto* unit = qobject_cast<QLabel*>(before[2]);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->text(), "cm^-1");

    Connect();
    panel->PressButton(kRead);
    Type(kTarget, "1413");
    panel->PressButton(kCalibrate);

    // Compares the same widget pointers in the same order, so one control appearing while another
    // disappears would also fail.
    EXPECT_EQ(hidden(), before);
    EXPECT_EQ(Text(kNewCell), "");
}

}  // namespace

// Parameter panel on real widgets against the simulated meter, or against a
// scripted meter for replies the simulator never gives.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CreadparDlg.h"
#include "MeterLine.h"
#include "PanelFixture.h"

namespace {

// Control ids count within one panel only: 1086 is the help button of row 1 here and the clear
// button in ReadVarTest.cpp, so ids can't be carried from one test file to another.
constexpr int kReadOnce = 1077;
constexpr int kSave = 1118;
constexpr int kRecovery = 1147;
constexpr int kClear = 1087;
constexpr int kSaveReply = 1146;
constexpr int kRecoveryReply = 1148;
constexpr int kHwPart = 1091;
constexpr int kSwPart = 1092;
constexpr int kSerial = 1183;

// The seven parameter rows as the operator sees them.
struct Row {
    // Field filled by a read press; it keeps its seven characters with leading zeros.
    int value;
    // Field the operator types the new value into; set and save presses take it from there.
    int entry;
    int set;
    // Shows the answer to this row's own write without its first and last byte, or ERRORE1 or
    // ERRORE2.
    int reply;
    int help;
};
// The ids must be listed in full. Entry ids jump from 1119 to 1140 and help ids from 1086 to 1188
// after the first row, so adding the row index to the first id would hit other controls.
const Row kRows[7] = {
    {1069, 1119, 1126, 1133, 1086}, {1070, 1140, 1127, 1134, 1188}, {1071, 1141, 1128, 1135, 1189},
    {1072, 1142, 1129, 1136, 1190}, {1073, 1143, 1130, 1137, 1191}, {1074, 1144, 1131, 1138, 1192},
    {1075, 1145, 1132, 1139, 1193},
};

// A frame has twelve bytes: "$R", two code digits, seven zeros and "!". The vector is compared
// whole, so both the order and the number of reads count. The codes don't ascend: 13 and 12 come
// first, 14 and 15 close the parameters, and 21 to 23 follow.
const std::vector<std::string> kReadFrames = {
    "$R130000000!", "$R120000000!", "$R180000000!", "$R170000000!", "$R160000000!",
    "$R140000000!", "$R150000000!", "$R210000000!", "$R220000000!", "$R230000000!",
};

// Takes the zero-based index of kRows while the texts count from one: row 5 gives "CIAO06".
QString Placeholder(int row) {
    return QStringLiteral("CIAO0%1").arg(row + 1);
}

class ReadParTest : public LineTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // The panel opens before any line is attached. Each test chooses its line afterwards with
        // Connect or Attach, and a press made before that runs without a link.
        panel = Open<CreadparDlg>();
    }
    QString Text(int id) const { return panel->ControlText(id); }
    // Changes only the control. The panel takes the text over at the next set or save press, and a
    // read or clear press before that discards it.
    void Type(int id, const QString& text) { panel->SetControlText(id, text); }

    // Being a member of the derived fixture, the panel is destroyed before the members of the base
    // fixtures.
    std::unique_ptr<CreadparDlg> panel;
};

TEST_F(ReadParTest, ReadOnceAsksTheTenCodesInOrderAndShowsTheirSevenCharacters) {
    Connect();
    panel->PressButton(kReadOnce);

    EXPECT_EQ(Requests(), kReadFrames);
    EXPECT_TRUE(prompter.boxes.empty());
    // The seven parameter values are the defaults named in the help texts, padded to seven digits:
    // 20uS/cm appears as "0000020". No decimal point is inserted, unlike in the user and variables
    // panels.
    const std::map<int, QString> shown = {
        {1069, "0000020"},    {1070, "0006000"},    {1071, "0000200"}, {1072, "0000085"},
        {1073, "0000010"},    {1074, "0009000"},    {1075, "0009500"}, {kHwPart, "4300127"},
        {kSwPart, "4310208"}, {kSerial, "2304517"},
    };
    for (const auto& [id, text] : shown) EXPECT_EQ(Text(id), text) << id;
}

// Every refused read gets its own box, with the TxStatus in the caption; the
// sequence always runs to the end and the fields keep their texts.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    MeterLine line;
    std::vector<int> statuses;  // caption number of each box, in order
};
// Googletest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct; it has to stay in the namespace of FailureCase.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// A meter one answer behind: each request gets the reply to the one before,
// as a reply that came in after its own read had timed out would.
ScriptedMeter::Reply OneBehind() {
    // Held by pointer so that the lambda, whose own captures are const, can update it, and so that
    // copies of the lambda share one memory of the last request.
    const auto previous = std::make_shared<std::string>();
    return [previous](const std::string& request) {
        // The first request has no predecessor and gets an empty reply, which counts as silence
        // (status 9). The second, for code 12, gets the answer for 13 and is refused for its
        // digits (status 1).
        std::string reply = previous->empty() ? "" : ReadAnswer(*previous, "0000001");
        *previous = request;
        return reply;
    };
}

// A meter that answers `head`, the code asked for and `tail`.
MeterLine Answering(const char* head, const char* tail) {
    // Characters 2 and 3 of the request are the code, so "$R130000000!" with head "$A" gives
    // "$A130000020!". Length, code and closing mark are right, which leaves the head as the only
    // ground for refusal.
    return AnsweredBy(
        [head, tail](const std::string& request) { return head + request.substr(2, 2) + tail; });
}

// One status for each of the ten reads: Statuses(9, 1) is a 9 followed by nine 1s.
std::vector<int> Statuses(int first, int rest) {
    std::vector<int> statuses(10, rest);
    statuses[0] = first;
    return statuses;
}

class ReadParFailureTest : public ReadParTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadParFailureTest, EachRefusedReadShowsItsBoxAndLeavesTheFieldAlone) {
    const FailureCase& c = GetParam();
    Attach(c.line);

    panel->PressButton(kReadOnce);

    std::vector<QString> captions;
    for (int status : c.statuses) captions.push_back(FailureCaption(status));
    EXPECT_EQ(Captions(), captions);
    for (const auto& box : prompter.boxes) {
        EXPECT_EQ(box.text, "Errori nei Timeouts della seriale");
        EXPECT_EQ(box.icon, MsgIcon::Error);
        EXPECT_EQ(box.owner, panel.get());
    }
    // After a refused read the parameter fields show their placeholders; the two part numbers and
    // the serial number have none and stay empty.
    for (int r = 0; r < 7; ++r) EXPECT_EQ(Text(kRows[r].value), Placeholder(r));
    for (int id : {kHwPart, kSwPart, kSerial}) EXPECT_EQ(Text(id), "") << id;
    // Without a link there are still ten boxes but no traffic. In the other cases all ten frames
    // must have gone out, so a refusal doesn't cut the sequence short.
    if (c.line.kind == MeterLine::None) {
        EXPECT_TRUE(LineRequests().empty());
    } else {
        EXPECT_EQ(LineRequests(), kReadFrames);
    }
}

// Three statuses are told apart: 10 when there is no link, 9 when nothing arrives, 1 when a reply
// arrives but is refused. Eleven bytes lack just the closing "!", and that is enough for a
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadParFailureTest,
    ::testing::Values(
        FailureCase{"NoLink", NoLink(), Statuses(10, 10)},
        FailureCase{"SilentMeter", Simulated(Fault(&MeterFaults::silent)), Statuses(9, 9)},
        FailureCase{"OtherCodeDigits", Simulated(Fault(&MeterFaults::wrongCode)), Statuses(1, 1)},
        FailureCase{"NoClosingMark", Simulated(Fault(&MeterFaults::noEnd)), Statuses(1, 1)},
        FailureCase{"ElevenBytes", Simulated(ShortReplies(11)), Statuses(1, 1)},
        FailureCase{"OneByte", Simulated(ShortReplies(1)), Statuses(1, 1)},
        FailureCase{"NoD", Answering("$A", "0000020!"), Statuses(1, 1)},
        FailureCase{"LowerCaseD", Answering("$d", "0000020!"), Statuses(1, 1)},
        FailureCase{"NoDollar", Answering("#D", "0000020!"), Statuses(1, 1)},
        FailureCase{"ReplyToTheRequestBefore", ScriptedBy(OneBehind), Statuses(9, 1)}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ReadParTest, CodeDigitsDecideWhichFieldTakesAReply) {
    // Every read is answered $D150000300!: right for soglia_allarme (15),
    // refused for soglia_pulizia (14) and all the others.
    Attach(AnsweredBy([](const std::string&) { return std::string("$D150000300!"); }));

    panel->PressButton(kReadOnce);

    EXPECT_EQ(Text(1075), "0000300");
    EXPECT_EQ(Text(1074), "CIAO06");
    // Ten reads less the one for code 15 leave nine boxes.
    EXPECT_EQ(Captions(), std::vector<QString>(9, FailureCaption(1)));
}

// Set buttons: what reaches the meter for what is typed, and what the row's
// reply field shows. The simulated meter answers "$A" (accepted) or "$N"
// (refused) with the value in effect.
struct EntryCase {
    // Zero-based index into kRows; the printed name adds one.
    int row;
    const char* entry;
    const char* frame;  // nullptr: nothing may be sent
    const char* reply;
};
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << "row " << c.row + 1 << " entry \"" << c.entry << "\"";
}

class ReadParEntryTest : public ReadParTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ReadParEntryTest, SetButtonSendsTheEntryOrRefusesIt) {
    const EntryCase& c = GetParam();
    const Row& row = kRows[c.row];
    Connect();
    const QString typed = QString::fromUtf8(c.entry);
    Type(row.entry, typed);

    panel->PressButton(row.set);

    // A null frame expects an empty list. An empty string would instead expect one request without
    // content.
    const std::vector<std::string> frames =
        c.frame ? std::vector<std::string>{c.frame} : std::vector<std::string>{};
    EXPECT_EQ(Requests(), frames);
    EXPECT_EQ(Text(row.reply), QString::fromUtf8(c.reply));
    EXPECT_EQ(Text(row.entry), typed);
    // The addresses can be compared because both names are references into kRows; with a copy in
    // either place, the row under test would be checked as another row and fail.
    for (const Row& other : kRows)
        if (&other != &row) {
            EXPECT_EQ(Text(other.reply), "") << other.reply;
        }
    EXPECT_TRUE(prompter.boxes.empty());
}

// Entries are padded on the left to seven digits: "35" in row 1 becomes "$W01" + "0000035" + "!".
// Write codes differ from read codes and don't follow the rows (01, 02, 07, 06, 05, 03, 04). The
// entry rule goes by length and characters, not by value: "00000001" is refused for its eight
// digits though it equals 1, and digits outside ASCII are refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadParEntryTest,
    ::testing::Values(
        // Typical values, each row with its own write code.
        EntryCase{0, "35", "$W010000035!", "A010000035"},
        EntryCase{1, "5000", "$W020005000!", "A020005000"},
        EntryCase{2, "200", "$W070000200!", "A070000200"},
        EntryCase{3, "85", "$W060000085!", "A060000085"},
        EntryCase{4, "10", "$W050000010!", "A050000010"},
        EntryCase{5, "9000", "$W030009000!", "A030009000"},
        EntryCase{6, "9500", "$W040009500!", "A040009500"},
        // Leading zeros, empty, all zeros, seven digits: sent unchanged,
        // whatever the meter then makes of them.
        EntryCase{0, "0050", "$W010000050!", "A010000050"},
        EntryCase{0, "", "$W010000000!", "N010000020"},
        EntryCase{5, "0000000", "$W030000000!", "A030000000"},
        EntryCase{5, "0", "$W030000000!", "A030000000"},
        EntryCase{0, "1234567", "$W011234567!", "N010000020"},
        EntryCase{1, "9999999", "$W029999999!", "N020006000"},
        // Refused by the entry rule: nothing sent, entry left as typed.
        EntryCase{0, "12345678", nullptr, "ERRORE2"}, EntryCase{1, "00000001", nullptr, "ERRORE2"},
        EntryCase{0, "-5", nullptr, "ERRORE2"}, EntryCase{2, "+5", nullptr, "ERRORE2"},
        EntryCase{2, "0.02", nullptr, "ERRORE2"}, EntryCase{3, "2,5", nullptr, "ERRORE2"},
        EntryCase{4, " 5", nullptr, "ERRORE2"}, EntryCase{4, "5 ", nullptr, "ERRORE2"},
        EntryCase{5, "1 0", nullptr, "ERRORE2"}, EntryCase{6, "abc", nullptr, "ERRORE2"},
        EntryCase{6, "1e3", nullptr, "ERRORE2"}, EntryCase{3, "８５", nullptr, "ERRORE2"},
        EntryCase{3, "٨٥", nullptr, "ERRORE2"}));

// 150 lies within the 5 to 200 given for row 1, while 200 is below the 201 given for row 2. The
// panel sends both, and the second reply starts with N and carries the 6000 still in effect.
TEST_F(ReadParTest, LimitsOfTheHelpTextsAreLeftToTheMeter) {
    Connect();
    Type(kRows[0].entry, "150");
    panel->PressButton(kRows[0].set);
    Type(kRows[1].entry, "200");
    panel->PressButton(kRows[1].set);

    EXPECT_EQ(Requests(), (std::vector<std::string>{"$W010000150!", "$W020000200!"}));
    EXPECT_EQ(Text(kRows[0].reply), "A010000150");
    EXPECT_EQ(Text(kRows[1].reply), "N020006000");
}

TEST_F(ReadParTest, FailedWriteShowsErrore1InItsOwnRowOnlyAndNoBox) {
    for (int r = 0; r < 7; ++r) {
        Type(kRows[r].entry, "10");
        panel->PressButton(kRows[r].set);
        // After press r the rows 0 to r hold ERRORE1 and the later ones are still empty, so a
        // write that touched another row's field would show up at once.
        for (int o = 0; o < 7; ++o)
            EXPECT_EQ(Text(kRows[o].reply), o <= r ? "ERRORE1" : "") << r << " " << o;
    }
    // With a silent meter the frame does go out, unlike in the loop above where nothing was
    // attached; both end in the same text.
    Attach(Simulated(Fault(&MeterFaults::silent)));
    Type(kRows[4].entry, "20");
    panel->PressButton(kRows[4].set);
    EXPECT_EQ(Requests(), std::vector<std::string>{"$W050000020!"});
    EXPECT_EQ(Text(kRows[4].reply), "ERRORE1");
    EXPECT_TRUE(prompter.boxes.empty());
}

// The five bytes "$A010" arrive and seven "+" complete the twelve. Dropping the first and last
// byte leaves "A010" and six "+". Writes accept such a reply, whereas reads on this panel refuse
// one without its closing mark.
TEST_F(ReadParTest, ShortWriteReplyCountsAsDoneWithPlusForMissingBytes) {
    Attach(Simulated(ShortReplies(5)));
    Type(kRows[0].entry, "35");
    panel->PressButton(kRows[0].set);
    EXPECT_EQ(Text(kRows[0].reply), "A010++++++");
}

TEST_F(ReadParTest, HelpBoxesShowTheirTextsWithoutAnyExchange) {
    struct HelpCase {
        int button;
        const char* caption;
        const char* text;
    };
    // In the order of the rows, which is also the order of the presses, so box i belongs to case
    // i. Texts are compared character for character, double spaces and trailing line breaks
    // included.
    const HelpCase cases[] = {
        {1086, "INFORMATION  MESSAGE  #EM01",
         "Consente di impostare la conducibilità minima, alla quale il conducimetro erogherà una "
         "corrente di 4mA.\n\n"
         "Per valori inferiori verranno sempre erogati 4mA.\n\n"
         "La conducibilità minima deve essere compresa tra 5uS/cm e 200uS/cm.\n\n"
         "La conducibilità minima deve anche essere inferiore rispetto alla massima di almeno "
         "100uS/cm.\n\n"
         "Il valore di default è 20uS/cm.\n\n"},
        {1188, "INFORMATION  MESSAGE  #EM02",
         "Consente di impostare la conducibilità massima, alla quale il conducimetro erogherà una "
         "corrente di 20mA.\n\n"
         "Per valori superiori verranno sempre erogati 20mA.\n\n"
         "La conducibilità massima deve essere compresa tra 201uS/cm e 10000uS/cm.\n\n"
         "La conducibilità massima deve anche essere superiore rispetto alla minima di almeno "
         "100uS/cm.\n\n"
         "Il valore di default è 6000uS/cm.\n\n"},
        {1189, "INFORMATION  MESSAGE  #EM03",
         "Consente di impostare il coefficiente di temperatura alfa_T.\n\n"
         "Il coefficiente di temperatura va impostato moltiplicato per 10000.\n\n"
         "Per impostare un coeffiente di temperatura di 0.02 va immesso come valore 200.\n\n"
         "Il coeffiente di tempeartura deve essere compreso tra 0 e 0.05,\n\n"
         "pertanto questo parametro deve essere compreso tra 0 e 500.\n\n"
         "Il valore di default è 200 (0.02°C^-1).\n\n"},
        {1190, "INFORMATION  MESSAGE  #EM04",
         "Consente di impostare la costante di cella k_cella.\n\n"
         "La costante di cella va impostata moltiplicata per 1000.\n\n"
         "Per impostare una costante di cella di 0.085 va immesso come valore 85.\n\n"
         "La costante di cella deve essere compresa tra 0.001 e 2.000,\n\n"
         "pertanto questo parametro deve essere compreso tra 1 e 2000.\n\n"
         "Il valore di default è 85 (0.085cm-1).\n\n"},
        {1191, "INFORMATION  MESSAGE  #EM05",
         "Consente di impostare il numero di medie effettuate dal dispositivo.\n\n"
         "Il numero di medie deve essere compreso tra 1 e 200.\n\n"
         "Il valore di default è 10.\n\n"},
        {1192, "INFORMATION  MESSAGE  #EM06",
         "Consente di impostare soglia di conducibilià per la pulizia.\n\n"
         "Deve essere compresa tra 0 e 10000uS/cm.\n\n"
         "Il valore di default è 9000uS/cm.\n\n"},
        {1193, "INFORMATION  MESSAGE  #EM07",
         "Consente di impostare soglia di conducibilià per l'allarme.\n\n"
         "Deve essere compresa tra 0 e 10000uS/cm.\n\n"
         "Il valore di default è 9500uS/cm.\n\n"},
    };
    // Once without a link, once connected: the same boxes, nothing sent.
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "no link");
        if (connected) Connect();
        // Drops the seven boxes of the first round so that the count below covers the second
        // alone.
        prompter.boxes.clear();
        for (const HelpCase& c : cases) panel->PressButton(c.button);
        // Must stop the test on a mismatch, since the loop below indexes the boxes by case.
        ASSERT_EQ(prompter.boxes.size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& box = prompter.boxes[i];
            EXPECT_EQ(box.caption, QString::fromUtf8(cases[i].caption));
            EXPECT_EQ(box.text, QString::fromUtf8(cases[i].text)) << cases[i].caption;
            EXPECT_EQ(box.icon, MsgIcon::Information);
            EXPECT_EQ(box.owner, panel.get());
        }
        EXPECT_TRUE(Requests().empty());
    }
}

TEST_F(ReadParTest, SaveAndRecoverySendFixedFramesAndShowTheReply) {
    Connect();
    // Moves the minimum away from its default of 20 first. Otherwise the final "0000020" would
    // look the same whether or not the recovery had any effect.
    Type(kRows[0].entry, "35");
    panel->PressButton(kRows[0].set);
    panel->PressButton(kSave);
    panel->PressButton(kRecovery);
    panel->PressButton(kReadOnce);

    const std::vector<std::string> sent = Requests();
    // Guards the two indexed checks: index 0 is the write of 35, 1 the save, 2 the recovery, and
    // the reads follow.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1], "$W100000000!");
    EXPECT_EQ(sent[2], "$W110000000!");
    EXPECT_EQ(Text(kSaveReply), "A100000000");
    EXPECT_EQ(Text(kRecoveryReply), "A110000000");
    // The defaults are back in the meter; the panel only learns it by reading.
    EXPECT_EQ(Text(1069), "0000020");
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ReadParTest, SaveAndRecoveryShowErrore1WithoutLinkOrAnswer) {
    panel->PressButton(kSave);
    panel->PressButton(kRecovery);
    EXPECT_EQ(Text(kSaveReply), "ERRORE1");
    EXPECT_EQ(Text(kRecoveryReply), "ERRORE1");

    Attach(Simulated(Fault(&MeterFaults::silent)));
    // Empties the save reply, so the ERRORE1 checked next comes from the press with the silent
    // meter and not from the one without a link.
    panel->PressButton(kClear);
    panel->PressButton(kSave);
    EXPECT_EQ(Text(kSaveReply), "ERRORE1");
    EXPECT_EQ(Requests(), std::vector<std::string>{"$W100000000!"});
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ReadParTest, ClearEmptiesReadAndSaveFieldsOnly) {
    Connect();
    panel->PressButton(kReadOnce);
    for (int r = 0; r < 7; ++r) {
        Type(kRows[r].entry, "1");
        panel->PressButton(kRows[r].set);
    }
    panel->PressButton(kSave);
    panel->PressButton(kRecovery);
    // Forgets the traffic of the preparation, so the last check sees only what Clear itself might
    // send.
    meter->ClearRequests();

    panel->PressButton(kClear);

    for (int id :
         {1069, 1070, 1071, 1072, 1073, 1074, 1075, kHwPart, kSwPart, kSaveReply, kRecoveryReply})
        EXPECT_EQ(Text(id), "") << id;
    // The serial number is the one read field that Clear leaves filled.
    EXPECT_EQ(Text(kSerial), "2304517");
    // The entries survive because the set presses had already taken them; one typed after the last
    // write would be lost.
    for (const Row& row : kRows) {
        EXPECT_EQ(Text(row.entry), "1");
        EXPECT_NE(Text(row.reply), "");
    }
    EXPECT_TRUE(Requests().empty());
}

// The panel keeps its own copy of the entries. Set and save presses refresh it from the controls,
// while read and clear presses write it back over whatever is typed.
TEST_F(ReadParTest, ReadAndClearPutBackTheEntriesTakenAtTheLastWrite) {
    Connect();
    // Typed and never sent: a read press empties it again.
    Type(kRows[0].entry, "77");
    panel->PressButton(kReadOnce);
    // No write has happened yet, so the copy put back is empty.
    EXPECT_EQ(Text(kRows[0].entry), "");

    // Taken by a set press, then typed over: Clear puts back what was taken.
    Type(kRows[0].entry, "35");
    panel->PressButton(kRows[0].set);
    Type(kRows[0].entry, "99");
    Type(kRows[1].entry, "5");
    panel->PressButton(kClear);
    EXPECT_EQ(Text(kRows[0].entry), "35");
    // The 5 was typed after the set press of row 1, so the copy of this row is still empty.
    EXPECT_EQ(Text(kRows[1].entry), "");

    // Save takes the controls first, so what is typed stays.
    Type(kRows[2].entry, "42");
    // The save press takes 42 into the copy, and the read that follows puts the same 42 back.
    panel->PressButton(kSave);
    panel->PressButton(kReadOnce);
    EXPECT_EQ(Text(kRows[2].entry), "42");
}

}  // namespace

// read-var, read-user, read-par and read-stack against the simulated meter:
// the panels' fields in the panels' order, their checks, their failure texts.
#include "CliFixture.h"

namespace {

// A field as a panel shows it: the value characters with a point after
// `beforePoint` of them (7: no point).
struct Field {
    const char* label;
    // Two-digit number the field is asked for with, as in "$R11".
    int code;
    int beforePoint;
};

// The order is the panel's, not that of the codes: T, code 19, stands between H, 8, and Sigma_ist,
// 9. The test compares both the printed lines and the requests with this order.
const Field kVarFields[] = {
    {"Ch0", 1, 6},
    {"Ch1", 2, 6},
    {"Ch2", 3, 6},
    {"Vh", 4, 6},
    {"AlfaDac", 5, 4},
    {"Ih", 6, 3},
    {"G", 7, 7},
    {"H", 8, 6},
    {"T", 19, 6},
    {"Sigma_ist", 9, 6},
    {"Sigma_25_ist", 10, 6},
    {"Sigma_25_med", 11, 6},
    {"Iout", 20, 5},
};
const Field kUserFields[] = {{"sigma_25_med", 11, 6}, {"T", 19, 6}, {"Iout", 20, 5}};
// No field here takes a point. A scaled parameter says so in its label instead: k_cella 0.085 is
// shown as 85 under "x 1 000".
const Field kParFields[] = {
    {"Sigma_min", 13, 7},       {"Sigma_max", 12, 7},      {"alfa_T x 10 000", 18, 7},
    {"k_cella x 1 000", 17, 7}, {"n_medie", 16, 7},        {"soglia_pulizia", 14, 7},
    {"soglia_allarme", 15, 7},  {"Hw part number", 21, 7}, {"Sw part number", 22, 7},
    {"Matricola", 23, 7},
};

// Puts the point into a seven-character value: "0012345" with 6 becomes "001234.5", and with 7 it
// stays as it is.
std::string WithPoint(const std::string& value, int beforePoint) {
    if (beforePoint >= 7) return value;
    return value.substr(0, beforePoint) + "." + value.substr(beforePoint);
}

class CliReadTest : public CliTest {
protected:
    // N is deduced from the table, so tables of different lengths share this code and a row added
    // to one needs no count elsewhere.
    template <std::size_t N>
    std::vector<std::string> Expected(const Field (&fields)[N]) {
        std::vector<std::string> lines;
        for (const Field& field : fields)
            lines.push_back(std::string(field.label) + "\t" +
                            WithPoint(Value(field.code), field.beforePoint));
        return lines;
    }

    // "Task #n<TAB>size<TAB>used<TAB>percent" from the meter's stack values.
    std::vector<std::string> ExpectedStack() {
        std::vector<std::string> lines;
        for (int task = 1; task <= 7; ++task) {
            // The codes run backwards: task 1 is read with 30 and task 7 with 24. The value is
            // three digits, a separator and three digits, hence the offsets 0 and 4.
            const std::string value = Value(31 - task);  // "512/287"
            const int size = std::stoi(value.substr(0, 3));
            const int used = std::stoi(value.substr(4, 3));
            // Integer division drops the rest: 287 of 512 gives 560 per mille, printed as "56.0",
            // where rounding would give 56.1.
            const int perMille = 1000 * used / size;
            std::string percent = std::to_string(perMille / 10);
            // The whole part has at least two digits: 25 of 512 gives 48 per mille, printed as
            // "04.8".
            if (percent.size() < 2) percent.insert(0, "0");
            percent += "." + std::to_string(perMille % 10);
            lines.push_back("Task #" + std::to_string(task) + "\t" + value.substr(0, 3) + "\t" +
                            value.substr(4, 3) + "\t" + percent);
        }
        return lines;
    }

    // Builds the expected request for each code. Adding 100 and dropping the first digit pads the
    // code to two places, so 7 becomes "$R070000000!"; it works for codes below 100.
    static std::vector<std::string> ReadFrames(const std::vector<int>& codes) {
        std::vector<std::string> frames;
        for (const int code : codes)
            frames.push_back("$R" + std::to_string(100 + code).substr(1) + "0000000!");
        return frames;
    }
};

}  // namespace

TEST_F(CliReadTest, PrintsEveryFieldInThePanelsOrder) {
    struct Case {
        const char* command;
        std::vector<std::string> expected;
        std::vector<int> codes;  // read in this order
    };
    // The expected lines are taken from the meter when this table is built, before the first run,
    // so the meter's values must not change during the test.
    const Case cases[] = {
        {"read-var", Expected(kVarFields), {1, 2, 3, 4, 5, 6, 7, 8, 19, 9, 10, 11, 20}},
        {"read-user", Expected(kUserFields), {11, 19, 20}},
        {"read-par", Expected(kParFields), {13, 12, 18, 17, 16, 14, 15, 21, 22, 23}},
        {"read-stack", ExpectedStack(), {30, 29, 28, 27, 26, 25, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // One meter serves all four commands, so the requests of the previous one are dropped
        // before the comparison below.
        meter->ClearRequests();
        const CliResult result = RunCli(OnMeter({c.command}));
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(TextLines(result.out), c.expected);
        EXPECT_EQ(result.err, "");
        // The whole list is compared, so a repeated or extra read fails as well as one out of
        // order.
        EXPECT_EQ(Requests(), ReadFrames(c.codes));
    }
}

// The texts are literals, not built with the helpers above, so a mistake shared by a helper and
// the program would still show.
TEST_F(CliReadTest, SpotValuesReadAsThePanelsShowThem) {
    // The parameters' defaults and a task's figures, written out in full.
    const CliResult par = RunCli(OnMeter({"read-par"}));
    const std::vector<std::string> lines = TextLines(par.out);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Sigma_min\t0000020");
    EXPECT_EQ(lines[1], "Sigma_max\t0006000");
    EXPECT_EQ(lines[3], "k_cella x 1 000\t0000085");
    {
        // The lock lasts to the end of this block and is released before the next command reads
        // the meter.
        auto lock = meter->Lock();
        MeterModel::Solution solution = meter->Model().GetSolution();
        solution.sigma25 = 1234.5;
        meter->Model().SetSolution(solution);
    }
    const CliResult user = RunCli(OnMeter({"read-user"}));
    ASSERT_FALSE(TextLines(user.out).empty());
    EXPECT_EQ(TextLines(user.out)[0], "sigma_25_med\t001234.5");
}

TEST_F(CliReadTest, RefusedReadsLeaveTheirLineEmptyAndFail) {
    struct Case {
        const char* name;
        const char* command;
        MeterFaults faults;
        int exitStatus;
        // Expected stdout lines; "*" takes the good line of the same place.
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    // Gives a MeterFaults with the defaults except for what `set` changes, so each row of the
    // table can name its own fault in place.
    auto faults = [](auto set) {
        MeterFaults f;
        set(f);
        return f;
    };
    std::vector<std::string> varRefused;
    std::vector<std::string> varErrors;
    for (int row = 1; row <= 13; ++row) {
        varRefused.push_back(std::string(kVarFields[row - 1].label) + "\t");
        // read-var ends its message with the row, counted from 1 in the panel's order and not by
        // code: T, code 19, is row 9. The other commands print no number.
        varErrors.push_back("Errori nei Timeouts della seriale" + std::to_string(row) + " (#EM1)");
    }
    std::vector<std::string> parRefused;
    for (const Field& field : kParFields) parRefused.push_back(std::string(field.label) + "\t");
    const std::vector<std::string> parErrors(10, "Errori nei Timeouts della seriale (#EM1)");
    const std::vector<std::string> good = {"*", "*", "*", "*", "*", "*", "*"};

    const Case cases[] = {
        // Another code's digits: refused by the framed check, numbered rows.
        {"var wrong code", "read-var", faults([](MeterFaults& f) { f.wrongCode = true; }), 1,
         varRefused, varErrors},
        {"par no end", "read-par", faults([](MeterFaults& f) { f.noEnd = true; }), 1, parRefused,
         parErrors},
        // The user variables panel does not look at position 11.
        {"user no end",
         "read-user",
         faults([](MeterFaults& f) { f.noEnd = true; }),
         0,
         {"*", "*", "*"},
         {}},
        // A silent meter: status 9 for the third read only.
        {"user silent third",
         "read-user",
         faults([](MeterFaults& f) { f.silentAfterFrames = 2; }),
         1,
         {"*", "*", "Iout\t"},
         {"Errori nei Timeouts della seriale (#EM9)"}},
        // The task stack panel takes any reply that came.
        {"stack wrong code",
         "read-stack",
         faults([](MeterFaults& f) { f.wrongCode = true; }),
         0,
         good,
         {}},
        {"stack silent last",
         "read-stack",
         faults([](MeterFaults& f) { f.silentAfterFrames = 6; }),
         1,
         {"*", "*", "*", "*", "*", "*", "Task #7\t\t\t"},  // four columns, as every line
         {"Errori nei Timeouts della seriale (#EM9)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewMeter();
        // The good run comes first, on the same meter and before the faults are set, to supply the
        // lines that "*" stands for. The silent cases count their frames from SetFaults, not from
        // this run.
        const std::vector<std::string> goodLines = TextLines(RunCli(OnMeter({c.command})).out);
        meter->SetFaults(c.faults);
        const CliResult result = RunCli(OnMeter({c.command}));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        std::vector<std::string> expected = c.out;
        // Both sizes bound the loop: if the good run printed too few lines, the "*" stays and the
        // comparison below fails.
        for (std::size_t i = 0; i < expected.size() && i < goodLines.size(); ++i)
            if (expected[i] == "*") expected[i] = goodLines[i];
        EXPECT_EQ(TextLines(result.out), expected);
        EXPECT_EQ(TextLines(result.err), c.err);
    }
}

TEST_F(CliReadTest, ShortReplyFillerAndHighBytesShowAsTheyCame) {
    // read-user takes a short reply; the filler "+" shows among the value
    // characters. Bytes 0xE0 ... 0xE6 show as U+FFE0 ... U+FFE6, in UTF-8.
    MeterFaults shortReply;
    // Eight bytes are the four of the header and the first four value characters. The other three
    // show as "+", and the point still goes to its usual place: after six characters for sigma and
    // T, after five for Iout.
    shortReply.shortReplyBytes = 8;
    meter->SetFaults(shortReply);
    const std::string sigma = Value(11);
    const std::string temperature = Value(19);
    CliResult result = RunCli(OnMeter({"read-user"}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(TextLines(result.out),
              (std::vector<std::string>{"sigma_25_med\t" + sigma.substr(0, 4) + "++.+",
                                        "T\t" + temperature.substr(0, 4) + "++.+",
                                        "Iout\t" + Value(20).substr(0, 4) + "+.++"}));

    MeterFaults highBytes;
    highBytes.highBytes = true;
    meter->SetFaults(highBytes);
    result = RunCli(OnMeter({"read-user"}));
    EXPECT_EQ(result.exitStatus, 0);
    // Seven characters of three bytes each, with the point after the sixth: its place is counted
    // in characters, not in UTF-8 bytes.
    const std::string high =
        "\xEF\xBF\xA0\xEF\xBF\xA1\xEF\xBF\xA2\xEF\xBF\xA3\xEF\xBF\xA4\xEF\xBF\xA5.\xEF\xBF\xA6";
    ASSERT_FALSE(TextLines(result.out).empty());
    EXPECT_EQ(TextLines(result.out)[0], "sigma_25_med\t" + high);
}

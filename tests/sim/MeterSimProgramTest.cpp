/*
 * Runs the simulator as a separate process and talks to it over pseudo-terminals, as a real client
 * would. SimProcess starts it with command-line options and reads the device paths it prints,
 * PtyClient exchanges bytes on those paths or on the links that point to them, and Stop ends it
 * and gives its exit status. The paths have to be read before a client opens a link, because their
 * arrival shows that the program is ready. The checks cover exit codes, links made and removed,
 * options that change the replies, and a bench whose log is compared entry by entry.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MeterSim.h"
#include "PtyClient.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "Waits.h"

namespace {

constexpr int kProcessMs = static_cast<int>(kProcessWait.count());
constexpr int kAnswerMs = static_cast<int>(kReplyWait.count());

// Empty when the path is missing or is not a symbolic link. readlink adds no terminating zero, so
// the string is built from the returned length.
std::string LinkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself. With stat, a link left behind after its terminal is gone
    // would count as missing, and the checks for removed links would pass wrongly.
    return lstat(path.c_str(), &st) == 0;
}

// One answer line, without its "\n"; empty when none came.
std::string AnswerLine(PtyClient& line, const std::string& command) {
    if (!line.Write(command + "\n")) return std::string();
    std::string answer;
    // Reads byte by byte so that nothing beyond the newline is consumed. The wait applies to each
    // byte, and a line that breaks off is returned as far as it came.
    for (;;) {
        const std::string byte = line.Read(1, kAnswerMs);
        if (byte.empty() || byte == "\n") return answer;
        answer += byte;
    }
}

// The steady clock is system-wide on Linux, so these times can be compared with the stamps another
// process writes to the log.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The fields of one line of the bench's log.
struct LogLine {
    // The members stand in the order of the log's tab-separated columns, because ReadBenchLog
    // fills them by position.
    double seconds = 0;
    std::string source;
    // Channel numbers joined by commas, or "-" when none is closed.
    std::string closed;
    std::string line;
    std::string answer;
};

// A file that cannot be opened gives an empty list, which the caller notices by the number of
// entries.
std::vector<LogLine> ReadBenchLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t tab = text.find('\t', from);
            // For the last field tab is npos, and substr cuts the oversized length to the rest of
            // the line. A trailing tab thus gives an empty fifth field, as for commands without an
            // answer.
            fields.push_back(text.substr(from, tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        EXPECT_EQ(fields.size(), 5u) << text;
        // The EXPECT records the failure but does not stop, so a malformed line is skipped before
        // its fields are indexed.
        if (fields.size() != 5) continue;
        lines.push_back({std::atof(fields[0].c_str()), fields[1], fields[2], fields[3], fields[4]});
    }
    return lines;
}

}  // namespace

TEST(MeterSimProgramTest, ServesOnItsLinkAndEndsOnSignal) {
    // Both signals have to lead to an orderly end: exit status 0 and the link removed.
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string link = ProcessTempPath("com1");
        SimProcess sim({"--link", link, "--no-noise"});
        ASSERT_TRUE(sim.Started());
        const std::string path = sim.ReadLine(kProcessMs);
        EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        EXPECT_EQ(LinkTarget(link), path);
        {
            // The client lives in its own block, so its end of the line is closed before the
            // program is told to stop.
            PtyClient line(link);
            ASSERT_TRUE(line.IsOpen());
            EXPECT_EQ(line.Exchange("$R130000000!", 12, kAnswerMs), "$D130000020!");
        }
        EXPECT_EQ(sim.Stop(signal, kProcessMs), 0);
        EXPECT_FALSE(Exists(link)) << "link left behind";
    }
}

TEST(MeterSimProgramTest, FaultOptionsReachTheLine) {
    SimProcess sim({"--short", "5", "--wrong-code"});
    const std::string path = sim.ReadLine(kProcessMs);
    PtyClient line(path);
    ASSERT_TRUE(line.IsOpen()) << path;
    // The request is for code 13 and the reply carries 14, which is the wrong code; the other
    // option cuts the 12 bytes after the fifth. The code sits within those five bytes, so one
    // exchange shows both faults.
    EXPECT_EQ(line.Exchange("$R130000000!", 5, kAnswerMs), "$D140");
    EXPECT_EQ(line.Read(1, 300), "") << "nothing after the five bytes";
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
}

TEST(MeterSimProgramTest, CommandLine) {
    // Status 2 stands for a command line that is refused. A number has to fill its whole argument,
    // so "1413 ", "0.2mA" and an empty text fail. Some options are valid only together, and
    // --meter needs a per-meter option after it, which --baud is not.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},
        {{"--bogus"}, 2},
        {{"--late", "soon"}, 2},
        {{"--baud", "0"}, 2},
        {{"--hang-up-after"}, 2},
        {{"--solution", "-1"}, 2},
        {{"--solution", "1413 "}, 2},
        {{"--temperature", "warm"}, 2},
        {{"--cell-error", "-100"}, 2},
        {{"--noise", "51"}, 2},
        {{"--settle", ""}, 2},
        {{"--loop-offset", "0.2mA"}, 2},
        {{"--dmm"}, 2},
        {{"--meters", "0"}, 2},
        {{"--meters", "9"}, 2},
        {{"--switch", "/tmp/tarvo-no-switch"}, 2},             // only with --meters
        {{"--meter", "1", "--silent"}, 2},                     // only with --meters
        {{"--meters", "2", "--dmm", "/tmp/tarvo-no-dmm"}, 2},  // needs --switch
        {{"--meters", "2", "--log-bench", "/tmp/tarvo-no-log"}, 2},
        {{"--meters", "2", "--meter", "3", "--silent"}, 2},
        {{"--meters", "2", "--meter", "1", "--baud", "9600"}, 2},
        {{"--meters", "2", "--meter", "1"}, 2},
        {{"--meters", "2", "--meter", "1", "--late", "soon"}, 2},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        // No signal is sent: the process has to end by itself within the wait, which also shows
        // that a refused command line does not start serving.
        EXPECT_EQ(sim.Wait(kProcessMs), c.status) << c.args[0];
    }
}

TEST(MeterSimProgramTest, KeepsAFileInTheWayOfItsLink) {
    const std::string file = ProcessTempPath("file");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    SimProcess sim({"--link", file});
    // Status 1 sets a failure at start apart from a refused command line, which gives 2.
    EXPECT_EQ(sim.Wait(kProcessMs), 1);
    EXPECT_TRUE(Exists(file));
    // Exists alone would also be true for a link put in the file's place; the empty target shows
    // that it is still not a link.
    EXPECT_EQ(LinkTarget(file), "");
    unlink(file.c_str());
}

TEST(MeterSimProgramTest, CellOptionsReachTheLine) {
    // Readings 3 % high in a 1000 uS/cm solution at 20 degC until calibrated.
    SimProcess sim(
        {"--no-noise", "--solution", "1000", "--temperature", "20,0", "--cell-error", "3"});
    const std::string path = sim.ReadLine(kProcessMs);
    PtyClient line(path);
    ASSERT_TRUE(line.IsOpen()) << path;
    // The cell error gives 1000 * 1.03 = 1030.0, sent in tenths as 10300. The solution's
    // temperature drops out through compensation, and "20,0" on the command line shows that a
    // decimal comma is accepted.
    EXPECT_EQ(line.Exchange("$R110000000!", 12, kAnswerMs), "$D110010300!");
    EXPECT_EQ(line.Exchange("$R190000000!", 12, kAnswerMs), "$D190000200!");
    EXPECT_EQ(line.Exchange("$W090001000!", 12, kAnswerMs), "$A090000083!");
    const std::string reply = line.Exchange("$R110000000!", 12, kAnswerMs);
    // Stops here on a short reply, because substr and stol below would throw on one.
    ASSERT_EQ(reply.size(), 12u) << reply;
    // Rounding k from 82.5 to 83 leaves the reading near 1005.8, inside the 6.0 allowed for half a
    // step of k.
    EXPECT_NEAR(std::stol(reply.substr(4, 7)) / 10.0, 1000.0, 1000 * 0.5 / 83) << reply;
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
}

TEST(MeterSimProgramTest, MultimeterInTheLoopOnItsOwnLink) {
    const std::string meterLink = ProcessTempPath("meter");
    const std::string dmmLink = ProcessTempPath("dmm");
    SimProcess sim({"--link", meterLink, "--dmm", dmmLink, "--no-noise", "--loop-offset", "0.2"});
    // The meter's path is printed first and the multimeter's second; the link checks below depend
    // on this order.
    const std::string meterPath = sim.ReadLine(kProcessMs);
    const std::string dmmPath = sim.ReadLine(kProcessMs);
    EXPECT_EQ(LinkTarget(meterLink), meterPath);
    EXPECT_EQ(LinkTarget(dmmLink), dmmPath);
    EXPECT_NE(meterPath, dmmPath);
    {
        PtyClient meter(meterLink);
        PtyClient dmm(dmmLink);
        ASSERT_TRUE(meter.IsOpen() && dmm.IsOpen());
        const std::string identity = std::string(ScpiMultimeter::kIdentity) + "\n";
        EXPECT_EQ(dmm.Exchange("*IDN?\n", identity.size(), kAnswerMs), identity);
        EXPECT_EQ(meter.Exchange("$W130000000!", 12, kAnswerMs), "$A130000800!");
        // The meter reports the 8 mA it was told to drive and knows nothing of the offset, which
        // shows up on the multimeter alone.
        EXPECT_EQ(meter.Exchange("$R200000000!", 12, kAnswerMs), "$D200000800!");
        const std::string current = "+8.200000E-03\n";  // 8 mA forced, 0.2 mA off
        // Ends in CR LF where the other commands end in LF: both are accepted, and the answer ends
        // in LF either way.
        EXPECT_EQ(dmm.Exchange("MEAS:CURR:DC?\r\n", current.size(), kAnswerMs), current);
        EXPECT_EQ(dmm.Exchange("MEAS:VOLT:DC?\n", 1, 300), "") << "no answer to the unknown";
        const std::string error = "-113,\"Undefined header\"\n";
        // The unknown query got no answer but left an entry in the error queue, so the instrument
        // was still listening.
        EXPECT_EQ(dmm.Exchange("SYST:ERR?\n", error.size(), kAnswerMs), error);
    }
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
    EXPECT_FALSE(Exists(meterLink));
    EXPECT_FALSE(Exists(dmmLink));
}

// A bench of three meters with their own cells and faults, a switch unit and
// a multimeter that reads the loop of the one meter whose channel is closed.
TEST(MeterSimProgramTest, BenchOfMetersThroughASwitchUnit) {
    const std::string prefix = ProcessTempPath("posto");
    const std::string dmmLink = ProcessTempPath("banco-dmm");
    const std::string switchLink = ProcessTempPath("banco-switch");
    const std::string log = ProcessTempPath("banco.log");
    // Taken before the program starts, as the lower bound for the first stamp in the log.
    const double started = SteadySeconds();
    // Every meter in 1000 uS/cm at 25 degC, but meter 2 in 500 with its loop
    // 0.5 mA off; meter 3 silent.
    SimProcess sim(
        {"--meters", "3",           "--link", prefix,          "--dmm",   dmmLink,   "--switch",
         switchLink, "--log-bench", log,      "--no-noise",    "--meter", "2",       "--solution",
         "500",      "--solution",  "1000",   "--temperature", "25",      "--meter", "3",
         "--silent", "--meter",     "2",      "--loop-offset", "0.5"});
    std::vector<std::string> paths;
    // Five lines come in a fixed order: the three meters, the multimeter, then the switch unit.
    // The list of links below follows it, so the two can be compared by index.
    for (int i = 0; i < 5; ++i) paths.push_back(sim.ReadLine(kProcessMs));
    const std::vector<std::string> links = {prefix + "1", prefix + "2", prefix + "3", dmmLink,
                                            switchLink};
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(paths[i].rfind("/dev/pts/", 0), 0u) << paths[i];
        EXPECT_EQ(LinkTarget(links[i]), paths[i]) << links[i];
    }
    EXPECT_FALSE(Exists(prefix)) << "no link at the bare prefix";
    {
        PtyClient meter1(links[0]);
        PtyClient meter2(links[1]);
        PtyClient meter3(links[2]);
        PtyClient dmm(dmmLink);
        PtyClient unit(switchLink);
        ASSERT_TRUE(meter1.IsOpen() && meter2.IsOpen() && meter3.IsOpen() && dmm.IsOpen() &&
                    unit.IsOpen());

        // Each meter answers on its own line, with its own cell.
        EXPECT_EQ(meter1.Exchange("$R110000000!", 12, kAnswerMs), "$D110010000!");
        // Meter 2 keeps its 500 although a plain --solution 1000 comes later on the command line:
        // --meter binds just the option that follows it, and a plain option does not override it.
        // This is why --meter 2 is given again before --loop-offset.
        EXPECT_EQ(meter2.Exchange("$R110000000!", 12, kAnswerMs), "$D110005000!");
        EXPECT_EQ(meter3.Exchange("$R110000000!", 1, 300), "") << "meter 3 is silent";
        // Meter 1 forced to 4 mA, meter 2 to 20 mA (20.5 in its loop); meter 3
        // carries 4 + 16 * (1000 - Sigma_min) / (Sigma_max - Sigma_min) mA with
        // the defaults 20 and 6000.
        EXPECT_EQ(meter1.Exchange("$W120000000!", 12, kAnswerMs), "$A120000400!");
        EXPECT_EQ(meter2.Exchange("$W160000000!", 12, kAnswerMs), "$A160002000!");
        // About 6.622 mA. Meter 3 does not answer on its line, but its loop still carries a
        // current.
        const double meter3Ma = 4 + 16 * (1000.0 - 20) / (6000 - 20);

        EXPECT_EQ(AnswerLine(unit, "*IDN?"), ScpiSwitchUnit::kIdentity);
        // A command's effect is in place once the unit answered the next line.
        auto route = [&](const std::string& command) {
            // ROUT commands send nothing back, and the two instruments sit on separate lines with
            // no order between them. Without waiting for this answer, a measurement could overtake
            // the switching. Each call leaves two entries in the log.
            EXPECT_EQ(AnswerLine(unit, command + "\nSYST:ERR?"), "+0,\"No error\"") << command;
        };
        auto measure = [&] { return AnswerLine(dmm, "MEAS:CURR:DC?"); };
        // The multimeter's answer when it has no single loop to read, whether no channel or more
        // than one is closed.
        const std::string none = "+9.900000E+37";
        EXPECT_EQ(measure(), none) << "no channel closed";
        route("ROUT:CLOS (@101)");
        EXPECT_EQ(AnswerLine(unit, "ROUT:CLOS? (@101,102,103)"), "1,0,0");
        EXPECT_EQ(measure(), "+4.000000E-03");
        route("ROUT:OPEN (@101)");
        route("ROUT:CLOS (@102)");
        EXPECT_EQ(measure(), "+2.050000E-02");
        // Closing a channel does not open the others: 102 is still closed, so two loops are now
        // connected.
        route("ROUT:CLOS (@101)");
        EXPECT_EQ(measure(), none) << "two channels closed";
        route("ROUT:OPEN:ALL");
        route("ROUT:CLOS (@103)");
        // Kept as text because the log has to show the same answer character for character, while
        // the value itself is checked with a tolerance.
        const std::string third = measure();
        EXPECT_NEAR(std::atof(third.c_str()) * 1000, meter3Ma, 1e-4) << third;
        route("ROUT:OPEN:ALL");
        EXPECT_EQ(measure(), none);

        // The log: every line either instrument took, in order, with the
        // channels closed as it was carried out, on the monotonic clock.
        const std::vector<LogLine> entries = ReadBenchLog(log);
        // Each route call above appears as two rows, the command with an empty answer and then
        // SYST:ERR?. The channels are those after the command took effect, so the row for
        // ROUT:CLOS (@101) already shows 101. A step added to the sequence above needs its rows
        // here.
        const struct {
            const char* source;
            const char* closed;
            std::string line;
            std::string answer;
        } expected[] = {
            {"commutatore", "-", "*IDN?", ScpiSwitchUnit::kIdentity},
            {"multimetro", "-", "MEAS:CURR:DC?", none},
            {"commutatore", "101", "ROUT:CLOS (@101)", ""},
            {"commutatore", "101", "SYST:ERR?", "+0,\"No error\""},
            {"commutatore", "101", "ROUT:CLOS? (@101,102,103)", "1,0,0"},
            {"multimetro", "101", "MEAS:CURR:DC?", "+4.000000E-03"},
            {"commutatore", "-", "ROUT:OPEN (@101)", ""},
            {"commutatore", "-", "SYST:ERR?", "+0,\"No error\""},
            {"commutatore", "102", "ROUT:CLOS (@102)", ""},
            {"commutatore", "102", "SYST:ERR?", "+0,\"No error\""},
            {"multimetro", "102", "MEAS:CURR:DC?", "+2.050000E-02"},
            {"commutatore", "101,102", "ROUT:CLOS (@101)", ""},
            {"commutatore", "101,102", "SYST:ERR?", "+0,\"No error\""},
            {"multimetro", "101,102", "MEAS:CURR:DC?", none},
            {"commutatore", "-", "ROUT:OPEN:ALL", ""},
            {"commutatore", "-", "SYST:ERR?", "+0,\"No error\""},
            {"commutatore", "103", "ROUT:CLOS (@103)", ""},
            {"commutatore", "103", "SYST:ERR?", "+0,\"No error\""},
            {"multimetro", "103", "MEAS:CURR:DC?", third},
            {"commutatore", "-", "ROUT:OPEN:ALL", ""},
            {"commutatore", "-", "SYST:ERR?", "+0,\"No error\""},
            {"multimetro", "-", "MEAS:CURR:DC?", none},
        };
        // The loop below indexes both lists by the same number, so a difference in length has to
        // end the test first.
        ASSERT_EQ(entries.size(), std::size(expected));
        const double ended = SteadySeconds();
        double previous = started;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "log line " << i + 1);
            EXPECT_EQ(entries[i].source, expected[i].source);
            EXPECT_EQ(entries[i].closed, expected[i].closed);
            EXPECT_EQ(entries[i].line, expected[i].line);
            EXPECT_EQ(entries[i].answer, expected[i].answer);
            // Starting from the time before launch, the stamps may repeat but not go back, and
            // none may lie after the log was read.
            EXPECT_GE(entries[i].seconds, previous);
            EXPECT_LE(entries[i].seconds, ended);
            previous = entries[i].seconds;
        }
    }
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
    // The numbered links of the meters have to go as well as those of the two instruments.
    for (const std::string& link : links) EXPECT_FALSE(Exists(link)) << link;
}

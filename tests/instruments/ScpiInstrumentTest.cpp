/*
 * Checks the instrument class from two sides: against a simulator process whose multimeter
 * measures a simulated meter's current loop, and against a pseudo-terminal on which the test
 * itself plays the instrument. In the simulator tests, frames sent on the meter's link change the
 * loop, and the change must show in what the multimeter's link answers. In the tests with a
 * playing thread, that thread waits for the command and answers it while the main thread blocks in
 * the query; it is joined before the results are checked. Errors are compared as the Italian text
 * the operator reads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "PlayedInstrument.h"
#include "PtyClient.h"
#include "ScpiInstrument.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "Waits.h"

namespace {

using Clock = std::chrono::steady_clock;

// The waits are chrono values, while the helpers and the instrument class take plain int
// milliseconds.
constexpr int kProcessMs = static_cast<int>(kProcessWait.count());
constexpr int kAnswerMs = static_cast<int>(kReplyWait.count());

// A simulator with its multimeter linked in the test's folder.
struct SimWithMultimeter {
    // Both paths must be declared before `sim`: members are initialised in declaration order, and
    // the process's arguments are built from them.
    std::string meterLink = ProcessTempPath("meter");
    std::string dmmLink = ProcessTempPath("dmm");
    SimProcess sim;
    // Stays false when the simulator does not start properly; a constructor cannot use ASSERT, so
    // each test asserts this flag first.
    bool ready = false;

    explicit SimWithMultimeter(std::vector<std::string> extra)
        : sim(Arguments(std::move(extra), meterLink, dmmLink)) {
        // Two non-empty lines must arrive before the links are used. If the first does not come,
        // the second is not waited for.
        ready = !sim.ReadLine(kProcessMs).empty() && !sim.ReadLine(kProcessMs).empty();
    }
    // Static, because it runs in the initialiser of `sim`, while the object is still being built.
    static std::vector<std::string> Arguments(std::vector<std::string> extra,
                                              const std::string& meter, const std::string& dmm) {
        extra.insert(extra.end(), {"--link", meter, "--dmm", dmm, "--no-noise"});
        return extra;
    }
};

}  // namespace

TEST(ScpiInstrumentTest, ReadsTheForcedLoopCurrentThroughTheSimulatedMultimeter) {
    // The forced levels climb by 4 mA per code: code 14 gives 4 + 4 * (14 - 12) = 12 mA. Code 17
    // comes last, so it also shows that forcing can be undone.
    const struct {
        int forceCode;  // 17: back to Normal
        double loopMa;  // with no offset
    } levels[] = {{12, 4}, {13, 8}, {14, 12}, {15, 16}, {16, 20}, {17, 7.7271}};
    // The offset is a start-up option, so each value needs a simulator of its own.
    for (double offset : {0.0, 0.2, -0.05}) {
        SCOPED_TRACE(testing::Message() << "loop offset " << offset << " mA");
        SimWithMultimeter sim({"--loop-offset", std::to_string(offset)});
        ASSERT_TRUE(sim.ready);
        PtyClient meter(sim.meterLink);
        ScpiInstrument dmm;
        std::string error;
        ASSERT_TRUE(dmm.Open(sim.dmmLink, 9600, error)) << error;
        std::string identity;
        ASSERT_TRUE(dmm.Identify(identity, error, kAnswerMs)) << error;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(identity.rfind("TARVO,", 0), 0u) << identity;
        for (const auto& level : levels) {
            char frame[16];
            std::snprintf(frame, sizeof frame, "$W%02d0000000!", level.forceCode);
            // Only the head of the reply is compared: after "$W12" the meter must answer "$A12",
            // whatever value follows.
            ASSERT_EQ(meter.Exchange(frame, 12, kAnswerMs).substr(0, 4),
                      std::string(frame).replace(1, 1, "A").substr(0, 4));
            double amps = 0;
            ASSERT_TRUE(dmm.QueryNumber("MEAS:CURR:DC?", amps, error, kAnswerMs)) << error;
            // The multimeter answers in amperes. With offset 0.2, code 12 must read 4.2 mA, to
            // within a thousandth of a milliamp.
            EXPECT_NEAR(amps * 1000, level.loopMa + offset, 1e-3) << "code " << level.forceCode;
        }
    }
}

TEST(ScpiInstrumentTest, SettlingSeenInTheLoop) {
    // Sigma_max 2000: the loop carries 4 + 16 * (Sigma - 20) / 1980 mA.
    SimWithMultimeter sim({"--solution", "1000", "--temperature", "25", "--settle", "0.3"});
    ASSERT_TRUE(sim.ready);
    PtyClient meter(sim.meterLink);
    // Writes 2000 with code 2, which makes the span 2000 - 20 = 1980 in the formula above.
    ASSERT_EQ(meter.Exchange("$W020002000!", 12, kAnswerMs), "$A020002000!");
    ScpiInstrument dmm;
    std::string error;
    ASSERT_TRUE(dmm.Open(sim.dmmLink, 115200, error)) << error;
    // 980 / 1980 of the 16 mA span is 7.919, so the loop settles at 11.919 mA.
    const double settled = 4 + 16 * (1000.0 - 20) / 1980;
    double previous = 0;
    bool rising = true;
    // One reading per pass. A failed query only ends the pass, and its error text is shown if the
    // wait runs out.
    ASSERT_TRUE(WaitFor([&] {
        double amps = 0;
        if (!dmm.QueryNumber("MEAS:CURR:DC?", amps, error, kAnswerMs)) return false;
        // Once false, this stays false, so a single dip or overshoot is remembered even if later
        // readings are good. It must be worked out before `previous` takes the new reading.
        rising = rising && amps * 1000 >= previous - 1e-6 && amps * 1000 <= settled + 0.01;
        previous = amps * 1000;
        return std::abs(amps * 1000 - settled) < 0.01;
    })) << previous
        << " mA " << error;
    EXPECT_TRUE(rising) << "the loop rises to the settled current, never beyond it";
}

TEST(ScpiInstrumentTest, ReplyLinesAsTheyCome) {
    const struct {
        const char* sent;  // by the instrument after the command
        // The line without its ending, as the error message must quote it when it is not a number.
        const char* reply;
        bool number;
        double value;
    } cases[] = {
        {"+4.00123E-03\n", "+4.00123E-03", true, 4.00123e-3},
        {"+4.00123E-03\r\n", "+4.00123E-03", true, 4.00123e-3},
        {"-1.5e-3\n+9.9E+37\n", "-1.5e-3", true, -1.5e-3},  // only the first line
        {"\n", "", false, 0},
        {"+9.9E+37\n", "+9.9E+37", false, 0},  // overload
        {"TARVO,X,1,2\n", "TARVO,X,1,2", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        PlayedInstrument line;
        ScpiInstrument instrument;
        std::string error;
        ASSERT_TRUE(instrument.Open(line.Path(), 9600, error)) << error;
        // A late reply to an earlier command is waiting and must be ignored.
        ASSERT_TRUE(line.SendEarly("+1.000000E+00\n"));
        // No ASSERT may stand between here and the join: its early return would destroy a joinable
        // thread, which terminates the process.
        std::thread played([&] {
            if (line.ReceiveLine() != "READ?\n") return;
            // Sent in two parts with a pause, as a slow line delivers it.
            const std::string sent = c.sent;
            // The 13 bytes of "+4.00123E-03\n" go out as "+4.001" and "23E-03\n", so a class that
            // took the first part as a whole reply would return 4.001. For "\n" alone the first
            // part is empty.
            line.Send(sent.substr(0, sent.size() / 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            line.Send(sent.substr(sent.size() / 2));
        });
        double value = 0;
        const bool ok = instrument.QueryNumber("READ?", value, error, kAnswerMs);
        played.join();
        EXPECT_EQ(ok, c.number) << error;
        if (c.number) {
            // Had the waiting "+1.000000E+00" been taken for the answer, this would be 1.
            EXPECT_DOUBLE_EQ(value, c.value);
        } else {
            EXPECT_NE(error.find("risposta non numerica"), std::string::npos) << error;
            EXPECT_NE(error.find(std::string("\"") + c.reply + "\""), std::string::npos) << error;
        }
    }
}

TEST(ScpiInstrumentTest, ASilentOrHalfAnsweringLineTimesOut) {
    const struct {
        const char* sent;
        int timeoutMs;  // long enough for the played half to arrive on a loaded machine
        const char* error;
    } cases[] = {
        {"", 300, "nessuna risposta da "},
        {"+4.001", 3000, "risposta incompleta da "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        PlayedInstrument line;
        ScpiInstrument instrument;
        std::string error;
        ASSERT_TRUE(instrument.Open(line.Path(), 9600, error)) << error;
        // For the empty case nothing is sent, and the wait ends at once because zero bytes are
        // enough.
        ASSERT_TRUE(line.SendEarly(c.sent));  // dropped before the command: it came too early
        std::thread played([&] {
            if (line.ReceiveLine() == "MEAS:CURR:DC?\n") line.Send(c.sent);
        });
        const auto start = Clock::now();
        std::string reply;
        EXPECT_FALSE(instrument.Query("MEAS:CURR:DC?", reply, error, c.timeoutMs));
        const auto waited = Clock::now() - start;
        played.join();
        // The half reply must not cut the wait short: its line end could still come until the
        // bound.
        EXPECT_GE(waited, std::chrono::milliseconds(c.timeoutMs));
        const std::string expected = c.error + line.Path() + " a \"MEAS:CURR:DC?\" entro " +
                                     std::to_string(c.timeoutMs) + " ms";
        EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
        EXPECT_TRUE(instrument.IsOpen()) << "a time-out keeps the line";
    }
}

TEST(ScpiInstrumentTest, AHangUpClosesTheLine) {
    PlayedInstrument line;
    ScpiInstrument instrument;
    std::string error;
    ASSERT_TRUE(instrument.Open(line.Path(), 9600, error)) << error;
    std::thread played([&] {
        // Taking the command first makes the hang-up fall after the query has been sent, while its
        // reply is awaited.
        line.ReceiveLine();
        line.HangUp();
    });
    std::string reply;
    EXPECT_FALSE(instrument.Query("*IDN?", reply, error, kAnswerMs));
    played.join();
    EXPECT_NE(error.find("ha chiuso la linea"), std::string::npos) << error;
    EXPECT_FALSE(instrument.IsOpen());
    // The class has closed its side, so a second query fails as if nothing had ever been opened.
    EXPECT_FALSE(instrument.Query("*IDN?", reply, error, kAnswerMs));
    EXPECT_EQ(error, "nessuno strumento collegato");
}

TEST(ScpiInstrumentTest, RefusesWhatItCannotOpen) {
    PlayedInstrument line;
    ScpiInstrument holder;
    std::string error;
    ASSERT_TRUE(holder.Open(line.Path(), 9600, error)) << error;
    const std::string file = ProcessTempPath("not-a-line");
    // An empty regular file can be opened but has no line settings.
    std::fclose(std::fopen(file.c_str(), "w"));
    const struct {
        std::string device;
        int baud;
        std::string error;  // the message begins with it
    } cases[] = {
        {"/dev/tarvo-nessuno", 9600,
         "impossibile aprire /dev/tarvo-nessuno: No such file or directory (errno 2)"},
        {file, 9600, file + " non è una linea seriale: "},
        {line.Path(), 9600, line.Path() + " è già in uso da un altro programma: "},
        {line.Path(), 9601, "velocità non supportata per " + line.Path() + ": 9601 baud"},
        {line.Path(), 0, "velocità non supportata"},
    };
    // The unsupported speeds are tried on the line `holder` still has, yet the speed is what gets
    // reported, not the line being in use.
    for (const auto& c : cases) {
        ScpiInstrument instrument;
        EXPECT_FALSE(instrument.Open(c.device, c.baud, error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_FALSE(instrument.IsOpen());
    }
    // Once given up, the line opens again.
    holder.Close();
    ScpiInstrument again;
    EXPECT_TRUE(again.Open(line.Path(), 115200, error)) << error;
}

TEST(ScpiInstrumentTest, ParseNumber) {
    // Magnitudes from 9.9E37 up stand for an overload and are refused, while 9.8E37 still passes.
    // Spaces around the number are allowed; a unit, a decimal comma, or the "nan", "inf" and
    // hexadecimal forms that strtod accepts are not.
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"4.00123E-03", true, 4.00123e-3},
        {"+4.00123E-03", true, 4.00123e-3},
        {"-1.5e-3", true, -1.5e-3},
        {"12", true, 12},
        {" 0.5 ", true, 0.5},
        {"1E3", true, 1000},
        {"-9.8E+37", true, -9.8e37},
        {"9.9E37", false, 0},
        {"9.91E+37", false, 0},
        {"-9.9E37", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"4,5", false, 0},
        {"4.5 mA", false, 0},
        {"nan", false, 0},
        {"inf", false, 0},
        {"0x10", false, 0},
        {"1e", false, 0},
        {"--1", false, 0},
        {"1e999", false, 0},
        {".", false, 0},
        {"+0,\"No error\"", false, 0},
    };
    for (const auto& c : cases) {
        // A value no case yields, to show that a refused text leaves the output as it was.
        double value = -7;
        EXPECT_EQ(ScpiInstrument::ParseNumber(c.text, value), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(value, c.ok ? c.value : -7) << c.text;
    }
}

TEST(ScpiInstrumentTest, SendWritesOneLineAndReadsNothing) {
    PlayedInstrument line;
    ScpiInstrument instrument;
    std::string error;
    EXPECT_FALSE(instrument.Send("*CLS", error, kAnswerMs));
    EXPECT_EQ(error, "nessuno strumento collegato");
    ASSERT_TRUE(instrument.Open(line.Path(), 9600, error)) << error;
    // What the instrument sent before is left for the next query to drop.
    ASSERT_TRUE(line.SendEarly("+1\n"));
    EXPECT_TRUE(instrument.Send("ROUT:OPEN:ALL", error, kAnswerMs)) << error;
    EXPECT_EQ(line.ReceiveLine(), "ROUT:OPEN:ALL\n");
    // The three bytes of "+1\n" are still there.
    EXPECT_EQ(line.Waiting(), 3) << "Send reads nothing";
    line.HangUp();
    // Sending alone must notice the hang-up, without a read to reveal it.
    EXPECT_FALSE(instrument.Send("*CLS", error, kAnswerMs));
    EXPECT_NE(error.find("ha chiuso la linea"), std::string::npos) << error;
    EXPECT_FALSE(instrument.IsOpen());
}

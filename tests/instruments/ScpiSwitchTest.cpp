// The switch unit's class: against the simulator's bench (a switch unit in
// front of a multimeter and three meters' loops) as a process, and against a
// pseudo-terminal on which the test plays a unit that misbehaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlayedInstrument.h"
#include "PtyClient.h"
#include "ScpiInstrument.h"
#include "ScpiSwitch.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "Waits.h"

namespace {

constexpr int kProcessMs = static_cast<int>(kProcessWait.count());
constexpr int kAnswerMs = static_cast<int>(kReplyWait.count());

// The bench: meter K's loop forced to `loopsMa[K - 1]` (4, 12 or 20 mA).
struct Bench {
    std::string prefix = ProcessTempPath("banco-posto");
    std::string dmmLink = ProcessTempPath("banco-dmm");
    std::string switchLink = ProcessTempPath("banco-commutatore");
    SimProcess sim{{"--meters", "3", "--link", prefix, "--dmm", dmmLink, "--switch", switchLink,
                    "--no-noise"}};
    bool ready = false;

    Bench() {
        for (int i = 0; i < 5; ++i)
            if (sim.ReadLine(kProcessMs).empty()) return;
        const char* forces[] = {"$W120000000!", "$W140000000!", "$W160000000!"};
        for (int k = 0; k < 3; ++k) {
            PtyClient meter(prefix + std::to_string(k + 1));
            const std::string reply = meter.Exchange(forces[k], 12, kAnswerMs);
            if (reply.substr(0, 4) != std::string(forces[k]).replace(1, 1, "A").substr(0, 4))
                return;
        }
        ready = true;
    }
};

}  // namespace

TEST(ScpiSwitchTest, EachChannelConnectsItsMeterToTheMultimeter) {
    Bench bench;
    ASSERT_TRUE(bench.ready);
    ScpiSwitch unit;
    ScpiInstrument dmm;
    std::string error;
    ASSERT_TRUE(unit.Open(bench.switchLink, 9600, error)) << error;
    ASSERT_TRUE(dmm.Open(bench.dmmLink, 9600, error)) << error;
    std::string identity;
    ASSERT_TRUE(unit.Identify(identity, error, kAnswerMs)) << error;
    EXPECT_EQ(identity.rfind("TARVO,COMMUTATORE", 0), 0u) << identity;

    const double loopsMa[] = {4, 12, 20};
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(testing::Message() << "meter " << k);
        const std::string channel = "(@10" + std::to_string(k) + ")";
        ASSERT_TRUE(unit.OpenAll(error, kAnswerMs)) << error;
        ASSERT_TRUE(unit.CloseChannel(channel, error, kAnswerMs)) << error;
        bool closed = false;
        ASSERT_TRUE(unit.IsClosed(channel, closed, error, kAnswerMs)) << error;
        EXPECT_TRUE(closed);
        double amps = 0;
        ASSERT_TRUE(dmm.QueryNumber("MEAS:CURR:DC?", amps, error, kAnswerMs)) << error;
        EXPECT_NEAR(amps * 1000, loopsMa[k - 1], 1e-4);

        // Another channel closed too: the multimeter's reading is refused.
        const std::string other = "(@10" + std::to_string(k % 3 + 1) + ")";
        ASSERT_TRUE(unit.CloseChannel(other, error, kAnswerMs)) << error;
        EXPECT_FALSE(dmm.QueryNumber("MEAS:CURR:DC?", amps, error, kAnswerMs));
        EXPECT_NE(error.find("+9.900000E+37"), std::string::npos) << error;
        // Both open: refused as well.
        ASSERT_TRUE(unit.OpenChannel(channel, error, kAnswerMs)) << error;
        ASSERT_TRUE(unit.OpenChannel(other, error, kAnswerMs)) << error;
        ASSERT_TRUE(unit.IsClosed(channel, closed, error, kAnswerMs)) << error;
        EXPECT_FALSE(closed);
        EXPECT_FALSE(dmm.QueryNumber("MEAS:CURR:DC?", amps, error, kAnswerMs));
    }

    // A channel the unit lacks: it answers nothing to the check.
    EXPECT_FALSE(unit.CloseChannel("(@104)", error, 300));
    EXPECT_EQ(error.rfind("nessuna risposta da ", 0), 0u) << error;
    // The unit's error queue holds what the unit refused, so the next
    // OpenAll clears it first and still succeeds.
    EXPECT_TRUE(unit.OpenAll(error, kAnswerMs)) << error;
}

TEST(ScpiSwitchTest, AChannelIsWrittenAsOneChannelList) {
    const struct {
        const char* channel;
        bool valid;
    } cases[] = {
        {"(@101)", true},      {"(@1)", true},
        {"(@12345)", true},    {"(@123456)", false},
        {"(@)", false},        {"101", false},
        {"(@101,102)", false}, {"(@101:102)", false},
        {" (@101)", false},    {"(@101)\nROUT:CLOS (@102)", false},
        {"(@101) ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ScpiSwitch::IsChannel(c.channel), c.valid) << c.channel;
}

// A unit played by the test: the replies it gives to the lines it gets, and
// what the class makes of them.
TEST(ScpiSwitchTest, WhatTheUnitAnswersIsChecked) {
    enum class Call { Close, Open, OpenAll };
    const struct {
        Call call;
        const char* channel;
        std::map<std::string, std::string> replies;  // line received -> reply sent
        std::vector<std::string> received;           // every line, in order
        const char* error;                           // nullptr: succeeds
    } cases[] = {
        {Call::Close,
         "(@101)",
         {{"ROUT:CLOS? (@101)\n", "1\n"}},
         {"ROUT:CLOS (@101)\n", "ROUT:CLOS? (@101)\n"},
         nullptr},
        {Call::Close,
         "(@101)",
         {{"ROUT:CLOS? (@101)\n", "0\r\n"}},
         {"ROUT:CLOS (@101)\n", "ROUT:CLOS? (@101)\n"},
         "risulta aperto dopo «ROUT:CLOS (@101)»"},
        {Call::Open,
         "(@102)",
         {{"ROUT:CLOS? (@102)\n", "1\n"}},
         {"ROUT:OPEN (@102)\n", "ROUT:CLOS? (@102)\n"},
         "risulta chiuso dopo «ROUT:OPEN (@102)»"},
        {Call::Close,
         "(@101)",
         {{"ROUT:CLOS? (@101)\n", "ON\n"}},
         {"ROUT:CLOS (@101)\n", "ROUT:CLOS? (@101)\n"},
         "a «ROUT:CLOS? (@101)»: «ON» (attesi 1 o 0)"},
        {Call::Close,
         "(@101)",
         {},
         {"ROUT:CLOS (@101)\n", "ROUT:CLOS? (@101)\n"},
         "nessuna risposta da "},
        {Call::OpenAll,
         "",
         {{"SYST:ERR?\n", "+0,\"No error\"\n"}},
         {"*CLS\n", "ROUT:OPEN:ALL\n", "SYST:ERR?\n"},
         nullptr},
        {Call::OpenAll,
         "",
         {{"SYST:ERR?\n", "-113,\"Undefined header\"\n"}},
         {"*CLS\n", "ROUT:OPEN:ALL\n", "SYST:ERR?\n"},
         "non ha aperto tutti i canali: «ROUT:OPEN:ALL», poi «SYST:ERR?» risponde "
         "«-113,\"Undefined header\"»"},
        // A channel that is not one channel list never reaches the line.
        {Call::Close, "(@101)\nROUT:CLOS (@102)", {}, {}, "canale del commutatore non valido"},
        {Call::Open, "102", {}, {}, "canale del commutatore non valido «102»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "succeeds");
        PlayedInstrument line;
        ScpiSwitch unit;
        std::string error;
        ASSERT_TRUE(unit.Open(line.Path(), 9600, error)) << error;
        std::atomic<bool> done{false};
        std::mutex mutex;
        std::vector<std::string> received;
        std::thread played([&] {
            while (!done) {
                const std::string got = line.ReceiveLine(std::chrono::milliseconds(20));
                if (got.empty()) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    received.push_back(got);
                }
                const auto reply = c.replies.find(got);
                if (reply != c.replies.end()) line.Send(reply->second);
            }
        });
        // A unit that answers nothing is given up on soon; the others answer
        // well within the bound.
        const int timeoutMs = c.replies.empty() ? 300 : kAnswerMs;
        bool ok = false;
        switch (c.call) {
            case Call::Close:
                ok = unit.CloseChannel(c.channel, error, timeoutMs);
                break;
            case Call::Open:
                ok = unit.OpenChannel(c.channel, error, timeoutMs);
                break;
            case Call::OpenAll:
                ok = unit.OpenAll(error, timeoutMs);
                break;
        }
        WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return received.size() >= c.received.size();
        });
        done = true;
        played.join();
        // Whatever else the class sent is on the line by now.
        for (std::string more; !(more = line.ReceiveLine(std::chrono::milliseconds(50))).empty();)
            received.push_back(more);
        EXPECT_EQ(ok, c.error == nullptr) << error;
        if (c.error != nullptr) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        EXPECT_EQ(received, c.received);
    }
}

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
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

std::string LinkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(MeterSimProgramTest, ServesOnItsLinkAndEndsOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string link = ProcessTempPath("com1");
        SimProcess sim({"--link", link, "--no-noise"});
        ASSERT_TRUE(sim.Started());
        const std::string path = sim.ReadLine(kProcessMs);
        EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        EXPECT_EQ(LinkTarget(link), path);
        {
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
    EXPECT_EQ(line.Exchange("$R130000000!", 5, kAnswerMs), "$D140");
    EXPECT_EQ(line.Read(1, 300), "") << "nothing after the five bytes";
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
}

TEST(MeterSimProgramTest, CommandLine) {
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
    };
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.Wait(kProcessMs), c.status) << c.args[0];
    }
}

TEST(MeterSimProgramTest, KeepsAFileInTheWayOfItsLink) {
    const std::string file = ProcessTempPath("file");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    SimProcess sim({"--link", file});
    EXPECT_EQ(sim.Wait(kProcessMs), 1);
    EXPECT_TRUE(Exists(file));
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
    EXPECT_EQ(line.Exchange("$R110000000!", 12, kAnswerMs), "$D110010300!");
    EXPECT_EQ(line.Exchange("$R190000000!", 12, kAnswerMs), "$D190000200!");
    EXPECT_EQ(line.Exchange("$W090001000!", 12, kAnswerMs), "$A090000083!");
    const std::string reply = line.Exchange("$R110000000!", 12, kAnswerMs);
    ASSERT_EQ(reply.size(), 12u) << reply;
    EXPECT_NEAR(std::stol(reply.substr(4, 7)) / 10.0, 1000.0, 1000 * 0.5 / 83) << reply;
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
}

TEST(MeterSimProgramTest, MultimeterInTheLoopOnItsOwnLink) {
    const std::string meterLink = ProcessTempPath("meter");
    const std::string dmmLink = ProcessTempPath("dmm");
    SimProcess sim({"--link", meterLink, "--dmm", dmmLink, "--no-noise", "--loop-offset", "0.2"});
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
        EXPECT_EQ(meter.Exchange("$R200000000!", 12, kAnswerMs), "$D200000800!");
        const std::string current = "+8.200000E-03\n";  // 8 mA forced, 0.2 mA off
        EXPECT_EQ(dmm.Exchange("MEAS:CURR:DC?\r\n", current.size(), kAnswerMs), current);
        EXPECT_EQ(dmm.Exchange("MEAS:VOLT:DC?\n", 1, 300), "") << "no answer to the unknown";
        const std::string error = "-113,\"Undefined header\"\n";
        EXPECT_EQ(dmm.Exchange("SYST:ERR?\n", error.size(), kAnswerMs), error);
    }
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
    EXPECT_FALSE(Exists(meterLink));
    EXPECT_FALSE(Exists(dmmLink));
}

// An adapter pulled out in the middle of a continuous read, then plugged back
// in under another device number: the link fails fast, gives the line up,
// and the same COM name reaches the adapter again without a restart.
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PortsFixture.h"
#include "SilentOwner.h"
#include "Waits.h"

namespace {

using Clock = std::chrono::steady_clock;

// What descriptor `fd` of this process is now, "" when it is closed.
std::string DescriptorTarget(int fd) {
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0) return std::string();
    return target;
}

// Connects COM3 as the serial panel does: the table first, then Connetti!.
void ConnectCom3(StoredPortTable& ports, SilentOwner& owner) {
    ports.Refresh();
    ports.Apply(SerialLink.portMap);
    ConnectPort(owner);
}

}  // namespace

TEST_F(PortsTest, UnpluggedAdapterFailsFastGivesTheLineUpAndIsReachedAgainOnReplug) {
    const std::string adapter = bed.Plug(kFtdi, "ttyUSB0", "1-2");
    bed.AnswerAsMeter("ttyUSB0");
    StoredPortTable ports;
    SilentOwner owner(2, 1);  // COM3, 115200
    ConnectCom3(ports, owner);
    ASSERT_EQ(SerialLink.connected, 1) << (owner.messages.empty() ? "" : owner.messages[0]);
    EXPECT_EQ(SerialLink.deviceName, "/dev/ttyUSB0");
    char reply[kReplyBufferSize] = {};
    ASSERT_EQ(ReadCode(5, reply), kTxDone);
    EXPECT_STREQ(reply, "$D050001234!");
    const int fd = SerialLink.fd;
    const std::string line = DescriptorTarget(fd);
    ASSERT_FALSE(line.empty());

    // A continuous read, as a panel's timer makes it, until a read fails.
    std::atomic<int> reads{0};
    TxStatus failed = kTxDone;
    Clock::time_point failedAt;
    std::thread reader([&] {
        for (;;) {
            char answer[kReplyBufferSize] = {};
            const TxStatus status = ReadCode(5, answer);
            if (status != kTxDone) {
                failed = status;
                failedAt = Clock::now();
                return;
            }
            ++reads;
        }
    });
    EXPECT_TRUE(WaitFor([&reads] { return reads > 1; })) << "the continuous read got no reply";
    const Clock::time_point pulled = Clock::now();
    bed.Unplug(adapter, "ttyUSB0");
    reader.join();

    EXPECT_GT(reads, 0);
    // Pulled during an exchange the read finds no reply; pulled between two,
    // the next exchange finds the port gone before it sends anything.
    EXPECT_TRUE(failed == kTxNoReply || failed == kTxPortUnusable) << failed;
    // Far less than one read time-out: a guard, not a speed check.
    const auto timeOut = std::chrono::milliseconds(SerialLink.readTimeoutMs);
    EXPECT_LT(failedAt - pulled, timeOut / 2);
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_EQ(SerialLink.fd, -1);
    EXPECT_NE(DescriptorTarget(fd), line) << "the descriptor was closed";
    const Clock::time_point next = Clock::now();
    EXPECT_EQ(ReadCode(5, reply), kTxPortUnusable);
    EXPECT_LT(Clock::now() - next, timeOut / 2);

    // While it is out, COM3 opens nothing.
    owner.messages.clear();
    ConnectCom3(ports, owner);
    EXPECT_EQ(SerialLink.connected, 0);
    ASSERT_EQ(owner.messages.size(), 1u);
    EXPECT_NE(owner.messages[0].find("Errore #2"), std::string::npos) << owner.messages[0];

    // Back in as ttyUSB1: "Connetti!" on COM3 reaches it.
    bed.Plug(kFtdi, "ttyUSB1", "1-3");
    bed.AnswerAsMeter("ttyUSB1");
    owner.messages.clear();
    ConnectCom3(ports, owner);
    ASSERT_EQ(SerialLink.connected, 1);
    EXPECT_EQ(SerialLink.deviceName, "/dev/ttyUSB1");
    EXPECT_EQ(owner.messages, std::vector<std::string>{"Porta aperta correttamente"});
    EXPECT_EQ(ReadCode(7, reply), kTxDone);
    EXPECT_STREQ(reply, "$D070001234!");
}

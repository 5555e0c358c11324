// The program's default connection lent to a link that works on another
// thread, as a procedure run borrows the port the serial panel opened: the
// borrower exchanges on its thread while the panels' exchanges on theirs find
// no usable port, and the port comes back whichever way the loan ends. Run
// under ThreadSanitizer too: the two threads share nothing but the loan.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LinkFixture.h"
#include "MeterLink.h"

namespace {

// A meter that answers every frame with `mark` in the value digits, so that
// an answer read by the wrong side would show.
ScriptedMeter::Script MarkedAnswers(char mark) {
    return [mark](ScriptedMeter& meter, const std::string& request) {
        if (request == "#") {
            meter.Send("#");
            return;
        }
        const std::string code = request.substr(2, 2);
        meter.Send("$D" + code + std::string(5, mark) + code + "!");
    };
}

bool ReadsMarked(const std::function<TxStatus(int, char*)>& read, int code) {
    char reply[kReplyBufferSize] = {};
    const std::string digits{static_cast<char>('0' + code / 10),
                             static_cast<char>('0' + code % 10)};
    return read(code, reply) == kTxDone &&
           std::string(reply) == "$D" + digits + "77777" + digits + "!";
}

bool BorrowerReads(MeterLink& link, int code) {
    return ReadsMarked([&link](int c, char* reply) { return link.ReadCode(c, reply); }, code);
}

bool PanelReads(int code) {
    return ReadsMarked(ReadCode, code);
}

class LendingTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        meter.Start(MarkedAnswers('7'));
        Connect(meter);
        panelFd = SerialLink.fd;
        borrower = std::make_unique<MeterLink>();
        borrower->SetReadTimeoutMs(static_cast<int>(kReplyWait.count()));
    }

    ScriptedMeter meter;
    int panelFd = -1;
    std::unique_ptr<MeterLink> borrower;
};

}  // namespace

// The borrower reads on its own thread while the panel's timer keeps trying
// on this one: every panel exchange finds no usable port and sends nothing,
// every borrowed one gets its answer, and once the port is given back (on the
// borrower's thread) the panel's next exchange uses it again.
TEST_F(LendingTest, PanelFindsNoPortWhileTheBorrowerWorksOnItsThread) {
    ASSERT_TRUE(DefaultLink().Lend(*borrower));
    EXPECT_EQ(SerialLink.connected, 0);
    EXPECT_EQ(SerialLink.fd, -1);
    EXPECT_TRUE(borrower->Connected());
    EXPECT_EQ(borrower->State().fd, panelFd);
    EXPECT_EQ(borrower->State().deviceName, meter.SlavePath());
    char before[kReplyBufferSize] = "untouched!!!";
    EXPECT_EQ(ReadCode(8, before), kTxPortUnusable);
    EXPECT_STREQ(before, "untouched!!!");

    constexpr int kBorrowed = 200;
    std::atomic<bool> givenBack{false};
    std::vector<int> wrong;
    std::thread run([&] {
        for (int i = 0; i < kBorrowed; ++i)
            if (!BorrowerReads(*borrower, 1 + i % 99)) wrong.push_back(i);
        borrower->GiveBack();
        givenBack = true;
    });
    // The panels' timers meanwhile: the link's "not connected" answer, the
    // reply buffer untouched, until the port is back; the first exchange
    // after it was given back may already use it.
    int unusable = 0;
    int answered = 0;
    while (!givenBack && answered == 0) {
        char reply[kReplyBufferSize] = "untouched!!!";
        const TxStatus status = unusable % 2 == 0 ? ReadCode(8, reply) : SyncByte();
        if (status == kTxPortUnusable) {
            EXPECT_STREQ(reply, "untouched!!!");
            ++unusable;
        } else {
            ++answered;
        }
        std::this_thread::yield();
    }
    run.join();
    EXPECT_EQ(wrong, std::vector<int>{});
    // Only the borrower's frames reached the meter while it held the port.
    const std::vector<std::string> requests = meter.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kBorrowed + answered));
    for (int i = 0; i < kBorrowed; ++i)
        EXPECT_EQ(requests[static_cast<std::size_t>(i)].substr(0, 2), "$R") << i;
    EXPECT_FALSE(borrower->Connected());
    EXPECT_EQ(borrower->State().fd, -1);

    // Back with the panel: its next exchange takes the port back.
    EXPECT_TRUE(PanelReads(8));
    EXPECT_EQ(SerialLink.connected, 1);
    EXPECT_EQ(SerialLink.fd, panelFd);
    EXPECT_EQ(meter.Requests().size(), static_cast<std::size_t>(kBorrowed + answered + 1));
}

// Every way a loan ends, and what the panel's connection is after it.
TEST_F(LendingTest, EveryEndOfALoanLeavesThePortRight) {
    struct Case {
        const char* name;
        // What happens on the panel's side while the port is out.
        std::function<void(ScriptedMeter& meter)> meanwhile;
        // How the borrower ends.
        std::function<void(std::unique_ptr<MeterLink>& borrower)> end;
        bool panelConnectedAfter;  // the panel's exchanges work again
        bool portFreeAfter;        // nobody holds the terminal
    };
    const auto nothing = [](ScriptedMeter&) {};
    const auto giveBack = [](std::unique_ptr<MeterLink>& b) { b->GiveBack(); };
    const Case cases[] = {
        {"given back", nothing, giveBack, true, false},
        {"the borrower goes", nothing, [](std::unique_ptr<MeterLink>& b) { b.reset(); }, true,
         false},
        {"the borrower closes the port", nothing, [](std::unique_ptr<MeterLink>& b) { b->Close(); },
         false, true},
        // "Disconnetti!" while lent finds the link not connected and closes
        // nothing; the port comes back.
        {"the panel disconnects", nothing,
         [](std::unique_ptr<MeterLink>& b) {
             RecordingOwner owner(0, 1);
             DisconnectPort(owner);
             b->GiveBack();
         },
         true, false},
        // "Connetti!" while lent lets the loan go and cannot take the
        // terminal the borrower holds; the port is closed when given back.
        {"the panel connects again",
         [](ScriptedMeter&) {
             RecordingOwner owner(0, 1);
             ConnectPort(owner);
             EXPECT_EQ(SerialLink.connected, 0);
             ASSERT_EQ(owner.events.size(), 2u);
             EXPECT_NE(owner.events[1].find("#EM1"), std::string::npos) << owner.events[1];
         },
         giveBack, false, true},
        {"the panel's link closed", [](ScriptedMeter&) { ReleasePort(); }, giveBack, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (SerialLink.connected != 1) {
            RecordingOwner owner(0, 1);
            ConnectPort(owner);
            ASSERT_EQ(SerialLink.connected, 1);
        }
        borrower = std::make_unique<MeterLink>();
        borrower->SetReadTimeoutMs(static_cast<int>(kReplyWait.count()));
        ASSERT_TRUE(DefaultLink().Lend(*borrower));
        c.meanwhile(meter);
        // The borrower works whatever the panel did.
        std::thread run([&] {
            EXPECT_TRUE(BorrowerReads(*borrower, 11));
            c.end(borrower);
        });
        run.join();
        EXPECT_EQ(PanelReads(19), c.panelConnectedAfter);
        EXPECT_EQ(SerialLink.connected == 1, c.panelConnectedAfter);
        EXPECT_EQ(PortFree(meter.SlavePath()), c.portFreeAfter);
        if (borrower) {
            EXPECT_FALSE(borrower->Connected());
        }
    }
}

// A loan is refused, and nothing changes, when there is nothing to lend or the
// borrower cannot take the port.
TEST_F(LendingTest, LoansThatCannotBeAreRefused) {
    // Lent once: not twice, and a port out cannot be lent again.
    ASSERT_TRUE(DefaultLink().Lend(*borrower));
    MeterLink second;
    EXPECT_FALSE(DefaultLink().Lend(second));
    EXPECT_FALSE(second.Connected());
    // A borrower lends its port neither to itself nor onwards.
    EXPECT_FALSE(borrower->Lend(*borrower));
    EXPECT_FALSE(borrower->Lend(second));
    EXPECT_TRUE(borrower->Connected());
    EXPECT_FALSE(DefaultLink().Reclaim());
    borrower->GiveBack();
    EXPECT_TRUE(DefaultLink().Reclaim());
    EXPECT_EQ(SerialLink.connected, 1);

    // A borrower with a port of its own.
    ScriptedMeter other;
    MeterLink open;
    ASSERT_EQ(open.Open(other.SlavePath(), 115200), OpenStep::None);
    EXPECT_FALSE(DefaultLink().Lend(open));
    EXPECT_EQ(open.State().deviceName, other.SlavePath());
    // A link over a state its owner keeps.
    LinkState kept;
    MeterLink over(kept);
    EXPECT_FALSE(DefaultLink().Lend(over));
    // Nothing to lend.
    ReleasePort();
    MeterLink third;
    EXPECT_FALSE(DefaultLink().Lend(third));
    EXPECT_FALSE(third.Connected());
}

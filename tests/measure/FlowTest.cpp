// The measurement flow: reply values by the command set's formats, delivery
// to every subscriber, and a publisher that never waits for one.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "Flow.h"
#include "Quantities.h"

namespace {

using measure::Flow;
using measure::Sample;

// A sample without a value gets the no-reply status, so the two fields agree.
Sample Make(int code, std::optional<double> value) {
    Sample sample;
    sample.code = code;
    sample.value = value;
    sample.status = value ? kTxDone : kTxNoReply;
    return sample;
}

}  // namespace

TEST(MeasureSample, ReplyNumberFollowsTheCommandSetFormat) {
    struct Case {
        int code;
        const char* reply;
        std::optional<double> value;
    };
    // The seven digits after the code are split as the notes show. For code 11, 0012345 becomes
    // 001234.5; for code 5 the same digits become 0012.345. Code 34 drops the leading 99 of
    // 9912345. One character that is not a digit leaves the whole reply without a value.
    const Case cases[] = {
        {11, "$D110012345!", 1234.5},                                     // 6 + 1
        {19, "$D190000253!", 25.3},         {5, "$D050012345!", 12.345},  // 4 + 3
        {6, "$D060012345!", 1.2345},                                      // 3 + 4
        {20, "$D200001234!", 12.34},                                      // 5 + 2
        {7, "$D070012345!", 12345},                                       // no point
        {34, "$D349912345!", 12345},                                      // last five
        {11, "kkkkkkkkkkkk", std::nullopt}, {11, "$D1100123+5!", std::nullopt},
        {31, "$D310012345!", std::nullopt},  // not a read code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto value = measure::ReplyNumber(c.code, c.reply);
        // This has to be an ASSERT: if only one side had a value, the comparison below would
        // dereference an empty optional.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_NEAR(*value, *c.value, 1e-9);
        }
    }
}

TEST(MeasureSample, ARefusedReplyHasNoValueButKeepsItsStatus) {
    // The last argument says whether the reply was accepted. With the same status and bytes, false
    // gives no value and true gives 1234.5, so a subscriber can tell a refused reply (done, no
    // value) from a silent meter (no reply, no value).
    const Sample refused = measure::ReadSample(11, kTxDone, "$D110012345!", false);
    EXPECT_FALSE(refused.value);
    EXPECT_EQ(refused.status, kTxDone);
    const Sample silent = measure::ReadSample(11, kTxNoReply, "kkkkkkkkkkkk", false);
    EXPECT_FALSE(silent.value);
    EXPECT_EQ(silent.status, kTxNoReply);
    const Sample good = measure::ReadSample(11, kTxDone, "$D110012345!", true);
    ASSERT_TRUE(good.value);
    EXPECT_DOUBLE_EQ(*good.value, 1234.5);
}

TEST(MeasureFlow, EverySubscriberTakesEverySampleInOrder) {
    Flow flow;
    int wakesA = 0;
    auto a = flow.Subscribe([&] { ++wakesA; });
    auto b = flow.Subscribe({});
    flow.Publish(Make(11, 1.0));
    flow.Publish(Make(19, std::nullopt));
    flow.Publish(Make(11, 2.0));
    EXPECT_EQ(wakesA, 1);  // woken when its mailbox stopped being empty, not per sample

    for (auto* subscription : {a.get(), b.get()}) {
        const auto samples = subscription->Take();
        // The size is asserted first because the lines below index into the list.
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_EQ(samples[0].code, 11);
        EXPECT_FALSE(samples[1].value);
        EXPECT_EQ(samples[2].value, 2.0);
        // Take hands over the whole mailbox and leaves it empty, which is also what makes the next
        // Publish call the wake function again.
        EXPECT_TRUE(subscription->Take().empty());
    }
    flow.Publish(Make(11, 3.0));
    EXPECT_EQ(wakesA, 2);

    b.reset();  // unsubscribes
    EXPECT_EQ(flow.Subscribers(), 1u);
    flow.Publish(Make(11, 4.0));
    // Two samples wait here, 3.0 and 4.0: the first was published before b went away, and a had
    // not taken it yet.
    EXPECT_EQ(a->Take().size(), 2u);
}

TEST(MeasureFlow, AFullMailboxDropsForThatSubscriberOnlyAndCountsIt) {
    Flow flow;
    // The second argument limits the mailbox to 2 samples. Of five published, two stay and three
    // are counted as dropped, while the other subscriber loses none.
    auto slow = flow.Subscribe({}, 2);
    auto keen = flow.Subscribe({});
    for (int i = 0; i < 5; ++i) flow.Publish(Make(11, i));
    EXPECT_EQ(slow->Take().size(), 2u);
    EXPECT_EQ(slow->Dropped(), 3u);
    EXPECT_EQ(keen->Take().size(), 5u);
    EXPECT_EQ(keen->Dropped(), 0u);
}

// A subscriber on another thread takes at its own pace while the publisher
// goes on; nothing is lost and the order holds.
TEST(MeasureFlow, ASubscriberOnAnotherThreadGetsEverySampleInOrder) {
    Flow flow;
    std::atomic<bool> done{false};
    auto subscription = flow.Subscribe({});
    std::vector<double> received;
    std::thread taker([&] {
        while (true) {
            // The flag is read before Take, not after. Once it reads true, every sample has
            // already been published, so the Take that follows collects the rest. Read after Take,
            // it could end the loop with samples still in the mailbox.
            const bool last = done.load();
            for (const Sample& s : subscription->Take()) received.push_back(*s.value);
            if (last) break;
            std::this_thread::yield();
        }
    });
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i) flow.Publish(Make(11, i));
    done = true;
    // The join must come before received is read, since the vector has no lock of its own.
    taker.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
    // Whole numbers up to 20000 are exact in a double, so they can be compared for equality.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[i], i);
}

TEST(MeasureQuantities, OneRowPerCodeWithTheUnitsOfTheAxes) {
    std::set<int> codes;
    for (int i = 0; i < measure::QuantityCount(); ++i) {
        const measure::Quantity& q = measure::Quantities()[i];
        // insert reports false in second when the code is already in the set, which catches a code
        // listed in two rows.
        EXPECT_TRUE(codes.insert(q.code).second) << q.code;
        if (q.axis == measure::Axis::Conductivity) {
            EXPECT_STREQ(q.unit, "µS/cm");
        }
        if (q.axis == measure::Axis::Temperature) {
            EXPECT_STREQ(q.unit, "°C");
        }
    }
    EXPECT_EQ(measure::QuantityTitle(*measure::FindQuantity(11)), "Sigma_25_med [µS/cm]");
    // A quantity without a unit has its bare name as title, with no empty brackets.
    EXPECT_EQ(measure::QuantityTitle(*measure::FindQuantity(7)), "G");
    EXPECT_EQ(measure::FindQuantity(13), nullptr);  // a parameter is not plotted
}

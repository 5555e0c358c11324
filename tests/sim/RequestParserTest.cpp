/*
 * Feeds byte strings to RequestParser and checks the requests it hands out: 12-byte frames that
 * begin with "$", and "#" by itself. A table fixes how it drops noise and starts again after a
 * cut-off frame; random bytes then run through one parser and on to a MeterModel, whose replies
 * must be empty or of full length.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "MeterSim.h"

namespace {

using Requests = std::vector<std::string>;

Requests FeedWhole(const std::string& bytes) {
    RequestParser parser;
    Requests out;
    parser.Feed(bytes.data(), bytes.size(), out);
    return out;
}

// The parser must carry an unfinished frame from one call to the next, and Feed adds to `out`
// without clearing it, so the result has to equal FeedWhole's.
Requests FeedByteByByte(const std::string& bytes) {
    RequestParser parser;
    Requests out;
    for (char c : bytes) parser.Feed(&c, 1, out);
    return out;
}

}  // namespace

TEST(RequestParserTest, FindsFramesAndResynchronises) {
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        Requests expected;
    } cases[] = {
        {"$R130000000!", {"$R130000000!"}},
        {"#", {"#"}},
        {"$R130000000!$W010000035!#", {"$R130000000!", "$W010000035!", "#"}},
        {"garbage!!\r\n$R130000000!", {"$R130000000!"}},
        {"$R13$R140000000!", {"$R140000000!"}},        // cut-off frame dropped
        {"$R13#$R140000000!", {"#", "$R140000000!"}},  // "#" ends a cut-off frame
        {"$$$R150000000!", {"$R150000000!"}},
        {"$R1\0\xff\x80"s
         "0000000!",
         {"$R1\0\xff\x80"s
          "000000"}},                                   // 12 bytes, model's to judge
        {"$R13000000!$R160000000!", {"$R160000000!"}},  // 11-byte frame restarted by "$"
        {"\xff\xfe\0\x01!!!"s, {}},
        {"$R13000", {}},  // unfinished
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FeedWhole(c.bytes), c.expected) << c.bytes;
        EXPECT_EQ(FeedByteByByte(c.bytes), c.expected) << c.bytes;
    }
}

TEST(RequestParserTest, RandomBytesNeverBreakIt) {
    std::mt19937 rng(42);
    const char alphabet[] = "$#!RW0123456789\xff\x00";
    RequestParser parser;
    MeterModel model;
    Requests out;
    for (int round = 0; round < 2000; ++round) {
        std::string chunk(rng() % 40, '\0');
        // About three bytes in four come from the alphabet, so that frames do form. `sizeof
        // alphabet - 1` leaves out just the closing NUL; the one written before it can still be
        // drawn.
        for (char& c : chunk)
            c = rng() % 4 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
        out.clear();
        parser.Feed(chunk.data(), chunk.size(), out);
        for (const std::string& request : out) {
            if (request != "#") {
                ASSERT_EQ(request.size(), 12u);
                ASSERT_EQ(request[0], '$');
                // A "$" further in would have restarted the frame, and a "#" would have ended it.
                ASSERT_EQ(request.find_first_of("$#", 1), std::string::npos);
            }
            const std::string reply = model.Answer(request);
            ASSERT_TRUE(reply.empty() || reply.size() == (request == "#" ? 1u : 12u));
        }
    }
    // The last chunk may have left a frame half read; the "$" must drop it and this frame come out
    // whole.
    out.clear();
    const std::string frame = "$R130000000!";
    parser.Feed(frame.data(), frame.size(), out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), frame);
}

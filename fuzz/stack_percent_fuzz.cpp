// The task stack panel's percentage from any reply: "--.-" unless the size
// (positions 4 ... 6) and the use (8 ... 10) are digits and the size is not
// zero; otherwise the use in per mille of the size, cut, as "PP.p".
// Input: the reply bytes ("+" for those missing).
#include "FuzzInput.h"
#include "PanelRows.h"

namespace {

// The value of three digits at `first`, or -1.
int Digits(const char* reply, int first) {
    int value = 0;
    for (int i = first; i < first + 3; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return -1;
        value = value * 10 + (reply[i] - '0');
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    char reply[kReplyBufferSize];
    input.Reply(reply);
    const std::string text = StackPercentText(reply);

    const int stackSize = Digits(reply, 4);
    const int used = Digits(reply, 8);
    if (stackSize <= 0 || used < 0) {
        FUZZ_CHECK(text == "--.-");
        return 0;
    }
    // At least two digits, a point, one digit.
    const std::size_t point = text.size() - 2;
    FUZZ_CHECK(text.size() >= 4 && text[point] == '.');
    long perMille = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == point) continue;
        FUZZ_CHECK(text[i] >= '0' && text[i] <= '9');
        perMille = perMille * 10 + (text[i] - '0');
    }
    FUZZ_CHECK(perMille == 1000L * used / stackSize);
    FUZZ_CHECK(point == 2 || text[0] != '0');  // no leading zero beyond the two digits
    return 0;
}

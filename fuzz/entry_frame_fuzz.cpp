// The entry rule behind every button that sends a typed number: an entry is
// taken only when it is at most seven characters, all "0" ... "9", and then
// the frame is "$W", the two code digits, the number in seven digits, "!".
// A refused entry leaves the frame as it was.
// Input: two code digits, then the typed text: each byte is the character of
// that code, except 0xFF, which takes the next two bytes as one UTF-16 unit
// (so that any character can be typed).
#include <cstring>

#include "CommandSet.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const int code = input.Code();
    std::u16string entry;
    while (!input.Empty()) {
        const uint8_t b = input.Byte();
        if (b != 0xFF) {
            entry += static_cast<char16_t>(b);
        } else {
            const unsigned high = input.Byte();
            entry += static_cast<char16_t>(high << 8 | input.Byte());
        }
    }

    // The frame sits between guard bytes that must never change.
    char buffer[kFrameSize + 8];
    std::memset(buffer, 'Z', sizeof buffer);
    char* frame = buffer + 4;
    const bool accepted = BuildEntryFrame(code, entry, frame);

    bool digitsOnly = entry.size() <= 7;
    for (const char16_t c : entry) digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    FUZZ_CHECK(accepted == digitsOnly);

    char expected[sizeof buffer];
    std::memset(expected, 'Z', sizeof expected);
    if (accepted) {
        std::string value(7 - entry.size(), '0');
        for (const char16_t c : entry) value += static_cast<char>(c);
        const std::string text = std::string("$W") + static_cast<char>('0' + code / 10) +
                                 static_cast<char>('0' + code % 10) + value + "!";
        std::memcpy(expected + 4, text.data(), kFrameSize);
    }
    FUZZ_CHECK(std::memcmp(buffer, expected, sizeof buffer) == 0);
    return 0;
}

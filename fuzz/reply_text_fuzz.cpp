// A reply from the meter, whatever its bytes, through the panels' reply checks
// and the one way replies become field text.
// Input: status ('1' done, '9' no reply, 'X' port unusable, any other byte as
// it is), two code digits, then the reply bytes ("+" for those missing).
#include <algorithm>
#include <cstring>
#include <vector>

#include "CommandSet.h"
#include "FuzzInput.h"

namespace {

TxStatus StatusFrom(uint8_t byte) {
    switch (byte) {
        case '1':
            return kTxDone;
        case '9':
            return kTxNoReply;
        case 'X':
            return kTxPortUnusable;
        default:
            return byte;
    }
}

// Checks the text Utf8Text gives for `bytes`: ASCII bytes stand for
// themselves, every other byte b is the three-byte form of U+FF00 + b.
void CheckDisplayText(const std::string& bytes) {
    const std::u16string wide = WideText(bytes);
    const std::string utf8 = Utf8Text(bytes);
    FUZZ_CHECK(wide.size() == bytes.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        const char16_t expected = static_cast<char16_t>(b < 0x80 ? b : 0xFF00 + b);
        FUZZ_CHECK(wide[i] == expected);
        if (b < 0x80) {
            FUZZ_CHECK(at < utf8.size() && static_cast<unsigned char>(utf8[at]) == b);
            at += 1;
            continue;
        }
        FUZZ_CHECK(at + 3 <= utf8.size());
        const unsigned c0 = static_cast<unsigned char>(utf8[at]);
        const unsigned c1 = static_cast<unsigned char>(utf8[at + 1]);
        const unsigned c2 = static_cast<unsigned char>(utf8[at + 2]);
        FUZZ_CHECK((c0 & 0xF0) == 0xE0 && (c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80);
        FUZZ_CHECK((((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F)) == expected);
        at += 3;
    }
    FUZZ_CHECK(at == utf8.size());
}

void CheckFieldBytes(const char* reply, ValueFormat format) {
    for (const char separator : {'.', ','}) {
        const std::string text = FieldBytes(reply, format, separator);
        std::string expected(reply + format.first, reply + format.last + 1);
        if (format.separatorAfter != 0)
            expected.insert(static_cast<std::size_t>(format.separatorAfter - format.first + 1), 1,
                            separator);
        FUZZ_CHECK(text == expected);
        CheckDisplayText(text);
    }
}

// Every format a field is shown in: those of the read commands, and the two
// that panels use besides.
const std::vector<ValueFormat>& Formats() {
    static const std::vector<ValueFormat> formats = [] {
        std::vector<ValueFormat> all{kCellConstant, kStackUsed};
        for (int i = 0; i < kReadCommandCount; ++i) {
            const ValueFormat f = kReadCommands[i].shown;
            const auto same = [&f](const ValueFormat& g) {
                return f.first == g.first && f.last == g.last &&
                       f.separatorAfter == g.separatorAfter;
            };
            if (std::none_of(all.begin(), all.end(), same)) all.push_back(f);
        }
        return all;
    }();
    return formats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const TxStatus status = StatusFrom(input.Byte());
    const int code = input.Code();
    char reply[kReplyBufferSize];
    input.Reply(reply);
    char before[kReplyBufferSize];
    std::memcpy(before, reply, sizeof reply);

    // Each check is the one before it plus more: Framed => NoEnd => StatusOnly.
    const bool statusOnly = ReplyAccepted(status, reply, code, ReplyCheck::StatusOnly);
    const bool noEnd = ReplyAccepted(status, reply, code, ReplyCheck::NoEnd);
    const bool framed = ReplyAccepted(status, reply, code, ReplyCheck::Framed);
    const bool header = reply[0] == '$' && reply[1] == 'D' && reply[2] == '0' + code / 10 &&
                        reply[3] == '0' + code % 10;
    FUZZ_CHECK(statusOnly == (status == kTxDone));
    FUZZ_CHECK(noEnd == (statusOnly && header));
    FUZZ_CHECK(framed == (noEnd && reply[kFrameSize - 1] == '!'));

    for (const ValueFormat format : Formats()) CheckFieldBytes(reply, format);

    const std::string written = WriteReplyBytes(status, reply);
    FUZZ_CHECK(written == (status == kTxDone ? std::string(reply + 1, 10) : "ERRORE1"));

    FUZZ_CHECK(std::memcmp(before, reply, sizeof reply) == 0);  // nothing writes the reply
    CheckDisplayText(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

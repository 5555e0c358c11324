// The acceptance test's data file from any reply bytes: the value texts, the
// header items and the data line carry the meter's bytes as they came, cut at
// a zero byte, in fields of a fixed form.
// Input: seven bytes of local time, four of line number, then the replies to
// 8, 11 and 19 and the identity replies 21, 22, 23 and 17, 12 bytes each ("+"
// for those missing).
#include <cstring>

#include "AcceptanceTest.h"
#include "FuzzInput.h"

namespace {

std::string UpToZero(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

std::string TwoDigits(int value) {
    return std::string(1, static_cast<char>('0' + value / 10)) +
           static_cast<char>('0' + value % 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    // A local time as localtime_r gives it, years 1900 ... 9999.
    std::tm now{};
    now.tm_mday = 1 + input.Byte() % 31;
    now.tm_mon = input.Byte() % 12;
    now.tm_year = (input.Byte() << 8 | input.Byte()) % 8100;
    now.tm_hour = input.Byte() % 24;
    now.tm_min = input.Byte() % 60;
    now.tm_sec = input.Byte() % 61;
    uint32_t lineNumber = 0;
    for (int i = 0; i < 4; ++i) lineNumber = lineNumber << 8 | input.Byte();

    char h[kReplyBufferSize], sigma[kReplyBufferSize], t[kReplyBufferSize];
    input.Reply(h);
    input.Reply(sigma);
    input.Reply(t);
    input.Reply(AcceptanceTest.hwPartNumber);
    input.Reply(AcceptanceTest.swPartNumber);
    input.Reply(AcceptanceTest.serialNumber);
    input.Reply(AcceptanceTest.cellConstant);

    StepResult step;
    step.h = ValueText(h);
    step.sigma25Mean = ValueText(sigma);
    step.temperature = ValueText(t);
    for (const char* reply : {h, sigma, t}) {
        const std::string text = ValueText(reply);
        FUZZ_CHECK(text == UpToZero(std::string(reply + 4, 6) + "," + reply[10]));
        FUZZ_CHECK(text.size() <= 8);
    }

    const std::string line = DataLine(now, lineNumber, step);
    const std::string expected =
        TwoDigits(now.tm_mday) + "/" + TwoDigits(now.tm_mon + 1) + "/" +
        std::to_string(now.tm_year + 1900) + "\t" + TwoDigits(now.tm_hour) + ":" +
        TwoDigits(now.tm_min) + ":" + TwoDigits(now.tm_sec) + "\t" + std::to_string(lineNumber) +
        "\t" + step.sigma25Mean + "\t" + step.h + "\t" + step.temperature + "\r\n";
    FUZZ_CHECK(line == expected);

    const auto item = [](const char* prefix, const char* reply) {
        return prefix + UpToZero(std::string(reply + 4, 7)) + "\t";
    };
    const char* k = AcceptanceTest.cellConstant;
    const std::string header = HeaderLine();
    FUZZ_CHECK(header == "data\tora\tn\ts_25_med\tH\tT\t" +
                             item("HW-PN=", AcceptanceTest.hwPartNumber) +
                             item("SW-PN=", AcceptanceTest.swPartNumber) +
                             item("N-MAT=", AcceptanceTest.serialNumber) + "k-cella=" +
                             UpToZero(k[7] + std::string(",") + std::string(k + 8, 3)) + "\t\r\n");
    return 0;
}

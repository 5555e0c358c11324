/*
 * Turns a meter reply into a number by the command set's format for its code, and wraps the result
 * in a time-stamped sample.
 */
#include "Sample.h"

#include "CommandSet.h"

namespace measure {

std::optional<double> ReplyNumber(int code, const char* reply) {
    const ReadCommand* command = FindReadCommand(code);
    if (command == nullptr || reply == nullptr) return std::nullopt;
    const ValueFormat format = command->shown;
    double digits = 0;
    int decimals = 0;
    for (int position = format.first; position <= format.last; ++position) {
        const char c = reply[position];
        if (c < '0' || c > '9') return std::nullopt;
        // The digits gather as a whole number and are divided once at the end: 001234.5 gives
        // 12345 with one decimal, then 12345 / 10 = 1234.5.
        digits = digits * 10 + (c - '0');
        if (format.separatorAfter != 0 && position > format.separatorAfter) ++decimals;
    }
    static const double kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    return digits / kScale[decimals];
}

int ValueDecimals(int code) {
    const ReadCommand* command = FindReadCommand(code);
    if (command == nullptr || command->shown.separatorAfter == 0) return 0;
    return command->shown.last - command->shown.separatorAfter;
}

Sample ReadSample(int code, TxStatus status, const char* reply, bool accepted) {
    Sample sample;
    sample.monotonic = std::chrono::steady_clock::now();
    sample.wallClock = std::chrono::system_clock::now();
    sample.code = code;
    sample.status = status;
    // An accepted reply can still end without a value, when ReplyNumber meets a character that is
    // not a digit; the status is kept either way.
    if (accepted) sample.value = ReplyNumber(code, reply);
    return sample;
}

}  // namespace measure

// One value read from the meter, as the measurement flow carries it: when it
// was read (on the monotonic clock and on the wall clock), which command it
// answers, its value as a number and the transaction's status. A read that
// failed, or whose reply is not a number, has no value: a gap, never a zero.
#pragma once

#include <chrono>
#include <optional>

#include "SerialLink.h"

namespace measure {

struct Sample {
    std::chrono::steady_clock::time_point monotonic;
    std::chrono::system_clock::time_point wallClock;
    int code = 0;                 // read CommandCode
    std::optional<double> value;  // none: the read failed or the reply is not a number
    TxStatus status = 0;          // of the ReadCode that brought it
};

// The number the seven value characters of `reply` stand for, read with the
// command set's format of `code` (001234.5 for code 11 is 1234.5). None when
// `code` is not a read code or a shown character is not a digit.
std::optional<double> ReplyNumber(int code, const char* reply);

// Digits after the point in the value of `code` (1 for 001234.5), 0 for a
// code that is not a read code.
int ValueDecimals(int code);

// The sample of one ReadCode, stamped now. `accepted`: the reader's checks
// passed; when false the sample has no value.
Sample ReadSample(int code, TxStatus status, const char* reply, bool accepted);

}  // namespace measure

/*
 * Converts between the text lines of the data file and their fields, in both directions. Parsing
 * strips the line end, splits at tabs and checks the pieces from left to right, stopping at the
 * first fault with a reason and a LineFault; output arguments may then be partly filled, so
 * callers should use them only after success. Formatting builds the same layout from the same
 * header constants, so a change to one side needs the matching change in the other. The functions
 * share no mutable state.
 */
#include "DataFormat.h"

#include <charconv>
#include <cstdio>

namespace {

// Ends with a tab, so a line that stops right after the "T" column does not match.
const char kHeaderStart[] = "data\tora\tn\ts_25_med\tH\tT\t";
const char* const kIdentityItems[] = {"HW-PN=", "SW-PN=", "N-MAT=", "k-cella="};

// The line without its CR LF or LF.
std::string WithoutLineEnd(const std::string& line) {
    // At most one LF and then one CR are removed. The CR goes even when no LF follows it, which
    // the tolerant reader relies on, as it cuts the LF itself.
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Empty fields are kept, so positions hold: "a\t\tb" gives three fields, a closing tab adds an
// empty last one, and an empty text gives one empty field.
std::vector<std::string> SplitTabs(const std::string& text) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto tab = text.find('\t', start);
        fields.push_back(
            text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Exactly `digits` decimal digits.
bool Digits(const std::string& text, std::size_t from, std::size_t digits, int& value) {
    // Signs and blanks are refused, unlike with the standard number readers. On failure `value`
    // may already hold the digits read so far.
    if (from + digits > text.size()) return false;
    value = 0;
    for (std::size_t i = from; i < from + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1 to 12, since it indexes the table directly.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ParseDate(const std::string& text, LocalStamp& stamp) {
    // The order of the tests matters: the length guards the fixed positions, and the month's range
    // is checked before DaysInMonth uses it as an index. 31/04/2024 fails because April gives 30,
    // and 29/02/2023 because that year is not a leap year.
    return text.size() == 10 && text[2] == '/' && text[5] == '/' && Digits(text, 0, 2, stamp.day) &&
           Digits(text, 3, 2, stamp.month) && Digits(text, 6, 4, stamp.year) && stamp.month >= 1 &&
           stamp.month <= 12 && stamp.day >= 1 && stamp.day <= DaysInMonth(stamp.year, stamp.month);
}

bool ParseTime(const std::string& text, LocalStamp& stamp) {
    return text.size() == 8 && text[2] == ':' && text[5] == ':' && Digits(text, 0, 2, stamp.hour) &&
           Digits(text, 3, 2, stamp.minute) && Digits(text, 6, 2, stamp.second) &&
           stamp.hour <= 23 && stamp.minute <= 59 && stamp.second <= 60;
}

bool ParseLineNumber(const std::string& text, uint32_t& number) {
    // Refusing a leading zero rules out both "0" and "007", so a number has just one spelling. Ten
    // digits cannot overflow the 64-bit sum, and 4294967296 is then caught by the 32-bit limit
    // below.
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xffffffffu) return false;
    number = static_cast<uint32_t>(value);
    return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, so a leap day falls at the end of its year. For 2024-03-01,
    // era is 5, yoe 24, doy 0 and doe 8766, which gives 730485 + 8766 - 719468 = 19783 days.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years; January of year 0 gets
    // here as -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The bytes of a value that a message quotes: printable ASCII as is, others
// as \xNN; of a long value only its start, so that a message stays short
// whatever a file holds.
std::string Shown(const std::string& text) {
    constexpr std::size_t kShownBytes = 24;
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit counts input bytes, not characters shown: 24 unprintable bytes become 96
        // characters. A value of exactly 24 bytes is shown whole, with no size after it.
        if (i == kShownBytes) {
            shown += "... (" + std::to_string(text.size()) + " byte)";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace

std::vector<std::string> LineFields(const std::string& line) {
    return SplitTabs(WithoutLineEnd(line));
}

int64_t LocalStamp::Seconds() const {
    // Two stamps subtract to plain wall-clock time: 1970-01-02 00:01:05 gives 86400 + 65 = 86465.
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string LocalStamp::Iso() const {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return text;
}

bool DataLineFields::Failed() const {
    for (const auto& v : value)
        if (!v) return true;
    return false;
}

// Rebuilds the text with a point as separator and then converts it: "-12,5" becomes "-12.5". A
// second separator is refused, so "1.234,5" is no number, and so is an exponent. ",5" and "5,"
// both pass, since one digit on either side is enough.
std::optional<double> ValueOfText(const std::string& text) {
    std::string number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) number += text[i++];
    bool digits = false;
    bool separator = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number += c;
            digits = true;
        } else if ((c == ',' || c == '.') && !separator) {
            number += '.';
            separator = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    // Read without the process's locale, which may want a comma.
    const char* first = number.c_str();
    // std::from_chars accepts a minus sign but not a plus.
    if (*first == '+') ++first;
    double value = 0;
    const auto result = std::from_chars(first, number.c_str() + number.size(), value);
    // The characters were checked above, so what can still fail here is the range, as with a text
    // of hundreds of digits.
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

bool ParseHeaderLine(const std::string& line, MeterIdentity& identity, std::string& reason,
                     LineFault* fault) {
    LineFault ignored;
    // Lets the code below set the fault without testing for null when the caller did not ask for
    // it.
    LineFault& why = fault ? *fault : ignored;
    why = LineFault::kNone;
    const std::string text = WithoutLineEnd(line);
    const std::string start = kHeaderStart;
    // Checked before the identity, so that kHeaderIdentity means the columns were right; the
    // tolerant reader accepts a header on that ground. The match also guarantees that the substr()
    // below starts within the text.
    if (text.compare(0, start.size(), start) != 0) {
        reason = "l'intestazione non comincia con \"data, ora, n, s_25_med, H, T\"";
        why = LineFault::kHeaderColumns;
        return false;
    }
    const std::vector<std::string> items = SplitTabs(text.substr(start.size()));
    // Four identity items, each followed by a tab: the last field is empty.
    if (items.size() != 5 || !items[4].empty()) {
        reason = "l'intestazione non ha i quattro campi HW-PN, SW-PN, N-MAT e k-cella";
        why = LineFault::kHeaderIdentity;
        return false;
    }
    std::string* values[] = {&identity.hwPartNumber, &identity.swPartNumber, &identity.serialNumber,
                             &identity.cellConstant};
    // The items must come in this fixed order. An item may be empty after its "=", and the ones
    // before a faulty item are already stored when the parse fails.
    for (int i = 0; i < 4; ++i) {
        const std::string prefix = kIdentityItems[i];
        if (items[i].compare(0, prefix.size(), prefix) != 0) {
            reason = "nell'intestazione manca \"" + prefix + "\"";
            why = LineFault::kHeaderIdentity;
            return false;
        }
        *values[i] = items[i].substr(prefix.size());
    }
    return true;
}

bool ParseDataLine(const std::string& line, DataLineFields& fields, std::string& reason,
                   LineFault* fault) {
    LineFault ignored;
    LineFault& why = fault ? *fault : ignored;
    why = LineFault::kNone;
    const std::vector<std::string> items = LineFields(line);
    // A tab after the last value would count as a seventh field and fail the line.
    if (items.size() != 6) {
        reason = "attesi 6 campi separati da tabulazioni, trovati " + std::to_string(items.size());
        why = LineFault::kFieldCount;
        return false;
    }
    if (!ParseDate(items[0], fields.stamp)) {
        reason = "data non valida \"" + Shown(items[0]) + "\" (attesa gg/mm/aaaa)";
        why = LineFault::kDate;
        return false;
    }
    if (!ParseTime(items[1], fields.stamp)) {
        reason = "ora non valida \"" + Shown(items[1]) + "\" (attesa hh:mm:ss)";
        why = LineFault::kTime;
        return false;
    }
    if (!ParseLineNumber(items[2], fields.number)) {
        reason = "numero di riga non valido \"" + Shown(items[2]) + "\"";
        why = LineFault::kLineNumber;
        return false;
    }
    for (int q = 0; q < kQuantityCount; ++q) {
        const std::string& text = items[3 + q];
        // Length is the one thing about a value that can fail the line. The failure marker
        // kkkkkk,k is exactly 8 characters, so it passes and is stored with no number.
        if (text.size() > 8) {
            reason = "valore troppo lungo \"" + Shown(text) + "\" (al massimo 8 caratteri)";
            why = LineFault::kValueLength;
            return false;
        }
        fields.text[q] = text;
        fields.value[q] = ValueOfText(text);
    }
    return true;
}

std::string FormatHeaderLine(const MeterIdentity& identity) {
    const std::string* const items[] = {&identity.hwPartNumber, &identity.swPartNumber,
                                        &identity.serialNumber, &identity.cellConstant};
    std::string line = kHeaderStart;
    // The tab after the last item yields the empty fifth field that ParseHeaderLine requires.
    // Items are not escaped, so a tab inside one would shift the fields and the header would not
    // parse.
    for (int i = 0; i < 4; ++i) line += kIdentityItems[i] + *items[i] + "\t";
    return line + "\r\n";
}

std::string FormatDataLine(const std::tm& now, uint32_t lineNumber,
                           const std::string (&values)[kQuantityCount]) {
    char stamp[64];
    // std::tm counts months from 0 and years from 1900, hence the additions. The zero padding is
    // required, as ParseDate and ParseTime check for fixed lengths.
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d\t%02d:%02d:%02d\t%u\t", now.tm_mday,
                  now.tm_mon + 1, now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec,
                  static_cast<unsigned>(lineNumber));
    return stamp + values[kSigma25] + "\t" + values[kH] + "\t" + values[kT] + "\r\n";
}

// Uses the same offsets as FormatDataLine, so the stamp given to an observer equals the one later
// parsed from the written line.
LocalStamp StampOf(const std::tm& now) {
    LocalStamp stamp;
    stamp.year = now.tm_year + 1900;
    stamp.month = now.tm_mon + 1;
    stamp.day = now.tm_mday;
    stamp.hour = now.tm_hour;
    stamp.minute = now.tm_min;
    stamp.second = now.tm_sec;
    return stamp;
}

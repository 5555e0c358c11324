/*
 * Turns a unit's test record into indented JSON text, and reads times, outcomes and step types
 * back from the text forms used there. UnitRecordJson walks the record from top to bottom and
 * feeds a Writer, which only appends to one string, so the order of calls is the order of the
 * output and each Open needs its matching Close. Values reach the Writer already encoded as JSON
 * by Quote, Number or Bool. The outcome and step type parsers compare against the same name
 * functions the writing side uses, so the two directions agree.
 */
#include "RecordJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace procedure {

namespace {

std::string Quote(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                // Without the cast, a platform with signed char would see the bytes of accented
                // letters as negative (0xC3 is -61) and escape them as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    quoted += escape;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

// The shortest of %.15g and %.17g that reads back as the same number; null
// for what JSON cannot hold.
std::string Number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    // 0.1 survives 15 digits and stays "0.1". The sum 0.1 + 0.2 prints as "0.3", which reads back
    // as a different double, so it is printed again as 0.30000000000000004.
    if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// An empty optional becomes null, so a missing limit stays distinct from a limit of 0.
std::string Number(const std::optional<double>& value) {
    return value ? Number(*value) : "null";
}

// "2027-06-30".
std::string IsoDate(const Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

// Writes objects and arrays with one member per line.
class Writer {
public:
    // An empty `key` is for the root and for array elements. Member must run first: it indents at
    // the parent's depth and clears m_first, which is then set again for the new, still empty
    // level.
    void Open(const std::string& key, char bracket) {
        Member(key);
        m_text += bracket;
        m_first = true;
        ++m_depth;
    }
    // The depth drops first so that the bracket lines up with the line that opened it. Clearing
    // m_first makes the next sibling start with a comma, even after an empty array.
    void Close(char bracket) {
        --m_depth;
        m_text += "\n" + std::string(2 * m_depth, ' ') + bracket;
        m_first = false;
    }
    // `json` is inserted as it is, so text must already have gone through Quote.
    void Field(const std::string& key, const std::string& json) {
        Member(key);
        m_text += json;
    }
    std::string Text() const { return m_text + "\n"; }

private:
    // Ends the previous line and indents the new one: at depth 1 a second member gets ",\n" and
    // two spaces. The root, at depth 0, gets neither.
    void Member(const std::string& key) {
        if (m_depth > 0) {
            m_text += m_first ? "\n" : ",\n";
            m_text += std::string(2 * m_depth, ' ');
        }
        if (!key.empty()) m_text += Quote(key) + ": ";
        m_first = false;
    }

    std::string m_text;
    int m_depth = 0;
    // One flag serves every level, because a level returned to by Close holds at least the member
    // just closed.
    bool m_first = true;
};

void WriteMeasurement(Writer& out, const Measurement& measurement) {
    out.Open("", '{');
    out.Field("nome", Quote(measurement.name));
    // A number wins over text; with neither, the value is null.
    out.Field("valore", measurement.value          ? Number(*measurement.value)
                        : measurement.text.empty() ? "null"
                                                   : Quote(measurement.text));
    out.Field("unita", Quote(measurement.unit));
    out.Field("min", Number(measurement.min));
    out.Field("max", Number(measurement.max));
    // A value recorded but not judged has no outcome.
    out.Field("esito",
              measurement.judged ? Quote(OutcomeText(measurement.outcome)) : std::string("null"));
    out.Field("marginale", Bool(measurement.marginal));
    out.Close('}');
}

}  // namespace

// Gives local time with its offset from UTC, in whole seconds.
std::string IsoTime(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // %z gives +0100; ISO 8601's extended form writes +01:00.
    std::string iso = text;
    // "2027-06-30T14:05:09+0200" has 24 characters, so the colon goes in at 22. The size check
    // keeps the subtraction from wrapping on a short string.
    if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
    return iso;
}

// Needs a numeric offset with a colon, as IsoTime writes it; a final "Z" is refused. On failure
// `time` is left untouched.
bool ParseIsoTime(const std::string& text, WallTime& time) {
    int year, month, day, hour, minute, second, offsetHours, offsetMinutes;
    char sign = 0;
    int used = 0;
    // %n is not counted in the result, hence 9 for ten arguments. The count is tested first
    // because the later tests read variables that a partial match leaves unset; `used` then
    // rejects trailing characters.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%n", &year, &month, &day, &hour,
                    &minute, &second, &sign, &offsetHours, &offsetMinutes, &used) != 9 ||
        static_cast<size_t>(used) != text.size() || (sign != '+' && sign != '-') || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm takes the fields as UTC, so the machine's own zone plays no part. Subtracting the
    // offset gives the real instant: 14:05:09+02:00 has offset 7200 and becomes 12:05:09 UTC,
    // while a negative offset moves it later.
    const std::time_t local = timegm(&utc);
    const long offset = (offsetHours * 60L + offsetMinutes) * 60L * (sign == '-' ? -1 : 1);
    time = std::chrono::system_clock::from_time_t(local - offset);
    return true;
}

// Only an exact match counts, and `outcome` keeps its value otherwise. A new outcome must join
// this list too, or it could be written but not read back.
bool ParseOutcome(const std::string& text, Outcome& outcome) {
    for (const Outcome candidate :
         {Outcome::Conforme, Outcome::NonConforme, Outcome::Errore, Outcome::Interrotto}) {
        if (text == OutcomeText(candidate)) {
            outcome = candidate;
            return true;
        }
    }
    return false;
}

// Works like ParseOutcome, with the same need to extend the list for a new step type.
bool ParseStepType(const std::string& text, StepType& type) {
    for (const StepType candidate :
         {StepType::Identita, StepType::Parametri, StepType::Messaggio, StepType::Stabilita,
          StepType::Calibrazione, StepType::Uscita, StepType::Serie}) {
        if (text == StepTypeName(candidate)) {
            type = candidate;
            return true;
        }
    }
    return false;
}

std::string UnitRecordJson(const UnitRecord& unit) {
    Writer out;
    out.Open("", '{');
    out.Field("uuid", Quote(unit.uuid));
    out.Field("matricola", Quote(unit.serialNumber));
    out.Field("modello", Quote(unit.model));
    out.Field("stazione", Quote(unit.station));
    out.Field("operatore", Quote(unit.operatorName));
    out.Field("inizio", Quote(IsoTime(unit.start)));
    // Optional texts are left out when empty, so a reader must accept that the key is absent.
    if (!unit.port.empty()) out.Field("porta", Quote(unit.port));
    if (!unit.device.empty()) out.Field("dispositivo", Quote(unit.device));
    // The units a station started together share it.
    if (!unit.batch.empty()) out.Field("lotto", Quote(unit.batch));
    if (!unit.programVersion.empty()) out.Field("versione_programma", Quote(unit.programVersion));
    // A unit whose run never ended claims no end and no outcome.
    out.Field("fine", unit.incomplete ? std::string("null") : Quote(IsoTime(unit.end)));
    out.Field("esito", unit.incomplete ? std::string("null") : Quote(OutcomeText(unit.outcome)));
    // Present only when true; its absence means the run ended.
    if (unit.incomplete) out.Field("incompleta", "true");
    out.Field("marginale", Bool(unit.marginal));
    out.Field("primo_passaggio", Bool(unit.firstPass));
    out.Field("uscita_lasciata_forzata", Bool(unit.outputLeftForced));
    out.Open("procedura", '{');
    out.Field("nome", Quote(unit.procedureName));
    out.Field("versione", Quote(unit.procedureVersion));
    out.Field("sha256", Quote(unit.procedureSha256));
    out.Close('}');
    // The array is written even with no standards, so the key can be relied on; the same holds for
    // the other arrays below.
    out.Open("campioni", '[');
    for (const Standard& standard : unit.standards) {
        out.Open("", '{');
        out.Field("nome", Quote(standard.name));
        out.Field("valore", Number(standard.value));
        out.Field("lotto", Quote(standard.lot));
        out.Field("scadenza", Quote(IsoDate(standard.expiry)));
        out.Field("incertezza", Number(standard.uncertainty));
        out.Close('}');
    }
    out.Close(']');
    out.Open("strumenti", '[');
    for (const Instrument& instrument : unit.instruments) {
        out.Open("", '{');
        out.Field("nome", Quote(instrument.name));
        out.Field("porta", Quote(instrument.port));
        out.Field("dispositivo", Quote(instrument.device));
        // calibrationDue is read only when its flag is set; otherwise the date is null.
        out.Field("scadenza_taratura", instrument.hasCalibrationDue
                                           ? Quote(IsoDate(instrument.calibrationDue))
                                           : std::string("null"));
        out.Close('}');
    }
    out.Close(']');
    out.Open("passi", '[');
    for (const StepRecord& step : unit.steps) {
        out.Open("", '{');
        out.Field("nome", Quote(step.name));
        out.Field("tipo", Quote(StepTypeName(step.type)));
        out.Field("esito", Quote(OutcomeText(step.outcome)));
        out.Open("tentativi", '[');
        // Every attempt is kept with its own outcome, times and measurements, beside the outcome
        // of the step as a whole.
        for (const Attempt& attempt : step.attempts) {
            out.Open("", '{');
            out.Field("esito", Quote(OutcomeText(attempt.outcome)));
            out.Field("inizio", Quote(IsoTime(attempt.start)));
            out.Field("fine", Quote(IsoTime(attempt.end)));
            if (!attempt.note.empty()) out.Field("nota", Quote(attempt.note));
            if (!attempt.seriesId.empty()) out.Field("serie", Quote(attempt.seriesId));
            out.Open("misure", '[');
            for (const Measurement& measurement : attempt.measurements)
                WriteMeasurement(out, measurement);
            out.Close(']');
            out.Close('}');
        }
        out.Close(']');
        out.Close('}');
    }
    out.Close(']');
    out.Close('}');
    return out.Text();
}

}  // namespace procedure

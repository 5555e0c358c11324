/*
 * Runs a procedure on one unit and gathers what it finds in a UnitRecord. Run makes a fresh
 * StepRun for each attempt of a step; the step's handler talks to the meter, the operator or a
 * reference instrument, hands figures to Add and outcomes to Set, and simply returns on trouble
 * because the outcome is already stored in the Attempt. Run reads that outcome to decide whether
 * to repeat the step, go on or end the unit. A stop request is polled inside the waits and between
 * operations. The flag m_outputForced, raised before a current level is forced, makes Run call
 * ReleaseOutput before it closes the attempt.
 */
#include "Runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "CommandSet.h"
#include "Parameters.h"
#include "Quantities.h"
#include "SeriesEngine.h"
#include "SeriesStep.h"

namespace procedure {

// These words are also what ParseOutcome takes back, so a changed word must change there too.
const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Conforme:
            return "CONFORME";
        case Outcome::NonConforme:
            return "NON CONFORME";
        case Outcome::Errore:
            return "ERRORE";
        case Outcome::Interrotto:
            return "INTERROTTO";
    }
    // Reached just for a value outside the enumeration; the switch has no default, so a compiler
    // can warn about an outcome added without a word.
    return "";
}

// The band a steady window may fill, centred on the middle of its extremes and as wide as
// maxVariation percent of the mean's magnitude. Readings 99 and 101 with maxVariation 4 have mean
// 100, so half is 2 and the band is 98 to 102. The width uses the same mean as StepRun::Judge, so
// readings fit the band when their variation is within the limit. An empty window gives {0, 0}.
std::pair<double, double> AllowedBand(const StabilityWindow& window) {
    if (window.values.empty()) return {0, 0};
    const auto [lowest, highest] = std::minmax_element(window.values.begin(), window.values.end());
    double sum = 0;
    for (const double value : window.values) sum += value;
    const double mean = std::fabs(sum / static_cast<double>(window.values.size()));
    const double half = mean * window.stability.maxVariation / 100 / 2;
    const double middle = (*lowest + *highest) / 2;
    return {middle - half, middle + half};
}

// Steady time serves the waits, the windows and the series grid, because it does not jump when the
// system clock is set.
std::chrono::steady_clock::time_point SystemClock::Now() {
    return std::chrono::steady_clock::now();
}

// Wall time serves the stamps in the record and the data file, not the measuring of durations.
WallTime SystemClock::WallNow() {
    return std::chrono::system_clock::now();
}

void SystemClock::Sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

// The operator types milliamperes and the interface deals in amperes, so 12.05 becomes 0.01205.
// The error text stays untouched because this reference has no failure to report: the operator
// either answers or stops.
CurrentReference::Result OperatorReference::ReadAmperes(const std::string& text, double& amperes,
                                                        std::string&) {
    double milliamperes = 0;
    if (!m_person.AskMilliamperes(text, milliamperes)) return Result::Stopped;
    amperes = milliamperes / 1000;
    return Result::Read;
}

// Tells whether a value that already conforms lies close to a limit. The test looks at the
// distance to the limit alone, so a value beyond it also counts as close; Add therefore asks just
// for conforming measurements.
bool IsMarginal(double value, std::optional<double> min, std::optional<double> max,
                double marginPercent) {
    if (marginPercent <= 0) return false;
    const double share = marginPercent / 100;
    if (min && max) {
        // With two limits the margin is a share of their distance: 90 to 110 with a margin of 10 %
        // gives 2, so values below 92 or above 108 are marginal. Equal limits leave no band, hence
        // the test for band > 0, without which rounding could mark a parameter that matches
        // exactly.
        const double band = (*max - *min) * share;
        return band > 0 && (value - *min < band || *max - value < band);
    }
    // With one limit there is no distance to share out, so the margin is taken from the limit's
    // own magnitude: a maximum of 2 with 10 % makes values above 1.8 marginal. A limit of 0 gives
    // no margin.
    if (max) return *max - value < std::fabs(*max) * share;
    if (min) return value - *min < std::fabs(*min) * share;
    return false;
}

namespace {

// The order of the outcomes by weight: a later one overrides an earlier one.
int Weight(Outcome outcome) {
    return static_cast<int>(outcome);
}

// On equal weight the first argument is returned, which makes no difference to the result.
Outcome Worse(Outcome a, Outcome b) {
    return Weight(a) >= Weight(b) ? a : b;
}

// The forced output codes: 4 mA is code 12, each 4 mA more the next code.
int LevelCode(int milliamperes) {
    // 4 gives 12, 8 gives 13 and 20 gives 16. The integer division expects a multiple of 4; 6
    // would give the same code as 4.
    return 12 + milliamperes / 4 - 1;
}
// A write code. kCellConstantCode below has the same number but is used in reads, so the two do
// not clash and must not be merged.
constexpr int kNormalOutputCode = 17;
constexpr int kCalibrateCode = 9;
constexpr int kSaveCode = 10;
constexpr int kHardwareCode = 21;
constexpr int kSoftwareCode = 22;
constexpr int kSerialCode = 23;
constexpr int kCellConstantCode = 17;
// Denominator of the output error, so that 0.16 mA off the level counts as 1 %.
constexpr double kOutputSpanMa = 16;

std::string LevelName(const char* prefix, int level) {
    return std::string(prefix) + "_" + std::to_string(level) + "mA";
}

// The fixed buffer is enough for ordinary figures; snprintf cuts a longer text short instead of
// writing past the end.
std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Refused means that the meter answered and declined; Failed means that no proper answer came.
// Callers treat them differently: Failed becomes ERRORE in StepRun::Write, while a refusal is
// weighed by each step.
enum class WriteResult { Accepted, Refused, Failed };

// Sends the write frame of `code` with `value` (0 ... 9999999).
WriteResult WriteValue(MeterLink& link, int code, long value) {
    char frame[kFrameSize + 1];
    BuildFixedFrame('W', code, frame);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%07ld", value);
    // Seven characters without the terminator go into positions 4 to 10, so the rest of the frame
    // stays as BuildFixedFrame left it. A value of more than seven digits would lose its last ones
    // here, which is why the range above matters.
    std::copy(digits, digits + 7, frame + 4);
    char reply[kReplyBufferSize] = {};
    if (link.WriteFrame(frame, reply) != kTxDone) return WriteResult::Failed;
    // The reply has to repeat the two code characters of the request, so an answer to another
    // command is not taken for this one's acknowledgement.
    const bool framed =
        reply[0] == '$' && reply[2] == frame[2] && reply[3] == frame[3] && reply[11] == '!';
    if (!framed) return WriteResult::Failed;
    if (reply[1] == 'A') return WriteResult::Accepted;
    if (reply[1] == 'N') return WriteResult::Refused;
    return WriteResult::Failed;
}

}  // namespace

// One attempt of one step: the step's work, with what every step shares
// (reads, writes, waits, measurements) and the attempt's outcome.
class Runner::StepRun {
public:
    StepRun(Runner& runner, const Step& step, Attempt& attempt)
        : m_runner(runner), m_step(step), m_attempt(attempt), m_link(runner.m_with.link) {}

    // Each handler reports through m_attempt alone; there is no return value, and an early return
    // means that the outcome has already been set.
    void Execute() {
        switch (m_step.type) {
            case StepType::Identita:
                Identity();
                break;
            case StepType::Parametri:
                Parameters();
                break;
            case StepType::Messaggio:
                Message();
                break;
            case StepType::Stabilita:
                StabilityStep();
                break;
            case StepType::Calibrazione:
                Calibration();
                break;
            case StepType::Uscita:
                Output();
                break;
            case StepType::Serie:
                Series();
                break;
        }
    }

private:
    // Records an outcome no better than the attempt's so far; the first note
    // given for the final outcome stays.
    void Set(Outcome outcome, const std::string& note) {
        // Just a heavier outcome replaces the stored one, so a later NON CONFORME cannot hide an
        // earlier ERRORE. The note changes together with the outcome, which keeps the reason
        // matched to it.
        if (Weight(outcome) > Weight(m_attempt.outcome)) {
            m_attempt.outcome = outcome;
            m_attempt.note = note;
        } else if (outcome == m_attempt.outcome && m_attempt.note.empty()) {
            m_attempt.note = note;
        }
    }
    // Stores INTERROTTO as a side effect, so a caller that gets true has nothing more to do than
    // return.
    bool Stopped() {
        if (!m_runner.m_stopRequested) return false;
        Set(Outcome::Interrotto, "interrotto");
        return true;
    }

    // Judges `measurement` against its limits, when it has any (unless
    // `judged` is false: the caller set the outcome and `judged` itself), and
    // records it.
    void Add(Measurement measurement, bool judged = true) {
        // A measurement without a value or without limits passes through unjudged and is merely
        // recorded.
        if (judged && measurement.value && (measurement.min || measurement.max)) {
            const double value = *measurement.value;
            // The slack widens the limit by a billionth of its magnitude, at least 1e-9: a maximum
            // of 100 accepts up to 100.0000001.
            const bool low = measurement.min && value < *measurement.min - Slack(*measurement.min);
            const bool high = measurement.max && value > *measurement.max + Slack(*measurement.max);
            measurement.outcome = low || high ? Outcome::NonConforme : Outcome::Conforme;
            measurement.judged = true;
        }
        // Applies to measurements judged by the caller as well, provided they have a value; a text
        // such as a serial number is left out.
        if (measurement.judged && measurement.value && measurement.outcome == Outcome::Conforme)
            measurement.marginal = IsMarginal(*measurement.value, measurement.min, measurement.max,
                                              m_runner.m_procedure.margin);
        // Runs for caller-judged measurements too, so a step that marks one NonConforme need not
        // call Set. The first such measurement names the note, unless the step gave a note for the
        // same outcome before.
        if (measurement.outcome == Outcome::NonConforme)
            Set(Outcome::NonConforme, measurement.name + " fuori dai limiti");
        // The observer has to see the measurement before the next statement moves it into the
        // attempt.
        if (m_runner.m_with.observer != nullptr)
            m_runner.m_with.observer->Measured(m_step, measurement);
        m_attempt.measurements.push_back(std::move(measurement));
    }
    // Rounding of a limit computed from a file's numbers is not a failure.
    static double Slack(double limit) { return 1e-9 * std::max(1.0, std::fabs(limit)); }

    // Fills in the figures and leaves the judgement to Add; limits that are left out make it a
    // plain record.
    Measurement Value(const std::string& name, double value, const std::string& unit,
                      std::optional<double> min = std::nullopt,
                      std::optional<double> max = std::nullopt) {
        Measurement measurement;
        measurement.name = name;
        measurement.value = value;
        measurement.unit = unit;
        measurement.min = min;
        measurement.max = max;
        return measurement;
    }

    // The seven value characters of a read of `code`; false (ERRORE) when the
    // meter did not answer it properly.
    bool ReadField(int code, std::string& field) {
        char reply[kReplyBufferSize] = {};
        const TxStatus status = m_link.ReadCode(code, reply);
        if (status != kTxDone) {
            Set(Outcome::Errore, "nessuna risposta dal conducimetro alla lettura del codice " +
                                     std::to_string(code));
            return false;
        }
        if (!ReplyAccepted(status, reply, code, ReplyCheck::Framed)) {
            Set(Outcome::Errore, "risposta non valida del conducimetro alla lettura del codice " +
                                     std::to_string(code));
            return false;
        }
        // The value lies in positions 4 to 10 of the reply, the same place WriteValue uses in its
        // frame.
        field.assign(reply + 4, 7);
        return true;
    }

    // The whole number a read of `code` carries, its decimal point ignored.
    bool ReadWire(int code, long& wire) {
        std::string field;
        if (!ReadField(code, field)) return false;
        wire = 0;
        for (const char c : field) {
            if (c < '0' || c > '9') {
                Set(Outcome::Errore,
                    "valore non numerico dal conducimetro al codice " + std::to_string(code));
                return false;
            }
            wire = wire * 10 + (c - '0');
        }
        return true;
    }

    // A quantity of the quantity table, in its unit.
    bool ReadQuantity(int code, double& value) {
        long wire = 0;
        if (!ReadWire(code, wire)) return false;
        const ReadCommand* command = FindReadCommand(code);
        const int separator = command != nullptr ? command->shown.separatorAfter : 0;
        // separatorAfter counts positions in the reply, where the last digit stands at 10, so 10 -
        // separator is the number of decimals. With a separator after 8, the wire number 12345 is
        // divided by 100 and gives 123.45. Zero, or a code without a read command, leaves the
        // number whole.
        value = static_cast<double>(wire) / std::pow(10.0, separator == 0 ? 0 : 10 - separator);
        const measure::Quantity* quantity = measure::FindQuantity(code);
        // The table's scale brings the meter's figure to the quantity's unit; a code missing from
        // the table keeps its figure as read.
        if (quantity != nullptr) value *= quantity->scale;
        return true;
    }

    // Writes and requires the meter's acknowledgement; a refusal is the
    // caller's to judge. False (ERRORE) when it was not acknowledged at all.
    bool Write(int code, long value, WriteResult& result) {
        result = WriteValue(m_link, code, value);
        if (result != WriteResult::Failed) return true;
        Set(Outcome::Errore,
            "scrittura del codice " + std::to_string(code) + " non confermata dal conducimetro");
        return false;
    }

    // Waits `seconds` in short slices so that a stop is seen; false if stopped.
    bool Wait(double seconds) {
        Clock& clock = m_runner.m_with.clock;
        // The end is fixed once, so the time spent between slices does not lengthen the wait.
        // Fractions of a millisecond are dropped.
        const auto end = clock.Now() + std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::duration<double>(seconds));
        while (true) {
            // Tested before the time, so a wait of zero still notices a stop, and a stop at the
            // very end still counts.
            if (Stopped()) return false;
            const auto now = clock.Now();
            if (now >= end) return true;
            // The cast drops the fraction, so with 0.4 ms left it gives 0; the extra millisecond
            // keeps the loop from spinning without sleep. The cap of 100 ms bounds how long a stop
            // request waits to be noticed.
            clock.Sleep(std::min<std::chrono::milliseconds>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
                    std::chrono::milliseconds(1),
                std::chrono::milliseconds(100)));
        }
    }

    // For Failed and Stopped the attempt's outcome has already been set by the read or the stop
    // test; Unsteady is left to GateFailed.
    enum class Gate { Steady, Unsteady, Failed, Stopped };
    struct GateResult {
        Gate gate = Gate::Failed;
        double variation = 0;  // %
        double drift = 0;      // %
        double seconds = 0;
    };

    // Reads `code` every tenth of the window (kSamplePeriodMin ... Max) until
    // the last window, holding at least kWindowSamplesMin readings, is steady
    // or the time-out passes.
    GateResult WaitSteady(int code, const Stability& stability) {
        Clock& clock = m_runner.m_with.clock;
        const auto start = clock.Now();
        const WallTime wallStart = clock.WallNow();
        std::deque<std::pair<double, double>> samples;  // seconds since start, value
        GateResult result;
        // Infinite until Judge has seen a reading, so a result returned before that cannot pass
        // for steady.
        result.variation = std::numeric_limits<double>::infinity();
        result.drift = std::numeric_limits<double>::infinity();
        // A window of 20 s asks for a reading every 2 s, if the two bounds allow it. The pause
        // starts after the reading, so the time the link takes comes on top.
        const double period = std::clamp(stability.windowS / 10,
                                         std::chrono::duration<double>(kSamplePeriodMin).count(),
                                         std::chrono::duration<double>(kSamplePeriodMax).count());
        while (true) {
            if (Stopped()) {
                result.gate = Gate::Stopped;
                return result;
            }
            double value = 0;
            if (!ReadQuantity(code, value)) {
                result.gate = Gate::Failed;
                return result;
            }
            // Stamped after the read has returned, so a slow answer does not make the value look
            // older than it is.
            const double now = std::chrono::duration<double>(clock.Now() - start).count();
            // The new sample carries the time `now`, so dropping the ones older than the window
            // cannot empty the deque, and Judge has at least one value to work on.
            samples.emplace_back(now, value);
            while (samples.front().first < now - stability.windowS) samples.pop_front();
            Judge(samples, now - stability.windowS / 2, result);
            result.seconds = now;
            if (m_runner.m_with.observer != nullptr) {
                m_runner.m_with.observer->Sampled(m_step, value, result.variation);
                StabilityWindow window;
                window.start = wallStart;
                window.variation = result.variation;
                window.stability = stability;
                // The observer gets its own copy of the window; the times count from `wallStart`,
                // not from the window's left edge.
                for (const auto& [time, reading] : samples) {
                    window.seconds.push_back(time);
                    window.values.push_back(reading);
                }
                m_runner.m_with.observer->WindowSampled(m_step, window);
            }
            // A full window must have passed, or a few close readings at the start would count as
            // steady. Drift has half the limit of variation: with maxVariation 2 the spread may be
            // 2 % but the two halves may differ by just 1 %, which catches a slow climb.
            if (now >= stability.windowS && samples.size() >= kWindowSamplesMin &&
                result.variation <= stability.maxVariation &&
                result.drift <= stability.maxVariation / 2) {
                result.gate = Gate::Steady;
                return result;
            }
            // Tested after steadiness, so a last reading that completes a steady window still
            // gives Steady. As it is looked at once per reading, `seconds` can exceed the time-out
            // by a period and a read.
            if (now >= stability.timeoutS) {
                result.gate = Gate::Unsteady;
                return result;
            }
            if (!Wait(period)) {
                result.gate = Gate::Stopped;
                return result;
            }
        }
    }

    // Variation and drift of the window's samples, in % of their mean.
    static void Judge(const std::deque<std::pair<double, double>>& samples, double middle,
                      GateResult& result) {
        double sum = 0;
        double min = samples.front().second;
        double max = min;
        double firstSum = 0;
        double secondSum = 0;
        int first = 0;
        int second = 0;
        for (const auto& [time, value] : samples) {
            sum += value;
            min = std::min(min, value);
            max = std::max(max, value);
            if (time < middle) {
                firstSum += value;
                ++first;
            } else {
                secondSum += value;
                ++second;
            }
        }
        // The magnitude is used so that a negative mean still gives positive percentages.
        const double mean = std::fabs(sum / static_cast<double>(samples.size()));
        const double infinity = std::numeric_limits<double>::infinity();
        // Readings that are all equal vary by 0 % even when they are zero; a spread around a mean
        // of zero has no percentage and becomes infinite, which no limit accepts.
        auto percent = [&](double difference) {
            if (difference == 0) return 0.0;
            return mean > 0 ? difference / mean * 100 : infinity;
        };
        result.variation = percent(max - min);
        // With all samples in one half there is nothing to compare, so the drift is 0;
        // WaitSteady's demands for a full window and enough readings keep that from deciding
        // early.
        result.drift = first == 0 || second == 0
                           ? 0
                           : percent(std::fabs(secondSum / second - firstSum / first));
    }

    // The three measurements of a stability wait.
    void AddStability(const GateResult& result, const Stability& stability) {
        if (std::isfinite(result.variation))
            Add(Value("variazione", result.variation, "%", std::nullopt, stability.maxVariation));
        if (std::isfinite(result.drift))
            Add(Value("deriva", result.drift, "%", std::nullopt, stability.maxVariation / 2));
        Add(Value("durata_s", result.seconds, "s", std::nullopt, stability.timeoutS));
    }

    // A gate that did not find the value steady: the attempt's outcome.
    void GateFailed(const GateResult& result, const std::string& when) {
        if (result.gate == Gate::Unsteady) Set(Outcome::NonConforme, "instabile" + when);
    }

    void Identity() {
        struct Field {
            int code;
            const char* name;
            const std::vector<std::string>* accepted;
        };
        // A null list marks a field that is recorded but not compared.
        const Field fields[] = {{kHardwareCode, "hardware", &m_step.hardware},
                                {kSoftwareCode, "software", &m_step.software},
                                {kSerialCode, "matricola_strumento", nullptr}};
        for (const Field& field : fields) {
            std::string bytes;
            // A field that cannot be read ends the step, whereas a mismatch does not: the
            // remaining fields are still recorded.
            if (!ReadField(field.code, bytes)) return;
            Measurement measurement;
            measurement.name = field.name;
            measurement.text = Utf8Text(bytes);
            // An empty list in the procedure accepts any text, and the measurement then counts as
            // not judged.
            measurement.judged = field.accepted != nullptr && !field.accepted->empty();
            if (measurement.judged && std::find(field.accepted->begin(), field.accepted->end(),
                                                measurement.text) == field.accepted->end()) {
                measurement.outcome = Outcome::NonConforme;
            }
            Add(measurement, false);
        }
    }

    // Writes all values, saves if asked, then reads all back, so the comparison sees what the
    // meter holds after the whole sequence, including any effect of one parameter on another.
    void Parameters() {
        for (const ParameterValue& value : m_step.values) {
            const Parameter* parameter = FindParameter(value.name);
            WriteResult result;
            // The value goes out as a whole number: 1.25 with factor 100 is sent as 125. A refusal
            // does not end the step here, because the reading back below shows whether the meter
            // holds the wanted value.
            if (!Write(parameter->writeCode, std::lround(value.value * parameter->factor), result))
                return;
        }
        if (m_step.save) {
            WriteResult result;
            if (!Write(kSaveCode, 0, result)) return;
            // Unlike a refused value, a refused save would not show in the reading back, so it is
            // judged at once.
            if (result == WriteResult::Refused) {
                Set(Outcome::Errore, "salvataggio rifiutato dal conducimetro");
                return;
            }
        }
        for (const ParameterValue& value : m_step.values) {
            const Parameter* parameter = FindParameter(value.name);
            long wire = 0;
            if (!ReadWire(parameter->readCode, wire)) return;
            // Both limits equal the wanted value, for the record. The equal limits also keep
            // IsMarginal from marking it.
            Measurement measurement =
                Value(value.name, static_cast<double>(wire) / parameter->factor, parameter->unit,
                      value.value, value.value);
            measurement.judged = true;
            // Compared as whole wire numbers, rounded as in the write, so the division by the
            // factor cannot cause a false mismatch.
            measurement.outcome = wire == std::lround(value.value * parameter->factor)
                                      ? Outcome::Conforme
                                      : Outcome::NonConforme;
            Add(measurement, false);
        }
    }

    // A plain message can end just in Ok or INTERROTTO. A question answered No is NON CONFORME,
    // which lets Run ask again if attempts are left, while Stop ends the unit.
    void Message() {
        OperatorInterface& person = m_runner.m_with.person;
        if (Stopped()) return;
        if (!m_step.question) {
            if (person.Confirm(m_step.text, m_step.image) != OperatorInterface::Answer::Ok)
                Set(Outcome::Interrotto, "interrotto dall'operatore");
            return;
        }
        switch (person.AskYesNo(m_step.text, m_step.image)) {
            case OperatorInterface::Answer::Yes:
            case OperatorInterface::Answer::Ok:
                break;
            case OperatorInterface::Answer::No:
                Set(Outcome::NonConforme, "risposta No dell'operatore");
                break;
            case OperatorInterface::Answer::Stop:
                Set(Outcome::Interrotto, "interrotto dall'operatore");
                break;
        }
    }

    void StabilityStep() {
        const GateResult result = WaitSteady(m_step.quantityCode, m_step.stability);
        if (result.gate == Gate::Failed || result.gate == Gate::Stopped) return;
        // Comes before AddStability so that the note reads "instabile"; otherwise the first figure
        // out of limits would supply it.
        GateFailed(result, "");
        AddStability(result, m_step.stability);
    }

    // Measures the error found, calibrates, then measures the error left. Both conductivities are
    // read behind a stability gate, since a value still moving would distort the calibration or
    // its check.
    void Calibration() {
        const Standard& standard = *m_runner.m_procedure.FindStandard(m_step.standard);
        const double reference = standard.value;
        GateResult gate = WaitSteady(m_step.quantityCode, m_step.stability);
        if (gate.gate != Gate::Steady) return GateFailed(gate, " prima della calibrazione");

        double found = 0;
        double temperature = 0;
        double kBefore = 0;
        // All three are read before any is recorded, and before the calibration changes the cell
        // constant. The first failed read skips the rest.
        if (!ReadQuantity(measure::kSigma25MeanCode, found) ||
            !ReadQuantity(measure::kTemperatureCode, temperature) ||
            !ReadQuantity(kCellConstantCode, kBefore))
            return;
        Add(Value("sigma_trovata", found, "µS/cm"));
        // A found 1430 against a reference of 1413 is an error of 1.2 %. The figures found carry
        // no limits: the state before the calibration is documented, not judged.
        Add(Value("errore_trovato", (found - reference) / reference * 100, "%"));
        Add(Value("k_prima", kBefore, "1/cm"));
        Add(Value("temperatura", temperature, "°C"));

        m_runner.m_with.person.Show("Calibrazione con il campione " + standard.name + " (" +
                                    Number(reference, 1) + " µS/cm)");
        WriteResult result;
        // Sent as a whole number of µS/cm, while the errors are worked out with the reference as
        // the procedure gives it.
        if (!Write(kCalibrateCode, std::lround(reference), result)) return;
        if (result == WriteResult::Refused) {
            // NON CONFORME rather than ERRORE, so Run can try the calibration again.
            Set(Outcome::NonConforme, "calibrazione rifiutata dal conducimetro");
            return;
        }
        double kAfter = 0;
        if (!ReadQuantity(kCellConstantCode, kAfter)) return;
        // A constant outside its limits makes the attempt NON CONFORME, but the step goes on so
        // that the record also shows the error left.
        Add(Value("k_dopo", kAfter, "1/cm", m_step.kMin, m_step.kMax));

        // The calibration shifts the reading, so the earlier gate says nothing about the value now
        // shown; a new window is gathered from scratch.
        gate = WaitSteady(m_step.quantityCode, m_step.stability);
        if (gate.gate != Gate::Steady) return GateFailed(gate, " dopo la calibrazione");
        double left = 0;
        if (!ReadQuantity(measure::kSigma25MeanCode, left)) return;
        Add(Value("sigma_lasciata", left, "µS/cm"));
        Add(Value("errore_lasciato", (left - reference) / reference * 100, "%", -m_step.tolerance,
                  m_step.tolerance));
        // Kept over a power cycle only when the file asks and the calibration
        // conforms: a constant that failed its checks stays in working memory.
        if (m_step.save && m_attempt.outcome == Outcome::Conforme) {
            if (!Write(kSaveCode, 0, result)) return;
            if (result == WriteResult::Refused)
                Set(Outcome::Errore, "salvataggio rifiutato dal conducimetro");
        }
    }

    void Output() {
        // Holds an opened instrument until OutputLevels has returned; `reference` merely points to
        // it or to the operator's, so both kinds share one path.
        std::unique_ptr<CurrentReference> owned;
        CurrentReference* reference = nullptr;
        OperatorReference typed(m_runner.m_with.person);
        if (m_step.reference == kOperatorReference) {
            reference = &typed;
        } else {
            std::string error;
            const Instrument& instrument = *m_runner.m_procedure.FindInstrument(m_step.reference);
            owned = m_runner.m_with.references.Open(instrument, error);
            if (owned == nullptr) {
                Set(Outcome::Errore, "strumento " + instrument.name + " non disponibile: " + error);
                return;
            }
            reference = owned.get();
        }
        // The runner sets the output back to Normal after the attempt,
        // whichever way it ended.
        OutputLevels(*reference);
    }

    // Takes the levels in the order the procedure lists them. A level out of tolerance does not
    // end the loop, so the others are still measured; a refusal, a failed read or a stop does.
    void OutputLevels(CurrentReference& reference) {
        for (const int level : m_step.levels) {
            if (Stopped()) return;
            // Raised before the write, because a write without acknowledgement may still have
            // reached the meter. Set afterwards, it would be missed by the early return and the
            // output could stay forced.
            m_runner.m_outputForced = true;
            WriteResult result;
            if (!Write(LevelCode(level), 0, result)) return;
            if (result == WriteResult::Refused) {
                Set(Outcome::Errore,
                    "il conducimetro ha rifiutato il livello " + std::to_string(level) + " mA");
                return;
            }
            // Lets the current settle before the reference is read.
            if (!Wait(m_step.waitS)) return;
            double amperes = 0;
            std::string error;
            const std::string prompt = "Corrente d'uscita forzata a " + std::to_string(level) +
                                       " mA: lettura dell'amperometro in mA";
            switch (reference.ReadAmperes(prompt, amperes, error)) {
                case CurrentReference::Result::Read:
                    break;
                case CurrentReference::Result::Failed:
                    Set(Outcome::Errore, "lettura del riferimento non riuscita: " + error);
                    return;
                case CurrentReference::Result::Stopped:
                    Set(Outcome::Interrotto, "interrotto dall'operatore");
                    return;
            }
            double own = 0;
            // Read while the level is still forced, so the meter's own figure and the reference's
            // belong to the same current.
            if (!ReadQuantity(20, own)) return;
            const double milliamperes = amperes * 1000;
            Add(Value(LevelName("riferimento", level), milliamperes, "mA"));
            // The error is in percent of the span, not of the level: 12.08 mA at level 12 is 0.08
            // / 16, or 0.5 %. Just this figure has limits; the other two are recorded for
            // comparison.
            Add(Value(LevelName("errore", level), (milliamperes - level) / kOutputSpanMa * 100, "%",
                      -m_step.tolerance, m_step.tolerance));
            Add(Value(LevelName("iout", level), own, "mA"));
        }
    }

    // Waits until `due` on the runner's clock in short slices so that a stop
    // is seen; false if stopped.
    bool WaitUntil(std::chrono::steady_clock::time_point due) {
        Clock& clock = m_runner.m_with.clock;
        while (true) {
            if (Stopped()) return false;
            const auto now = clock.Now();
            if (now >= due) return true;
            // Same slicing as in Wait: the added millisecond avoids a sleep of zero, the cap keeps
            // a stop prompt.
            clock.Sleep(std::min<std::chrono::milliseconds>(
                std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                    std::chrono::milliseconds(1),
                std::chrono::milliseconds(100)));
        }
    }

    // The folder of the series' data files: the procedure's cartella_dati,
    // or the procedure file's own folder.
    std::string DataFolder() const {
        const Procedure& procedure = m_runner.m_procedure;
        if (!procedure.dataFolder.empty()) return procedure.dataFolder;
        // Made absolute first because a bare file name has no parent folder. The form with an
        // error code does not throw.
        std::error_code ignored;
        const std::filesystem::path file = std::filesystem::absolute(procedure.path, ignored);
        return file.parent_path().string();
    }

    // The acceptance series on the runner's link, as the panel runs it: the
    // identity, the data file, one engine tick a second on a steady grid,
    // then its statistics judged by the series' verdict. A meter that does
    // not answer before the series is ERRORE; failed acquisitions during it
    // are judged by fallite_max; a data file that cannot be made or written
    // is ERRORE; a stop closes the file with the lines taken.
    void Series() {
        std::string serial;
        // Comes before the folder and the data file are made, so a silent meter leaves neither
        // behind.
        if (!ReadField(kSerialCode, serial)) return;

        SeriesCollector collector;
        SeriesArchive* archive = m_runner.m_with.seriesArchive;
        // The collector gathers what the verdict needs; the archive is optional and its listener
        // is then null.
        SeriesTee tee(collector, archive != nullptr ? &archive->Listener() : nullptr);
        SeriesEngine engine(m_link, &tee, nullptr);
        const SeriesCounts counts{static_cast<uint32_t>(m_step.acquisitions),
                                  static_cast<uint32_t>(m_step.intervalS)};
        std::string error;
        engine.BeginSeries(counts, error);
        const std::string folder = DataFolder();
        std::error_code made;
        // A failure is not judged here: without the folder the data file cannot be opened, and
        // that error is the one reported.
        std::filesystem::create_directories(folder, made);
        Clock& clock = m_runner.m_with.clock;
        const std::string path = SeriesDataPath(folder, m_runner.m_serialNumber, clock.WallNow());
        if (!engine.OpenDataFile(path, counts, error)) {
            Set(Outcome::Errore, error);
            return;
        }
        // Recorded as a text without judgement, so the unit's record names its data file even when
        // the series fails later.
        Measurement file;
        file.name = "file_dati";
        file.text = collector.FileName();
        Add(file, false);
        // Asked for once the data file has been opened for this series, so that the attempt can be
        // tied to the archived series.
        if (archive != nullptr) m_attempt.seriesId = archive->LastSeriesId();

        const auto start = clock.Now();
        bool stopped = false;
        // Each tick is due at start plus its number in seconds, so a slow acquisition delays its
        // own tick and does not shift the later ones. Tick 0 is due at once.
        for (uint64_t tick = 0; engine.State().remaining > 0; ++tick) {
            if (!WaitUntil(start + std::chrono::seconds(tick))) {
                stopped = true;
                break;
            }
            // The stamp comes from the wall clock while the grid runs on the steady one, so
            // setting the system time changes the stamps but not the pace.
            const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.WallNow());
            std::tm local{};
            localtime_r(&seconds, &local);
            const StepResult result = engine.AcquisitionStep(local);
            if (result.writeFailed) {
                Set(Outcome::Errore, "serie fermata: " + result.error);
                break;
            }
        }
        // Reached after a full series, a stop and a write failure alike. After a write failure Set
        // keeps the earlier note, which names the first cause.
        if (!engine.StopSeries(error)) Set(Outcome::Errore, error);

        // The leading :: is needed: without it the name would find StepRun's own Judge for
        // stability windows.
        Verdict verdict = ::Judge(collector.Statistics(), SeriesJudgement(m_step.criteria));
        if (stopped)
            MarkInterrupted(verdict, static_cast<int64_t>(collector.Lines()), m_step.acquisitions);
        // The verdict's words are the note; a stop already made it INTERROTTO.
        if (!stopped && !verdict.conforme) Set(Outcome::NonConforme, verdict.Text());
        // Has to follow the verdict's Set: Add would otherwise make the first figure out of limits
        // the note in place of the verdict's words.
        AddSeriesFigures(collector, verdict);
    }

    // The statistics the verdict judged, each with its criterion's limits
    // and the verdict's finding, then the counts.
    void AddSeriesFigures(const SeriesCollector& collector, const Verdict& verdict) {
        const SeriesCriteria& c = m_step.criteria;
        const QuantityStatistics sigma = collector.Statistics().Of(kSigma25);
        const QuantityStatistics temperature = collector.Statistics().Of(kT);
        // Index of the verdict outcome that the next call of `judged` takes. The calls below must
        // keep the verdict's order and run under the same conditions, or a figure gets another
        // criterion's finding.
        std::size_t next = 0;
        // The verdict's outcomes come in the order of the criteria below.
        auto judged = [&](std::vector<Measurement> figures) {
            // A criterion without an outcome in the verdict counts as not passed.
            const bool passed = next < verdict.outcomes.size() && verdict.outcomes[next].passed;
            ++next;
            // Figures of one criterion share its finding, so a maximum temperature out of range
            // also marks the minimum NonConforme.
            for (Measurement& figure : figures) {
                figure.judged = true;
                figure.outcome = passed ? Outcome::Conforme : Outcome::NonConforme;
                Add(std::move(figure), false);
            }
        };
        // The value may be empty, for example when no acquisition succeeded; the figure is then
        // recorded without a number.
        auto figure = [&](const std::string& name, std::optional<double> value,
                          const std::string& unit, std::optional<double> min,
                          std::optional<double> max) {
            Measurement measurement;
            measurement.name = name;
            measurement.value = value;
            measurement.unit = unit;
            measurement.min = min;
            measurement.max = max;
            return measurement;
        };
        if (c.reference && c.tolerance) {
            const double reference = *c.reference;
            const double tolerance = *c.tolerance;
            std::optional<double> deviation;
            // Without a mean the deviation stays empty instead of being worked out from nothing.
            if (sigma.mean) deviation = (*sigma.mean - reference) / reference * 100;
            // One criterion shown in two ways, so one call with both figures. A reference of 1000
            // with tolerance 2 gives limits of 980 and 1020, and -2 to 2 for the deviation.
            judged({figure("media", sigma.mean, "µS/cm", reference * (1 - tolerance / 100),
                           reference * (1 + tolerance / 100)),
                    figure("scarto", deviation, "%", -tolerance, tolerance)});
        } else {
            Add(figure("media", sigma.mean, "µS/cm", std::nullopt, std::nullopt), false);
        }
        // The standard deviation in percent of the mean: 0.5 at a mean of 100 is 0.5 %. A missing
        // or zero mean leaves it empty, which avoids the division by zero.
        std::optional<double> relative;
        if (sigma.standardDeviation && sigma.mean && *sigma.mean != 0)
            relative = *sigma.standardDeviation / std::fabs(*sigma.mean) * 100;
        Add(figure("sd", sigma.standardDeviation, "µS/cm", std::nullopt, std::nullopt), false);
        if (c.sdMax)
            judged({figure("sd_relativa", relative, "%", std::nullopt, *c.sdMax)});
        else
            Add(figure("sd_relativa", relative, "%", std::nullopt, std::nullopt), false);
        // Judged when both limits are given; otherwise the temperatures do not appear among the
        // figures.
        if (c.temperatureMin && c.temperatureMax)
            judged({figure("temperatura_min", temperature.minimum, "°C", c.temperatureMin,
                           c.temperatureMax),
                    figure("temperatura_max", temperature.maximum, "°C", c.temperatureMin,
                           c.temperatureMax)});
        std::optional<double> failedMax;
        if (c.failedMax) failedMax = *c.failedMax;
        Measurement failed =
            figure("fallite", static_cast<double>(collector.Statistics().FailedAcquisitions()), "",
                   std::nullopt, failedMax);
        if (c.failedMax)
            judged({failed});
        else
            Add(failed, false);
        Add(figure("acquisizioni", static_cast<double>(collector.Lines()), "", std::nullopt,
                   std::nullopt),
            false);
    }

    // References throughout: a StepRun lives for one statement in Run and writes straight into the
    // attempt Run holds.
    Runner& m_runner;
    const Step& m_step;
    Attempt& m_attempt;
    MeterLink& m_link;
};

Runner::Runner(const Procedure& procedure, Collaborators collaborators)
    : m_procedure(procedure), m_with(collaborators) {}

// Brings a forced output back to Normal; true when nothing was forced or the meter confirmed. On
// failure the flag stays raised and the attempt ends at least as ERRORE, which keeps Run from
// starting another attempt or step on a forced output.
bool Runner::ReleaseOutput(Attempt& attempt) {
    if (!m_outputForced) return true;
    const WriteResult result = WriteValue(m_with.link, kNormalOutputCode, 0);
    if (result == WriteResult::Accepted) {
        m_outputForced = false;
        return true;
    }
    const std::string reason =
        "corrente d'uscita non riportata a Normale: il conducimetro non ha confermato";
    // A lighter outcome gives way to ERRORE and its note is replaced. An outcome as heavy or
    // heavier keeps its own reason, and this one is appended.
    if (Weight(attempt.outcome) < Weight(Outcome::Errore)) {
        attempt.outcome = Outcome::Errore;
        attempt.note = reason;
    } else {
        attempt.note += "; " + reason;
    }
    if (m_with.observer != nullptr) m_with.observer->OutputLeftForced(reason);
    return false;
}

// Makes a random UUID, from the system's random source if it delivers.
std::string NewUnitId() {
    unsigned char bytes[16] = {};
    std::FILE* source = std::fopen("/dev/urandom", "rb");
    size_t got = 0;
    if (source != nullptr) {
        got = std::fread(bytes, 1, sizeof bytes, source);
        std::fclose(source);
    }
    // A short read counts as none: all 16 bytes are drawn again, not just the missing ones.
    if (got != sizeof bytes) {
        // No kernel source (a bare container): the clock and a seeded engine
        // still make two units of one bench differ.
        std::random_device device;
        std::mt19937_64 engine(
            device() ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(engine());
    }
    // Keeps the low four bits and sets the high four: 0xa7 becomes 0x47, so the third group starts
    // with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    // Keeps the low six bits and sets the top two to binary 10: 0x2c becomes 0xac, so the fourth
    // group starts with 8, 9, a or b.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // 32 hexadecimal digits, four hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Fills in the unit's data, runs the steps in order and sums up their outcomes. The record is
// complete in itself: it copies the procedure's name, version and checksum and the standards and
// instruments used.
UnitRecord Runner::Run(const UnitStart& start) {
    UnitRecord unit;
    unit.uuid = NewUnitId();
    unit.serialNumber = start.serialNumber;
    unit.model = m_procedure.model;
    unit.station = start.station;
    unit.operatorName = start.operatorName;
    unit.port = start.port;
    unit.device = start.device;
    unit.batch = start.batch;
    unit.programVersion = start.programVersion;
    unit.procedureName = m_procedure.name;
    unit.procedureVersion = m_procedure.version;
    unit.procedureSha256 = m_procedure.sha256;
    // The standards and instruments the steps name, once each, in the order
    // the file declares them.
    for (const Standard& standard : m_procedure.standards) {
        const bool used =
            std::any_of(m_procedure.steps.begin(), m_procedure.steps.end(), [&](const Step& step) {
                return step.type == StepType::Calibrazione && step.standard == standard.name;
            });
        if (used) unit.standards.push_back(standard);
    }
    for (const Instrument& instrument : m_procedure.instruments) {
        const bool used =
            std::any_of(m_procedure.steps.begin(), m_procedure.steps.end(), [&](const Step& step) {
                return step.type == StepType::Uscita && step.reference == instrument.name;
            });
        if (used) unit.instruments.push_back(instrument);
    }
    unit.start = m_with.clock.WallNow();
    // State left by an earlier unit on the same Runner; an output that could not be released then
    // must not count against this one.
    m_outputForced = false;
    // Kept for Series, which builds the name of its data file from it.
    m_serialNumber = start.serialNumber;
    if (m_with.observer != nullptr) m_with.observer->UnitStarted(unit);

    bool stopped = false;
    for (const Step& step : m_procedure.steps) {
        // A stop seen here leaves no record for the step, so `stopped` is what carries it into the
        // unit's outcome.
        if (m_stopRequested) {
            stopped = true;
            break;
        }
        StepRecord record;
        record.name = step.name;
        record.type = step.type;
        // Just NON CONFORME leads to another attempt; CONFORME, ERRORE and INTERROTTO end the
        // loop. The procedure must allow at least one attempt, because the summing up below takes
        // the last one of each step.
        for (int number = 1; number <= m_procedure.attempts; ++number) {
            // A stop asked for during a failed attempt ends the step there.
            if (number > 1 && m_stopRequested) {
                stopped = true;
                break;
            }
            if (m_with.observer != nullptr) m_with.observer->StepStarted(step, number);
            Attempt attempt;
            attempt.number = number;
            attempt.start = m_with.clock.WallNow();
            StepRun(*this, step, attempt).Execute();
            // Done after every attempt, however it ended, and before its end time and the
            // observer's call, so that both reflect a failed release.
            if (m_outputForced && !ReleaseOutput(attempt)) unit.outputLeftForced = true;
            attempt.end = m_with.clock.WallNow();
            if (m_with.observer != nullptr) m_with.observer->StepEnded(step, attempt);
            // The latest attempt decides the step: NON CONFORME followed by CONFORME makes the
            // step CONFORME, with both attempts kept.
            record.outcome = attempt.outcome;
            record.attempts.push_back(std::move(attempt));
            if (record.outcome != Outcome::NonConforme) break;
        }
        const Outcome outcome = record.outcome;
        unit.steps.push_back(std::move(record));
        // The step's record is already stored, so a stop between attempts keeps the failed attempt
        // in the unit's record.
        if (stopped) break;
        // These end the unit even when the procedure asks to go on after a failure; goOn concerns
        // NON CONFORME alone.
        if (outcome == Outcome::Interrotto || outcome == Outcome::Errore) break;
        if (outcome == Outcome::NonConforme && !m_procedure.goOn) break;
    }

    // A stop seen between steps or attempts is in no attempt's outcome, so it enters here as the
    // starting value.
    Outcome outcome = stopped ? Outcome::Interrotto : Outcome::Conforme;
    bool firstPass = true;
    bool marginal = false;
    for (const StepRecord& step : unit.steps) {
        outcome = Worse(outcome, step.outcome);
        // A second attempt spoils the first pass even if the step conformed in the end.
        if (step.attempts.size() > 1) firstPass = false;
        // Just the last attempt counts, as it is the one that decided the step; a marginal value
        // in a repeated attempt is ignored.
        for (const Measurement& measurement : step.attempts.back().measurements)
            marginal = marginal || measurement.marginal;
    }
    unit.outcome = outcome;
    // Both flags describe a conforming unit; for the other outcomes they stay false, whatever the
    // steps showed.
    unit.firstPass = outcome == Outcome::Conforme && firstPass;
    unit.marginal = outcome == Outcome::Conforme && marginal;
    unit.end = m_with.clock.WallNow();
    if (m_with.observer != nullptr) m_with.observer->UnitEnded(unit);
    return unit;
}

}  // namespace procedure

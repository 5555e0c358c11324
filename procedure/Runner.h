// Runs a procedure on one unit over one MeterLink, on the caller's thread,
// and returns the unit's record: every step, every attempt, every
// measurement with its limits and outcome.
//
// What the runner needs from outside is passed in: the operator (prompts),
// the clock (waits and times), the reference instruments, and an observer
// told of each step and measurement as they happen. A unit that fails a limit
// is NON CONFORME; a station that fails (no reply, a write not acknowledged,
// an instrument missing) is ERRORE and never the unit's fault; an operator's
// stop is INTERROTTO. Whatever way a run ends, an output current the runner
// forced is set back to Normal, and a failure to do so is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MeterLink.h"
#include "Procedure.h"
#include "SeriesEngine.h"

namespace procedure {

enum class Outcome { Conforme, NonConforme, Errore, Interrotto };
// "CONFORME", "NON CONFORME", "ERRORE", "INTERROTTO".
const char* OutcomeText(Outcome outcome);

using WallTime = std::chrono::system_clock::time_point;

struct Measurement {
    std::string name;
    std::optional<double> value;  // none for a text (a part number) or a value not obtained
    std::string text;             // the value as text, when it is one
    std::string unit;
    std::optional<double> min;
    std::optional<double> max;
    // Judged against limits or accepted values. A value recorded for its own
    // sake (a reference reading, the cell constant before calibration) is
    // not judged, and its outcome claims nothing.
    bool judged = false;
    Outcome outcome = Outcome::Conforme;
    bool marginal = false;  // within the procedure's margin of a limit
};

struct Attempt {
    int number = 1;  // 1 for the first attempt of its step
    Outcome outcome = Outcome::Conforme;
    WallTime start;
    WallTime end;
    std::vector<Measurement> measurements;
    std::string note;  // why it is not CONFORME ("instabile", "nessuna risposta ..."), or empty
    // serie: the archive's id of the series this attempt ran, when a
    // SeriesArchive recorded it; empty otherwise.
    std::string seriesId;
};

struct StepRecord {
    std::string name;
    StepType type = StepType::Messaggio;
    Outcome outcome = Outcome::Conforme;  // the last attempt's
    std::vector<Attempt> attempts;
};

// Who and where, as the caller knows it before the run.
struct UnitStart {
    std::string serialNumber;
    std::string operatorName;
    std::string station;
    std::string port;            // the COM name, or empty when a device path was given
    std::string device;          // the device path the meter's link opened
    std::string batch;           // the id shared by the units started together, or empty
    std::string programVersion;  // of the program that ran the test
};

struct UnitRecord {
    // A random RFC 4122 id, lower-case with hyphens: the record's identity in
    // every archive it reaches.
    std::string uuid;
    std::string serialNumber;
    std::string model;
    std::string station;
    std::string operatorName;
    std::string port;
    std::string device;
    std::string batch;
    std::string programVersion;
    WallTime start;
    WallTime end;
    Outcome outcome = Outcome::Conforme;
    bool marginal = false;   // CONFORME with a value inside the margin
    bool firstPass = false;  // CONFORME with every step at its first attempt
    std::string procedureName;
    std::string procedureVersion;
    std::string procedureSha256;
    // The certified standards and reference instruments the procedure's
    // steps use, as the file gave them (lot, expiry, uncertainty, due date).
    std::vector<Standard> standards;
    std::vector<Instrument> instruments;
    std::vector<StepRecord> steps;
    // The output current was forced and setting it back to Normal failed.
    bool outputLeftForced = false;
    // Read back from an archive: the run never ended (its program died), so
    // `end` and the outcome claim nothing; the steps are those it finished.
    bool incomplete = false;
};

// The operator's side of the run: prompts and answers.
class OperatorInterface {
public:
    enum class Answer { Ok, Yes, No, Stop };
    virtual ~OperatorInterface() = default;
    // A notice that needs no answer ("Calibrazione in corso").
    virtual void Show(const std::string& text) = 0;
    // OK (Answer::Ok) or Interrompi (Answer::Stop). `image`: a picture's
    // path, or empty.
    virtual Answer Confirm(const std::string& text, const std::string& image) = 0;
    // Sì (Yes), No (No) or Interrompi (Stop).
    virtual Answer AskYesNo(const std::string& text, const std::string& image) = 0;
    // A number in mA; false when the operator stopped instead.
    virtual bool AskMilliamperes(const std::string& text, double& value) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual WallTime WallNow() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The real clocks and a real sleep.
class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point Now() override;
    WallTime WallNow() override;
    void Sleep(std::chrono::milliseconds duration) override;
};

// A reference that reads a current.
class CurrentReference {
public:
    enum class Result { Read, Failed, Stopped };
    virtual ~CurrentReference() = default;
    // `text` describes what is being read (for a person reading an ammeter).
    // Read: `amperes` holds the current; Failed: `error` says why (a station
    // fault); Stopped: the operator stopped the test instead.
    virtual Result ReadAmperes(const std::string& text, double& amperes, std::string& error) = 0;
};

// The ammeter the operator reads and types in, in mA.
class OperatorReference : public CurrentReference {
public:
    explicit OperatorReference(OperatorInterface& person) : m_person(person) {}
    Result ReadAmperes(const std::string& text, double& amperes, std::string& error) override;

private:
    OperatorInterface& m_person;
};

// Opens the reference instruments a procedure names.
class ReferenceFactory {
public:
    virtual ~ReferenceFactory() = default;
    // nullptr with `error` set when the instrument cannot be opened.
    virtual std::unique_ptr<CurrentReference> Open(const Instrument& instrument,
                                                   std::string& error) = 0;
};

// The readings a stability wait judges, as it takes each one: its sliding
// window's, oldest first, the latest last.
struct StabilityWindow {
    WallTime start;               // when the wait began
    std::vector<double> seconds;  // each reading's time since the wait began
    std::vector<double> values;
    double variation = 0;  // (max - min) / |mean| x 100, %; infinite when the mean is 0
    Stability stability;   // the step's window, bound and time-out
};

// The band a steady window's readings fit in: maxVariation % of the
// window's mean wide, centred between its lowest and highest reading, so
// that every reading lies inside it exactly when the spread is within the
// bound. {low, high}; {0, 0} for an empty window.
std::pair<double, double> AllowedBand(const StabilityWindow& window);

// Told of the run as it goes; every call comes from the runner's thread.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // The unit's identity, procedure, standards and instruments, before the
    // first step; no steps yet.
    virtual void UnitStarted(const UnitRecord& /*unit*/) {}
    virtual void StepStarted(const Step& /*step*/, int /*attempt*/) {}
    virtual void Measured(const Step& /*step*/, const Measurement& /*measurement*/) {}
    // A live value of a stability wait: the latest value and the band so far.
    virtual void Sampled(const Step& /*step*/, double /*value*/, double /*variation*/) {}
    // The same moment with the whole window the latest value is judged in.
    virtual void WindowSampled(const Step& /*step*/, const StabilityWindow& /*window*/) {}
    virtual void StepEnded(const Step& /*step*/, const Attempt& /*attempt*/) {}
    // The output current could not be set back to Normal.
    virtual void OutputLeftForced(const std::string& /*reason*/) {}
    // The whole record with its outcome, after the last step.
    virtual void UnitEnded(const UnitRecord& /*unit*/) {}
};

// Records the series a serie step runs, so that the unit's record can name
// it: the listener the step's engine tells of the series (beside the step's
// own), and the id it gave the series once begun.
class SeriesArchive {
public:
    virtual ~SeriesArchive() = default;
    virtual SeriesObserver& Listener() = 0;
    // The id of the series the listener last saw begin; empty if none.
    virtual std::string LastSeriesId() = 0;
};

class Runner {
public:
    struct Collaborators {
        MeterLink& link;
        OperatorInterface& person;
        Clock& clock;
        ReferenceFactory& references;
        RunObserver* observer = nullptr;
        SeriesArchive* seriesArchive = nullptr;  // nullptr: series not archived
    };

    Runner(const Procedure& procedure, Collaborators collaborators);

    // Runs every step for the unit `serialNumber`. The start checks
    // (StartProblems) are the caller's, before this.
    UnitRecord Run(const UnitStart& start);
    UnitRecord Run(const std::string& serialNumber, const std::string& operatorName,
                   const std::string& station) {
        return Run(UnitStart{serialNumber, operatorName, station, {}, {}, {}, {}});
    }

    // May be called from any thread: the run stops at its next wait or prompt
    // as INTERROTTO (the window closed).
    void RequestStop() { m_stopRequested = true; }

    // How often a stability wait reads the meter: a tenth of its window,
    // between these bounds.
    static constexpr std::chrono::milliseconds kSamplePeriodMin{100};
    static constexpr std::chrono::milliseconds kSamplePeriodMax{500};
    // A window judges steadiness only once it holds this many readings: two
    // or three noisy readings can lie close together by chance.
    static constexpr size_t kWindowSamplesMin = 5;

private:
    class StepRun;

    // Sets a forced output back to Normal (write 17). A failure makes the
    // attempt ERRORE (unless stopped) with the reason, and is told.
    bool ReleaseOutput(Attempt& attempt);

    const Procedure& m_procedure;
    Collaborators m_with;
    std::atomic<bool> m_stopRequested{false};
    bool m_outputForced = false;
    std::string m_serialNumber;  // the unit's, for the name of a series' data file
};

// A new random unit id (RFC 4122 version 4, from the kernel's random source).
std::string NewUnitId();

// Whether a value lies within `marginPercent` of the band between its limits
// of either limit. One limit alone: within that share of the limit's size.
bool IsMarginal(double value, std::optional<double> min, std::optional<double> max,
                double marginPercent);

}  // namespace procedure

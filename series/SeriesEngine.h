// The acceptance series' engine: a timed series of acquisitions written to a
// data file, run on one meter link. Free of the window system, so that the
// acceptance test panel, the command-line companion and any work on several
// meters run the same series and write the same data file byte for byte.
//
// An engine is handed everything it works with: the link it talks over, the
// record of the series (its own, or one its owner keeps: the panel's is the
// process-wide AcceptanceTest), the observer told of each line and the flow
// its samples are published to. It touches nothing else, so two engines on
// two links may run at once on two threads. One engine is used by one thread
// at a time.
//
// A series, as the panel drives it:
//   ParseSeriesCounts(acquisitions, seconds)    refused: error box, nothing starts
//   BeginSeries(counts)                         identity reads; a read-only run ends a series
//   OpenDataFile(chosenPath, counts)            only when both counts are non-zero; the
//                                               earlier series runs on until this succeeds
//   AcquisitionStep(LocalTimeNow())             every tick, and "Misura una volta!"
//   StopSeries()                                "Stop misure continue!"
//
// Data file: 8-bit text, the meter's bytes as they came, one tab between
// fields, every line ending in CR LF. Each line goes to the file with one
// write(2) before the step returns, so a crash loses no acquisition already
// taken.
//
// A value whose read did not complete (no reply, or no usable port) is written
// as the time-out marker kkkkkk,k, never as an earlier reply: a lost meter must
// not look like a measurement.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "DataFormat.h"
#include "MeterLink.h"

namespace measure {
class Flow;
}

// The operator's two numbers: how many acquisitions, and the seconds between
// two of them.
struct SeriesCounts {
    uint32_t acquisitions = 0;
    uint32_t interval = 0;
    bool Series() const { return acquisitions != 0 && interval != 0; }
};

// Told of a series as the engine writes its data file (the archive listens).
// Each call comes right after the bytes it names went to the file, on the
// engine's thread; an observer must return at once and never fail the series.
class SeriesObserver {
public:
    virtual ~SeriesObserver() = default;
    // The data file `fileName` was created and its header line written:
    // `headerLine` is its bytes, `identity` the identity items in it.
    virtual void SeriesBegun(const std::string& fileName, const std::string& headerLine,
                             const MeterIdentity& identity, const SeriesCounts& counts) = 0;
    // One acquisition's data line was written.
    virtual void AcquisitionWritten(const Acquisition& acquisition) = 0;
    // The data file was closed: the series ended, was stopped or replaced.
    virtual void SeriesClosed() = 0;
};

// The state of a series. The panel's is one per process and outlives the
// panel, which only holds the timer.
struct AcceptanceTestState {
    int dataFile = -1;        // descriptor of the open data file, -1 when none
    std::string chosenPath;   // last path confirmed for a data file, file-system encoding
    uint32_t interval = 0;    // seconds (ticks) between two acquisitions
    uint32_t remaining = 0;   // ticks left in the series; 0: no series is running
    uint32_t lineNumber = 0;  // number printed on the next data line
    // Reply buffers, each what the last ReadCode for its code left there.
    char hwPartNumber[kReplyBufferSize] = {};  // 21
    char swPartNumber[kReplyBufferSize] = {};  // 22
    char serialNumber[kReplyBufferSize] = {};  // 23
    char cellConstant[kReplyBufferSize] = {};  // 17
    char h[kReplyBufferSize] = {};             // 8
    char sigma25Mean[kReplyBufferSize] = {};   // 11
    char temperature[kReplyBufferSize] = {};   // 19
};

// The largest number of ticks a series may take: the countdown is shown as a
// 32-bit signed number.
constexpr uint32_t kMaxSeriesTicks = 2147483647u;

// Reads the two typed numbers. Each must be decimal digits only; the empty
// text is 0. Returns false with an Italian message (UTF-8) when a text holds
// any other character or when acquisitions x seconds exceeds kMaxSeriesTicks.
// A product of 0 is a read-only run whatever the other number is; a number
// above kMaxSeriesTicks is then kept as 4294967295.
bool ParseSeriesCounts(const std::string& acquisitions, const std::string& seconds,
                       SeriesCounts& counts, std::string& error);

// The name the data file gets from the chosen path: the path itself when it
// ends exactly in ".txt", otherwise the path with ".txt" appended.
std::string DataFileName(const std::string& chosenPath);

// True when the data file for `chosenPath` is not the chosen path itself
// (".txt" is added) and already exists: the save dialog asked about the name
// typed, not about this file, so the operator must be asked before it is
// emptied.
bool DataFileNeedsReplaceQuestion(const std::string& chosenPath);

// The value text written for a read that did not complete.
inline const std::string kNoReadingText = "kkkkkk,k";

// What one step did.
struct StepResult {
    TxStatus syncStatus = 0;  // status of the third "#", for the end message
    std::string h;            // the three value texts, as "001234,5", or kNoReadingText
    std::string sigma25Mean;
    std::string temperature;
    bool readFailed = false;   // one of the three reads did not complete
    bool counted = false;      // a series was running: show the record's remaining
    bool lineWritten = false;  // a data line went to the file
    bool seriesEnded = false;  // the last tick: the file is closed, tell the operator
    bool writeFailed = false;  // the file could not be written: series stopped, file closed
    std::string error;         // why, when writeFailed
};

// The local time now, to be taken before the step's exchanges.
std::tm LocalTimeNow();

// The value text of a reply: positions 4 ... 9, ",", position 10, ended early
// by a zero byte.
std::string ValueText(const char* reply);

// The data line of one acquisition, CR LF included.
std::string DataLine(const std::tm& now, uint32_t lineNumber, const StepResult& values);

class SeriesEngine {
public:
    // An engine with a record of its own, talking over `link`. `observer`
    // and `flow` may be nullptr (nobody listens; no samples published).
    // Stop the series before the engine goes: its destructor closes a data
    // file still open without telling the observer.
    SeriesEngine(MeterLink& link, SeriesObserver* observer, measure::Flow* flow);
    // An engine over a record its owner keeps and may read between calls
    // (the panel's AcceptanceTest). The destructor leaves the record as it is.
    SeriesEngine(AcceptanceTestState& state, MeterLink& link, SeriesObserver* observer,
                 measure::Flow* flow);
    ~SeriesEngine();

    SeriesEngine(const SeriesEngine&) = delete;
    SeriesEngine& operator=(const SeriesEngine&) = delete;

    // The observer of the series from now on; nullptr: nobody listens.
    void SetObserver(SeriesObserver* observer) { m_observer = observer; }
    const AcceptanceTestState& State() const { return *m_state; }

    // Closes an open data file and puts the record back to its state at
    // program start (all buffers zero). The observer stays.
    void Reset();

    // Reads the identity and the cell constant (codes 21, 22, 23, 17, in this
    // order, no "#" before them) into their buffers. For a read-only run (a
    // count of 0) it also ends a running series: closes its data file and
    // sets line number 0, the interval and remaining 0. For a series it
    // touches nothing else: a running series goes on (file, counters, the
    // lines of its ticks) until OpenDataFile has opened the new file. Returns
    // false, with the message, only when closing the earlier data file
    // reported an error; the read-only run begins all the same.
    bool BeginSeries(const SeriesCounts& counts, std::string& error);

    // The identity items of the header, from the four identity buffers.
    MeterIdentity HeaderIdentity() const;
    // The ten header items, tabs and CR LF, from the four identity buffers.
    std::string HeaderLine() const;

    // Creates (or empties) the data file, writes the header line, and only
    // then closes the data file of a running series and starts the new one:
    // records `chosenPath`, line number 1, remaining acquisitions x interval.
    // Returns false with `error` (the system's reason) when the new file
    // cannot be made; a series that was running then goes on untouched.
    // Returns true with a non-empty `error` when the new series runs but
    // closing the earlier file failed.
    bool OpenDataFile(const std::string& chosenPath, const SeriesCounts& counts,
                      std::string& error);

    // One acquisition: "#", 8, "#", 11, "#" (its status kept), 19, whatever
    // the statuses; then, while a series runs, a data line when one is due
    // and one tick off the countdown. A read with any status but kTxDone
    // gives kNoReadingText. `now` is the local time of the acquisition.
    StepResult AcquisitionStep(const std::tm& now);

    // Ends the series: closes the data file and sets remaining to 0. With no
    // data file open it does nothing. Returns false, with the message, when
    // closing reported an error.
    bool StopSeries(std::string& error);

private:
    std::string WriteFailure(int error) const;
    int CloseDataFile();
    int WriteToDataFile(const std::string& text);
    void AbandonSeries();
    void TellAcquisition(const std::tm& now, const StepResult& step, std::string line);

    AcceptanceTestState m_own;
    AcceptanceTestState* const m_state;
    MeterLink& m_link;
    SeriesObserver* m_observer;
    measure::Flow* m_flow;
};

// A virtual conductivity meter: the model that answers frames, and a server
// that runs it on a pseudo-terminal. Shares nothing with link/ but the frame
// layout, so that a fault in one is not hidden by the same fault in the other.
//
// Wire behaviour of the simulated meter:
// - A read "$R" cc "0000000!" of a known read code is answered "$D" cc, seven
//   value characters and "!". Codes 24 ... 30 carry the stack size in value
//   positions 4 ... 6, a "/" in position 7 and the used amount in 8 ... 10.
// - A write "$W" cc vvvvvvv "!" of a known write code is answered
//   "$A" cc vvvvvvv "!" when accepted, vvvvvvv being the value now in effect
//   (the stored parameter, the new cell constant after a calibration, the
//   forced loop current in hundredths of mA, zeros for save, recovery and
//   release), or "$N" cc vvvvvvv "!" when refused, vvvvvvv being the value
//   still in effect. A parameter is refused outside the limits the help texts
//   state to the operator, or when Sigma_min would come closer than 100 uS/cm
//   to Sigma_max.
// - "#" is answered with the single byte "@".
// - Anything else (unknown code, wrong letter, non-digit write value, a
//   12-byte frame not ending in "!") gets no answer at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The byte that answers the "#" request.
constexpr char kSyncAnswer = '@';

// Fault modes a test or a person can choose. The request counts start when
// the faults are set and include "#" requests.
struct MeterFaults {
    bool silent = false;           // answers nothing
    int silentAfterFrames = -1;    // >= 0: answers this many requests, then nothing
    int shortReplyBytes = -1;      // >= 0: sends only the first k bytes of each reply
    int lateReplyMs = 0;           // > 0: waits this long before replying
    bool wrongCode = false;        // reply carries the digits of the next code up
    bool noEnd = false;            // reply ends in "#" instead of "!"
    bool highBytes = false;        // value characters replaced by bytes 0xE0 ... 0xE6
    int hangUpAfterFrames = -1;    // >= 0: answers this many requests, then closes the line
    int hangUpMidReplyBytes = -1;  // >= 0: hangs up after sending k bytes of a reply
};

// Splits the byte stream the meter receives into requests: 12-byte frames
// that begin with "$", and the single byte "#". A "$" always starts a new
// frame, dropping an unfinished one, so the parser finds its way back after
// garbage or a cut-off frame. A "#" cannot occur in a frame, so it drops an
// unfinished frame and is a request of its own. Other bytes outside a frame
// are dropped. Whether a 12-byte frame is well formed is for the model to say.
class RequestParser {
public:
    static constexpr std::size_t kFrameBytes = 12;
    // Appends every request completed by these bytes to `requests`.
    void Feed(const char* data, std::size_t size, std::vector<std::string>& requests);
    // True while part of a frame has arrived and the rest has not.
    bool InFrame() const { return !m_partial.empty(); }

private:
    std::string m_partial;
};

// The meter's state and its answers. Deterministic for a given seed.
class MeterModel {
public:
    // What the simulated cell sits in, and the probe's true cell constant.
    // The meter measures the cell's resistance and its temperature from it.
    struct Solution {
        double sigma25 = 1413.0;      // conductivity at 25 degC, uS/cm
        double temperature = 25.3;    // degC
        double alfa = 0.02;           // the solution's own temperature coefficient, 1/degC
        double cellConstant = 0.085;  // the probe's true constant, 1/cm
        bool noise = true;            // slow drift and sample noise; off: every sample exact
        double sampleNoise = 0.0008;  // relative standard deviation of each sample's resistance
        // > 0: the cell was dry until SetSolution() and the conductivity it sees
        // rises towards sigma25 as 1 - exp(-t / settleSeconds).
        double settleSeconds = 0;
    };

    explicit MeterModel(uint32_t seed = 1);
    ~MeterModel();
    MeterModel(const MeterModel&) = delete;
    MeterModel& operator=(const MeterModel&) = delete;

    // One complete request (12 bytes, or the single byte "#") in, the reply
    // out (12 bytes, or 1 byte for "#"). An unknown or malformed request gets
    // an empty reply.
    std::string Answer(const std::string& request);
    // The seven value characters a read of this code answers; empty for a
    // code the meter does not answer.
    std::string ValueText(int readCode) const;
    // The same as a number (the stack codes give size * 1000 + used); -1 for a
    // code the meter does not answer.
    long Value(int readCode) const;
    // Sets a stored value by its read code (12 ... 18 the parameters, 21 ... 23
    // the identity, 34 n_infinito, 35 Vdda), without any limit check. False
    // for a code that holds no stored value.
    bool SetValue(int readCode, long value);
    // Advances the simulated process by `seconds` (drift and noise); the meter
    // takes one sample every 100 ms.
    void Advance(double seconds);
    // Replaces the solution and refills the averaging window from it; a
    // settling solution starts settling now.
    void SetSolution(const Solution& solution);
    const Solution& GetSolution() const;
    // Power cycle: the working settings come back from the last save and a
    // forced loop current is released.
    void Restart();
    // The error of the 4-20 mA output stage: the current that really flows in
    // the loop is the one the meter sets (and reports with read code 20) plus
    // this, in mA.
    void SetLoopOffsetMa(double offset);
    // The current flowing in the loop now, mA: what a meter in series reads.
    double LoopOutputMa() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Serves a MeterModel on a pseudo-terminal from a thread of its own.
class PtyMeter {
public:
    struct Options {
        uint32_t seed = 1;
        unsigned paceBaud = 0;   // > 0: paces output at 10 bits per byte at this rate
        bool logFrames = false;  // logs each received frame to stderr
        std::string logLabel;    // names the meter in the log's lines; empty for none
    };
    PtyMeter();
    explicit PtyMeter(Options options);
    ~PtyMeter();  // stops the thread and closes the master side
    PtyMeter(const PtyMeter&) = delete;
    PtyMeter& operator=(const PtyMeter&) = delete;

    // False when the pseudo-terminal could not be made; Error() says why.
    bool Ok() const;
    const std::string& Error() const;
    // Path of the slave side the program opens, such as /dev/pts/5.
    const std::string& SlavePath() const;
    // Sets the faults and restarts their request count.
    void SetFaults(const MeterFaults& faults);
    MeterModel& Model();  // lock with Lock() while the thread may run
    std::unique_lock<std::mutex> Lock();
    // The loop current now (the model brought up to the present), mA; for a
    // multimeter in the loop. Takes the lock itself.
    double LoopOutputMa();
    // Every request received so far, in order ("#" requests included).
    std::vector<std::string> Requests() const;
    void ClearRequests();
    // Arrival times of requests, for pacing measurements.
    std::vector<std::chrono::steady_clock::time_point> RequestTimes() const;
    // Closes the master side now, as a meter that hangs up. Returns once the
    // line is closed; do not call it while holding Lock().
    void HangUp();
    // True once the line was closed, by HangUp() or by a fault.
    bool HungUp() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

namespace scpi_text {
class ErrorQueue;
}

// A bench multimeter in the meter's 4-20 mA loop, answering SCPI command
// lines (a line in, at most one line out, both without their line end):
// - "*IDN?": kIdentity.
// - "MEAS:CURR:DC?": the loop current in amperes, as "+4.001230E-03".
// - "SYST:ERR?": the oldest error in the queue, or +0,"No error".
// - "*CLS" empties the error queue, "*RST" does nothing; neither answers.
// Headers are taken in short or long form ("MEASure:CURRent:DC?") in any
// case, after an optional ":". Anything else gets no answer and queues
// -113,"Undefined header", as a bench instrument does; the queue keeps the
// first 20.
class ScpiMultimeter {
public:
    static const char kIdentity[];
    // `loopCurrentMa` gives the current in the loop, mA, when measured.
    explicit ScpiMultimeter(std::function<double()> loopCurrentMa);
    ~ScpiMultimeter();
    ScpiMultimeter(const ScpiMultimeter&) = delete;
    ScpiMultimeter& operator=(const ScpiMultimeter&) = delete;
    // The answer to one line, empty for none.
    std::string Answer(const std::string& line);

private:
    std::function<double()> m_loopCurrentMa;
    std::unique_ptr<scpi_text::ErrorQueue> m_errors;
};

// A switch unit whose channels kFirstChannel ... kFirstChannel + count - 1
// are relays, each connecting one meter's loop to the bench multimeter. It
// answers SCPI command lines as the multimeter does (headers in short or long
// form, any case):
// - "ROUTe:CLOSe LIST" closes, "ROUTe:OPEN LIST" opens the channels of LIST;
//   "ROUTe:OPEN:ALL" and "*RST" open every channel. None answers.
// - "ROUTe:CLOSe? LIST": "1" (closed) or "0" per channel of LIST, comma
//   separated, in LIST's order.
// - "*IDN?" kIdentity, "SYST:ERR?" and "*CLS" as the multimeter.
// LIST is "(@101)", "(@101,103)", "(@101:103)" or a mix. A command with a
// missing LIST queues -109,"Missing parameter", with a malformed one
// -104,"Data type error", with a channel the unit lacks -222,"Data out of
// range"; the command is then not carried out (nothing is answered). An
// unknown header queues -113,"Undefined header".
class ScpiSwitchUnit {
public:
    static const char kIdentity[];
    static constexpr int kFirstChannel = 101;
    explicit ScpiSwitchUnit(int channels);
    ~ScpiSwitchUnit();
    ScpiSwitchUnit(const ScpiSwitchUnit&) = delete;
    ScpiSwitchUnit& operator=(const ScpiSwitchUnit&) = delete;
    // The answer to one line, empty for none.
    std::string Answer(const std::string& line);
    // The closed channels, in ascending order.
    std::vector<int> Closed() const;

private:
    bool ChannelList(const std::string& text, std::vector<int>& channels);

    std::vector<bool> m_closed;
    std::unique_ptr<scpi_text::ErrorQueue> m_errors;
};

// Serves SCPI-style command lines on a pseudo-terminal from a thread of its
// own. Lines end in "\n" (a "\r" before it is dropped); answers end in "\n".
// A line longer than 256 bytes is dropped.
class PtyLineServer {
public:
    // The answer to one line, empty for none; called on the serving thread.
    using Answerer = std::function<std::string(const std::string& line)>;
    explicit PtyLineServer(Answerer answer);
    ~PtyLineServer();  // stops the thread and closes the line
    PtyLineServer(const PtyLineServer&) = delete;
    PtyLineServer& operator=(const PtyLineServer&) = delete;

    bool Ok() const;  // false when the pseudo-terminal could not be made
    const std::string& Error() const;
    const std::string& SlavePath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A ScpiMultimeter served on a pseudo-terminal.
class PtyMultimeter {
public:
    explicit PtyMultimeter(std::function<double()> loopCurrentMa);

    bool Ok() const { return m_server.Ok(); }
    const std::string& Error() const { return m_server.Error(); }
    const std::string& SlavePath() const { return m_server.SlavePath(); }

private:
    ScpiMultimeter m_meter;  // used on the server's thread only
    PtyLineServer m_server;  // declared last: stops before the meter goes
};

// The bench of tarvo_meter_sim's bench mode: the loops of N meters, a
// ScpiSwitchUnit whose channel 100 + K connects meter K's loop to a
// ScpiMultimeter. The two instruments' lines are answered here one at a
// time, under one lock, so that a multimeter query reads the switch as it
// stands. The multimeter reads meter K's loop while channel 100 + K is the
// only closed one; with none or several closed it reads kNoLoopMa.
//
// The log, once asked for, has one line per command line either instrument
// received, written as it is answered, tab separated:
//   SECONDS  SOURCE  CLOSED  LINE  ANSWER
// SECONDS on the system's monotonic clock (CLOCK_MONOTONIC, the clock of
// std::chrono::steady_clock on Linux) with 6 decimals; SOURCE "commutatore"
// or "multimetro"; CLOSED the channels closed once the line was carried out
// ("101", "101,102", "-" for none), which for a multimeter line are those it
// measured through; LINE and ANSWER (empty for none) with bytes outside
// printable ASCII and "\" written as \xNN.
class SimBench {
public:
    // An overload, 9.9E37 A: what the multimeter reads with no loop or
    // several loops through it. Bench instruments send it for a reading out
    // of range, and no reader takes it for a current.
    static constexpr double kNoLoopMa = 9.9e40;

    // `loops[K - 1]` gives meter K's loop current, mA; called under the lock.
    explicit SimBench(std::vector<std::function<double()>> loops);
    ~SimBench();
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    // Logs to `path` (made or emptied) from now on; false with `error` when it
    // cannot be opened.
    bool LogTo(const std::string& path, std::string& error);
    // The answers of the switch unit and of the multimeter to one line.
    std::string SwitchAnswer(const std::string& line);
    std::string MultimeterAnswer(const std::string& line);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

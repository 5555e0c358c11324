// A virtual conductivity meter: the model that answers frames, and a server
// that runs it on a pseudo-terminal. Shares nothing with link/ but the frame
// layout, so that a fault in one is not hidden by the same fault in the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Fault modes a test or a person can choose.
struct MeterFaults {
    bool silent = false;           // answers nothing
    int silentAfterFrames = -1;    // >= 0: answers this many requests, then nothing
    int shortReplyBytes = -1;      // >= 0: sends only the first k bytes of each reply
    int lateReplyMs = 0;           // > 0: waits this long before replying
    bool wrongCode = false;        // reply carries another code's digits
    bool noEnd = false;            // reply ends in "#" instead of "!"
    bool highBytes = false;        // value characters replaced by bytes 0xE0 ... 0xE6
    int hangUpAfterFrames = -1;    // >= 0: after this many requests closes the line
    int hangUpMidReplyBytes = -1;  // >= 0: hangs up after sending k bytes of a reply
};

// The meter's state and its answers. Deterministic for a given seed.
class MeterModel {
public:
    explicit MeterModel(uint32_t seed = 1);
    // One complete request (12 bytes, or the single byte "#") in, the reply
    // out (12 bytes, or 1 byte for "#"). An unknown or malformed request gets
    // an empty reply.
    std::string Answer(const std::string& request);
    // Parameters and settings by read code (13 for Sigma_min, ...), for tests.
    long Value(int readCode) const;
    void SetValue(int readCode, long value);
    // Advances the simulated process by `seconds` (drift and noise).
    void Advance(double seconds);
    // ... the implementation adds what it needs.
private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Serves a MeterModel on a pseudo-terminal from a thread of its own.
class PtyMeter {
public:
    struct Options {
        uint32_t seed = 1;
        unsigned paceBaud = 0;  // > 0: paces output at 10 bits per byte at this rate
        bool logFrames = false; // logs each received frame to stderr
    };
    PtyMeter();
    explicit PtyMeter(Options options);
    ~PtyMeter();  // stops the thread and closes the master side
    // Path of the slave side the program opens, such as /dev/pts/5.
    const std::string& SlavePath() const;
    void SetFaults(const MeterFaults& faults);
    MeterModel& Model();  // lock with Lock() while the thread may run
    std::unique_lock<std::mutex> Lock();
    // Every request received so far, in order ("#" requests included).
    std::vector<std::string> Requests() const;
    void ClearRequests();
    // Arrival times of requests, for pacing measurements.
    std::vector<std::chrono::steady_clock::time_point> RequestTimes() const;
    // Closes the master side now, as a meter that hangs up.
    void HangUp();
private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

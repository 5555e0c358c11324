// The meter's end of a real pseudo-terminal, played by the test: the program's
// link opens the slave side, the test answers on the master side, byte for
// byte. For replies the simulated meter never gives (no "D", a reply for
// another code, letters, blanks, bytes of 128 and above in chosen places), a
// meter that hangs up or answers late, and for looking at the line settings
// the link applied.
//
// The bytes received are split into requests as the simulated meter splits
// them (RequestParser): 12-byte frames that begin with "$", and "#".
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedMeter {
public:
    // Acts on one request (12 bytes or "#") on the meter's thread: Send(),
    // HangUp(), or nothing.
    using Script = std::function<void(ScriptedMeter& meter, const std::string& request)>;
    // The bytes that answer one request; empty: no answer.
    using Reply = std::function<std::string(const std::string& request)>;

    ScriptedMeter();                      // opens the pseudo-terminal; nothing serves it yet
    explicit ScriptedMeter(Reply reply);  // opens it and answers every request by `reply`
    ~ScriptedMeter();                     // stops the thread, closes both sides
    ScriptedMeter(const ScriptedMeter&) = delete;
    ScriptedMeter& operator=(const ScriptedMeter&) = delete;

    // False when the pseudo-terminal could not be made.
    bool Ok() const { return !m_slavePath.empty(); }
    const std::string& SlavePath() const { return m_slavePath; }
    // A descriptor of the slave side held by the test for the whole run: it
    // keeps the terminal alive between the program's connections and lets a
    // test look at the line settings the link applied.
    int SlaveFd() const { return m_slaveFd; }

    // Serves requests from a thread until Stop() or a hang-up.
    void Start(Script script);
    void Stop();

    // The usual answer: "$D", the code, "00000", the code again, "!" to a
    // frame; "#" to "#".
    static std::string DefaultAnswer(const std::string& request);
    static void Answer(ScriptedMeter& meter, const std::string& request);

    // Meter actions, from the script or while no thread serves.
    void Send(const std::string& bytes);
    void HangUp();  // closes the master side

    std::string Received() const;  // every byte received, in order
    std::vector<std::string> Requests() const;

    // Connects the program's default link (COM1, 115200 baud) to this meter.
    // What went wrong, or "".
    std::string ConnectLink() const;

private:
    void Serve();

    std::string m_slavePath;
    std::atomic<int> m_masterFd{-1};
    int m_slaveFd = -1;
    Script m_script;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_received;
    std::vector<std::string> m_requests;
};

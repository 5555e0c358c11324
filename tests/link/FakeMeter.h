// The meter's end of a real pseudo-terminal, for link tests: the link opens
// the slave side, the test plays the meter on the master side.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeMeter {
public:
    // Called on the meter thread for each complete request: 12 bytes, or "#".
    using Script = std::function<void(FakeMeter& meter, const std::string& request)>;

    FakeMeter();   // opens the pseudo-terminal; nothing serves it yet
    ~FakeMeter();  // stops the thread, closes both sides

    const std::string& SlavePath() const { return m_slavePath; }
    // A descriptor of the slave side held by the test for the whole run: it
    // keeps the terminal alive between connections and lets a test look at
    // the line settings the link applied.
    int SlaveFd() const { return m_slaveFd; }

    // Serves requests from a thread until Stop() or a hang-up.
    void Start(Script script);
    void Stop();

    // The usual answer: "$D", the code, "00000", the code again, "!" to a
    // frame; "#" to "#".
    static std::string DefaultAnswer(const std::string& request);
    static void Answer(FakeMeter& meter, const std::string& request);

    // Meter actions, from the script or while no thread serves.
    void Send(const std::string& bytes);
    void HangUp();  // closes the master side

    std::string Received() const;  // every byte received, in order
    std::vector<std::string> Requests() const;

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

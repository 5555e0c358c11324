/*
 * Plays the meter's side of a pseudo-terminal. The constructor opens master and slave, Start runs
 * Serve on a thread, and each complete request cut from the incoming bytes is recorded and then
 * handed to the script, which answers through Send or closes the line with HangUp. The atomic
 * master descriptor is shared by both threads, with -1 meaning no line, and a mutex guards the
 * records a test reads meanwhile. ConnectLink joins the program's own link to the slave path.
 */
#include "ScriptedMeter.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "MeterSim.h"
#include "SerialLink.h"
#include "SilentOwner.h"

ScriptedMeter::ScriptedMeter() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return;
    m_masterFd = master;
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return;
    m_slaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveFd < 0) return;
    // Raw from the start, so nothing is echoed or translated before the link
    // sets the line up itself.
    termios settings;
    tcgetattr(m_slaveFd, &settings);
    cfmakeraw(&settings);
    tcsetattr(m_slaveFd, TCSANOW, &settings);
    // Set last, because Ok() looks only at this path: a failure in any earlier return leaves it
    // empty.
    m_slavePath = name;
}

ScriptedMeter::ScriptedMeter(Reply reply) : ScriptedMeter() {
    if (!Ok()) return;
    Start([reply = std::move(reply)](ScriptedMeter& meter, const std::string& request) {
        meter.Send(reply(request));
    });
}

ScriptedMeter::~ScriptedMeter() {
    // The thread is joined before the descriptors close, so Serve is no longer polling or reading
    // them.
    Stop();
    HangUp();
    if (m_slaveFd >= 0) close(m_slaveFd);
}

void ScriptedMeter::Start(Script script) {
    // Stored before the thread exists, so Serve can read the script without a lock.
    m_script = std::move(script);
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
}

void ScriptedMeter::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

std::string ScriptedMeter::DefaultAnswer(const std::string& request) {
    if (request == "#") return "#";
    // Characters 2 and 3 of the frame are the code: with "07" there, the answer is "$D070000007!",
    // 12 bytes like the request.
    const std::string code = request.substr(2, 2);
    return "$D" + code + "00000" + code + "!";
}

void ScriptedMeter::Answer(ScriptedMeter& meter, const std::string& request) {
    meter.Send(DefaultAnswer(request));
}

void ScriptedMeter::Send(const std::string& bytes) {
    const int master = m_masterFd;
    if (master >= 0 && !bytes.empty()) (void)!write(master, bytes.data(), bytes.size());
}

void ScriptedMeter::HangUp() {
    // The exchange gives the descriptor to one caller only, so the destructor closes nothing after
    // a script has already hung up.
    const int master = m_masterFd.exchange(-1);
    if (master >= 0) close(master);
}

std::string ScriptedMeter::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<std::string> ScriptedMeter::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::string ScriptedMeter::ConnectLink() const {
    if (!Ok()) return "no pseudo-terminal";
    std::string error;
    if (!SerialLink.portMap.AddMapping("COM1=" + m_slavePath, error)) return error;
    SilentOwner owner;
    ConnectPort(owner);
    if (SerialLink.connected != 1) return "not connected: " + owner.error;
    return "";
}

void ScriptedMeter::Serve() {
    RequestParser parser;
    std::vector<std::string> complete;
    while (!m_stop) {
        const int master = m_masterFd;
        if (master < 0) return;  // hung up
        pollfd ready{master, POLLIN, 0};
        // The 10 ms limit lets the loop look at m_stop and the descriptor again on a silent line,
        // so Stop() does not wait for a byte.
        if (poll(&ready, 1, 10) != 1) continue;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            usleep(5000);  // no slave open at the moment
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buffer, static_cast<std::size_t>(got));
        }
        complete.clear();
        parser.Feed(buffer, static_cast<std::size_t>(got), complete);
        for (const std::string& request : complete) {
            {
                // Recorded before the script answers, so a test that has seen the reply also finds
                // its request. The lock ends before the script runs, which may therefore call
                // Requests() or Received() itself.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            if (m_script) m_script(*this, request);
        }
    }
}

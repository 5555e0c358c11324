/*
 * Plays a serial device on the master end of a pseudo-terminal. One thread polls that end, logs
 * the raw bytes, cuts them into requests and hands each to the script, which may answer through
 * Send. A mutex guards both logs, so a test can read them while the thread runs; the master
 * descriptor is atomic, with -1 meaning hung up.
 */
#include "FakeMeter.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

FakeMeter::FakeMeter() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("no slave name");
    m_slavePath = name;
    m_masterFd = master;
    m_slaveFd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slaveFd < 0) throw std::runtime_error("slave does not open");
    // Raw from the start, so nothing is echoed or translated before the link
    // sets the line up itself.
    termios settings;
    tcgetattr(m_slaveFd, &settings);
    cfmakeraw(&settings);
    tcsetattr(m_slaveFd, TCSANOW, &settings);
}

// The thread is joined before the descriptors close, so it cannot poll or read a closed one.
FakeMeter::~FakeMeter() {
    Stop();
    HangUp();
    close(m_slaveFd);
}

// Needs any earlier thread stopped first: assigning over a joinable std::thread terminates the
// process.
void FakeMeter::Start(Script script) {
    m_script = std::move(script);
    m_stop = false;
    m_thread = std::thread([this] { Serve(); });
}

void FakeMeter::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

std::string FakeMeter::DefaultAnswer(const std::string& request) {
    if (request == "#") return "#";
    // The code is characters 2 and 3, so "$R07" plus eight more gives "$D070000007!", again 12
    // bytes.
    const std::string code = request.substr(2, 2);
    return "$D" + code + "00000" + code + "!";
}

void FakeMeter::Answer(FakeMeter& meter, const std::string& request) {
    meter.Send(DefaultAnswer(request));
}

void FakeMeter::Send(const std::string& bytes) {
    const int master = m_masterFd;
    if (master >= 0 && !bytes.empty()) (void)!write(master, bytes.data(), bytes.size());
}

void FakeMeter::HangUp() {
    // The exchange lets just one caller get the descriptor, so a hang-up from the script and the
    // destructor's own close it once.
    const int master = m_masterFd.exchange(-1);
    if (master >= 0) close(master);
}

std::string FakeMeter::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<std::string> FakeMeter::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FakeMeter::Serve() {
    std::string pending;
    while (!m_stop) {
        const int master = m_masterFd;
        if (master < 0) return;  // hung up
        pollfd ready{master, POLLIN, 0};
        // The 10 ms limit lets an idle thread notice Stop() or a hang-up.
        if (poll(&ready, 1, 10) != 1) continue;
        char buffer[64];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            usleep(5000);  // no slave open at the moment
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buffer, got);
        }
        pending.append(buffer, got);
        // One read may hold several requests or part of one: "#", a frame and one more byte give
        // two requests and leave a byte pending.
        for (;;) {
            std::string request;
            if (!pending.empty() && pending[0] == '#')
                request = "#";
            else if (pending.size() >= 12)
                request = pending.substr(0, 12);
            else
                break;
            pending.erase(0, request.size());
            {
                // Unlocked before the script runs, so the script can call Requests() without
                // deadlock.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            if (m_script) m_script(*this, request);
        }
    }
}

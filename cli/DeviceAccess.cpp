#include "DeviceAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// " (aggiungere l'utente al gruppo G)" when the device's group G may read and
// write it, so that joining G is the way in; otherwise nothing.
std::string GroupHint(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::string();
    if (st.st_gid == 0 || (st.st_mode & S_IRGRP) == 0 || (st.st_mode & S_IWGRP) == 0)
        return std::string();
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return std::string();
    return std::string(" (aggiungere l'utente al gruppo ") + found->gr_name + ")";
}

// Runs of blanks, tabs and line breaks become one blank: the boxes' captions
// and texts on one line of a terminal.
std::string OneLine(const std::string& text) {
    std::string line;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = true;
            continue;
        }
        if (blank && !line.empty()) line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// The connection procedure's owner for a terminal: the port and rate come
// from the command line, the boxes become lines on stderr.
class TerminalOwner : public ConnectionOwner {
public:
    TerminalOwner(int portChoice, int baudChoice, bool verbose)
        : m_portChoice(portChoice), m_baudChoice(baudChoice), m_verbose(verbose) {}

    void TakeChoices(int& portChoice, int& baudChoice) override {
        portChoice = m_portChoice;
        baudChoice = m_baudChoice;
    }

    void ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon) override {
        const bool failure = icon == BoxIcon::Error;
        if (!failure && !m_verbose) return;
        std::string line = OneLine(caption) + ": " + OneLine(text);
        if (failure) {
            const int error = SerialLink.lastError;
            if (error > 0)
                line += " (" + SerialLink.deviceName + ": " +
                        SystemReason(error, SerialLink.deviceName) + ")";
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    void EnableConnectButtons(bool, bool) override {}

private:
    int m_portChoice;
    int m_baudChoice;
    bool m_verbose;
};

}  // namespace

std::string SystemReason(int error, const std::string& path) {
    switch (error) {
        case ENOENT:
            return "dispositivo inesistente";
        case EACCES:
        case EPERM:
            return "permesso negato" + GroupHint(path);
        case EBUSY:
        case EWOULDBLOCK:
            return "in uso";
        case EIO:
            return "errore di ingresso/uscita";
        case ENXIO:
        case ENODEV:
            return "dispositivo non disponibile";
        case ENOTTY:
            return "non è una porta seriale";
        case EISDIR:
            return "è una cartella";
        case ENOTDIR:
            return "percorso non valido";
        default:
            return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
    }
}

std::string ProbeDevice(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return SystemReason(errno, path);
    auto giveUp = [&](int error) {
        close(fd);  // never TIOCNXCL here: the exclusive mode is someone else's
        return SystemReason(error, path);
    };
    // Root gets through another program's TIOCEXCL, so look at it first.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return giveUp(EBUSY);
    termios settings;
    if (tcgetattr(fd, &settings) != 0) return giveUp(errno);
    // The same two locks as the link, taken and given back at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return giveUp(errno);
    if (ioctl(fd, TIOCEXCL) != 0) return giveUp(errno);
    ioctl(fd, TIOCNXCL);  // a terminal keeps the exclusive mode after the last close
    close(fd);            // drops the lock
    return "ok";
}

bool ConnectLink(const CliArguments& args) {
    SerialLink.portMap = args.ports;
    int portChoice = args.portChoice >= 0 ? args.portChoice : 0;
    if (!args.device.empty()) {
        // No port choice: the procedure opens the device name as it stands.
        SerialLink.deviceName = args.device;
        portChoice = -1;
    }
    TerminalOwner owner(portChoice, args.baudChoice, args.verbose);
    ConnectPort(owner);
    return SerialLink.connected == 1;
}

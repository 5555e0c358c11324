#include "PortAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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
    // A terminal without the exclusive mode (an emulated one answers ENOTTY
    // after giving its settings) is still one the link can use.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) return giveUp(errno);
    ioctl(fd, TIOCNXCL);  // a terminal keeps the exclusive mode after the last close
    close(fd);            // drops the lock
    return "ok";
}

std::string AccessReason(const std::string& path) {
    if (access(path.c_str(), R_OK | W_OK) != 0) return SystemReason(errno, path);
    return "ok";
}

/*
 * Builds the pair in the order the system needs: the master is opened, granted and unlocked before
 * the slave is opened by name, and the terminal settings then go on through the slave. A failing
 * step leaves through one lambda, so the caller gets either two open descriptors or -1 in both.
 */
#include "PtyPair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

speed_t SpeedFor(unsigned baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            // B0 stands for no match here; the caller then leaves the speed alone.
            return B0;
    }
}

}  // namespace

bool OpenPtyPair(unsigned baud, int& master, int& slave, std::string& path, std::string& error) {
    // Cleared first, so that `fail` closes only what this call opened.
    master = slave = -1;
    path.clear();
    auto fail = [&](const char* what) {
        // The text is built before the closes, which could change errno.
        error = std::string(what) + ": " + std::strerror(errno);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        master = slave = -1;
        path.clear();
        return false;
    };
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return fail("posix_openpt");
    if (grantpt(master) != 0) return fail("grantpt");
    if (unlockpt(master) != 0) return fail("unlockpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return fail("ptsname_r");
    path = name;
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) return fail("fcntl");
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail(name);
    termios tio{};
    if (tcgetattr(slave, &tio) != 0) return fail("tcgetattr");
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // A blocking read on the slave returns once one byte is there, with no timeout.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedFor(baud ? baud : 115200);
    if (speed != B0) cfsetspeed(&tio, speed);
    if (tcsetattr(slave, TCSANOW, &tio) != 0) return fail("tcsetattr");
    return true;
}

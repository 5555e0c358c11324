/*
 * Checks the path before opening it and the descriptor afterwards, so that the caller gets a
 * descriptor only for a regular file.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int KindError(const struct stat& status) {
    return S_ISDIR(status.st_mode) ? EISDIR : kNotARegularFileError;
}

}  // namespace

int OpenRegularFile(const std::string& path, int flags, int& fd) {
    fd = -1;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return KindError(status);
    // O_NONBLOCK keeps open() from waiting if a pipe has taken the path's place since stat(); it
    // is cleared again below.
    const int opened = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (opened < 0) return errno;
    // The path may have changed since it was looked at.
    int error = 0;
    if (fstat(opened, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = KindError(status);
    else if (fcntl(opened, F_SETFL, fcntl(opened, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    // `fd` is still -1 here, so the caller has nothing to close.
    if (error != 0) {
        close(opened);
        return error;
    }
    fd = opened;
    return 0;
}

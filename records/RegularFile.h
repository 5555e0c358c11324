// Opening a file that must be a regular file: a document, a data file to
// import. Qt-free, so that the program's document and the archive use the
// same check.
#pragma once

#include <cerrno>
#include <string>

// The error number given for a path that is neither a regular file nor a
// folder (a named pipe, a device, a socket): such a path is not opened.
constexpr int kNotARegularFileError = ENODEV;

// Opens `path` with `flags` (O_CLOEXEC is added) and gives the descriptor in
// `fd`. Returns 0 or errno. A folder gives EISDIR, and a named pipe, a device
// or a socket gives kNotARegularFileError without being opened, since opening
// one can wait for ever (a pipe with no one at the other end) or have effects
// of its own. The open itself never waits either; the descriptor is a
// blocking one, as for any regular file.
int OpenRegularFile(const std::string& path, int flags, int& fd);

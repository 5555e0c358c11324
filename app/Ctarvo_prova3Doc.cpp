#include "Ctarvo_prova3Doc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

namespace {

// Opens `path` with `flags` and hands the descriptor to a QFile. Returns 0 or
// errno. Only a regular file is a document: a folder gives EISDIR, and a named
// pipe, a device or a socket gives kNotAFileError without being opened, since
// opening one can wait for ever (a pipe with no one at the other end) or have
// effects of its own. The open itself never waits either.
int OpenFile(const QString& path, int flags, QFile& file) {
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? EISDIR : Ctarvo_prova3Doc::kNotAFileError;
    const int fd = open(name.constData(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    // The path may have changed since it was looked at.
    int error = 0;
    if (fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = S_ISDIR(status.st_mode) ? EISDIR : Ctarvo_prova3Doc::kNotAFileError;
    if (error != 0) {
        close(fd);
        return error;
    }
    const QIODevice::OpenMode mode =
        (flags & O_ACCMODE) == O_RDONLY ? QIODevice::ReadOnly : QIODevice::WriteOnly;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return EIO;
    }
    return 0;
}

}  // namespace

bool Ctarvo_prova3Doc::OnNewDocument() {
    m_pathName.clear();
    m_writtenHere = false;
    return true;
}

int Ctarvo_prova3Doc::OnOpenDocument(const QString& path) {
    QFile file;
    const int error = OpenFile(path, O_RDONLY, file);
    if (error != 0) return error;
    Serialize(file, false);
    m_pathName = path;
    m_writtenHere = false;
    return 0;
}

int Ctarvo_prova3Doc::OnSaveDocument(const QString& path) {
    QFile file;
    const int error = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, file);
    if (error != 0) return error;
    Serialize(file, true);
    file.close();
    m_pathName = path;
    m_writtenHere = true;
    return 0;
}

void Ctarvo_prova3Doc::Serialize(QIODevice& /*file*/, bool /*storing*/) {}

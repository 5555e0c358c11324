/*
 * Keeps just a path and whether this program wrote the file, since there are no contents to load
 * or store. Opening and saving both go through OpenFile and change these two fields only after it
 * succeeds.
 */
#include "Ctarvo_prova3Doc.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "RegularFile.h"

namespace {

// Opens `path` with `flags` (see RegularFile.h: only a regular file is a
// document) and hands the descriptor to a QFile. Returns 0 or errno.
int OpenFile(const QString& path, int flags, QFile& file) {
    int fd = -1;
    const int error = OpenRegularFile(QFile::encodeName(path).toStdString(), flags, fd);
    if (error != 0) return error;
    const QIODevice::OpenMode mode =
        (flags & O_ACCMODE) == O_RDONLY ? QIODevice::ReadOnly : QIODevice::WriteOnly;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to
    // close.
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
    // O_TRUNC already empties the file here; Serialize then adds nothing.
    const int error = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, file);
    if (error != 0) return error;
    Serialize(file, true);
    file.close();
    m_pathName = path;
    m_writtenHere = true;
    return 0;
}

void Ctarvo_prova3Doc::Serialize(QIODevice& /*file*/, bool /*storing*/) {}

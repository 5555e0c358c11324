/*
 * Refuses a destination that exists and is not a regular file, then gives the bytes to a
 * QSaveFile, whose commit() renames the finished temporary file over the path.
 */
#include "ExportFile.h"

#include <sys/stat.h>

#include <QFile>
#include <QSaveFile>
#include <cerrno>

bool WriteExportFile(const QString& path, const QByteArray& bytes, QString& error) {
    struct stat status {};
    // A path that stat() cannot find, such as a new file's, goes on to open().
    if (stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode)
                    ? QStringLiteral("è una cartella")
                    : QStringLiteral(
                          "non è un file normale (è una pipe, un dispositivo o un socket): "
                          "non si scrive");
        return false;
    }
    QSaveFile file(path);
    // Never written in place, not even where no temporary file can be made.
    file.setDirectWriteFallback(false);
    // A short write skips commit(), so the file already at the path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

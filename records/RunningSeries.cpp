#include "RunningSeries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <string>

namespace {

QString MarkPath(const QString& archivePath, const QString& seriesId) {
    return RunningSeriesFolder(archivePath) + QLatin1Char('/') + seriesId;
}

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

QString RunningSeriesFolder(const QString& archivePath) {
    return archivePath + QStringLiteral(".serie-in-corso");
}

RunningSeriesMark::RunningSeriesMark(const QString& archivePath, const QString& seriesId,
                                     const QString& dataFilePath)
    : m_path(MarkPath(archivePath, seriesId)), m_seriesId(seriesId) {
    if (!QDir().mkpath(RunningSeriesFolder(archivePath))) return;
    // Written and locked under a name of its own, then renamed: under the
    // series' name the mark is always held.
    const QString partial = m_path + QStringLiteral(".%1.nuovo").arg(getpid());
    const int fd = open(Native(partial).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, QFile::encodeName(dataFilePath)) ||
        rename(Native(partial).c_str(), Native(m_path).c_str()) != 0) {
        unlink(Native(partial).c_str());
        close(fd);
        return;
    }
    m_fd = fd;
}

RunningSeriesMark::~RunningSeriesMark() {
    if (m_fd >= 0) close(m_fd);
}

void RunningSeriesMark::Release() {
    if (m_fd < 0) return;
    unlink(Native(m_path).c_str());
    close(m_fd);
    m_fd = -1;
}

AbandonedSeriesMark::AbandonedSeriesMark(const QString& archivePath, const QString& seriesId)
    : m_path(MarkPath(archivePath, seriesId)) {
    const int fd = open(Native(m_path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    m_exists = true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0 && bytes.size() < 65536;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes.append(buffer, n);
    }
    m_dataFilePath = QFile::decodeName(bytes);
    m_fd = fd;
}

AbandonedSeriesMark::~AbandonedSeriesMark() {
    if (m_fd >= 0) close(m_fd);
}

void AbandonedSeriesMark::Remove() {
    if (m_fd < 0) return;
    unlink(Native(m_path).c_str());
    close(m_fd);
    m_fd = -1;
}

/*
 * Keeps one locked file per running series, and turns a series' start into JSON and back so that
 * the file can hold it. RunningSeriesMark writes the data file's path and the start record, and
 * keeps the descriptor open because the lock lives as long as it does. AbandonedSeriesMark opens
 * the same file from another process and reads it only if it gets the lock. In both classes a
 * descriptor of -1 means that the mark is not held, and Release() and Remove() then do nothing.
 */
#include "RunningSeries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <string>

#include "Archive.h"

namespace {

QString MarkPath(const QString& archivePath, const QString& seriesId) {
    return RunningSeriesFolder(archivePath) + QLatin1Char('/') + seriesId;
}

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// write() may take fewer bytes than asked, so the loop goes on from `done`. An interrupted call is
// repeated; a result of 0 counts as a failure, or the loop could turn for ever.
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

// No value becomes a JSON null, which OptionalOf reads back as no value, as it does a missing key.
// A limit of 0 therefore stays distinct from no limit.
QJsonValue Optional(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

std::optional<double> OptionalOf(const QJsonValue& value) {
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// The meter's 8-bit texts, one character per byte.
QString Bytes(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The inverse of Bytes(): byte 0xB5 becomes the character U+00B5 in the JSON and comes back as
// 0xB5.
std::string BytesOf(const QJsonValue& value) {
    return value.toString().toLatin1().toStdString();
}

}  // namespace

// JSON numbers are doubles, exact for whole numbers up to 2^53, far above a count of milliseconds
// since 1970. The header goes in as Base64 because it must come back byte for byte. A key added
// here needs its counterpart in ParseSeriesStartRecord.
QByteArray SeriesStartRecord(const SeriesStart& s) {
    QJsonObject o;
    o[QStringLiteral("id")] = s.id;
    o[QStringLiteral("station")] = s.station;
    o[QStringLiteral("operator")] = s.operatorName;
    o[QStringLiteral("started_at")] = s.startedAt;
    o[QStringLiteral("recorded_utc_ms")] = static_cast<double>(s.recordedUtcMs);
    o[QStringLiteral("data_file")] = s.dataFile;
    o[QStringLiteral("hw_pn")] = Bytes(s.identity.hwPartNumber);
    o[QStringLiteral("sw_pn")] = Bytes(s.identity.swPartNumber);
    o[QStringLiteral("matricola")] = Bytes(s.identity.serialNumber);
    o[QStringLiteral("k_cella")] = Bytes(s.identity.cellConstant);
    o[QStringLiteral("header")] = QString::fromLatin1(s.header.toBase64());
    if (s.planned) o[QStringLiteral("planned")] = static_cast<double>(*s.planned);
    if (s.intervalSeconds) o[QStringLiteral("interval")] = static_cast<double>(*s.intervalSeconds);
    const Criteria& c = s.criteria;
    o[QStringLiteral("reference")] = Optional(c.reference);
    o[QStringLiteral("tolerance")] = Optional(c.tolerancePercent);
    o[QStringLiteral("max_rsd")] = Optional(c.maxRelativeSdPercent);
    o[QStringLiteral("t_min")] = Optional(c.temperatureMin);
    o[QStringLiteral("t_max")] = Optional(c.temperatureMax);
    o[QStringLiteral("max_failed")] =
        c.maxFailed ? QJsonValue(static_cast<double>(*c.maxFailed)) : QJsonValue();
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Only "id" and "header" are required; other missing texts come back empty and a missing time as
// 0. When it returns false, `s` has not been touched.
bool ParseSeriesStartRecord(const QByteArray& bytes, SeriesStart& s) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject o = document.object();
    if (!o.value(QStringLiteral("id")).isString() || !o.value(QStringLiteral("header")).isString())
        return false;
    // Cleared first, so that optional fields missing from the record do not keep the caller's old
    // values.
    s = SeriesStart{};
    s.id = o.value(QStringLiteral("id")).toString();
    s.station = o.value(QStringLiteral("station")).toString();
    s.operatorName = o.value(QStringLiteral("operator")).toString();
    s.startedAt = o.value(QStringLiteral("started_at")).toString();
    s.recordedUtcMs = static_cast<int64_t>(o.value(QStringLiteral("recorded_utc_ms")).toDouble());
    // The record does not hold the state: a series known from its mark was running.
    s.state = SeriesState::kRunning;
    s.dataFile = o.value(QStringLiteral("data_file")).toString();
    s.identity.hwPartNumber = BytesOf(o.value(QStringLiteral("hw_pn")));
    s.identity.swPartNumber = BytesOf(o.value(QStringLiteral("sw_pn")));
    s.identity.serialNumber = BytesOf(o.value(QStringLiteral("matricola")));
    s.identity.cellConstant = BytesOf(o.value(QStringLiteral("k_cella")));
    s.header = QByteArray::fromBase64(o.value(QStringLiteral("header")).toString().toLatin1());
    if (o.value(QStringLiteral("planned")).isDouble())
        s.planned = static_cast<int64_t>(o.value(QStringLiteral("planned")).toDouble());
    if (o.value(QStringLiteral("interval")).isDouble())
        s.intervalSeconds = static_cast<int64_t>(o.value(QStringLiteral("interval")).toDouble());
    Criteria& c = s.criteria;
    c.reference = OptionalOf(o.value(QStringLiteral("reference")));
    c.tolerancePercent = OptionalOf(o.value(QStringLiteral("tolerance")));
    c.maxRelativeSdPercent = OptionalOf(o.value(QStringLiteral("max_rsd")));
    c.temperatureMin = OptionalOf(o.value(QStringLiteral("t_min")));
    c.temperatureMax = OptionalOf(o.value(QStringLiteral("t_max")));
    // The condition tests that there is a value, not that it differs from zero: a stored 0 sets
    // maxFailed to 0.
    if (const auto failed = OptionalOf(o.value(QStringLiteral("max_failed"))))
        c.maxFailed = static_cast<uint32_t>(*failed);
    return true;
}

QString RunningSeriesFolder(const QString& archivePath) {
    return archivePath + QStringLiteral(".serie-in-corso");
}

// Each early return leaves m_fd at -1, so a mark that could not be made shows only through Held().
RunningSeriesMark::RunningSeriesMark(const QString& archivePath, const QString& seriesId,
                                     const QString& dataFilePath, const QByteArray& startRecord)
    : m_path(MarkPath(archivePath, seriesId)), m_seriesId(seriesId) {
    if (!QDir().mkpath(RunningSeriesFolder(archivePath))) return;
    // Written and locked under a name of its own, then renamed: under the
    // series' name the mark is always held.
    const QString partial = m_path + QStringLiteral(".%1.nuovo").arg(getpid());
    // The process id keeps two processes from writing the same partial file: process 4321 writes
    // "<series>.4321.nuovo".
    const int fd = open(Native(partial).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The path, then after a NUL (no path holds one) the start record.
    QByteArray content = QFile::encodeName(dataFilePath);
    if (!startRecord.isEmpty()) content += '\0' + startRecord;
    // The lock belongs to the open file, not to its name, so it survives the rename. Renaming
    // before locking would let another process find the mark free and take the series for
    // abandoned.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, content) ||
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
    // Removed while still locked: closing first would let another process take the mark of a
    // series that has already ended.
    unlink(Native(m_path).c_str());
    close(m_fd);
    m_fd = -1;
}

AbandonedSeriesMark::AbandonedSeriesMark(const QString& archivePath, const QString& seriesId)
    : m_path(MarkPath(archivePath, seriesId)) {
    const int fd = open(Native(m_path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    // Set before the lock is tried, so that Exists() without Taken() tells of a mark that somebody
    // else holds.
    m_exists = true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    QByteArray bytes;
    char buffer[4096];
    // Reads until the end of the file, or until 1048576 bytes are in, which is 256 full buffers.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0 && bytes.size() < 1048576;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes.append(buffer, n);
    }
    // With "/d/a.txt", a NUL and the record, the NUL is at 8: the first 8 bytes are the path and
    // the record starts at 9. Without a NUL all the bytes are the path and the record stays empty.
    const qsizetype nul = bytes.indexOf('\0');
    m_dataFilePath = QFile::decodeName(nul < 0 ? bytes : bytes.left(nul));
    if (nul >= 0) m_startRecord = bytes.mid(nul + 1);
    m_fd = fd;
}

AbandonedSeriesMark::~AbandonedSeriesMark() {
    if (m_fd >= 0) close(m_fd);
}

void AbandonedSeriesMark::Remove() {
    if (m_fd < 0) return;
    // As in Release(), the name goes before the lock does.
    unlink(Native(m_path).c_str());
    close(m_fd);
    m_fd = -1;
}

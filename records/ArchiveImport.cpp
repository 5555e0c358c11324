// Taking data files into the archive: the import of existing files, and the
// series a dead process left "in corso" completed from their data files.
#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "Archive.h"
#include "ArchiveSchema.h"
#include "ArchiveSql.h"
#include "RegularFile.h"
#include "RunningSeries.h"

using namespace archivesql;

namespace {

// A data file checked for import: what its series row needs before its lines.
struct ImportFile {
    QString path;
    QString sha256;
    MeterIdentity identity;
    std::string header;
    int64_t lines = 0;
    QString firstStamp, lastStamp;  // of the first and last data lines
};

// A descriptor read one line at a time, a line never held past
// kMaxDataFileLineBytes + 1 bytes (the reader refuses such a line).
class LineSource {
public:
    explicit LineSource(int fd) : m_fd(fd) {}
    // The next line with its LF (the last piece of a file may lack it); false
    // at the end of the file or on a read error (then Error() is not 0).
    bool Next(std::string& line) {
        line.clear();
        for (;;) {
            if (m_at == m_end) {
                const ssize_t n = read(m_fd, m_buffer, sizeof m_buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) m_error = errno;
                if (n <= 0) return !line.empty() && m_error == 0;
                m_at = 0;
                m_end = static_cast<std::size_t>(n);
            }
            const char* begin = m_buffer + m_at;
            const void* lf = std::memchr(begin, '\n', m_end - m_at);
            const std::size_t take =
                lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1
                              : m_end - m_at;
            const std::size_t room = kMaxDataFileLineBytes + 1 - line.size();
            line.append(begin, std::min(take, room));
            m_at += take;
            if (lf != nullptr || line.size() > kMaxDataFileLineBytes) return true;
        }
    }
    int Error() const { return m_error; }

private:
    int m_fd;
    char m_buffer[65536];
    std::size_t m_at = 0, m_end = 0;
    int m_error = 0;
};

QString SystemText(int error) {
    if (error == kNotARegularFileError)
        return QStringLiteral("non è un file normale (è una pipe, un dispositivo o un socket)");
    if (error == EISDIR) return QStringLiteral("è una cartella");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads the data file at `path` line by line through `reader`, giving every
// data line to `each` and its SHA-256 in `sha256`. False with "path: reason".
bool ScanDataFile(const QString& path, DataFileReader& reader, QString& sha256,
                  const std::function<bool(const std::string& line, QString& error)>& each,
                  QString& error) {
    int fd = -1;
    if (const int failure = OpenRegularFile(QFile::encodeName(path).toStdString(), O_RDONLY, fd)) {
        error = QStringLiteral("%1: %2").arg(path, SystemText(failure));
        return false;
    }
    LineSource source(fd);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::string line, reason;
    bool ok = true;
    while (ok && source.Next(line)) {
        hash.addData(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
        if (!reader.Add(line, reason)) {
            error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(reason));
            ok = false;
        } else if (reader.DataLines() > 0 && !each(line, error)) {
            error = QStringLiteral("%1: %2").arg(path, error);
            ok = false;
        }
    }
    if (ok && source.Error() != 0) {
        error = QStringLiteral("%1: %2").arg(path, SystemText(source.Error()));
        ok = false;
    }
    if (ok && !reader.Finish(reason)) {
        error = QStringLiteral("%1: %2").arg(path, QString::fromStdString(reason));
        ok = false;
    }
    close(fd);
    sha256 = QString::fromLatin1(hash.result().toHex());
    return ok;
}

}  // namespace

bool Archive::ImportFiles(const QStringList& paths, const QString& station,
                          const QString& operatorName, ImportResult& result, QString& error) {
    result = ImportResult{};
    // Every file is read and checked before anything is written, one line at
    // a time: a file of any size costs the memory of a line.
    std::vector<ImportFile> files;
    for (const QString& path : paths) {
        ImportFile item;
        item.path = path;
        DataFileReader reader;
        const auto each = [&](const std::string&, QString&) {
            const QString stamp = Iso(reader.LastFields().stamp);
            if (item.lines++ == 0) item.firstStamp = stamp;
            item.lastStamp = stamp;
            return true;
        };
        if (!ScanDataFile(path, reader, item.sha256, each, error)) return false;
        item.identity = reader.Identity();
        item.header = reader.Header();
        files.push_back(std::move(item));
    }

    // Whole files in transactions of about kImportBatch each, so that a
    // series running beside a long import gets its turn between two of them
    // (and a thousand small files do not cost a thousand syncs).
    constexpr auto kImportBatch = std::chrono::milliseconds(250);
    bool open = false;
    int pending = 0;  // files in the open transaction
    auto batchBegun = std::chrono::steady_clock::now();
    const auto commitBatch = [&]() {
        if (!open) return true;
        open = false;
        const int files = pending;
        pending = 0;
        if (!Commit(error)) return false;
        result.imported += files;
        return true;
    };
    for (const ImportFile& file : files) {
        // The same file named twice in one import comes once.
        bool repeated = false;
        for (const ImportFile& earlier : files) {
            if (&earlier == &file) break;
            if (earlier.sha256 == file.sha256) repeated = true;
        }
        if (repeated) {
            ++result.skipped;
            continue;
        }
        if (!open) {
            // Waits its turn while another connection writes (a series,
            // another import), for a good while: nothing of it is written yet.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!Transaction(error)) {
                if (!LastFailureBusy() || std::chrono::steady_clock::now() >= giveUp) {
                    error = QStringLiteral("%1: %2").arg(file.path, error);
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            open = true;
            pending = 0;
            batchBegun = std::chrono::steady_clock::now();
        }
        const auto fail = [&](const QString& reason) {
            Rollback();
            open = false;
            error = reason.startsWith(file.path) ? reason
                                                 : QStringLiteral("%1: %2").arg(file.path, reason);
            return false;
        };
        QSqlQuery known(m_db);
        // Imported before, or recorded here while it ran (on a server: on
        // any bench): the data's SHA-256 is the one key of a data file.
        known.prepare(Sql("SELECT 1 FROM ${SERIES} WHERE data_sha256 = ?"));
        known.addBindValue(file.sha256);
        if (!Run(known, error)) return fail(error);
        const bool present = known.next();
        known.finish();
        if (present) {
            ++result.skipped;
            continue;
        }
        SeriesStart start;
        start.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        start.station = station;
        start.operatorName = operatorName;
        start.recordedUtcMs = QDateTime::currentMSecsSinceEpoch();
        start.state = SeriesState::kImported;
        start.imported = true;
        start.sourceSha256 = file.sha256;
        start.dataFile = QFileInfo(file.path).fileName();
        start.identity = file.identity;
        start.header = QByteArray::fromStdString(file.header);
        start.planned = file.lines;
        // A file without data lines starts when it was last written.
        start.startedAt = file.lines == 0 ? QFileInfo(file.path).lastModified().toString(
                                                QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                          : file.firstStamp;
        SeriesEnd end;
        end.state = SeriesState::kImported;
        end.dataSha256 = file.sha256;
        end.endedAt = file.lines == 0 ? start.startedAt : file.lastStamp;
        if (!InsertSeries(start, error)) return fail(error);
        // Read again for its lines: the file must still be the one checked.
        DataFileReader reader;
        QString sha256;
        const auto each = [&](const std::string& line, QString& reason) {
            AcquisitionRecord a;
            a.fields = reader.LastFields();
            a.line = QByteArray::fromStdString(line);
            end.statistics.Add(a.fields);
            return InsertAcquisition(start.id, station, a, reason);
        };
        if (!ScanDataFile(file.path, reader, sha256, each, error)) return fail(error);
        if (sha256 != file.sha256)
            return fail(QStringLiteral("il file è cambiato durante l'importazione"));
        if (!StoreEnd(start.id, station, end, error)) return fail(error);
        ++pending;
        if (std::chrono::steady_clock::now() - batchBegun >= kImportBatch && !commitBatch()) {
            error = QStringLiteral("%1: %2").arg(file.path, error);
            return false;
        }
    }
    return commitBatch();
}

bool Archive::ReconcileInterrupted(const QString& station, QString& error, int* reconciled) {
    if (reconciled != nullptr) *reconciled = 0;
    if (m_server) return true;
    QStringList running;
    {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // Running, or suspended by a panel that was closed: either was left
        // open by a process that may have died since.
        q.prepare(
            QStringLiteral("SELECT id FROM series WHERE (state = ? OR state = ?) AND station = ?"));
        q.addBindValue(SeriesState::kRunning);
        q.addBindValue(SeriesState::kSuspended);
        q.addBindValue(station);
        if (!Run(q, error)) return false;
        while (q.next()) running << q.value(0).toString();
    }
    bool ok = true;
    for (const QString& id : running) {
        // A mark held by a live process: its series is running.
        AbandonedSeriesMark mark(m_path, id);
        if (mark.Exists() && !mark.Taken()) continue;
        bool done = false;
        QString reason;
        if (!ReconcileSeries(id, mark.DataFilePath(), done, reason)) {
            error = QStringLiteral("serie %1: %2").arg(id, reason);
            ok = false;
            continue;
        }
        mark.Remove();
        if (done && reconciled != nullptr) ++*reconciled;
    }
    // Marks of series the archive never got: their process died before its
    // writer stored the start. The series is made from the mark, then taken
    // back from its data file like the others.
    const QDir marks(RunningSeriesFolder(m_path));
    for (const QString& id : marks.entryList(QDir::Files | QDir::Hidden)) {
        if (id.contains(QLatin1Char('.')) || running.contains(id)) continue;  // partial marks
        AbandonedSeriesMark mark(m_path, id);
        if (!mark.Taken()) continue;
        bool known = false;
        {
            QSqlQuery q(m_db);
            q.prepare(QStringLiteral("SELECT 1 FROM series WHERE id = ?"));
            q.addBindValue(id);
            if (!Run(q, error)) return false;
            known = q.next();
        }
        // A series the archive has is taken back above when it was left
        // running; a mark of an older program says nothing more than a path.
        SeriesStart start;
        if (known || !ParseSeriesStartRecord(mark.StartRecord(), start) || start.id != id) continue;
        if (start.station != station) continue;
        QString reason;
        bool done = false;
        if (!BeginSeries(start, reason) ||
            !ReconcileSeries(id, mark.DataFilePath(), done, reason)) {
            error = QStringLiteral("serie %1: %2").arg(id, reason);
            ok = false;
            continue;
        }
        mark.Remove();
        if (done && reconciled != nullptr) ++*reconciled;
    }
    return ok;
}

bool Archive::ReconcileSeries(const QString& id, const QString& dataFilePath, bool& done,
                              QString& error) {
    done = false;
    StoredSeries series;
    if (!Load(id, series, error)) return false;
    std::vector<AcquisitionRecord> missing;
    if (!dataFilePath.isEmpty()) {
        // The file's lines past those the archive has, as long as the file
        // agrees with the archive: same header, the same lines before them.
        // A last line cut short by the end of the process is not one.
        int fd = -1;
        if (OpenRegularFile(QFile::encodeName(dataFilePath).toStdString(), O_RDONLY, fd) == 0) {
            LineSource source(fd);
            DataFileReader reader;
            std::string line, reason;
            std::size_t index = 0;  // data lines read
            while (source.Next(line) && reader.Add(line, reason)) {
                if (reader.DataLines() == 0) {
                    if (QByteArray::fromStdString(line) != series.start.header) break;
                    continue;
                }
                if (index < series.acquisitions.size()) {
                    if (QByteArray::fromStdString(line) != series.acquisitions[index].line) break;
                } else {
                    AcquisitionRecord a;
                    a.fields = reader.LastFields();
                    a.line = QByteArray::fromStdString(line);
                    missing.push_back(std::move(a));
                }
                ++index;
            }
            close(fd);
        }
    }
    SeriesStatistics statistics;
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    sha256.addData(series.start.header);
    for (const std::vector<AcquisitionRecord>* lines : {&series.acquisitions, &missing}) {
        for (const AcquisitionRecord& a : *lines) {
            statistics.Add(a.fields);
            sha256.addData(a.line);
        }
    }
    SeriesEnd end;
    end.state = SeriesState::kStopped;
    end.dataSha256 = QString::fromLatin1(sha256.result().toHex());
    end.statistics = statistics;
    end.verdict = Judge(statistics, series.start.criteria);
    // It did not run to its end: whatever its figures, it is INTERROTTA.
    MarkInterrupted(end.verdict, static_cast<int64_t>(series.acquisitions.size() + missing.size()),
                    series.start.planned);
    const AcquisitionRecord* last = !missing.empty()               ? &missing.back()
                                    : !series.acquisitions.empty() ? &series.acquisitions.back()
                                                                   : nullptr;
    end.endedAt = last != nullptr ? Iso(last->fields.stamp) : series.start.startedAt;

    if (!Transaction(error)) return false;
    // Once: a series another process closed meanwhile is left as it is.
    QSqlQuery state(m_db);
    state.prepare(QStringLiteral("SELECT state FROM series WHERE id = ?"));
    state.addBindValue(id);
    if (!Run(state, error)) {
        Rollback();
        return false;
    }
    const bool stillRunning =
        state.next() && (state.value(0).toString() == SeriesState::kRunning ||
                         state.value(0).toString() == SeriesState::kSuspended);
    state.finish();
    if (!stillRunning) {
        Rollback();
        return true;
    }
    for (const AcquisitionRecord& a : missing) {
        if (!InsertAcquisition(id, series.start.station, a, error)) {
            Rollback();
            return false;
        }
    }
    if (!StoreEnd(id, series.start.station, end, error)) {
        Rollback();
        return false;
    }
    if (!Commit(error)) return false;
    done = true;
    return true;
}

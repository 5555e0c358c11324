// Which series of the local archive a live process is recording. Each series
// has a mark while it runs: a file in the folder "<archive>.serie-in-corso",
// named after the series and holding its data file's path and its start,
// locked (flock) by the recording process. The mark is made as the series
// begins, before the archive's writer thread has stored anything, so that a
// process that dies at any moment leaves either a series "in corso" or a
// mark to make it from. The kernel drops the lock when the process ends,
// however it ends, so a mark nobody holds was left by a dead process
// (Archive::ReconcileInterrupted).
#pragma once

#include <QByteArray>
#include <QString>

struct SeriesStart;

// The start of a series as its mark keeps it, and back. False when the bytes
// are not such a record (a mark of an older program holds the path alone).
QByteArray SeriesStartRecord(const SeriesStart& start);
bool ParseSeriesStartRecord(const QByteArray& bytes, SeriesStart& start);

// The folder of the marks of the archive at `archivePath`.
QString RunningSeriesFolder(const QString& archivePath);

// The mark of one series this process records, held while it lives.
class RunningSeriesMark {
public:
    // Makes the mark, already locked when it appears under its name. A mark
    // that cannot be made leaves the series without one (Held() false).
    // `startRecord` (SeriesStartRecord) lets the series be made from the mark
    // if the archive never got it.
    RunningSeriesMark(const QString& archivePath, const QString& seriesId,
                      const QString& dataFilePath, const QByteArray& startRecord = QByteArray());
    // Lets the mark go without removing it: the series, not ended in the
    // archive, is then taken back from its data file at the next start.
    ~RunningSeriesMark();
    RunningSeriesMark(const RunningSeriesMark&) = delete;
    RunningSeriesMark& operator=(const RunningSeriesMark&) = delete;

    bool Held() const { return m_fd >= 0; }
    const QString& SeriesId() const { return m_seriesId; }
    // The series ended in the archive: the mark goes.
    void Release();

private:
    QString m_path;
    QString m_seriesId;
    int m_fd = -1;
};

// A mark left by a dead process, taken (locked) by the process that
// reconciles its series; nobody else can take it meanwhile.
class AbandonedSeriesMark {
public:
    // Takes the mark of `seriesId` when it exists and no live process holds it.
    AbandonedSeriesMark(const QString& archivePath, const QString& seriesId);
    ~AbandonedSeriesMark();
    AbandonedSeriesMark(const AbandonedSeriesMark&) = delete;
    AbandonedSeriesMark& operator=(const AbandonedSeriesMark&) = delete;

    bool Exists() const { return m_exists; }
    // False when a live process holds the mark: its series is running.
    bool Taken() const { return m_fd >= 0; }
    // The data file's path written in the mark, and the series' start record
    // (empty from an older program).
    const QString& DataFilePath() const { return m_dataFilePath; }
    const QByteArray& StartRecord() const { return m_startRecord; }
    // The series is reconciled: the mark goes.
    void Remove();

private:
    QString m_path;
    QString m_dataFilePath;
    QByteArray m_startRecord;
    bool m_exists = false;
    int m_fd = -1;
};

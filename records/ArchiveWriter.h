// Writes series into the archive on a thread of its own, so that the
// acceptance test's tick never waits for the disk. The engine's thread only
// puts work in a queue; each acquisition is committed as soon as the writer
// reaches it (normally well within the tick). An archive that cannot be
// opened or written costs one warning per series, which the panel or
// tarvo_cli takes with TakeWarning(); the series goes on untouched.
#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Archive.h"

class ArchiveWriter {
public:
    explicit ArchiveWriter(const QString& path);
    // Finishes the queued work, then stops the thread.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    const QString& Path() const { return m_path; }

    // Queued; they return at once.
    void BeginSeries(const SeriesStart& start);
    void AddAcquisition(const QString& seriesId, const QString& station,
                        const AcquisitionRecord& acquisition);
    void EndSeries(const QString& seriesId, const QString& station, const SeriesEnd& end);
    void SetSeriesState(const QString& seriesId, const QString& state);

    // Waits until everything queued so far is written or has failed.
    void Flush();
    // The warning of the current series, once; then nothing until the next
    // series fails again.
    std::optional<QString> TakeWarning();

private:
    using Job = std::function<void()>;
    void Post(Job job);
    void Run();
    // Runs on the writer thread: opens the archive when needed.
    Archive* Ready();
    void Failed(const QString& reason);

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::optional<QString> m_warning;
    // Writer thread only.
    std::unique_ptr<Archive> m_archive;
    bool m_warnedThisSeries = false;
    std::thread m_thread;
};

// The warning the operator sees, in Italian.
QString ArchiveWarningText(const QString& path, const QString& reason);

// Writes series, and the units a procedure tests, into the archive on a
// thread of its own, so that neither the acceptance test's tick nor a
// procedure's run ever waits for the disk. The engine's (or runner's) thread
// only puts work in a queue; each acquisition or attempt is committed as soon
// as the writer reaches it (normally well within the tick). While another
// connection holds the file (a long import, another program) the work stays
// queued and is tried again until it is committed. An archive that cannot be
// opened or written costs one warning per series, or per unit with the
// series its serie steps run, which the panel, the procedure window or
// tarvo_cli takes with TakeWarning(); the series or the unit's test goes on
// untouched.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Archive.h"
#include "RunningSeries.h"

class ArchiveWriter {
public:
    // `patienceAtStop`: how long the destructor still waits for a file held
    // by another connection before it leaves the rest to the next start.
    explicit ArchiveWriter(const QString& path,
                           std::chrono::milliseconds patienceAtStop = std::chrono::seconds(30));
    // Finishes the queued work, then stops the thread.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    const QString& Path() const { return m_path; }

    // Queued; they return at once.
    // Opens an archive that exists, which takes back the series a dead
    // process left "in corso" (Archive::ReconcileInterrupted): at start-up.
    void TakeBackInterrupted();
    // `dataFilePath`: where the series' data file is, for taking the series
    // back from it should this process die before the series ends (none:
    // its lines are then only those the archive has).
    void BeginSeries(const SeriesStart& start, const QString& dataFilePath = QString());
    void AddAcquisition(const QString& seriesId, const QString& station,
                        const AcquisitionRecord& acquisition);
    void EndSeries(const QString& seriesId, const QString& station, const SeriesEnd& end);
    void SetSeriesState(const QString& seriesId, const QString& state);

    // A unit tested by a procedure, written as its run goes: its start, each
    // attempt of a step as it ends (`stepNo` 1 for the procedure's first
    // step), its end. A unit whose start did not reach the archive is begun
    // again by its next attempt or its end; a unit never ended (its program
    // died) stays without an end: "incompleta".
    void BeginUnit(const procedure::UnitRecord& unit);
    void AddUnitAttempt(const QString& unitId, int stepNo, const std::string& stepName,
                        const std::string& stepType, const procedure::Attempt& attempt);
    void EndUnit(const procedure::UnitRecord& unit);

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
    Archive* Ready(QString& error);
    // What a write belongs to, for the words of its warning.
    enum class Work { kSeries, kUnit };
    // Runs `write` until it is done, trying again while the file is busy.
    // False after a failure of another kind (warned once per series, or per
    // unit).
    bool Persist(const std::function<bool(Archive&, QString&)>& write, Work work = Work::kSeries);
    void Failed(const QString& reason, Work work);
    void Waiting(const QString& reason, Work work);
    // Writer thread: the unit's row is in the archive, written now if it was
    // not yet. False when it cannot be.
    bool UnitBegun(const QString& unitId);
    // Being destroyed, and the patience for a busy file has run out.
    bool GivingUp();

    static constexpr std::chrono::milliseconds kBusyPause{100};

    QString m_path;
    std::chrono::milliseconds m_patienceAtStop;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_giveUpAt;
    std::optional<QString> m_warning;
    // Writer thread only.
    std::unique_ptr<Archive> m_archive;
    bool m_warnedThisSeries = false;
    bool m_warnedBusyThisSeries = false;
    bool m_gaveUp = false;
    // The marks of the series running now, by id: several recorders may
    // share one writer, each with a series of its own.
    std::map<QString, std::shared_ptr<RunningSeriesMark>> m_running;
    // The units being tested now, by id, with their start, and whether the
    // archive holds that start yet.
    struct OpenUnit {
        std::shared_ptr<const procedure::UnitRecord> start;
        bool begun = false;
    };
    std::map<QString, OpenUnit> m_units;
    std::thread m_thread;
};

// The warnings the operator sees, in Italian: the archive cannot be written;
// the archive is held by another writer and the work waits.
QString ArchiveWarningText(const QString& path, const QString& reason);
QString ArchiveBusyText(const QString& path, const QString& reason);
// The same for a unit a procedure tests.
QString ArchiveUnitWarningText(const QString& path, const QString& reason);
QString ArchiveUnitBusyText(const QString& path, const QString& reason);

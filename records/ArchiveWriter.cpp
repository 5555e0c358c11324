#include "ArchiveWriter.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

#include "Runner.h"

QString ArchiveBusyText(const QString& path, const QString& reason) {
    return QStringLiteral(
               "Attenzione: l'archivio dei collaudi è occupato da un'altra scrittura (%1).\n%2\n"
               "Le acquisizioni restano in coda e vi saranno scritte appena si libera; "
               "il file dei dati resta completo.")
        .arg(reason, path);
}

QString ArchiveWarningText(const QString& path, const QString& reason) {
    return QStringLiteral(
               "Attenzione: l'archivio dei collaudi non si può scrivere (%1).\n%2\n"
               "La serie continua e il file dei dati resta completo.")
        .arg(reason, path);
}

QString ArchiveUnitBusyText(const QString& path, const QString& reason) {
    return QStringLiteral(
               "Attenzione: l'archivio dei collaudi è occupato da un'altra scrittura (%1).\n%2\n"
               "I passi dell'unità restano in coda e vi saranno scritti appena si libera; "
               "il collaudo continua.")
        .arg(reason, path);
}

QString ArchiveUnitWarningText(const QString& path, const QString& reason) {
    return QStringLiteral(
               "Attenzione: l'archivio dei collaudi non si può scrivere (%1).\n%2\n"
               "Il collaudo continua, ma l'unità non sarà completa nell'archivio.")
        .arg(reason, path);
}

ArchiveWriter::ArchiveWriter(const QString& path, std::chrono::milliseconds patienceAtStop)
    : m_path(path), m_patienceAtStop(patienceAtStop) {
    m_thread = std::thread([this] { Run(); });
}

ArchiveWriter::~ArchiveWriter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_giveUpAt = std::chrono::steady_clock::now() + m_patienceAtStop;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ArchiveWriter::Post(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void ArchiveWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) break;  // stopping, and everything is written
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        job();
        lock.lock();
        m_busy = false;
        if (m_queue.empty()) m_idle.notify_all();
    }
    lock.unlock();
    m_running.clear();
    m_archive.reset();  // the connection belongs to this thread
}

void ArchiveWriter::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

std::optional<QString> ArchiveWriter::TakeWarning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<QString> warning = std::move(m_warning);
    m_warning.reset();
    return warning;
}

void ArchiveWriter::Failed(const QString& reason, Work work) {
    if (m_warnedThisSeries) return;
    m_warnedThisSeries = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_warning = work == Work::kUnit ? ArchiveUnitWarningText(m_path, reason)
                                    : ArchiveWarningText(m_path, reason);
}

void ArchiveWriter::Waiting(const QString& reason, Work work) {
    if (m_warnedBusyThisSeries) return;
    m_warnedBusyThisSeries = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_warning =
        work == Work::kUnit ? ArchiveUnitBusyText(m_path, reason) : ArchiveBusyText(m_path, reason);
}

bool ArchiveWriter::GivingUp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping && std::chrono::steady_clock::now() >= m_giveUpAt;
}

bool ArchiveWriter::Persist(const std::function<bool(Archive&, QString&)>& write, Work work) {
    // Given up on a held file while stopping: the rest is not tried either.
    if (m_gaveUp) return false;
    for (;;) {
        QString error;
        Archive* archive = Ready(error);
        if (archive != nullptr && write(*archive, error)) return true;
        if (!Archive::LastFailureBusy()) {
            Failed(error, work);
            return false;
        }
        // Another connection holds the file (a long import, another program):
        // the work stays here until it is written, however long that takes.
        // Only a writer being destroyed gives up, a while after it was told
        // to stop (all its remaining work together): the series is
        // then left "in corso" and taken back from its data file at the next
        // start (Archive::ReconcileInterrupted).
        Waiting(error, work);
        if (GivingUp()) {
            m_gaveUp = true;
            Failed(error, work);
            return false;
        }
        std::this_thread::sleep_for(kBusyPause);
    }
}

Archive* ArchiveWriter::Ready(QString& error) {
    if (m_archive) return m_archive.get();
    auto archive = std::make_unique<Archive>(m_path);
    if (!archive->Open(error)) return nullptr;
    // This station's series left "in corso" by a process that died are
    // completed from their data files before anything else is written.
    archive->ReconcileInterrupted(StationName(), error);
    m_archive = std::move(archive);
    return m_archive.get();
}

void ArchiveWriter::BeginSeries(const SeriesStart& start, const QString& dataFilePath) {
    // The series is marked as this process's while it runs, so that no other
    // process takes it for one left by a dead program. The mark is made here,
    // before the writer's thread stores anything: a process killed before
    // that leaves the mark, and the next start makes the series from it and
    // its data file.
    auto mark = std::make_shared<RunningSeriesMark>(m_path, start.id, dataFilePath,
                                                    SeriesStartRecord(start));
    Post([this, start, mark] {
        // A series a unit's serie step runs shares the unit's warning: one
        // failing archive is said once for the whole unit.
        if (m_units.empty()) {
            m_warnedThisSeries = false;
            m_warnedBusyThisSeries = false;
        }
        m_running[start.id] = mark;
        const bool begun = Persist([&start](Archive& archive, QString& error) {
            return archive.BeginSeries(start, error);
        });
        if (!begun) {
            // An archive that failed is tried afresh for every new series;
            // a series it does not hold needs no mark.
            m_archive.reset();
            mark->Release();
            m_running.erase(start.id);
        }
    });
}

void ArchiveWriter::TakeBackInterrupted() {
    Post([this] {
        // The archive is made by the first series, not here; an archive
        // that cannot be opened now is tried, and warned of, by that series.
        if (!QFileInfo::exists(m_path)) return;
        QString error;
        Ready(error);
    });
}

void ArchiveWriter::AddAcquisition(const QString& seriesId, const QString& station,
                                   const AcquisitionRecord& acquisition) {
    Post([this, seriesId, station, acquisition] {
        Persist([&](Archive& archive, QString& error) {
            return archive.AddAcquisition(seriesId, station, acquisition, error);
        });
    });
}

void ArchiveWriter::EndSeries(const QString& seriesId, const QString& station,
                              const SeriesEnd& end) {
    Post([this, seriesId, station, end] {
        const bool ended = Persist([&](Archive& archive, QString& error) {
            return archive.EndSeries(seriesId, station, end, error);
        });
        // A series the archive could not end keeps its mark file, let go: the
        // next start takes the series back from its data file.
        const auto running = m_running.find(seriesId);
        if (running == m_running.end()) return;
        if (ended) running->second->Release();
        m_running.erase(running);
    });
}

void ArchiveWriter::SetSeriesState(const QString& seriesId, const QString& state) {
    Post([this, seriesId, state] {
        Persist([&](Archive& archive, QString& error) {
            return archive.SetSeriesState(seriesId, state, error);
        });
    });
}

void ArchiveWriter::BeginUnit(const procedure::UnitRecord& unit) {
    auto start = std::make_shared<const procedure::UnitRecord>(unit);
    Post([this, start] {
        m_warnedThisSeries = false;
        m_warnedBusyThisSeries = false;
        const QString id = QString::fromStdString(start->uuid);
        m_units[id] = OpenUnit{start, false};
        UnitBegun(id);
    });
}

bool ArchiveWriter::UnitBegun(const QString& unitId) {
    const auto unit = m_units.find(unitId);
    if (unit == m_units.end()) return false;
    if (unit->second.begun) return true;
    const procedure::UnitRecord& start = *unit->second.start;
    unit->second.begun = Persist(
        [&start](Archive& archive, QString& error) { return archive.BeginUnit(start, error); },
        Work::kUnit);
    // An archive that failed is opened afresh for the next work.
    if (!unit->second.begun) m_archive.reset();
    return unit->second.begun;
}

void ArchiveWriter::AddUnitAttempt(const QString& unitId, int stepNo, const std::string& stepName,
                                   const std::string& stepType, const procedure::Attempt& attempt) {
    Post([this, unitId, stepNo, stepName, stepType, attempt] {
        // Attempts of a unit whose start the archive does not hold are left
        // out: their rows would name a unit that is not there.
        if (!UnitBegun(unitId)) return;
        const QString station = QString::fromStdString(m_units[unitId].start->station);
        Persist(
            [&](Archive& archive, QString& error) {
                return archive.AddUnitAttempt(unitId, station, stepNo, stepName, stepType, attempt,
                                              error);
            },
            Work::kUnit);
    });
}

void ArchiveWriter::EndUnit(const procedure::UnitRecord& unit) {
    Post([this, unit] {
        const QString id = QString::fromStdString(unit.uuid);
        // A unit handed over whole (its test never started) is begun here.
        if (m_units.find(id) == m_units.end())
            m_units[id] = OpenUnit{std::make_shared<const procedure::UnitRecord>(unit), false};
        if (UnitBegun(id))
            Persist(
                [&unit](Archive& archive, QString& error) { return archive.EndUnit(unit, error); },
                Work::kUnit);
        m_units.erase(id);
    });
}

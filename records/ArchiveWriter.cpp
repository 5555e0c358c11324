#include "ArchiveWriter.h"

QString ArchiveWarningText(const QString& path, const QString& reason) {
    return QStringLiteral(
               "Attenzione: l'archivio dei collaudi non si può scrivere (%1).\n%2\n"
               "La serie continua e il file dei dati resta completo.")
        .arg(reason, path);
}

ArchiveWriter::ArchiveWriter(const QString& path) : m_path(path) {
    m_thread = std::thread([this] { Run(); });
}

ArchiveWriter::~ArchiveWriter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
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

void ArchiveWriter::Failed(const QString& reason) {
    if (m_warnedThisSeries) return;
    m_warnedThisSeries = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_warning = ArchiveWarningText(m_path, reason);
}

Archive* ArchiveWriter::Ready() {
    if (m_archive) return m_archive.get();
    auto archive = std::make_unique<Archive>(m_path);
    QString error;
    if (!archive->Open(error)) {
        Failed(error);
        return nullptr;
    }
    m_archive = std::move(archive);
    return m_archive.get();
}

void ArchiveWriter::BeginSeries(const SeriesStart& start) {
    Post([this, start] {
        m_warnedThisSeries = false;
        // An archive that failed is tried afresh for every new series.
        QString error;
        Archive* archive = Ready();
        if (archive != nullptr && !archive->BeginSeries(start, error)) {
            Failed(error);
            m_archive.reset();
        }
    });
}

void ArchiveWriter::AddAcquisition(const QString& seriesId, const QString& station,
                                   const AcquisitionRecord& acquisition) {
    Post([this, seriesId, station, acquisition] {
        QString error;
        Archive* archive = Ready();
        if (archive != nullptr && !archive->AddAcquisition(seriesId, station, acquisition, error))
            Failed(error);
    });
}

void ArchiveWriter::EndSeries(const QString& seriesId, const QString& station,
                              const SeriesEnd& end) {
    Post([this, seriesId, station, end] {
        QString error;
        Archive* archive = Ready();
        if (archive != nullptr && !archive->EndSeries(seriesId, station, end, error)) Failed(error);
    });
}

void ArchiveWriter::SetSeriesState(const QString& seriesId, const QString& state) {
    Post([this, seriesId, state] {
        QString error;
        Archive* archive = Ready();
        if (archive != nullptr && !archive->SetSeriesState(seriesId, state, error)) Failed(error);
    });
}

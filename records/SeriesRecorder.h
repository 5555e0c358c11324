// Listens to a series engine: keeps the statistics of the series as its lines
// are written, judges it against the criteria when its file is closed, and
// hands every step to the archive writer. Runs on the engine's thread and does
// no disk work there. Whoever owns the engine hands it the recorder (and
// takes it back before the recorder goes); one recorder listens to one engine.
#pragma once

#include <QCryptographicHash>
#include <QString>
#include <memory>
#include <optional>

#include "Archive.h"
#include "SeriesEngine.h"
#include "Statistics.h"
#include "Verdict.h"

class ArchiveWriter;
class ServerSender;

class SeriesRecorder : public SeriesObserver {
public:
    // `writer` may be nullptr: statistics and verdict without an archive.
    explicit SeriesRecorder(ArchiveWriter* writer);
    ~SeriesRecorder() override;

    // The criteria the next series is judged by.
    void SetCriteria(const Criteria& criteria) { m_criteria = criteria; }
    const Criteria& CurrentCriteria() const { return m_criteria; }
    // Who runs the next series; empty: the login name (OperatorName()).
    void SetOperatorName(const QString& name) { m_operatorName = name; }

    void SeriesBegun(const std::string& fileName, const std::string& headerLine,
                     const MeterIdentity& identity, const SeriesCounts& counts) override;
    void AcquisitionWritten(const Acquisition& acquisition) override;
    void SeriesClosed() override;

    // The last series, running or ended: what the certificate prints.
    // nullptr before the first series.
    const StoredSeries* Last() const { return m_last ? m_last.get() : nullptr; }
    // A series is open (its data file is), taking acquisitions or suspended.
    bool Running() const { return m_running; }
    // The open series takes no more acquisitions until it is stopped or
    // replaced: the panel that drove its ticks was closed. The archive shows
    // it "sospesa"; it ends interrotta.
    void Suspend();
    bool Suspended() const { return m_suspended; }
    const Verdict& LastVerdict() const { return m_verdict; }
    const SeriesStatistics& LastStatistics() const { return m_statistics; }
    // Counts series begun and ended, so a window sees that something changed.
    int Changes() const { return m_changes; }

    // The sender that copies the archive to the plant's server, if any, and
    // the problem of a server setting that could not be used ("" none).
    void SetServer(ServerSender* sender, const QString& problem);

    // The archive's warning, once per failing series; then the server's, once
    // per outage (or its setting's problem, once).
    std::optional<QString> TakeWarning();
    // Waits until the archive has everything handed over so far.
    void Flush();

private:
    ArchiveWriter* m_writer;
    ServerSender* m_sender = nullptr;
    std::optional<QString> m_serverProblem;
    Criteria m_criteria;
    QString m_operatorName;
    std::unique_ptr<StoredSeries> m_last;
    SeriesStatistics m_statistics;
    Verdict m_verdict;
    QCryptographicHash m_sha256{QCryptographicHash::Sha256};
    bool m_running = false;
    bool m_suspended = false;
    int m_changes = 0;
};

// The verdict and statistics as the panel and tarvo_cli print them, one line
// per quantity: "s_25_med  n 300  non riuscite 0  media ... ".
// The drift of a quantity only when its valid readings span at least
// kDriftMinimumSeconds; otherwise how long they span and the rule.
std::string StatisticsText(const StoredSeries& series);
// Seconds between the first and the last valid reading of `quantity`.
int64_t ValidSpanSeconds(const StoredSeries& series, Quantity quantity);
void FillStatistics(const SeriesStatistics& from, QuantityStatistics (&to)[kQuantityCount]);

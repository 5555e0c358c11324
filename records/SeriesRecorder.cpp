/*
 * Turns the engine's three callbacks into one in-memory series and, when there is a writer, the
 * matching archive calls. A begin builds the start record and resets the statistics, verdict and
 * hash; each acquisition feeds all of them; the close derives the end state, digest and verdict
 * from what has accumulated. The running flag guards the order: acquisitions, suspension and close
 * do nothing unless a series is open. The finished series stays readable until the next one
 * begins.
 */
#include "SeriesRecorder.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include "ArchiveWriter.h"
#include "ServerSender.h"

SeriesRecorder::SeriesRecorder(ArchiveWriter* writer) : m_writer(writer) {}

SeriesRecorder::~SeriesRecorder() = default;

void SeriesRecorder::SeriesBegun(const std::string& fileName, const std::string& headerLine,
                                 const MeterIdentity& identity, const SeriesCounts& counts) {
    if (m_running) SeriesClosed();  // never left open, but a new one must not mix with it
    // Replaces the previous series, so a pointer obtained earlier from Last() is dangling from
    // here on.
    m_last = std::make_unique<StoredSeries>();
    SeriesStart& start = m_last->start;
    start.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    start.station = StationName();
    start.operatorName = m_operatorName.isEmpty() ? OperatorName() : m_operatorName;
    start.startedAt = LocalNowIso();
    start.recordedUtcMs = QDateTime::currentMSecsSinceEpoch();
    start.state = SeriesState::kRunning;
    const QFileInfo dataFile(QString::fromLocal8Bit(fileName.c_str()));
    start.dataFile = dataFile.fileName();
    start.identity = identity;
    // The header keeps the marker of a read without reply; the archive knows
    // only what the meter said.
    for (std::string* field : {&start.identity.hwPartNumber, &start.identity.swPartNumber,
                               &start.identity.serialNumber, &start.identity.cellConstant})
        *field = KnownIdentityField(*field);
    start.header = QByteArray::fromStdString(headerLine);
    start.planned = counts.acquisitions;
    start.intervalSeconds = counts.interval;
    // A copy: SetCriteria during the series affects only the next one, since the close judges by
    // these.
    start.criteria = m_criteria;
    m_statistics = SeriesStatistics{};
    m_verdict = Verdict{};
    // The digest covers the header and then every line in the order written, with nothing added
    // between them, so it must start empty for each series.
    m_sha256.reset();
    m_sha256.addData(start.header);
    m_running = true;
    m_suspended = false;
    ++m_changes;
    if (m_writer != nullptr) m_writer->BeginSeries(start, dataFile.absoluteFilePath());
}

void SeriesRecorder::AcquisitionWritten(const Acquisition& written) {
    if (!m_running) return;
    AcquisitionRecord acquisition;
    acquisition.fields = written.fields;
    acquisition.line = QByteArray::fromStdString(written.line);
    acquisition.recordedUtcMs = QDateTime::currentMSecsSinceEpoch();
    m_statistics.Add(acquisition.fields);
    m_sha256.addData(acquisition.line);
    // Failed readings count as taken too, so `failed` is a subset of `taken`.
    ++m_last->taken;
    if (acquisition.fields.Failed()) ++m_last->failed;
    if (m_writer != nullptr)
        m_writer->AddAcquisition(m_last->start.id, m_last->start.station, acquisition);
    // Comes last because the move empties `acquisition`, which the statistics, hash and writer
    // have read by now.
    m_last->acquisitions.push_back(std::move(acquisition));
}

void SeriesRecorder::SeriesClosed() {
    if (!m_running) return;
    m_running = false;
    m_suspended = false;
    ++m_changes;
    StoredSeries& series = *m_last;
    SeriesEnd end;
    end.endedAt = LocalNowIso();
    // Without a planned count a series is never complete. With 300 planned, 300 taken is completed
    // even if 4 of them failed; 299 is stopped, and its verdict is marked interrupted.
    const bool complete = series.start.planned && series.taken >= *series.start.planned;
    end.state = complete ? SeriesState::kCompleted : SeriesState::kStopped;
    end.dataSha256 = QString::fromLatin1(m_sha256.result().toHex());
    end.statistics = m_statistics;
    m_verdict = Judge(m_statistics, series.start.criteria);
    if (!complete) MarkInterrupted(m_verdict, series.taken, series.start.planned);
    end.verdict = m_verdict;
    // The in-memory series gets the same end as the archive, so Last() shows it without reading
    // the archive back.
    series.start.state = end.state;
    series.endedAt = end.endedAt;
    series.dataSha256 = end.dataSha256;
    series.verdict = QString::fromStdString(m_verdict.Word());
    series.verdictText = QString::fromStdString(m_verdict.Text());
    FillStatistics(m_statistics, series.statistics);
    series.hasStatistics = true;
    if (m_writer != nullptr) m_writer->EndSeries(series.start.id, series.start.station, end);
}

// Only the state changes: the series stays open, and SeriesClosed still has to end it.
void SeriesRecorder::Suspend() {
    if (!m_running || m_suspended) return;
    m_suspended = true;
    ++m_changes;
    m_last->start.state = SeriesState::kSuspended;
    if (m_writer != nullptr) m_writer->SetSeriesState(m_last->start.id, SeriesState::kSuspended);
}

void SeriesRecorder::SetServer(ServerSender* sender, const QString& problem) {
    m_sender = sender;
    if (!problem.isEmpty())
        m_serverProblem = QStringLiteral(
                              "Attenzione: archivio sul server non usato (%1).\n"
                              "Le serie vanno solo nell'archivio locale.")
                              .arg(problem);
}

// Gives one warning per call, the archive's before the server's; a later call finds those still
// waiting.
std::optional<QString> SeriesRecorder::TakeWarning() {
    if (m_writer != nullptr)
        if (std::optional<QString> warning = m_writer->TakeWarning()) return warning;
    if (m_serverProblem) {
        std::optional<QString> problem = std::move(m_serverProblem);
        // A moved-from optional still holds a value, so without the reset the problem would be
        // reported again.
        m_serverProblem.reset();
        return problem;
    }
    return m_sender != nullptr ? m_sender->TakeWarning() : std::nullopt;
}

void SeriesRecorder::Flush() {
    if (m_writer != nullptr) m_writer->Flush();
}

void FillStatistics(const SeriesStatistics& from, QuantityStatistics (&to)[kQuantityCount]) {
    for (int i = 0; i < kQuantityCount; ++i) to[i] = from.Of(static_cast<Quantity>(i));
}

// Failed readings inside the span don't shorten it: valid at 0 s and 120 s with a failure at 60 s
// gives 120. One valid reading, or none, gives 0. Relies on the acquisitions being in time order.
int64_t ValidSpanSeconds(const StoredSeries& series, Quantity quantity) {
    std::optional<int64_t> first, last;
    for (const AcquisitionRecord& a : series.acquisitions) {
        if (!a.fields.value[quantity]) continue;
        const int64_t seconds = a.fields.stamp.Seconds();
        if (!first) first = seconds;
        last = seconds;
    }
    return first ? *last - *first : 0;
}

std::string StatisticsText(const StoredSeries& series) {
    std::string text;
    for (int i = 0; i < kQuantityCount; ++i) {
        const Quantity q = static_cast<Quantity>(i);
        const QuantityStatistics& s = series.statistics[i];
        const std::string unit = QuantityUnit(q);
        const std::string per = unit.empty() ? "/h" : " " + unit + "/h";
        const int64_t span = ValidSpanSeconds(series, q);
        // The "non indicata" text appears only when a drift was computed but its span is too
        // short; a missing drift goes through FormatFigure without a unit.
        const std::string drift = span >= kDriftMinimumSeconds || !s.driftPerHour
                                      ? FormatFigure(s.driftPerHour) + (s.driftPerHour ? per : "")
                                      : "non indicata (letture valide per " + DurationText(span) +
                                            ", ne serve almeno " +
                                            DurationText(kDriftMinimumSeconds) + ")";
        text += std::string(QuantityName(q)) + ": n " + std::to_string(s.count) +
                ", non riuscite " + std::to_string(s.failed) + ", media " + FormatFigure(s.mean) +
                ", dev. std. " + FormatFigure(s.standardDeviation) + ", min " +
                FormatFigure(s.minimum) + ", max " + FormatFigure(s.maximum) + ", deriva " + drift +
                "\n";
    }
    return text;
}

// Writing a series into the archive: its start, its acquisitions, its end and
// state, and the judgement of an imported series.
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "Archive.h"
#include "ArchiveSchema.h"
#include "ArchiveSql.h"
#include "SeriesColumns.h"

using namespace archivesql;

// Builds the INSERT from the table SeriesColumns(), using the columns that have a `begun`
// function. BegunSeriesColumnNames() must name the same columns in the same order, or values land
// in the wrong place. It opens no transaction: BeginSeries does.
bool Archive::InsertSeries(const SeriesStart& s, QString& error) {
    QSqlQuery q(m_db);
    QStringList marks;
    // One mark per column written at the start: three such columns give "?, ?, ?".
    for (const SeriesColumn& column : SeriesColumns())
        if (column.begun != nullptr) marks << QStringLiteral("?");
    q.prepare(Sql("INSERT INTO ${S}series (%1) VALUES (%2)")
                  .arg(BegunSeriesColumnNames(), marks.join(QStringLiteral(", "))));
    // The second pass applies the same test as the first, so there are as many values as marks.
    for (const SeriesColumn& column : SeriesColumns())
        if (column.begun != nullptr) q.addBindValue(column.begun(s));
    return Run(q, error);
}

// Inserts one line and, in the bench's file, updates the counts in the series' row. The caller
// must hold a transaction and roll back on false, as AddAcquisition does; otherwise a line could
// stay without being counted.
bool Archive::InsertAcquisition(const QString& seriesId, const QString& station,
                                const AcquisitionRecord& a, QString& error) {
    // Prepared at the first acquisition and kept for the following ones, which then only bind and
    // execute.
    if (!m_insertAcquisition) {
        m_insertAcquisition = std::make_unique<QSqlQuery>(m_db);
        if (!m_insertAcquisition->prepare(
                Sql("INSERT INTO ${S}acquisition (series_id, station, line_no, taken_at,"
                    " recorded_utc, sigma25, h, t, failed, line)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
            error = Reason(m_insertAcquisition->lastError());
            // Dropped so that the next call tries again; left in place, the failed statement would
            // pass for a prepared one.
            m_insertAcquisition.reset();
            return false;
        }
        // The file keeps its counts in the series' row; the server counts the
        // rows (its series rows are never changed).
        if (!m_server) {
            m_countAcquisition = std::make_unique<QSqlQuery>(m_db);
            if (!m_countAcquisition->prepare(QStringLiteral(
                    "UPDATE series SET taken = taken + 1, failed = failed + ? WHERE id = ?"))) {
                error = Reason(m_countAcquisition->lastError());
                // Both go, although the first was prepared. The counting statement is created only
                // while the insert is missing, so keeping the insert would leave later lines
                // uncounted.
                m_insertAcquisition.reset();
                m_countAcquisition.reset();
                return false;
            }
        }
    }
    // exec() puts Qt's bind position back at the first placeholder, so the ten values are bound
    // from the start at each call.
    QSqlQuery& q = *m_insertAcquisition;
    q.addBindValue(seriesId);
    q.addBindValue(station);
    q.addBindValue(static_cast<qlonglong>(a.fields.number));
    q.addBindValue(Iso(a.fields.stamp));
    // NULL when the moment of recording is not known; `taken_at` comes from the line's own stamp
    // and is bound in either case.
    q.addBindValue(Integer(a.recordedUtcMs));
    q.addBindValue(Real(a.fields.value[kSigma25]));
    q.addBindValue(Real(a.fields.value[kH]));
    q.addBindValue(Real(a.fields.value[kT]));
    q.addBindValue(a.fields.Failed() ? 1 : 0);
    q.addBindValue(a.line);
    if (!Run(q, error)) return false;
    // The counting statement exists only for the bench's file, so its absence means the server.
    if (!m_countAcquisition) return true;
    QSqlQuery& count = *m_countAcquisition;
    // Adds 1 or 0 to `failed`, while `taken` grows by 1 in the statement itself: after 4 lines
    // with 1 failed, another failed line gives 5 and 2.
    count.addBindValue(a.fields.Failed() ? 1 : 0);
    count.addBindValue(seriesId);
    return Run(count, error);
}

// Writes one statistics row per quantity and then the end of the series. Like InsertAcquisition it
// relies on the caller's transaction, so that statistics without an end are not kept. The two
// databases differ on repetition: the server keeps the first version, the bench's file takes the
// latest.
bool Archive::StoreEnd(const QString& seriesId, const QString& station, const SeriesEnd& end,
                       QString& error) {
    for (int i = 0; i < kQuantityCount; ++i) {
        // Relies on the quantities being numbered from 0 to kQuantityCount - 1 without gaps.
        const Quantity quantity = static_cast<Quantity>(i);
        const QuantityStatistics s = end.statistics.Of(quantity);
        QSqlQuery stat(m_db);
        // `excluded` is the row that was about to be inserted, so the file's statement replaces
        // the old figures with the new ones. The ten placeholders are the same in both texts,
        // which lets one set of binds serve both.
        stat.prepare(m_server
                         ? Sql("INSERT INTO ${S}statistic (series_id, station, quantity, n,"
                               " failed, mean, sd, minimum, maximum, drift_per_hour)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                               " ON CONFLICT (series_id, quantity) DO NOTHING")
                         : QStringLiteral("INSERT INTO statistic (series_id, station, quantity, n,"
                                          " failed, mean, sd, minimum, maximum, drift_per_hour)"
                                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                          " ON CONFLICT (series_id, quantity) DO UPDATE SET"
                                          " n = excluded.n, failed = excluded.failed,"
                                          " mean = excluded.mean, sd = excluded.sd,"
                                          " minimum = excluded.minimum, maximum = excluded.maximum,"
                                          " drift_per_hour = excluded.drift_per_hour"));
        stat.addBindValue(seriesId);
        stat.addBindValue(station);
        stat.addBindValue(QString::fromUtf8(QuantityName(quantity)));
        stat.addBindValue(static_cast<qlonglong>(s.count));
        stat.addBindValue(static_cast<qlonglong>(s.failed));
        // Figures that could not be computed are stored as NULL, not as 0.
        stat.addBindValue(Real(s.mean));
        stat.addBindValue(Real(s.standardDeviation));
        stat.addBindValue(Real(s.minimum));
        stat.addBindValue(Real(s.maximum));
        stat.addBindValue(Real(s.driftPerHour));
        if (!Run(stat, error)) return false;
    }
    QSqlQuery q(m_db);
    // A series of this bench always has its outcome; an imported one only
    // once it is judged.
    const QVariant none(QMetaType::fromType<QString>());
    // The NULL matters later: JudgeImported accepts only an imported series whose verdict is NULL,
    // so an empty text here would make it impossible to judge.
    const bool outcome = end.verdict.judged || end.state != SeriesState::kImported;
    const QVariant verdict = outcome ? QVariant(QString::fromStdString(end.verdict.Word())) : none;
    const QVariant verdictText =
        outcome ? QVariant(QString::fromStdString(end.verdict.Text())) : none;
    if (m_server) {
        // The end is a row of its own, written once, its counts those of the
        // rows the server holds.
        q.prepare(
            Sql("INSERT INTO ${S}series_end (series_id, station, ended_at, state, data_sha256,"
                " verdict, verdict_text, taken, failed) SELECT ?, ?, ?, ?, ?, ?, ?, COUNT(*),"
                " COUNT(*) FILTER (WHERE failed <> 0) FROM ${S}acquisition WHERE series_id = ?"
                " ON CONFLICT (series_id) DO NOTHING"));
        // The id is bound twice, first as a value of the new row and last as the condition on the
        // acquisitions. COUNT without GROUP BY gives one row even when nothing matches, so a
        // series without lines gets its end with counts of 0.
        q.addBindValue(seriesId);
        q.addBindValue(station);
        q.addBindValue(end.endedAt);
        q.addBindValue(end.state);
        q.addBindValue(end.dataSha256);
        q.addBindValue(verdict);
        q.addBindValue(verdictText);
        q.addBindValue(seriesId);
    } else {
        // No counts here: InsertAcquisition has kept them up to date line by line.
        q.prepare(QStringLiteral(
            "UPDATE series SET ended_at = ?, state = ?, data_sha256 = ?, verdict = ?,"
            " verdict_text = ? WHERE id = ?"));
        q.addBindValue(end.endedAt);
        q.addBindValue(end.state);
        q.addBindValue(end.dataSha256);
        q.addBindValue(verdict);
        q.addBindValue(verdictText);
        q.addBindValue(seriesId);
    }
    return Run(q, error);
}

// Must come before the acquisitions in the bench's file, because their counts are updated in the
// row written here.
bool Archive::BeginSeries(const SeriesStart& start, QString& error) {
    ClearLastFailureBusy();
    if (!Transaction(error)) return false;
    if (!InsertSeries(start, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

// One transaction per line: once this returns true the line and its count are committed, and a
// later failure does not undo them.
bool Archive::AddAcquisition(const QString& seriesId, const QString& station,
                             const AcquisitionRecord& acquisition, QString& error) {
    ClearLastFailureBusy();
    if (!Transaction(error)) return false;
    if (!InsertAcquisition(seriesId, station, acquisition, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

// The statistics and the end are committed together, so a failure in either leaves the series as
// it was before the call.
bool Archive::EndSeries(const QString& seriesId, const QString& station, const SeriesEnd& end,
                        QString& error) {
    ClearLastFailureBusy();
    if (!Transaction(error)) return false;
    if (!StoreEnd(seriesId, station, end, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

// Addresses the bench's file, where the state is a column of `series`; on the server StoreEnd puts
// it in series_end. A series that is not running matches no row, and the call still returns true.
bool Archive::SetSeriesState(const QString& seriesId, const QString& state, QString& error) {
    if (!Transaction(error)) return false;
    QSqlQuery q(m_db);
    // Only a running series changes this way: an ended one keeps its end.
    q.prepare(QStringLiteral("UPDATE series SET state = ? WHERE id = ? AND state = ?"));
    q.addBindValue(state);
    q.addBindValue(seriesId);
    q.addBindValue(SeriesState::kRunning);
    if (!Run(q, error)) {
        Rollback();
        return false;
    }
    return Commit(error);
}

// Gives an imported series its verdict afterwards: loads it, computes the statistics again from
// its lines, judges them, and stores the criteria with the verdict so that it can be traced to
// what it was judged by. The statistics rows already stored are not rewritten.
bool Archive::JudgeImported(const QString& id, const Criteria& criteria, const QString& judgedAt,
                            QString& error) {
    if (m_server) {
        // The bench's sender copies the judgement there.
        error = QStringLiteral(
            "una serie si giudica nell'archivio del banco che l'ha importata, non sul server");
        return false;
    }
    // With no criterion on the values there would be nothing to compare, yet a verdict would be
    // stored, and a verdict can be given only once.
    if (!criteria.AnyOnValues()) {
        error = QStringLiteral(
            "nessun criterio sui valori misurati: impostarli in \"Criteri di collaudo\" prima "
            "di giudicare la serie");
        return false;
    }
    StoredSeries series;
    if (!Load(id, series, error)) return false;
    // This gives an early and precise message. It does not replace the condition in the UPDATE,
    // since the series was read before the transaction began.
    if (!series.start.imported || !series.verdict.isEmpty()) {
        error = QStringLiteral("la serie %1 non è una serie importata ancora da giudicare").arg(id);
        return false;
    }
    SeriesStatistics statistics;
    for (const AcquisitionRecord& a : series.acquisitions) statistics.Add(a.fields);
    const Verdict verdict = Judge(statistics, criteria);
    // Opened after loading and judging, so the database is not held during the computation.
    if (!Transaction(error)) return false;
    QSqlQuery q(m_db);
    // Once: the condition holds only for a series nobody judged meanwhile.
    q.prepare(QStringLiteral(
        "UPDATE series SET crit_reference = ?, crit_tolerance = ?, crit_max_sd = ?,"
        " crit_temp_min = ?, crit_temp_max = ?, crit_max_failed = ?, verdict = ?,"
        " verdict_text = ?, judged_at = ? WHERE id = ? AND imported <> 0 AND verdict IS NULL"));
    // The six criteria come first, then the verdict, the time and the id, in the order of the
    // placeholders. A criterion that is not set is stored as NULL.
    q.addBindValue(Real(criteria.reference));
    q.addBindValue(Real(criteria.tolerancePercent));
    q.addBindValue(Real(criteria.maxRelativeSdPercent));
    q.addBindValue(Real(criteria.temperatureMin));
    q.addBindValue(Real(criteria.temperatureMax));
    q.addBindValue(criteria.maxFailed ? QVariant(static_cast<qlonglong>(*criteria.maxFailed))
                                      : QVariant(QMetaType::fromType<qlonglong>()));
    q.addBindValue(QString::fromStdString(verdict.Word()));
    q.addBindValue(QString::fromStdString(verdict.Text()));
    q.addBindValue(judgedAt);
    q.addBindValue(id);
    if (!Run(q, error)) {
        Rollback();
        return false;
    }
    // Another connection may have judged the series between Load and this UPDATE; the statement
    // then succeeds with 0 rows. Only the affected count shows that this verdict was not stored.
    if (q.numRowsAffected() != 1) {
        Rollback();
        error = QStringLiteral("la serie %1 è già stata giudicata").arg(id);
        return false;
    }
    return Commit(error);
}

// The archive of acceptance series: one SQLite file in the user's data folder
// through Qt SQL, schema versioned and made on first use, prepared statements
// only. Every series is written while it runs (see ArchiveWriter); the archive
// window and `tarvo_cli records` read it. One Archive is one connection and
// belongs to the thread that opened it.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DataFileReader.h"
#include "Statistics.h"
#include "Verdict.h"

struct SqlDialect;
class ServerAddress;
namespace procedure {
struct Attempt;
struct UnitRecord;
}  // namespace procedure

// What a series is, known when it starts (or from an imported file).
struct SeriesStart {
    QString id;  // a UUID, made on the bench
    QString station;
    QString operatorName;
    QString startedAt;  // "YYYY-MM-DD HH:MM:SS", local
    int64_t recordedUtcMs = 0;
    QString state;  // SeriesState below
    bool imported = false;
    QString sourceSha256;  // imported files only
    QString dataFile;      // the data file's name
    MeterIdentity identity;
    QByteArray header;  // the header line, CR LF included
    std::optional<int64_t> planned, intervalSeconds;
    Criteria criteria;
};

// The states a series goes through.
namespace SeriesState {
inline const QString kRunning = QStringLiteral("in corso");
// Its data file is open but no tick takes acquisitions: the acceptance panel
// was closed during the series. Stopping or replacing it makes it interrotta.
inline const QString kSuspended = QStringLiteral("sospesa");
inline const QString kCompleted = QStringLiteral("completa");
inline const QString kStopped = QStringLiteral("interrotta");
inline const QString kImported = QStringLiteral("importata");
}  // namespace SeriesState

struct AcquisitionRecord {
    DataLineFields fields;
    QByteArray line;  // the data line, CR LF included
    std::optional<int64_t> recordedUtcMs;
};

struct SeriesEnd {
    QString endedAt;  // "YYYY-MM-DD HH:MM:SS", local
    QString state;
    QString dataSha256;
    SeriesStatistics statistics;
    Verdict verdict;
};

// One line of the list.
struct SeriesRow {
    QString id;
    QString startedAt;
    QString matricola;
    int64_t taken = 0;
    int64_t failed = 0;
    std::optional<int64_t> planned;  // acquisitions asked for; none for an older import
    QString verdict;                 // as stored: "CONFORME", "INTERROTTA", ...; "" none
    QString state;
    QString station;
    // What the list shows: SeriesOutcome(state, verdict).
    QString Outcome() const;
};

// The outcome of a series as lists show it: "INTERROTTA" for a series that
// did not run to its end (whatever an older archive stored as its verdict),
// the state of a series still open ("in corso", "sospesa"), the verdict of
// an ended one, "NON GIUDICATA" for a completed series without one, the state
// of an imported one never judged.
QString SeriesOutcome(const QString& state, const QString& verdict);
// The outcomes a list can be filtered by, in the order a menu offers them.
QStringList SeriesOutcomes();
// A day typed in a filter: "GG/MM/AAAA" as the data files write it, or
// "AAAA-MM-GG". Null for anything else (an impossible date too).
QDate ParseFilterDate(const QString& text);

// An identity field the meter never sent (a read without reply leaves the
// marker "kkkkkkk" in the header) is not known: "".
std::string KnownIdentityField(const std::string& field);

struct SeriesFilter {
    // Any part of the matricola, letters in either case ("12345" finds
    // "0012345"); % _ and \ are plain characters. Empty: any.
    QString matricola;
    QDate since, until;  // inclusive; null: open
    QString verdict;     // one of SeriesOutcomes(); empty: any
    QString station;     // exact; empty: any
    int limit = 0;       // 0: every row
};

// One line of the units' list.
struct UnitRow {
    QString id;
    QString startedAt;  // ISO 8601 with the bench's offset, as stored
    QString matricola;
    QString model;
    QString outcome;  // "CONFORME", ...; kUnitIncomplete for a run that never ended
    bool marginal = false;
    bool firstPass = false;
    QString station;
    QString procedureName;
    QString procedureVersion;
    QString batch;  // "" when the unit was tested alone
};

// The outcome lists give a unit whose run never ended (its program died).
inline const QString kUnitIncomplete = QStringLiteral("INCOMPLETA");
// The outcomes a units' list can be filtered by, in the order a menu offers
// them: the four a run ends with, then kUnitIncomplete.
QStringList UnitOutcomes();

struct UnitFilter {
    // Any part of the matricola, as SeriesFilter::matricola.
    QString matricola;
    QString model;       // exact; empty: any
    QString outcome;     // one of UnitOutcomes(); empty: any
    QDate since, until;  // inclusive, days of the unit's start; null: open
    QString station;     // exact; empty: any
    QString batch;       // its first characters or all of it, any case; empty: any
    int limit = 0;       // 0: every row
};

// A series read back whole.
struct StoredSeries {
    SeriesStart start;
    QString endedAt;
    QString dataSha256;
    int64_t taken = 0, failed = 0;
    QString verdict, verdictText;
    // An imported series judged here afterwards: when ("YYYY-MM-DD HH:MM:SS",
    // local); its criteria are those in `start`. Empty otherwise.
    QString judgedAt;
    std::vector<AcquisitionRecord> acquisitions;
    QuantityStatistics statistics[kQuantityCount];
    bool hasStatistics = false;
    QByteArray DataFileBytes() const;  // header and lines, byte for byte
    // Whether the rows give back the stored count and, once the series has
    // ended, the data file's SHA-256. False with an Italian reason.
    bool CheckWhole(QString& problem) const;
};

class Archive {
public:
    // The archive file of this user: QStandardPaths::AppDataLocation of
    // "tarvo_prova3", file "archivio_collaudi.sqlite".
    static QString DefaultPath();

    explicit Archive(const QString& path);
    // The archive on a PostgreSQL server (see ArchiveConnection.h).
    explicit Archive(const ServerAddress& server);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens to write series. The bench's own file: made (with its folder) when
    // missing and brought to the current schema. A server: only used, never
    // changed in its schema; one without the archive's schema, or with an
    // older one, is refused with the administrator's remedy (OpenToMigrate).
    // False with an Italian reason.
    bool Open(QString& error);
    // Opens to read only: nothing is made nor changed. A file is opened
    // read-only (its bytes stay as they are; a read-only file will do) and
    // must exist and be an archive.
    bool OpenToRead(QString& error);
    // The administrator's open: makes the schema or brings it to the current
    // version (on a server: the schema tarvo, the roles' rights on it), one
    // administrator at a time. `from` and `to`: the versions before and after.
    bool OpenToMigrate(int& from, int& to, QString& error);
    // The file, or the server's connection string with its password masked.
    const QString& Path() const { return m_path; }
    bool OnServer() const;
    // The open connection, for the sender that copies series to the server.
    QSqlDatabase& Database() { return m_db; }

    // Writing a series; each call is one committed transaction.
    bool BeginSeries(const SeriesStart& start, QString& error);
    bool AddAcquisition(const QString& seriesId, const QString& station,
                        const AcquisitionRecord& acquisition, QString& error);
    bool EndSeries(const QString& seriesId, const QString& station, const SeriesEnd& end,
                   QString& error);
    // A new state for a series still running (SeriesState::kSuspended); a
    // series that has ended keeps its own.
    bool SetSeriesState(const QString& seriesId, const QString& state, QString& error);

    // Writing a unit tested by a procedure, as its run goes; each call is one
    // committed transaction and may be repeated (a row already there is left
    // as it is). BeginUnit: the unit's row with its standards and
    // instruments (its steps are not read); AddUnitAttempt: one attempt of
    // step `stepNo` (1 for the first) with its measurements; EndUnit: the
    // unit's end and outcome, once.
    bool BeginUnit(const procedure::UnitRecord& unit, QString& error);
    bool AddUnitAttempt(const QString& unitId, const QString& station, int stepNo,
                        const std::string& stepName, const std::string& stepType,
                        const procedure::Attempt& attempt, QString& error);
    bool EndUnit(const procedure::UnitRecord& unit, QString& error);
    // A unit read back whole: its steps in order, each with every attempt.
    // A unit without an end comes back `incomplete`. False with an Italian
    // reason (no such unit, an unreadable row).
    bool LoadUnit(const QString& id, procedure::UnitRecord& unit, QString& error);

    // The units tested, newest first, that pass `filter`. An archive file
    // older than the units has none. False with an Italian reason (an
    // outcome that is not one of UnitOutcomes()).
    bool ListUnits(const UnitFilter& filter, std::vector<UnitRow>& rows, QString& error);
    // The whole id of the one unit whose id starts with `prefix`.
    bool ResolveUnitId(const QString& prefix, QString& id, QString& error);
    // Distinct models of the units, for the window's filter.
    QStringList UnitModels(QString& error);

    // Reading.
    bool List(const SeriesFilter& filter, std::vector<SeriesRow>& rows, QString& error);
    // The whole id of the one series whose id starts with `prefix`.
    bool ResolveId(const QString& prefix, QString& id, QString& error);
    bool Load(const QString& id, StoredSeries& series, QString& error);
    // Distinct stations, for the window's filter.
    QStringList Stations(QString& error);

    // Judges an imported series that was never judged with `criteria` (the
    // current ones, with at least one on the measured values), from its
    // stored lines, and keeps the verdict, the criteria used and `judgedAt`
    // ("YYYY-MM-DD HH:MM:SS", local). Once: a series judged meanwhile is left
    // as it is. The bench's own file only. False with an Italian reason.
    bool JudgeImported(const QString& id, const Criteria& criteria, const QString& judgedAt,
                       QString& error);

    // Imports data files: every file is read and checked first, one line at
    // a time; the first that is not a regular data file stops the import with
    // its name and line, before anything is written. Then whole files are
    // stored in transactions of a quarter of a second or so (a series
    // running beside the import is written between two of them); should that
    // fail, the files counted in `result` are in and the others are not. A
    // file already imported (same SHA-256) is skipped.
    struct ImportResult {
        int imported = 0;
        int skipped = 0;
    };
    bool ImportFiles(const QStringList& paths, const QString& station, const QString& operatorName,
                     ImportResult& result, QString& error);

    // This station's series left "in corso" by a process that died (see
    // RunningSeries.h) are taken back from their data files: the lines the
    // archive lacks are added, and the series is closed as "interrotta" with
    // its statistics, verdict and SHA-256. Once: a series closed meanwhile is
    // left alone. Only on the local file; `reconciled` counts the series.
    bool ReconcileInterrupted(const QString& station, QString& error, int* reconciled = nullptr);

    // Whether the last failure on the calling thread was another connection
    // holding the SQLite file longer than the busy timeout: worth trying
    // again, nothing is wrong with what was asked.
    static bool LastFailureBusy();

private:
    enum class Use { kWrite, kRead, kMigrate };
    bool OpenFor(Use use, QString& error);
    bool Exec(const QString& statement, QString& error);
    bool Migrate(QString& error);
    // The schema's version is one this program reads (and, on a server, the
    // current one).
    bool CheckSchema(QString& error);
    bool OpenServer(Use use, QString& error);
    bool TakeMigrationLock(QString& error);
    // A statement with the dialect's names put in (see ArchiveSchema.h).
    QString Sql(const char* statement) const;
    // What Load reads for StoredSeries::judgedAt.
    QString JudgedAtColumn() const;
    bool InsertSeries(const SeriesStart& start, QString& error);
    bool InsertAcquisition(const QString& seriesId, const QString& station,
                           const AcquisitionRecord& acquisition, QString& error);
    bool StoreEnd(const QString& seriesId, const QString& station, const SeriesEnd& end,
                  QString& error);
    bool ReconcileSeries(const QString& id, const QString& dataFilePath, bool& done,
                         QString& error);
    bool Transaction(QString& error);
    bool Commit(QString& error);
    void Rollback();

    QString m_path;
    std::unique_ptr<ServerAddress> m_server;  // nullptr: the SQLite file m_path
    QString m_connection;
    QSqlDatabase m_db;
    // Prepared once: the statements of every acquisition.
    std::unique_ptr<QSqlQuery> m_insertAcquisition;
    std::unique_ptr<QSqlQuery> m_countAcquisition;
    const SqlDialect* m_dialect;
    bool m_added = false;                         // the connection name is registered with Qt SQL
    int m_versionBefore = 0, m_versionAfter = 0;  // of the last migration
    int m_schemaVersion = 0;                      // of the open archive
};

// The host name and the login name that tag a series.
QString StationName();
QString OperatorName();
// The local time now as "YYYY-MM-DD HH:MM:SS".
QString LocalNowIso();

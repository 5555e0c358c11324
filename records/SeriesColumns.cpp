/*
 * Describes the series table once, as a list of columns, and derives from it the CREATE TABLE
 * statement and the lists of column names. Each entry joins a column's name and SQL definition to
 * two functions: one gives its value when a series begins, the other puts a value read from the
 * database into a StoredSeries. SeriesColumnIndex, the two name lists and the statement all walk
 * the same list, so they agree on names and order. A column added there reaches all of them.
 */
#include "SeriesColumns.h"

#include <QStringList>
#include <string>

#include "ArchiveSql.h"

using namespace archivesql;

namespace {

// A null that still has the text type. It is stored as NULL, whereas an empty QString would be a
// value of its own.
QVariant NullText() {
    return QVariant(QMetaType::fromType<QString>());
}

}  // namespace

// Built at the first call and shared from then on. An entry with nullptr in place of the first
// function is not known when the series begins, and BegunSeriesColumnNames leaves it out; its
// definition must therefore allow NULL or have a default, as "taken" and "failed" do with 0. The
// order of the entries is the order of the names and of the table's columns.
const std::vector<SeriesColumn>& SeriesColumns() {
    // One row per series. Times are local wall-clock readings
    // "YYYY-MM-DD HH:MM:SS" as the bench's data file has them.
    static const std::vector<SeriesColumn> columns = {
        // A UUID made on the bench.
        {"id", "TEXT PRIMARY KEY", [](const SeriesStart& s) { return QVariant(s.id); },
         [](const QVariant& v, StoredSeries& s) { s.start.id = v.toString(); }},
        // The host name of the bench.
        {"station", "TEXT NOT NULL", [](const SeriesStart& s) { return QVariant(s.station); },
         [](const QVariant& v, StoredSeries& s) { s.start.station = v.toString(); }},
        // The login name.
        {"operator", "TEXT NOT NULL", [](const SeriesStart& s) { return QVariant(s.operatorName); },
         [](const QVariant& v, StoredSeries& s) { s.start.operatorName = v.toString(); }},
        {"started_at", "TEXT NOT NULL", [](const SeriesStart& s) { return QVariant(s.startedAt); },
         [](const QVariant& v, StoredSeries& s) { s.start.startedAt = v.toString(); }},
        {"ended_at", "TEXT", nullptr,
         [](const QVariant& v, StoredSeries& s) { s.endedAt = v.toString(); }},
        // Milliseconds since 1970 when the row was made.
        {"recorded_utc", "${BIGINT} NOT NULL",
         [](const SeriesStart& s) { return QVariant(static_cast<qlonglong>(s.recordedUtcMs)); },
         [](const QVariant& v, StoredSeries& s) { s.start.recordedUtcMs = v.toLongLong(); }},
        // SeriesState: "in corso", "completa", "interrotta", "importata", ...
        {"state", "TEXT NOT NULL", [](const SeriesStart& s) { return QVariant(s.state); },
         [](const QVariant& v, StoredSeries& s) { s.start.state = v.toString(); }},
        {"imported", "INTEGER NOT NULL DEFAULT 0",
         [](const SeriesStart& s) { return QVariant(s.imported ? 1 : 0); },
         [](const QVariant& v, StoredSeries& s) { s.start.imported = v.toInt() != 0; }},
        // An imported file: its SHA-256, so that it comes once.
        {"source_sha256", "TEXT UNIQUE",
         [](const SeriesStart& s) {
             // UNIQUE lets many rows hold NULL but only one hold "", so a second series without a
             // source file would be refused if the empty text were stored.
             return s.sourceSha256.isEmpty() ? NullText() : QVariant(s.sourceSha256);
         },
         [](const QVariant& v, StoredSeries& s) { s.start.sourceSha256 = v.toString(); }},
        {"data_file", "TEXT NOT NULL", [](const SeriesStart& s) { return QVariant(s.dataFile); },
         [](const QVariant& v, StoredSeries& s) { s.start.dataFile = v.toString(); }},
        // Of the data file's bytes: at the end, or at once for an imported file.
        {"data_sha256", "TEXT",
         [](const SeriesStart& s) { return s.imported ? QVariant(s.sourceSha256) : NullText(); },
         [](const QVariant& v, StoredSeries& s) { s.dataSha256 = v.toString(); }},
        // The meter's identity; a field it never sent is "".
        {"hw_pn", "TEXT NOT NULL",
         [](const SeriesStart& s) {
             // What is stored is the result of KnownIdentityField, not the raw field. The reading
             // side has no step that undoes it, so a series read back holds the stored form.
             return QVariant(Latin1(KnownIdentityField(s.identity.hwPartNumber)));
         },
         [](const QVariant& v, StoredSeries& s) {
             s.start.identity.hwPartNumber = Bytes(v.toString());
         }},
        {"sw_pn", "TEXT NOT NULL",
         [](const SeriesStart& s) {
             return QVariant(Latin1(KnownIdentityField(s.identity.swPartNumber)));
         },
         [](const QVariant& v, StoredSeries& s) {
             s.start.identity.swPartNumber = Bytes(v.toString());
         }},
        {"matricola", "TEXT NOT NULL",
         [](const SeriesStart& s) {
             return QVariant(Latin1(KnownIdentityField(s.identity.serialNumber)));
         },
         [](const QVariant& v, StoredSeries& s) {
             s.start.identity.serialNumber = Bytes(v.toString());
         }},
        {"k_cella", "TEXT NOT NULL",
         [](const SeriesStart& s) {
             return QVariant(Latin1(KnownIdentityField(s.identity.cellConstant)));
         },
         [](const QVariant& v, StoredSeries& s) {
             s.start.identity.cellConstant = Bytes(v.toString());
         }},
        // The header line, byte for byte.
        {"header", "${BLOB} NOT NULL", [](const SeriesStart& s) { return QVariant(s.header); },
         [](const QVariant& v, StoredSeries& s) { s.start.header = v.toByteArray(); }},
        // N asked for.
        {"planned", "INTEGER", [](const SeriesStart& s) { return Integer(s.planned); },
         [](const QVariant& v, StoredSeries& s) { s.start.planned = OptionalInteger(v); }},
        // S.
        {"interval_s", "INTEGER", [](const SeriesStart& s) { return Integer(s.intervalSeconds); },
         [](const QVariant& v, StoredSeries& s) { s.start.intervalSeconds = OptionalInteger(v); }},
        // The criteria the series is judged by.
        {"crit_reference", "${REAL}",
         [](const SeriesStart& s) { return Real(s.criteria.reference); },
         [](const QVariant& v, StoredSeries& s) { s.start.criteria.reference = OptionalReal(v); }},
        {"crit_tolerance", "${REAL}",
         [](const SeriesStart& s) { return Real(s.criteria.tolerancePercent); },
         [](const QVariant& v, StoredSeries& s) {
             s.start.criteria.tolerancePercent = OptionalReal(v);
         }},
        {"crit_max_sd", "${REAL}",
         [](const SeriesStart& s) { return Real(s.criteria.maxRelativeSdPercent); },
         [](const QVariant& v, StoredSeries& s) {
             s.start.criteria.maxRelativeSdPercent = OptionalReal(v);
         }},
        {"crit_temp_min", "${REAL}",
         [](const SeriesStart& s) { return Real(s.criteria.temperatureMin); },
         [](const QVariant& v, StoredSeries& s) {
             s.start.criteria.temperatureMin = OptionalReal(v);
         }},
        {"crit_temp_max", "${REAL}",
         [](const SeriesStart& s) { return Real(s.criteria.temperatureMax); },
         [](const QVariant& v, StoredSeries& s) {
             s.start.criteria.temperatureMax = OptionalReal(v);
         }},
        {"crit_max_failed", "INTEGER",
         [](const SeriesStart& s) {
             // The test is for a value being there, so a limit of 0 is stored as 0 and only a
             // missing limit as NULL. The null has the same integer type as the value.
             return s.criteria.maxFailed ? QVariant(static_cast<qlonglong>(*s.criteria.maxFailed))
                                         : QVariant(QMetaType::fromType<qlonglong>());
         },
         [](const QVariant& v, StoredSeries& s) {
             // Without this test a NULL would be read as 0, and a series with no limit on failures
             // would come back with a limit of zero.
             if (!v.isNull()) s.start.criteria.maxFailed = static_cast<uint32_t>(v.toLongLong());
         }},
        // Counted as the acquisitions come (on the server: from its rows).
        {"taken", "INTEGER NOT NULL DEFAULT 0", nullptr,
         [](const QVariant& v, StoredSeries& s) { s.taken = v.toLongLong(); }},
        {"failed", "INTEGER NOT NULL DEFAULT 0", nullptr,
         [](const QVariant& v, StoredSeries& s) { s.failed = v.toLongLong(); }},
        // "CONFORME", "NON CONFORME", ...; NULL not judged.
        {"verdict", "TEXT", nullptr,
         [](const QVariant& v, StoredSeries& s) { s.verdict = v.toString(); }},
        {"verdict_text", "TEXT", nullptr,
         [](const QVariant& v, StoredSeries& s) { s.verdictText = v.toString(); }},
    };
    return columns;
}

// The position in SeriesColumns(), and so in the list of SeriesColumnNames(), or -1 for an unknown
// name; the comparison is case-sensitive. It is not the position among the begun columns:
// "recorded_utc" is 5 here but 4 there, because "ended_at" is left out.
int SeriesColumnIndex(const char* name) {
    const std::vector<SeriesColumn>& columns = SeriesColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (qstrcmp(columns[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

// Naming the columns in a query fixes the order of its results to that of SeriesColumns(),
// whatever order the table itself has.
QString SeriesColumnNames() {
    QStringList names;
    for (const SeriesColumn& column : SeriesColumns()) names << QLatin1String(column.name);
    return names.join(QStringLiteral(", "));
}

// Values that go with these names must come from the same walk, skipping the same entries, or they
// end up under the wrong columns.
QString BegunSeriesColumnNames() {
    QStringList names;
    for (const SeriesColumn& column : SeriesColumns())
        if (column.begun != nullptr) names << QLatin1String(column.name);
    return names.join(QStringLiteral(", "));
}

// The string is static so that the returned pointer stays valid after the call. The text still
// holds marks such as ${S} and ${BIGINT}, which must be replaced before a database can run it.
const char* SeriesTableStatement() {
    static const std::string statement = [] {
        std::string text = "CREATE TABLE ${S}series (";
        // Empty for the first column and a comma afterwards, so that no comma is left before the
        // closing bracket: "( id TEXT PRIMARY KEY, station TEXT NOT NULL, ...".
        const char* separator = "";
        for (const SeriesColumn& column : SeriesColumns()) {
            text += separator;
            text += std::string(" ") + column.name + " " + column.definition;
            separator = ",";
        }
        return text + ")";
    }();
    return statement.c_str();
}

/*
 * Turns C++ values into bindable ones and back, builds the clauses of filtered lists, and prepares
 * and runs statements for the archive. A list goes from AddMatricolaAndDays, which appends clauses
 * and values in step, to RunList, which assembles the text, binds and executes. Failures in
 * Prepare and Run pass through Reason, which writes the message and sets a thread-local busy flag.
 * That flag describes the last failure only if ClearLastFailureBusy ran before the operation,
 * since a success does not reset it.
 */
#include "ArchiveSql.h"

#include <QSqlError>
#include <QStringList>

#include "ArchiveConnection.h"

namespace {

// Whether the last failure on this thread was another connection holding the
// SQLite file (see Archive::LastFailureBusy).
thread_local bool t_lastFailureBusy = false;

}  // namespace

namespace archivesql {

bool IsSqliteBusy(const QSqlError& error) {
    const QString native = error.nativeErrorCode();
    bool number = false;
    const int code = native.toInt(&number);
    // The low byte is the primary code: 261 is 0x105 and gives 5. The length test matters as much
    // as the mask, because 22021 & 0xff is also 5. An empty code fails toInt and counts as not
    // busy.
    return number && native.size() < 5 && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

QString Latin1(const std::string& bytes) {
    // One byte becomes one character, and the explicit length keeps zero bytes, so Bytes gives
    // back the same string.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Bytes(const QString& latin1) {
    const QByteArray bytes = latin1.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QVariant Real(std::optional<double> value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<double>());
}

QVariant Integer(std::optional<int64_t> value) {
    // The cast is needed where int64_t is `long`, a type QVariant has no constructor for.
    return value ? QVariant(static_cast<qlonglong>(*value))
                 : QVariant(QMetaType::fromType<qlonglong>());
}

std::optional<double> OptionalReal(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toDouble();
}

std::optional<int64_t> OptionalInteger(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toLongLong();
}

namespace {

// `text` with LIKE's wildcards and the escape itself escaped by '\\'.
QString LikeLiteral(const QString& text) {
    QString pattern = text;
    // The backslash goes first: done last, it would double the ones just put before % and _, and
    // make those wildcards again. "5%_" becomes "5\%\_".
    pattern.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    pattern.replace(QLatin1Char('%'), QLatin1String("\\%"));
    pattern.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return pattern;
}

}  // namespace

QString LikeContaining(const QString& text) {
    return QLatin1Char('%') + LikeLiteral(text) + QLatin1Char('%');
}

QString LikeStarting(const QString& text) {
    return LikeLiteral(text) + QLatin1Char('%');
}

void AddMatricolaAndDays(const char* prefix, const char* caselessLike, const QString& matricola,
                         const QDate& since, const QDate& until, QStringList& where,
                         QVariantList& values) {
    const QString column = QLatin1String(prefix);
    if (!matricola.isEmpty()) {
        where << QStringLiteral("%1matricola %2 ? ESCAPE '\\'")
                     .arg(column, QLatin1String(caselessLike));
        // Each value is appended right after its clause: the placeholders are positional, so both
        // lists must keep the same order.
        values << LikeContaining(matricola);
    }
    if (since.isValid()) {
        where << QStringLiteral("%1started_at >= ?").arg(column);
        values << since.toString(Qt::ISODate);
    }
    if (until.isValid()) {
        where << QStringLiteral("%1started_at < ?").arg(column);
        // The bound is the following day, excluded, because a start on the last day is longer text
        // than the bare day and sorts after it. An `until` of the 31st binds the 1st of the next
        // month.
        values << until.addDays(1).toString(Qt::ISODate);
    }
}

bool RunList(QSqlQuery& query, QString select, const QStringList& where, QVariantList values,
             const QString& orderBy, int limit, QString& error) {
    if (!where.isEmpty()) select += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    select += QStringLiteral(" ORDER BY ") + orderBy;
    // LIMIT is the last placeholder in the text, so its value is appended last. `values` is a
    // copy, and the caller's list stays as it was.
    if (limit > 0) {
        select += QStringLiteral(" LIMIT ?");
        values << limit;
    }
    // Qt wants this set before the statement is prepared; rows can then be read once, with next().
    query.setForwardOnly(true);
    if (!Prepare(query, select, error)) return false;
    for (const QVariant& value : values) query.addBindValue(value);
    return Run(query, error);
}

bool ResolvePrefix(QSqlDatabase& db, const QString& select, const QString& prefix,
                   const PrefixTexts& texts, QString& id, QString& error) {
    static const QString kAllowed = QStringLiteral("0123456789abcdefABCDEF-");
    for (const QChar c : prefix) {
        if (!kAllowed.contains(c)) {
            error = QStringLiteral("identificativo non valido \"%1\"").arg(prefix);
            return false;
        }
    }
    if (prefix.isEmpty()) {
        error = QStringLiteral("identificativo vuoto");
        return false;
    }
    QSqlQuery q(db);
    if (!Prepare(q, select, error)) return false;
    const QString lower = prefix.toLower();
    q.addBindValue(static_cast<int>(lower.size()));
    q.addBindValue(lower);
    // `id` is written only when exactly one row is found; on the failures it keeps the caller's
    // value.
    if (!Run(q, error)) return false;
    QStringList found;
    while (q.next()) found << q.value(0).toString();
    if (found.isEmpty()) {
        error = QString::fromUtf8(texts.none).arg(prefix);
        return false;
    }
    if (found.size() > 1) {
        error = QString::fromUtf8(texts.several).arg(prefix);
        return false;
    }
    id = found.front();
    return true;
}

bool LastFailureBusy() {
    return t_lastFailureBusy;
}

void ClearLastFailureBusy() {
    t_lastFailureBusy = false;
}

QString Reason(const QSqlError& error) {
    // Assigned, not only raised: a failure of another kind after a busy one sets the flag back to
    // false.
    t_lastFailureBusy = IsSqliteBusy(error);
    return SqlErrorText(error);
}

// Qt's PostgreSQL driver prepares on the server, which can fail (a lock
// not granted in time): the reason is kept, not left for a bare EXECUTE.
bool Prepare(QSqlQuery& query, const QString& statement, QString& error) {
    if (query.prepare(statement)) return true;
    error = Reason(query.lastError());
    return false;
}

bool Run(QSqlQuery& query, QString& error) {
    if (query.exec()) return true;
    error = Reason(query.lastError());
    return false;
}

QString Iso(const LocalStamp& stamp) {
    return QString::fromStdString(stamp.Iso());
}

}  // namespace archivesql

#include "ArchiveConnection.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>

namespace {

// A value as a key=value connection string writes it: bare when it can be,
// else in single quotes with \ and ' escaped.
QString Quoted(const QString& value) {
    static const QRegularExpression kBare(QStringLiteral("^[A-Za-z0-9_./:,@+-]+$"));
    if (kBare.match(value).hasMatch()) return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// libpq quotes pieces of the string in its parse errors; a piece may be a
// password, so they are left out.
QString WithoutQuotedPieces(const QString& message) {
    QString text = message.trimmed();
    static const QRegularExpression kQuoted(QStringLiteral("\"[^\"]*\""));
    text.replace(kQuoted, QStringLiteral("\"…\""));
    return text;
}

}  // namespace

bool IsSecretKeyword(const QString& keyword) {
    return keyword.contains(QLatin1String("password"), Qt::CaseInsensitive);
}

bool ServerAddress::Parse(const QString& conninfo, ServerAddress& address, QString& error) {
    address = ServerAddress{};
    if (conninfo.trimmed().isEmpty()) {
        error = QStringLiteral("stringa di connessione al server vuota");
        return false;
    }
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &message);
    if (options == nullptr) {
        error = QStringLiteral("stringa di connessione al server non valida");
        if (message != nullptr) {
            error += QStringLiteral(" (%1)").arg(WithoutQuotedPieces(QString::fromUtf8(message)));
            PQfreemem(message);
        }
        return false;
    }
    for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (o->val == nullptr) continue;
        address.m_options.emplace_back(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
    }
    PQconninfoFree(options);
    address.m_parsed = true;
    return true;
}

QString ServerAddress::Value(const char* keyword) const {
    for (const auto& [key, value] : m_options)
        if (key == QLatin1String(keyword)) return value;
    return QString();
}

bool ServerAddress::HasSecret() const {
    for (const auto& option : m_options)
        if (IsSecretKeyword(option.first)) return true;
    return false;
}

QString ServerAddress::Masked() const {
    QStringList pairs;
    for (const auto& [key, value] : m_options)
        pairs << key + QLatin1Char('=') +
                     (IsSecretKeyword(key) ? QStringLiteral("***") : Quoted(value));
    return pairs.join(QLatin1Char(' '));
}

QString ServerAddress::Identity() const {
    QStringList pairs;
    for (const auto& [key, value] : m_options)
        if (!IsSecretKeyword(key)) pairs << key + QLatin1Char('=') + Quoted(value);
    return pairs.join(QLatin1Char(' '));
}

bool ServerAddress::ApplyTo(QSqlDatabase& db, QString& error) const {
    // Everything but the password goes in the driver's connect options, which
    // it appends to the string it gives libpq; the password has a setter of
    // its own, so that it may hold any character.
    QStringList options;
    bool timeout = false;
    for (const auto& [key, value] : m_options) {
        if (key == QLatin1String("password")) {
            db.setPassword(value);
            continue;
        }
        if (value.contains(QLatin1Char(';'))) {
            error = QStringLiteral(
                        "il valore di \"%1\" nella stringa di connessione contiene \";\", che il "
                        "driver di Qt non ammette")
                        .arg(key);
            return false;
        }
        if (key == QLatin1String("connect_timeout")) timeout = true;
        options << key + QLatin1Char('=') + Quoted(value);
    }
    // A server that does not answer at all must not keep the sender waiting
    // for the system's TCP time-out, nor a program that is closing.
    if (!timeout && qEnvironmentVariableIsEmpty("PGCONNECT_TIMEOUT"))
        options << QStringLiteral("connect_timeout=10");
    options << QStringLiteral("fallback_application_name=tarvo_prova3");
    db.setConnectOptions(options.join(QLatin1Char(';')));
    return true;
}

bool LooksLikeConnectionString(const QString& text) {
    return text.startsWith(QLatin1String("postgresql://")) ||
           text.startsWith(QLatin1String("postgres://")) || text.contains(QLatin1Char('='));
}

QString ServerUnreachableText(const ServerAddress& address, const QString& reason) {
    return QStringLiteral("server dell'archivio non raggiungibile (%1): %2")
        .arg(address.Masked(), reason.trimmed());
}

void ReleaseServerThreadState() {
    OPENSSL_thread_stop();
}

QString SqlErrorText(const QSqlError& error) {
    const QString text =
        (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    // SQLSTATE of PostgreSQL: lock_not_available, query_canceled.
    const QString code = error.nativeErrorCode();
    if (code == QLatin1String("55P03"))
        return QStringLiteral(
                   "un'altra sessione tiene bloccati i dati sul server e l'attesa (5 s) è "
                   "scaduta: riprovare più tardi (%1)")
            .arg(text);
    if (code == QLatin1String("57014"))
        return QStringLiteral(
                   "il server non ha completato l'operazione nel tempo concesso (60 s): "
                   "riprovare più tardi (%1)")
            .arg(text);
    return text.isEmpty() ? QStringLiteral("errore sconosciuto") : text;
}

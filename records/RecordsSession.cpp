/*
 * Settles which server, if there is one, receives a copy of the archive, then builds the objects
 * that record to it. ChooseArchive takes the first connection string ServerString finds, parses it
 * and leaves in the choice either a server or a problem. RecordsSession makes from that choice the
 * writer, then the sender if there is a server, then the recorder, which is given plain pointers
 * to the other two. A problem with the server does not stop the session: it records to the local
 * file alone.
 */
#include "RecordsSession.h"

#include <QSettings>

#include "ArchiveConnection.h"
#include "ArchiveWriter.h"
#include "SeriesRecorder.h"
#include "ServerSender.h"

const char kArchiveSettingsGroup[] = "Archivio";
const char kArchiveServerKey[] = "server";

namespace {

// The connection string in force and where it came from, or none. False with
// the problem of a setting that may not be used.
bool ServerString(const QString& commandLine, const QSettings* settings, QString& server,
                  QString& source, QString& error) {
    if (!commandLine.isEmpty()) {
        server = commandLine;
        source = QStringLiteral("--db");
        return true;
    }
    const QString environment = qEnvironmentVariable("TARVO_DB");
    if (!environment.isEmpty()) {
        server = environment;
        source = QStringLiteral("TARVO_DB");
        return true;
    }
    // True with `server` still empty means that none is set, which is not an error.
    if (settings == nullptr) return true;
    const QString key = QStringLiteral("%1/%2").arg(QLatin1String(kArchiveSettingsGroup),
                                                    QLatin1String(kArchiveServerKey));
    const QString stored = settings->value(key).toString().trimmed();
    if (stored.isEmpty()) return true;
    ServerAddress address;
    if (!ServerAddress::Parse(stored, address, error)) {
        // Parse has put its reason in `error`; the new text is built around it before the
        // assignment replaces it.
        error = QStringLiteral("impostazione %1: %2").arg(key, error);
        return false;
    }
    if (address.HasSecret()) {
        error = QStringLiteral(
                    "impostazione %1: la stringa di connessione contiene una password; le "
                    "impostazioni sono un file di testo leggibile, la password va nel file "
                    "~/.pgpass (o nel file indicato da PGPASSFILE; quella della chiave SSL "
                    "non va scritta qui)")
                    .arg(key);
        return false;
    }
    server = stored;
    source = QStringLiteral("impostazioni");
    return true;
}

}  // namespace

ArchiveChoice ChooseArchive(const QString& commandLine, const QSettings* settings,
                            const QString& localPath) {
    ArchiveChoice choice;
    choice.localPath = localPath;
    QString server;
    // Both cases leave `server` null and `source` empty; only a refused setting also fills
    // `problem`.
    if (!ServerString(commandLine, settings, server, choice.source, choice.problem) ||
        server.isEmpty())
        return choice;
    auto address = std::make_shared<ServerAddress>();
    // A string that does not parse leaves `source` set beside the problem: a bad --db gives
    // "--db", a problem and no server.
    if (ServerAddress::Parse(server, *address, choice.problem)) choice.server = std::move(address);
    return choice;
}

RecordsSession::RecordsSession(ArchiveChoice choice, ServerWarnings warnings)
    : m_choice(std::move(choice)) {
    // Every series goes to the local file first, on the writer's thread, so
    // that no tick waits for the disk; with a server, a thread of its own
    // copies it there.
    m_writer = std::make_unique<ArchiveWriter>(m_choice.localPath);
    // Asked for before the recorder exists, so before this session can begin a series through it.
    m_writer->TakeBackInterrupted();
    if (m_choice.server)
        m_sender = std::make_unique<ServerSender>(m_choice.localPath, *m_choice.server);
    m_recorder = std::make_unique<SeriesRecorder>(m_writer.get());
    if (warnings == ServerWarnings::kThroughRecorder)
        m_recorder->SetServer(m_sender.get(), m_choice.problem);
}

// Defaulted here because unique_ptr needs the complete classes, which the header only declares.
// The order of destruction is the reverse of the members' order in the class.
RecordsSession::~RecordsSession() = default;

// One place that says where the archive is and builds what records a series.
//
// The bench always has its own SQLite file. A server is in force when
// tarvo_cli's --db names one, else the TARVO_DB environment variable, else the
// setting Archivio/server of the program's settings store (which may not hold
// a password: it is a plain text file). ChooseArchive answers that for the
// program, tarvo_cli and the archive window alike; RecordsSession builds from
// its answer the archive writer, the series recorder and the server's sender.
#pragma once

#include <QString>
#include <memory>

#include "Archive.h"

class ArchiveWriter;
class QSettings;
class SeriesRecorder;
class ServerAddress;
class ServerSender;

// Where a program's archive is.
struct ArchiveChoice {
    QString localPath;  // the bench's own SQLite file
    // The plant's server in force; nullptr: the local file only.
    std::shared_ptr<const ServerAddress> server;
    // Where the server's string came from: "--db", "TARVO_DB", "impostazioni";
    // "" when none was taken (none is set, or the setting was refused).
    QString source;
    // A server was named but cannot be used: why, in Italian, without the
    // string's secrets; "" when there is no such problem.
    QString problem;
};

// The settings group and key of the server's connection string.
extern const char kArchiveSettingsGroup[];  // "Archivio"
extern const char kArchiveServerKey[];      // "server"

// The archive in force: `commandLine` (tarvo_cli --db, "" when not given)
// first, then TARVO_DB, then `settings` (may be nullptr). A string in the
// settings that carries a password is refused, as is one that does not parse:
// no server then, with the problem.
ArchiveChoice ChooseArchive(const QString& commandLine, const QSettings* settings,
                            const QString& localPath = Archive::DefaultPath());

// The records of a program that runs series: the writer (which first takes
// back the series a dead process left "in corso"), the recorder that feeds
// it, and, with a usable server, the sender that copies the local file there.
class RecordsSession {
public:
    // Where the server's warnings go: through the recorder's TakeWarning,
    // the setting's problem first (the program's panel shows them), or left
    // to the owner, who reads Choice().problem and Sender() itself (tarvo_cli).
    enum class ServerWarnings { kThroughRecorder, kToOwner };

    RecordsSession(ArchiveChoice choice, ServerWarnings warnings);
    // The recorder goes first, then the sender, then the writer, which
    // finishes its queue.
    ~RecordsSession();
    RecordsSession(const RecordsSession&) = delete;
    RecordsSession& operator=(const RecordsSession&) = delete;

    const ArchiveChoice& Choice() const { return m_choice; }
    ArchiveWriter& Writer() { return *m_writer; }
    SeriesRecorder& Recorder() { return *m_recorder; }
    // nullptr without a usable server.
    ServerSender* Sender() const { return m_sender.get(); }

private:
    ArchiveChoice m_choice;
    std::unique_ptr<ArchiveWriter> m_writer;
    std::unique_ptr<ServerSender> m_sender;
    std::unique_ptr<SeriesRecorder> m_recorder;
};

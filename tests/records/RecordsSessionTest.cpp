// Where the archive is (--db, then TARVO_DB, then the settings, else the local
// file only) and what a records session builds from it: a server setting that
// cannot be used gives its Italian problem, once, and the series still go to
// the local file.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "ArchiveWriter.h"
#include "RecordsSession.h"
#include "SeriesRecorder.h"

namespace {

// TARVO_DB as a case wants it, unset again when the case ends.
class Environment {
public:
    explicit Environment(const char* value) {
        if (value != nullptr)
            qputenv("TARVO_DB", value);
        else
            qunsetenv("TARVO_DB");
    }
    ~Environment() { qunsetenv("TARVO_DB"); }
};

}  // namespace

TEST(ArchiveChoice, CommandLineThenEnvironmentThenSettings) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSettings settings(folder.path() + QStringLiteral("/impostazioni.conf"), QSettings::IniFormat);
    const QString local = folder.filePath(QStringLiteral("locale.sqlite"));
    struct Case {
        const char* commandLine;
        const char* environment;  // nullptr: not set
        const char* stored;       // nullptr: not set
        const char* server;       // chosen, masked; nullptr: none
        const char* source;
        const char* problem;  // a part of the problem; nullptr: none
    };
    const Case cases[] = {
        {"", nullptr, nullptr, nullptr, "", nullptr},
        {"", nullptr, "host=qa dbname=collaudi", "dbname=collaudi host=qa", "impostazioni",
         nullptr},
        {"", nullptr, "  ", nullptr, "", nullptr},
        {"", "host=env", "host=qa", "host=env", "TARVO_DB", nullptr},
        {"host=cli", "host=env", "host=qa", "host=cli", "--db", nullptr},
        // The settings are a plain text file: no password there.
        {"", nullptr, "host=qa password=segreta", nullptr, "", "pgpass"},
        {"", nullptr, "host=qa sslkey=/k sslpassword=segreta", nullptr, "", "pgpass"},
        {"host=cli password=segreta", nullptr, nullptr, "password=*** host=cli", "--db", nullptr},
        // A string that does not parse: no server, and where it came from.
        {"", nullptr, "host='qa", nullptr, "",
         "impostazione Archivio/server: stringa di connessione al server non valida"},
        {"", "host='env", "host=qa", nullptr, "TARVO_DB",
         "stringa di connessione al server non valida"},
        {"nessun_uguale", nullptr, "host=qa", nullptr, "--db",
         "stringa di connessione al server non valida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine) + "|" + (c.environment ? c.environment : "-") +
                     "|" + (c.stored ? c.stored : "-"));
        const Environment environment(c.environment);
        settings.remove(QStringLiteral("Archivio/server"));
        if (c.stored != nullptr) settings.setValue(QStringLiteral("Archivio/server"), c.stored);
        const ArchiveChoice choice =
            ChooseArchive(QString::fromUtf8(c.commandLine), &settings, local);
        EXPECT_EQ(choice.localPath, local);
        EXPECT_EQ(choice.source.toStdString(), c.source);
        if (c.server != nullptr) {
            ASSERT_NE(choice.server, nullptr) << choice.problem.toStdString();
            EXPECT_EQ(choice.server->Masked().toStdString(), c.server);
        } else {
            EXPECT_EQ(choice.server, nullptr);
        }
        if (c.problem != nullptr)
            EXPECT_TRUE(choice.problem.contains(QString::fromUtf8(c.problem)))
                << choice.problem.toStdString();
        else
            EXPECT_TRUE(choice.problem.isEmpty()) << choice.problem.toStdString();
        EXPECT_FALSE(choice.problem.contains(QStringLiteral("segreta")));
    }
    // Without a settings store only --db and TARVO_DB count.
    const Environment none(nullptr);
    const ArchiveChoice choice = ChooseArchive(QString(), nullptr, local);
    EXPECT_EQ(choice.server, nullptr);
    EXPECT_TRUE(choice.problem.isEmpty());
}

// A bad server setting: the program's recorder warns once with the problem,
// tarvo_cli's is left silent (it prints the problem itself); no sender either
// way, and a series still reaches the local archive through the session's
// writer. A usable string gets a sender.
TEST(RecordsSession, BadServerSettingLeavesTheLocalArchiveWorking) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSettings settings(folder.path() + QStringLiteral("/impostazioni.conf"), QSettings::IniFormat);
    const Environment environment(nullptr);
    struct Case {
        const char* stored;
        RecordsSession::ServerWarnings warnings;
        bool sender;
        const char* recorderWarning;  // a part of it; nullptr: none
    };
    const Case cases[] = {
        {"host=qa password=segreta", RecordsSession::ServerWarnings::kThroughRecorder, false,
         "Attenzione: archivio sul server non usato (impostazione Archivio/server: la stringa di "
         "connessione contiene una password"},
        {"host=qa password=segreta", RecordsSession::ServerWarnings::kToOwner, false, nullptr},
        {"host='qa", RecordsSession::ServerWarnings::kThroughRecorder, false,
         "stringa di connessione al server non valida"},
        // A server at a socket that is not there: the sender runs and fails
        // in its own thread; the series are the local file's all the same.
        {"host=/nessuna-cartella-tarvo dbname=collaudi", RecordsSession::ServerWarnings::kToOwner,
         true, nullptr},
        {nullptr, RecordsSession::ServerWarnings::kThroughRecorder, false, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "-");
        settings.remove(QStringLiteral("Archivio/server"));
        if (c.stored != nullptr) settings.setValue(QStringLiteral("Archivio/server"), c.stored);
        const QString local = folder.filePath(QStringLiteral("locale%1.sqlite").arg(++n));
        SeriesStart start;
        {
            RecordsSession session(ChooseArchive(QString(), &settings, local), c.warnings);
            EXPECT_EQ(session.Sender() != nullptr, c.sender);
            EXPECT_EQ(session.Writer().Path(), local);
            std::optional<QString> warning = session.Recorder().TakeWarning();
            if (c.recorderWarning != nullptr) {
                ASSERT_TRUE(warning.has_value());
                EXPECT_TRUE(warning->contains(QString::fromUtf8(c.recorderWarning)))
                    << warning->toStdString();
                EXPECT_TRUE(warning->contains(QStringLiteral("solo nell'archivio locale")));
                EXPECT_FALSE(warning->contains(QStringLiteral("segreta")));
                warning = session.Recorder().TakeWarning();  // once
            }
            if (!c.sender) {
                EXPECT_FALSE(warning.has_value()) << warning->toStdString();
            }

            start.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            start.station = StationName();
            start.operatorName = QStringLiteral("mario");
            start.dataFile = QStringLiteral("serie.txt");
            start.startedAt = QStringLiteral("2026-12-14 09:00:00");
            start.state = SeriesState::kRunning;
            start.header = QByteArrayLiteral("intestazione\r\n");
            session.Writer().BeginSeries(start);
            session.Writer().Flush();
            EXPECT_FALSE(session.Writer().TakeWarning().has_value());
        }
        Archive archive(local);
        QString error;
        ASSERT_TRUE(archive.OpenToRead(error)) << error.toStdString();
        StoredSeries stored;
        ASSERT_TRUE(archive.Load(start.id, stored, error)) << error.toStdString();
        EXPECT_EQ(stored.start.header, start.header);
    }
}

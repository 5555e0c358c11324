// Copies the bench's local archive to the plant's PostgreSQL server: the
// series, and the units tested by procedures.
//
// The bench always writes its SQLite file first (ArchiveWriter); the server
// is a copy that may lag. The local file keeps an outbox: triggers on the
// series table note every series that changed, with a counter, so whatever
// program writes the file (the desktop program, tarvo_cli, an import) the
// sender finds what the server lacks without scanning the whole archive. A
// second table keeps, per series, the last data line the server has.
//
// Sending is idempotent: series and lines are keyed by the series' UUID and
// the line number and inserted with ON CONFLICT DO NOTHING, and the server's
// counts grow only by the rows it did not have. A series sent twice, by a
// sender that died between the server's commit and its own note, or by two
// programs of one bench at once, is stored once.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ArchiveConnection.h"
#include "ServerOutbox.h"

class QSqlDatabase;

// The sender of a program: a thread of its own that connects, sends what is
// waiting, watches the local file for new work, and when the server is down
// keeps trying with growing pauses. Nothing here waits for the server on the
// caller's thread except WaitUntilSent, which says how long it may.
class ServerSender {
public:
    struct Options {
        std::chrono::milliseconds poll{100};            // how often the local file is looked at
        std::chrono::milliseconds firstRetry{500};      // pause after the first failure
        std::chrono::milliseconds longestRetry{15000};  // the pauses double up to this
    };

    ServerSender(const QString& localPath, const ServerAddress& server);
    ServerSender(const QString& localPath, const ServerAddress& server, const Options& options);
    // Stops the thread; what is waiting stays in the local outbox for the next
    // run. A statement the server is still working on after a short while is
    // cancelled, so that a program never waits long for its sender to end.
    ~ServerSender();
    ServerSender(const ServerSender&) = delete;
    ServerSender& operator=(const ServerSender&) = delete;

    // Try now: connect at once if the server was down, look for work.
    void Nudge();

    struct Status {
        bool online = false;           // connected, and the last pass went through
        int waiting = -1;              // series waiting; -1 not known yet
        int waitingUnits = -1;         // units waiting; -1 not known yet
        int64_t sentAcquisitions = 0;  // since the sender started
        QString reason;                // why the server is not reachable, masked
        int refused = 0;               // series and units refused at the last pass
        int refusedUnits = 0;          // of which units
    };
    Status CurrentStatus() const;
    // "Server dell'archivio: ..." for a status bar.
    QString StatusText() const;

    // The Italian warning of an outage (the server down at the start or lost
    // later), once per outage, with the count of series (and units) waiting;
    // or of series and units the server refuses, once for as long as the
    // same ones are.
    std::optional<QString> TakeWarning();

    // Sends what the local file holds now; waits at most `timeout`. True when
    // nothing is left waiting, series nor units.
    bool WaitUntilSent(std::chrono::milliseconds timeout);

private:
    void Run();
    void Offline(const QString& reason);
    // The local archive could not be read or noted: warned once, not as an
    // outage of the server.
    void LocalFault(const QString& reason);

    QString m_localPath;
    ServerAddress m_server;
    Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // the thread waits here
    std::condition_variable m_changed;  // WaitUntilSent waits here
    bool m_stopping = false;
    bool m_nudged = false;
    uint64_t m_requested = 0;  // rounds asked for by WaitUntilSent
    uint64_t m_completed = 0;  // rounds ended (sent or failed)
    Status m_status;
    bool m_warnedThisOutage = false;
    QStringList m_lastRefused;  // the series refused at the last pass
    std::optional<QString> m_warning;
    std::atomic<bool> m_stop{false};  // set with m_stopping, read by the pass
    bool m_finished = false;          // the thread has left Run
    // Cancels the statement running on the server connection (libpq's
    // PGcancel), while there is one.
    void* m_cancel = nullptr;
    std::thread m_thread;
};

// The warning the operator sees when the server cannot be reached, with the
// series and (when there are any) the units waiting.
QString ServerOutageText(const QString& reason, int waiting, int waitingUnits = 0);
// The warning of series and units the server refuses while it takes the
// others: `refused` in all, `refusedUnits` of them units.
QString ServerRefusalText(int refused, const QString& refusal, int refusedUnits = 0);

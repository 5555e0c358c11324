/*
 * Keeps the server supplied from the local archive on one background thread, which starts with the
 * constructor and is joined in the destructor. Each turn of the loop makes the local archive
 * ready, looks for new work, connects if there is no connection, runs a pass of SendWaiting and
 * publishes the outcome. Callers ask for a turn with Nudge or WaitUntilSent and read back a status
 * copy, a text or a pending warning. All of that passes through fields guarded by one mutex, which
 * the thread releases while it works on either database, so readers don't wait for a pass.
 */
#include "ServerSender.h"

#include <libpq-fe.h>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <atomic>

#include "Archive.h"
#include "ArchiveSchema.h"

namespace {

// The sender's own connection to the local file. The sender does not make
// the file nor its schema: that is the archive writer's, and two connections
// making one schema at once would get in each other's way. Until the writer
// has made it there is nothing to send.
class LocalFile {
public:
    // Qt keeps connections in a process-wide registry by name, and adding a name already there
    // replaces the old connection. The counter gives each object a name of its own, even when one
    // is made soon after another is dropped.
    explicit LocalFile(const QString& path)
        : m_name(QStringLiteral("tarvo_sender_%1").arg(++s_count)), m_path(path) {}
    ~LocalFile() {
        if (m_db.isValid()) {
            m_db.close();
            // removeDatabase expects no QSqlDatabase copy to be left on the connection, so the
            // member is emptied before the name is removed.
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
        }
    }
    // False with `error` empty: not made yet.
    bool Open(QString& error) {
        // May be called again on the same object: after a "not made yet" answer the connection
        // stays registered, perhaps open, and the next call goes on from there.
        error.clear();
        // SQLite would create an empty file on opening a missing one, so existence is checked
        // first.
        if (!QFileInfo::exists(m_path)) return false;
        if (!m_db.isValid()) {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            m_db.setDatabaseName(m_path);
            // Another connection may hold the file's lock for a moment; SQLite then waits up to
            // 5000 ms before reporting it busy.
            m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        }
        if (!m_db.isOpen() && !m_db.open()) {
            error = SqlErrorText(m_db.lastError());
            return false;
        }
        // A missing table makes the query fail, and an empty one gives a NULL maximum that reads
        // as 0. A version newer than this program's is accepted.
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next() ||
            q.value(0).toInt() < CurrentSchemaVersion())
            return false;  // the writer is still making it
        return true;
    }
    QSqlDatabase& Database() { return m_db; }

private:
    static inline std::atomic<int> s_count{0};
    QString m_name;
    QString m_path;
    QSqlDatabase m_db;
};

}  // namespace

// A negative `waiting` means the count could not be read, so its line is left out, while 0 is
// still shown. Units are mentioned only when there are some.
QString ServerOutageText(const QString& reason, int waiting, int waitingUnits) {
    QString text = QStringLiteral(
                       "Attenzione: il server dell'archivio non è raggiungibile (%1).\n"
                       "Le serie restano nell'archivio locale e saranno inviate al server "
                       "quando tornerà raggiungibile.")
                       .arg(reason);
    if (waiting >= 0) text += QStringLiteral("\nSerie in attesa di invio: %1.").arg(waiting);
    if (waitingUnits > 0)
        text += QStringLiteral("\nUnità in attesa di invio: %1.").arg(waitingUnits);
    return text;
}

QString ServerRefusalText(int refused, const QString& refusal, int refusedUnits) {
    // `refused` counts series and units together: with refused 3 and refusedUnits 1, series is 2
    // and the text below says "2 serie e 1 unità".
    const int series = refused - refusedUnits;
    if (refusedUnits == 0)
        return QStringLiteral(
                   "Attenzione: il server dell'archivio non accetta %1 serie (%2).\n"
                   "Restano nell'archivio locale e saranno ritentate; le altre serie sono "
                   "inviate.")
            .arg(series)
            .arg(refusal);
    const QString what = series == 0
                             ? QStringLiteral("%1 unità").arg(refusedUnits)
                             : QStringLiteral("%1 serie e %2 unità").arg(series).arg(refusedUnits);
    // The two-argument form of arg fills both places at once, so a "%1" inside the server's reason
    // is not taken for a placeholder.
    return QStringLiteral(
               "Attenzione: il server dell'archivio non accetta %1 (%2).\n"
               "Restano nell'archivio locale e saranno ritentate; le altre serie e unità "
               "sono inviate.")
        .arg(what, refusal);
}

ServerSender::ServerSender(const QString& localPath, const ServerAddress& server)
    : ServerSender(localPath, server, Options{}) {}

ServerSender::ServerSender(const QString& localPath, const ServerAddress& server,
                           const Options& options)
    : m_localPath(localPath), m_server(server), m_options(options) {
    // Started in the body, when the members are already initialised, because Run reads the paths
    // and options at once.
    m_thread = std::thread([this] { Run(); });
}

ServerSender::~ServerSender() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Two flags for two readers: the loop checks m_stopping under the mutex, while a running pass
    // polls the atomic m_stop without it.
    m_stopping = true;
    m_stop = true;
    m_wake.notify_all();
    // A pass ends at its next series; a statement that the server keeps
    // waiting (a lock another session holds) is cancelled after a while.
    if (!m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_finished; }) &&
        m_cancel != nullptr) {
        char message[256];
        // The mutex is held here, so the thread cannot free the handle during the call. The
        // cancelled statement returns with an error, which lets the thread get back to its loop
        // and see m_stopping.
        PQcancel(static_cast<PGcancel*>(m_cancel), message, sizeof message);
    }
    // The thread needs the mutex to finish, so joining with it held would deadlock.
    lock.unlock();
    m_thread.join();
}

void ServerSender::Nudge() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag outlives the notification: a nudge that arrives during a turn finds nobody
        // waiting, but the loop sees the flag and skips its sleep.
        m_nudged = true;
    }
    m_wake.notify_all();
}

ServerSender::Status ServerSender::CurrentStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

QString ServerSender::StatusText() const {
    const Status status = CurrentStatus();
    // "3 serie", "3 serie e 1 unità", "1 unità".
    QStringList parts;
    // The series part is dropped only when units alone are waiting. A failed count of -1 is shown
    // as 0.
    if (status.waiting > 0 || status.waitingUnits <= 0)
        parts << QStringLiteral("%1 serie").arg(std::max(status.waiting, 0));
    if (status.waitingUnits > 0) parts << QStringLiteral("%1 unità").arg(status.waitingUnits);
    const QString waiting = parts.join(QStringLiteral(" e "));
    if (status.online)
        return status.waiting > 0 || status.waitingUnits > 0
                   ? QStringLiteral("Server dell'archivio: invio in corso, %1 in attesa")
                         .arg(waiting)
                   : QStringLiteral("Server dell'archivio: in linea");
    // Not online and no reason yet means that no attempt has failed so far.
    if (status.reason.isEmpty()) return QStringLiteral("Server dell'archivio: connessione...");
    return status.waiting >= 0
               ? QStringLiteral("Server dell'archivio non raggiungibile: %1 in attesa").arg(waiting)
               : QStringLiteral("Server dell'archivio non raggiungibile");
}

std::optional<QString> ServerSender::TakeWarning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<QString> warning = std::move(m_warning);
    // A moved-from optional still holds a value, so without the reset the next call would return a
    // warning again.
    m_warning.reset();
    return warning;
}

bool ServerSender::WaitUntilSent(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A numbered request, so that a turn already under way cannot answer it. If that turn began
    // with 4 and this request is 5, its end sets m_completed to 4 and the wait goes on until a
    // later turn, which read 5, has finished.
    const uint64_t round = ++m_requested;
    m_nudged = true;
    m_wake.notify_all();
    m_changed.wait_for(lock, timeout, [&] { return m_completed >= round; });
    // An answered request is not yet a success: the result is false when the server is offline or
    // when something is still waiting, refused series included.
    return m_completed >= round && m_status.online && m_status.waiting == 0 &&
           m_status.waitingUnits == 0;
}

void ServerSender::LocalFault(const QString& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Shares its flag with Offline, so a run of failures of either kind gives one warning until a
    // connection or a completed pass clears it. The online state is left alone, since the server
    // did not fail.
    if (m_warnedThisOutage) return;
    m_warnedThisOutage = true;
    m_warning = QStringLiteral(
                    "Attenzione: l'invio al server dell'archivio attende l'archivio locale "
                    "(%1).\nLe serie restano nell'archivio locale e saranno inviate appena "
                    "si potrà leggerlo.")
                    .arg(reason);
}

void ServerSender::Offline(const QString& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.online = false;
    // The reason follows the latest failure even when no new warning is raised.
    m_status.reason = reason;
    if (!m_warnedThisOutage) {
        m_warnedThisOutage = true;
        m_warning = ServerOutageText(reason, m_status.waiting, m_status.waitingUnits);
    }
}

// The thread's body. Both database connections are created, used and closed here, as Qt requires
// of a connection. `connected`, `nextAttempt` and `retry` are local because no other thread needs
// them.
void ServerSender::Run() {
    using Clock = std::chrono::steady_clock;
    bool connected = false;
    auto nextAttempt = Clock::now();
    std::chrono::milliseconds retry = m_options.firstRetry;
    {
        std::unique_ptr<LocalFile> local;
        bool localReady = false;
        std::unique_ptr<Archive> server;
        // The cancel handle of the server connection, for the destructor;
        // made and freed here, used there under the mutex.
        auto dropServer = [&] {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                // Freed and cleared in one locked step, so the destructor finds either a usable
                // handle or null.
                if (m_cancel != nullptr) PQfreeCancel(static_cast<PGcancel*>(m_cancel));
                m_cancel = nullptr;
            }
            server.reset();
        };
        auto keepCancel = [&] {
            const QVariant handle = server->Database().driver()->handle();
            // The driver hands out its native handle as a QVariant, and the type name is checked
            // before the cast. With any other handle m_cancel stays null and the destructor simply
            // waits for the thread.
            if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0) return;
            PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
            if (connection == nullptr) return;
            std::lock_guard<std::mutex> guard(m_mutex);
            m_cancel = PQgetCancel(connection);
        };
        // Differs from the version first read, so the first turn with a ready archive counts as
        // work.
        qlonglong seenVersion = -1;
        auto lastPass = Clock::now();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            const bool nudged = m_nudged;
            m_nudged = false;
            // Taken together with the nudge before unlocking: requests made from here on belong to
            // the next turn.
            const uint64_t round = m_requested;
            lock.unlock();

            QString error;
            bool ok = true;
            bool localFault = false;  // the local archive failed, not the server
            // A nudge skips what is left of the retry delay, but does not shorten the delays that
            // follow.
            if (nudged && !connected) nextAttempt = Clock::now();
            if (!localReady) {
                if (!local) local = std::make_unique<LocalFile>(m_localPath);
                // Three outcomes: ready, failed with an error, or not made yet with `error` empty.
                // A failure discards the connection so that the next turn opens a new one; "not
                // made yet" keeps the object and asks again.
                if (local->Open(error) &&
                    PrepareOutbox(local->Database(), m_server.Identity(), error)) {
                    localReady = true;
                } else if (!error.isEmpty()) {
                    ok = false;
                    localFault = true;
                    error = QStringLiteral("archivio locale %1: %2").arg(m_localPath, error);
                    local.reset();
                } else {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.waiting = 0;  // no archive yet, nothing to send
                    m_status.waitingUnits = 0;
                }
            }
            bool work = nudged;
            if (localReady) {
                // A commit by any other connection, this process's writer or
                // another program, changes the file's data version.
                QSqlQuery q(local->Database());
                // SQLite does not change this value for commits made on the same connection, so
                // the notes a pass writes locally do not set off another pass.
                if (q.exec(QStringLiteral("PRAGMA data_version")) && q.next()) {
                    const qlonglong version = q.value(0).toLongLong();
                    if (version != seenVersion) work = true;
                    seenVersion = version;
                }
                q.finish();
                const int waiting = WaitingSeries(local->Database(), error);
                const int waitingUnits = WaitingUnits(local->Database(), error);
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.waiting = waiting;
                    m_status.waitingUnits = waitingUnits;
                }
                // Refused entries stay waiting without changing the file, so the version alone
                // would not bring them up again. More than 30 seconds after the last pass began,
                // whatever still waits is tried.
                if ((waiting > 0 || waitingUnits > 0) &&
                    Clock::now() - lastPass > std::chrono::seconds(30))
                    work = true;
            }
            if (ok && !connected && Clock::now() >= nextAttempt) {
                server = std::make_unique<Archive>(m_server);
                if (server->Open(error)) {
                    keepCancel();
                    connected = true;
                    // Turns spent offline have already recorded the file's version, so what piled
                    // up meanwhile would not show as a change; a new connection therefore always
                    // calls for a pass.
                    work = true;
                    retry = m_options.firstRetry;
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.online = true;
                    m_status.reason.clear();
                    m_warnedThisOutage = false;
                } else {
                    dropServer();
                    ok = false;
                    error = ServerUnreachableText(m_server, error);
                    // The delay is used first and doubled afterwards, up to the limit. With
                    // firstRetry at 1 s and longestRetry at 5 s, the waits would be 1, 2, 4, 5 and
                    // 5 seconds.
                    nextAttempt = Clock::now() + retry;
                    retry = std::min(retry * 2, m_options.longestRetry);
                }
            }
            if (ok && localReady && connected && work) {
                lastPass = Clock::now();
                SendResult result;
                if (SendWaiting(local->Database(), server->Database(), result, error, &m_stop)) {
                    QString ignored;
                    // Counted again after the pass, because refused entries remain and new ones
                    // may have arrived while it ran.
                    const int waiting = WaitingSeries(local->Database(), ignored);
                    const int waitingUnits = WaitingUnits(local->Database(), ignored);
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_status.online = true;
                    m_status.reason.clear();
                    m_status.waiting = waiting;
                    m_status.waitingUnits = waitingUnits;
                    // Acquisitions add up over the sender's life, whereas the refused counts
                    // describe the latest pass alone.
                    m_status.sentAcquisitions += result.acquisitions;
                    m_status.refused = result.refused;
                    m_status.refusedUnits = result.refusedUnits;
                    m_warnedThisOutage = false;
                    // Refused series are said once, while the same ones are
                    // refused; they are tried again at every pass, the others
                    // go on.
                    if (result.refused > 0 && result.refusedIds != m_lastRefused && !m_stop)
                        m_warning =
                            ServerRefusalText(result.refused, result.refusal, result.refusedUnits);
                    // Replaced even by an empty list, so a series that was accepted and is later
                    // refused again gives a new warning.
                    m_lastRefused = result.refusedIds;
                } else if (result.localFailure) {
                    // The server is not to blame; the next turn tries again.
                    ok = false;
                    localFault = true;
                    error = QStringLiteral("archivio locale %1: %2").arg(m_localPath, error);
                } else {
                    ok = false;
                    error = ServerUnreachableText(m_server, error);
                    dropServer();
                    // The next attempt opens a new connection. As connecting had set `retry` back,
                    // the first wait after a break is firstRetry.
                    connected = false;
                    nextAttempt = Clock::now() + retry;
                    retry = std::min(retry * 2, m_options.longestRetry);
                }
            }
            // Both functions lock the mutex themselves, so they are called before the loop takes
            // it again.
            if (!ok && localFault)
                LocalFault(error);
            else if (!ok)
                Offline(error);

            lock.lock();
            // Every turn after a request tried the server: the request is answered.
            if (round > m_completed) {
                m_completed = round;
                m_changed.notify_all();
            }
            if (m_stopping) break;
            // The flag is tested under the lock that Nudge takes to set it, so no nudge slips in
            // between the test and the sleep. A spurious wake-up merely costs one extra turn.
            if (!m_nudged) m_wake.wait_for(lock, m_options.poll);
        }
        // dropServer takes the mutex itself, so it must be free here.
        lock.unlock();
        dropServer();
        local.reset();  // the connections belong to this thread
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set once both connections are closed; it tells the destructor that there is nothing left to
    // cancel.
    m_finished = true;
    m_changed.notify_all();
}

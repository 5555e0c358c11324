// The local archive's outbox and what a pass of sending does with it.
//
// Triggers on the local series table note every series that changed, with a
// counter, so whatever program writes the file (the desktop program,
// tarvo_cli, an import) the sender finds what the server lacks without
// scanning the whole archive; a second table keeps, per series, the last data
// line the server has. Units tested by procedures wait in the same outbox
// under their UUID (noted as they begin, at each attempt and at their end),
// and the second table keeps for each the last attempt the server has. A pass
// reads a snapshot of each waiting series or unit and inserts on the server
// what it lacks (ON CONFLICT DO NOTHING), then notes it locally. ServerSender runs these passes on
// a thread of its own; tarvo_cli's records sync runs one itself.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

class QSqlDatabase;

// What a pass of sending did.
struct SendResult {
    int series = 0;            // series brought up to date on the server
    int64_t acquisitions = 0;  // acquisitions the server did not have before
    int units = 0;             // units brought up to date on the server
    int refused = 0;           // series and units the server would not take (reason in `refusal`)
    int refusedUnits = 0;      // of which units
    QString refusal;           // the first of them: "serie ID: reason", "unità ID: reason"
    QStringList refusedIds;
    bool localFailure = false;  // stopped by the local archive, not by the server
};

// Makes the outbox in the local archive `local` (tables and triggers) if it is
// not there. When the outbox was kept for another server than `target`, or for
// none, it starts afresh with every series of the archive waiting.
bool PrepareOutbox(QSqlDatabase& local, const QString& target, QString& error);

// Series whose changes the server does not have yet; -1 with `error`.
int WaitingSeries(QSqlDatabase& local, QString& error);
// Units whose rows the server does not all have yet; -1 with `error`.
int WaitingUnits(QSqlDatabase& local, QString& error);

// Sends every waiting series and unit. False with `error` when the connection to the
// server broke (or the local archive failed); a series the server refuses for
// itself is counted in `result.refused`, left waiting (tried again at the next
// pass), and the others go on. `stop`, when given and set, ends the pass
// before the next series.
bool SendWaiting(QSqlDatabase& local, QSqlDatabase& server, SendResult& result, QString& error,
                 const std::atomic<bool>* stop = nullptr);

/*
 * Turns --db, TARVO_DB and the stored settings into an opened archive, and winds up the copying of
 * local series to a server. Opening tries a named SQLite file first, then the chosen server, then
 * the bench's own file, and the caller owns what comes back. A failed open prints its message here
 * and yields a null pointer, so callers only test the pointer. The sending half works from the
 * local file: what waits there is sent, then counted there again to report what is left.
 */
#include "ArchiveAccess.h"

#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <chrono>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "Commands.h"
#include "RecordsSession.h"
#include "ServerSender.h"
#include "StoredPortTable.h"

namespace {

std::string Text(const QString& text) {
    return text.toStdString();
}

// The server in force, or none. False after a message.
bool ChosenServer(const CliArguments& args, std::shared_ptr<const ServerAddress>& server) {
    // The desktop program's settings store, so that both use the same server.
    const ArchiveChoice choice = ChooseArchiveFor(args);
    // Set before the problem is looked at. After a true return, a null pointer means that no
    // server is configured and the local file is the one to use.
    server = choice.server;
    if (!choice.problem.isEmpty()) {
        PrintServerProblem(choice);
        return false;
    }
    return true;
}

// This bench's own archive. Opened `toWrite`, its series left "in corso" by
// a program that died are first taken back from their data files.
std::unique_ptr<Archive> OpenLocal(bool toWrite = false) {
    auto archive = std::make_unique<Archive>(Archive::DefaultPath());
    QString error;
    if (!archive->Open(error)) {
        PrintLine(stderr, "Archivio dei collaudi " + Text(archive->Path()) + ": " + Text(error));
        return nullptr;
    }
    int reconciled = 0;
    // A failed reconciliation is reported but does not stop the command: the archive is open and
    // is still returned. Without `toWrite` the count stays 0 and nothing is said about it.
    if (toWrite && !archive->ReconcileInterrupted(StationName(), error, &reconciled))
        PrintLine(stderr, "Archivio dei collaudi " + Text(archive->Path()) + ": " + Text(error));
    if (reconciled > 0)
        PrintLine(stderr,
                  "Serie rimaste in corso dopo un arresto del programma, completate dai "
                  "file dei dati e chiuse come interrotte: " +
                      std::to_string(reconciled) + ".");
    return archive;
}

// The bench's own archive to read: opened read-only; while no series has
// made it yet, made as the first series would.
std::unique_ptr<Archive> OpenLocalToRead() {
    // Looked for first, because the read-only open below does not make a missing file. `toWrite`
    // stays false on this path, so a reading command does not reconcile anything.
    if (!QFileInfo::exists(Archive::DefaultPath())) return OpenLocal();
    auto archive = std::make_unique<Archive>(Archive::DefaultPath());
    QString error;
    if (!archive->OpenToRead(error)) {
        PrintLine(stderr, "Archivio dei collaudi " + Text(archive->Path()) + ": " + Text(error));
        return nullptr;
    }
    return archive;
}

// False for an empty --db as well as for a connection string; both callers then go on to
// ChosenServer.
bool NamesAFile(const CliArguments& args) {
    return !args.db.empty() && !LooksLikeConnectionString(QString::fromLocal8Bit(args.db.c_str()));
}

// --db FILE: that SQLite archive, read only or to write.
std::unique_ptr<Archive> OpenNamedFile(const CliArguments& args, bool read) {
    auto archive = std::make_unique<Archive>(QString::fromLocal8Bit(args.db.c_str()));
    QString error;
    if (!(read ? archive->OpenToRead(error) : archive->Open(error))) {
        PrintLine(stderr, "Archivio dei collaudi " + args.db + ": " + Text(error));
        return nullptr;
    }
    return archive;
}

// The archive --db, TARVO_DB or the settings name, else the local one.
std::unique_ptr<Archive> OpenChosen(const CliArguments& args, bool read) {
    // A named file settles the choice before the settings store is opened, and if it fails to open
    // there is no fallback to another archive.
    if (NamesAFile(args)) return OpenNamedFile(args, read);
    std::shared_ptr<const ServerAddress> server;
    if (!ChosenServer(args, server)) return nullptr;
    if (!server) return read ? OpenLocalToRead() : OpenLocal(true);
    auto archive = std::make_unique<Archive>(*server);
    QString error;
    // Reading and writing alike leave the server's schema as it is.
    if (read ? archive->OpenToRead(error) : archive->Open(error)) return archive;
    PrintLine(stderr, "Archivio dei collaudi: " + Text(ServerUnreachableText(*server, error)));
    // Named on the command line: that server or nothing.
    if (!args.db.empty()) return nullptr;
    // Reached only when the server came from TARVO_DB or the settings. The notice matters because
    // the local file holds this bench's series, so a list read from it can lack what other benches
    // put on the server.
    PrintLine(stderr, "Si usa l'archivio locale di questo banco.");
    return read ? OpenLocalToRead() : OpenLocal(true);
}

}  // namespace

ArchiveChoice ChooseArchiveFor(const CliArguments& args) {
    // The store is lent to ChooseArchive as a raw pointer and is destroyed when this function
    // returns.
    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    return ChooseArchive(QString::fromLocal8Bit(args.db.c_str()), settings.get());
}

void PrintServerProblem(const ArchiveChoice& choice) {
    if (choice.problem.isEmpty()) return;
    const std::string source =
        choice.source.isEmpty() ? std::string() : " (" + Text(choice.source) + ")";
    PrintLine(stderr, "Archivio dei collaudi" + source + ": " + Text(choice.problem));
}

void PrintSeriesServerProblem(const ArchiveChoice& choice) {
    // PrintServerProblem makes the same test, but without this one the line about the local
    // archive would be printed for every series, problem or not.
    if (choice.problem.isEmpty()) return;
    PrintServerProblem(choice);
    PrintLine(stderr, "La serie va solo nell'archivio locale.");
}

std::unique_ptr<Archive> OpenArchiveFor(const CliArguments& args) {
    return OpenChosen(args, true);
}

std::unique_ptr<Archive> OpenArchiveToWrite(const CliArguments& args) {
    // Without --db neither TARVO_DB nor the settings are consulted: the import goes to the local
    // file even when a server is set.
    return args.db.empty() ? OpenLocal(true) : OpenChosen(args, false);
}

int RunRecordsMigrate(const CliArguments& args) {
    std::unique_ptr<Archive> archive;
    std::shared_ptr<const ServerAddress> server;
    // The archive is only constructed here, not opened: the helpers above would open it in the
    // ordinary way, while this command goes through OpenToMigrate. There is no fallback either, so
    // an unreachable server never leads to the local file being migrated in its place.
    if (NamesAFile(args)) {
        archive = std::make_unique<Archive>(QString::fromLocal8Bit(args.db.c_str()));
    } else {
        if (!ChosenServer(args, server)) return kExitFailed;
        archive = server ? std::make_unique<Archive>(*server)
                         : std::make_unique<Archive>(Archive::DefaultPath());
    }
    int from = 0, to = 0;
    QString error;
    if (!archive->OpenToMigrate(from, to, error)) {
        PrintLine(stderr, "Archivio dei collaudi " + Text(archive->Path()) + ": " + Text(error));
        return kExitFailed;
    }
    // `server` is null for a named file and for the local archive, so the words about the roles
    // appear for a server alone.
    if (from == to)
        PrintLine(stdout, "Schema dell'archivio già alla versione " + std::to_string(to) +
                              ": nulla da aggiornare" +
                              (server ? "; diritti dei ruoli riapplicati." : "."));
    else
        PrintLine(stdout, "Schema dell'archivio portato dalla versione " + std::to_string(from) +
                              " alla " + std::to_string(to) + ".");
    return kExitOk;
}

std::unique_ptr<ServerSender> StartServerSender(const CliArguments& args) {
    const ArchiveChoice choice = ChooseArchiveFor(args);
    PrintSeriesServerProblem(choice);
    // Null means there is nothing to send to; ShowServerWarning and FinishServerSending both
    // accept it, so callers need no test of their own.
    if (!choice.server) return nullptr;
    return std::make_unique<ServerSender>(choice.localPath, *choice.server);
}

void ShowServerWarning(ServerSender* sender, bool progress) {
    if (sender == nullptr) return;
    if (const std::optional<QString> warning = sender->TakeWarning()) {
        // The progress line is redrawn after a carriage return and has no line end, so it is
        // closed first; otherwise the warning would run on from it.
        if (progress) std::fputc('\n', stderr);
        PrintLine(stderr, Text(*warning));
    }
}

void FinishServerSending(ServerSender* sender) {
    if (sender == nullptr) return;
    // Waits five seconds at most, and says nothing when the sending is done within them.
    if (sender->WaitUntilSent(std::chrono::seconds(5))) return;
    ShowServerWarning(sender, false);
    // Counted in the local file now: the sender may still be busy with a
    // pass that began before the series' last commit.
    int waiting = sender->CurrentStatus().waiting;
    int waitingUnits = sender->CurrentStatus().waitingUnits;
    Archive local(Archive::DefaultPath());
    QString error;
    if (local.OpenToRead(error)) {
        // A negative count means that counting failed; the sender's own figure, read above, then
        // stays in use, as it does when the local file cannot be opened.
        const int counted = WaitingSeries(local.Database(), error);
        if (counted >= 0) waiting = counted;
        const int countedUnits = WaitingUnits(local.Database(), error);
        if (countedUnits >= 0) waitingUnits = countedUnits;
    }
    // A figure still negative here is printed as "?". For units, 0 prints no line at all.
    PrintLine(stderr, "Serie in attesa di invio al server: " +
                          (waiting >= 0 ? std::to_string(waiting) : std::string("?")) +
                          " (le invia il programma alla prossima occasione, o subito "
                          "tarvo_cli records sync).");
    // The units of a procedure wait in the same outbox.
    if (waitingUnits != 0)
        PrintLine(stderr, "Unità in attesa di invio al server: " +
                              (waitingUnits > 0 ? std::to_string(waitingUnits) : std::string("?")) +
                              ".");
}

int RunRecordsSync(const CliArguments& args) {
    std::shared_ptr<const ServerAddress> server;
    if (!ChosenServer(args, server)) return kExitFailed;
    if (!server) {
        PrintLine(stderr,
                  "Nessun server dell'archivio: dare --db, la variabile TARVO_DB o "
                  "l'impostazione Archivio/server.");
        return kExitFailed;
    }
    const std::unique_ptr<Archive> local = OpenLocal(true);
    if (!local) return kExitFailed;
    QString error;
    // Done before the server is contacted, and its failure is reported against the local archive.
    if (!PrepareOutbox(local->Database(), server->Identity(), error)) {
        PrintLine(stderr, "Archivio dei collaudi " + Text(local->Path()) + ": " + Text(error));
        return kExitFailed;
    }
    Archive remote(*server);
    SendResult result;
    const bool connected = remote.Open(error);
    // SendWaiting runs only after a successful open. Otherwise `result` keeps its initial values
    // and `error` still holds the reason the connection failed.
    const bool sent = connected && SendWaiting(local->Database(), remote.Database(), result, error);
    // A separate string, so that a failed count cannot overwrite `error`, which the messages
    // further down still need.
    QString countError;
    const int waiting = WaitingSeries(local->Database(), countError);
    PrintLine(stdout, "Serie inviate al server: " + std::to_string(result.series) +
                          " (acquisizioni nuove: " + std::to_string(result.acquisitions) +
                          "); in attesa: " + std::to_string(waiting < 0 ? 0 : waiting) + ".");
    // Units only where a procedure recorded some.
    const int waitingUnits = WaitingUnits(local->Database(), countError);
    if (result.units > 0 || waitingUnits > 0)
        PrintLine(stdout, "Unità inviate al server: " + std::to_string(result.units) +
                              "; in attesa: " + std::to_string(std::max(waitingUnits, 0)) + ".");
    // Tested before the general failure below, which would blame the server for a fault of the
    // local file.
    if (!sent && result.localFailure) {
        PrintLine(stderr, "Archivio dei collaudi " + Text(local->Path()) + ": " + Text(error));
        return kExitFailed;
    }
    if (!sent) {
        PrintLine(stderr, "Archivio dei collaudi: " + Text(ServerUnreachableText(*server, error)));
        return kExitFailed;
    }
    if (result.refused > 0) {
        // `refused` counts series and units together. With 5 refused, 2 of them units, series is 3
        // and the text reads "3 serie e 2 unità"; with units alone it reads "2 unità". A refusal
        // fails the command even if other series were sent.
        const int series = result.refused - result.refusedUnits;
        std::string what;
        if (series > 0) what = std::to_string(series) + " serie";
        if (series > 0 && result.refusedUnits > 0) what += " e ";
        if (result.refusedUnits > 0) what += std::to_string(result.refusedUnits) + " unità";
        PrintLine(stderr, "Il server non ha accettato " + what + ": " + Text(result.refusal));
        return kExitFailed;
    }
    return kExitOk;
}

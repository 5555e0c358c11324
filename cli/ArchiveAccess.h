// Which archive tarvo_cli works on, and the sender that copies a series to
// the plant's server: --db, else TARVO_DB, else the program's setting
// Archivio/server; none of them, the local SQLite file only.
#pragma once

#include <memory>
#include <string>

#include "CliArguments.h"

class Archive;
struct ArchiveChoice;
class ServerSender;

// The archive `records list|show|export` read: --db FILE or --db CONNINFO
// names one; otherwise the server when one is set (every bench's series), and
// the local file when none is, or, with a message on stderr, when the server
// cannot be reached. Opened to read only: a file read-only (one that does not
// exist is an error), a server's schema as it is. nullptr after a message.
std::unique_ptr<Archive> OpenArchiveFor(const CliArguments& args);
// Where `records import` writes: the archive --db names, else the local file
// (the sender copies it to the server, as a series).
std::unique_ptr<Archive> OpenArchiveToWrite(const CliArguments& args);

// The archive in force for this command: --db, TARVO_DB, the settings.
ArchiveChoice ChooseArchiveFor(const CliArguments& args);
// A server named but not usable, on stderr: "Archivio dei collaudi (TARVO_DB): ...".
void PrintServerProblem(const ArchiveChoice& choice);
// The same for a series, which then goes to the local archive only.
void PrintSeriesServerProblem(const ArchiveChoice& choice);

// The sender that copies what `records import` wrote, or nullptr when no
// server is set (or its string is not valid: a warning on stderr).
std::unique_ptr<ServerSender> StartServerSender(const CliArguments& args);
// Its warning, once per outage, on stderr.
void ShowServerWarning(ServerSender* sender, bool progress);
// At the end of a series: a few seconds for the server to take it, then how
// many series wait on stderr.
void FinishServerSending(ServerSender* sender);

// records migrate: makes the archive's schema or brings it up to date (on a
// server: run by its administrator, the owner of the schema tarvo).
int RunRecordsMigrate(const CliArguments& args);

// records sync: sends now what waits and says how many.
int RunRecordsSync(const CliArguments& args);

// The subcommands of tarvo_cli, as a table: name, usage, operands, options,
// and the function that runs it. Each sends the same frames and prints the
// same texts as the panel it stands for.
#pragma once

#include <cstdio>
#include <string>

#include "CliArguments.h"

struct CommandSpec {
    const char* name;
    const char* synopsis;  // after "tarvo_cli ", e.g. "set NOME VALORE"
    const char* summary;   // one line for the general usage
    const char* details;   // what --help adds, lines ending in "\n"
    int operands;          // how many words follow the command
    unsigned options;      // OptionGroup bits the command takes
    int (*run)(const CliArguments& args);
};

extern const CommandSpec kCommands[];
extern const int kCommandCount;

// nullptr for a name that is not a command.
const CommandSpec* FindCommand(const std::string& name);

// acceptance -n N -s S -o FILE [criteria]
int RunAcceptance(const CliArguments& args);
// records list|show|export|import|sync|migrate|unita
int RunRecords(const CliArguments& args);
// records unita list|show|export: the units tested by a procedure
int RunRecordsUnits(const CliArguments& args);

// procedura FILE (--port COMn | --device PATH) --matricola M ..., or --verifica FILE
int RunProcedure(const CliArguments& args);

// plot FILE -o OUT.png|OUT.svg [--width W --height H]
int RunPlot(const CliArguments& args);

// A bad command line: the message and the usage on stderr. Returns kExitUsage.
// `command` nullptr: the general usage.
int UsageError(const CommandSpec* command, const std::string& message);

// The usage text: the command's, with its details, or the general one.
std::string UsageText(const CommandSpec* command);

// Writes `text` and a line feed to stdout or stderr, bytes as they are.
void PrintLine(std::FILE* stream, const std::string& text);

// The program's command line:
//   tarvo_prova3 [--port COMn=PATH]... [DOCUMENT]
// --port maps a COM port to a device (repeatable); DOCUMENT is opened as the
// document.
#pragma once

#include <QString>
#include <string>

struct CommandLineInfo {
    QString fileName;  // empty: a new, empty document
};

// The usage line, in Italian, for messages on stderr.
extern const char kUsage[];

// What --help prints: the usage line, the arguments and the exit statuses.
extern const char kHelp[];

// Takes every --port option into SerialLink.portMap and at most one document
// name into `info`, removing the options from argv. Returns false with an
// Italian message in `error` for a malformed option, an unknown option or a
// second document name; SerialLink.portMap is then unchanged.
bool ParseCommandLine(int& argc, char** argv, CommandLineInfo& info, std::string& error);

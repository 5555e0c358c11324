// tarvo_cli: the command-line companion of tarvo_prova3. It talks to the meter
// through the same link, command set, panel rows and acceptance test engine
// as the panels, so that its texts and its data file are the panels' own.
//
//   tarvo_cli COMMAND [operands] [options]      (tarvo_cli --help lists them)
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CliArguments.h"
#include "Commands.h"

namespace {

// Qt's own diagnostics (a missing XDG_RUNTIME_DIR, a database driver's notice
// about a connection the server closed) are for developers: a terminal shows
// only this program's Italian messages. TARVO_CLI_DEBUG=1 lets them through.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::abort();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIntValue("TARVO_CLI_DEBUG") == 0)
        qInstallMessageHandler(QuietQtMessages);
    // A file-size limit reached by the data file becomes a write error that
    // stops the series with a message, rather than killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The desktop program's name: the archive of acceptance series is found in
    // the same data folder.
    QCoreApplication::setApplicationName(QStringLiteral("tarvo_prova3"));
    CliArguments args;
    std::string error;
    if (!ParseArguments(argc, argv, args, error))
        return UsageError(FindCommand(args.command), error);
    if (args.version) {
        std::puts("tarvo_cli " TARVO_VERSION);
        return kExitOk;
    }

    const CommandSpec* command = FindCommand(args.command);
    if (!args.command.empty() && command == nullptr)
        return UsageError(nullptr, "comando sconosciuto: \"" + args.command + "\".");
    if (args.help) {
        std::fputs(UsageText(command).c_str(), stdout);
        return kExitOk;
    }
    if (command == nullptr) return UsageError(nullptr, "manca il comando.");

    for (const CliArguments::Given& given : args.given)
        if ((given.group & command->options) == 0)
            return UsageError(command, "l'opzione " + given.option + " non vale per il comando " +
                                           command->name + ".");
    if (!args.device.empty() && args.portChoice >= 0)
        return UsageError(command, "--device e --port COMn si escludono a vicenda.");
    // A negative count: the command checks its operands itself.
    const int operands = static_cast<int>(args.operands.size());
    if (command->operands >= 0 && operands < command->operands)
        return UsageError(command, "mancano argomenti.");
    if (command->operands >= 0 && operands > command->operands)
        return UsageError(command,
                          "argomento di troppo: \"" + args.operands[command->operands] + "\".");

    return command->run(args);
}

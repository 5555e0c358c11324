#include "CommandLine.h"

#include <QFile>

#include "SerialLink.h"

const char kUsage[] = "Uso: tarvo_prova3 [--port COMn=PERCORSO]... [DOCUMENTO]";

bool ParseCommandLine(int& argc, char** argv, CommandLineInfo& info, std::string& error) {
    PortMap ports = SerialLink.portMap;
    if (!ports.TakeOptions(argc, argv, error)) return false;
    CommandLineInfo taken;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.size() > 1 && argument[0] == '-') {
            error = "Opzione sconosciuta: \"" + argument + "\".";
            return false;
        }
        if (!taken.fileName.isEmpty()) {
            error = "Un solo documento alla volta: \"" + argument + "\" è di troppo.";
            return false;
        }
        taken.fileName = QFile::decodeName(argv[i]);
    }
    SerialLink.portMap = ports;
    info = taken;
    return true;
}

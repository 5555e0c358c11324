/*
 * Parses in two passes: PortMap first takes out the --port options, then the loop accepts at most
 * one document name from what is left. Both results are built in local copies and stored together
 * at the end, so a failure at any point changes neither SerialLink.portMap nor the caller's info.
 */
#include "CommandLine.h"

#include <QFile>

#include "SerialLink.h"

const char kUsage[] = "Uso: tarvo_prova3 [--port COMn=PERCORSO]... [DOCUMENTO]";

const char kHelp[] =
    "Uso: tarvo_prova3 [--port COMn=PERCORSO]... [DOCUMENTO]\n"
    "Telecontrollo del conducimetro sulla linea seriale: legge le variabili di\n"
    "misura, legge e scrive i parametri di configurazione, calibra la costante di\n"
    "cella, forza la corrente d'uscita 4-20 mA, legge l'uso dello stack e conduce\n"
    "il collaudo con acquisizioni temporizzate scritte in un file di dati.\n"
    "\n"
    "  --port COMn=PERCORSO   la porta COMn (n da 1 a 99) del pannello della seriale\n"
    "                         apre PERCORSO; ripetibile. Senza associazione COMn\n"
    "                         apre /dev/ttyS<n-1>. Anche nella forma\n"
    "                         --port=COMn=PERCORSO\n"
    "  DOCUMENTO              aperto come documento, che non contiene dati\n"
    "      --help             mostra questo aiuto\n"
    "      --version          mostra la versione\n"
    "\n"
    "Stato d'uscita: 0 alla chiusura della finestra principale; 2 riga di comando\n"
    "non valida (il motivo e l'uso vanno su stderr).\n";

bool ParseCommandLine(int& argc, char** argv, CommandLineInfo& info, std::string& error) {
    PortMap ports = SerialLink.portMap;
    if (!ports.TakeOptions(argc, argv, error)) return false;
    CommandLineInfo taken;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" is taken as a document name. Any longer argument starting with a dash is
        // refused, --help included if it is still in argv.
        if (argument.size() > 1 && argument[0] == '-') {
            error = "Opzione sconosciuta: \"" + argument + "\".";
            return false;
        }
        // An empty argument leaves fileName empty, so a real name may still follow it.
        if (!taken.fileName.isEmpty()) {
            error = "Un solo documento alla volta: \"" + argument + "\" è di troppo.";
            return false;
        }
        taken.fileName = QFile::decodeName(argv[i]);
    }
    // Reached only when every argument was accepted.
    SerialLink.portMap = ports;
    info = taken;
    return true;
}

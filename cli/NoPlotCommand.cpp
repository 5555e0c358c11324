// tarvo_cli plot in a build without Qt: says so.
#include "Commands.h"

int RunPlot(const CliArguments&) {
    PrintLine(stderr, "Il comando plot non è disponibile: tarvo_cli è stato compilato senza Qt.");
    return kExitFailed;
}

// tarvo_meter_sim: a simulated conductivity meter on a pseudo-terminal, for
// trying the program without the instrument. Prints the slave's path on
// stdout and serves until SIGINT, SIGTERM or SIGHUP. With --dmm it also serves
// a multimeter in the meter's 4-20 mA loop on a second pseudo-terminal, whose
// path is the second line on stdout.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "MeterSim.h"

namespace {

const char kUsage[] =
    "Uso: tarvo_meter_sim [opzioni]\n"
    "Simula un conducimetro su uno pseudo-terminale; scrive su stdout il percorso\n"
    "del terminale e risponde finché non riceve SIGINT, SIGTERM o SIGHUP.\n"
    "\n"
    "  --link PERCORSO      crea un collegamento simbolico al terminale (rimosso alla fine)\n"
    "  --baud N             emette le risposte alla velocità di linea (10 bit per byte)\n"
    "  --log                scrive su stderr ogni richiesta ricevuta e la risposta\n"
    "  --seed N             seme del rumore di misura (predefinito 1)\n"
    "  --no-noise           misure fisse, senza deriva né rumore\n"
    "La cella e l'uscita 4-20 mA:\n"
    "  --solution US_CM     conducibilità a 25 °C della soluzione (predefinita 1413)\n"
    "  --temperature C      temperatura della soluzione (predefinita 25,3)\n"
    "  --cell-error PCT     costante di cella vera diversa da k_cella: le letture sono\n"
    "                       più alte del PCT % finché non si calibra (scrittura 9)\n"
    "  --noise PCT          rumore relativo di ogni campione, in % (predefinito 0,08)\n"
    "  --settle S           la cella è asciutta all'avvio e la conducibilità sale verso\n"
    "                       quella della soluzione con costante di tempo S secondi\n"
    "  --loop-offset MA     errore in mA della corrente d'uscita reale (impostata o\n"
    "                       forzata); la lettura del codice 20 non lo vede\n"
    "  --dmm PERCORSO       serve anche un multimetro SCPI nel circuito 4-20 mA su un\n"
    "                       secondo pseudo-terminale, collegato a PERCORSO (seconda riga\n"
    "                       su stdout): *IDN?, MEAS:CURR:DC? (ampere), SYST:ERR?, *CLS;\n"
    "                       un comando sconosciuto non ha risposta e va nella coda errori\n"
    "Guasti simulati (il conteggio delle richieste comprende \"#\"):\n"
    "  --silent             non risponde mai\n"
    "  --silent-after N     risponde a N richieste, poi tace\n"
    "  --short K            invia solo i primi K byte di ogni risposta\n"
    "  --late MS            risponde con MS millisecondi di ritardo\n"
    "  --wrong-code         risponde con le cifre di un altro codice\n"
    "  --no-end             chiude la risposta con \"#\" invece di \"!\"\n"
    "  --high-bytes         caratteri del valore sostituiti da byte 0xE0 ... 0xE6\n"
    "  --hang-up-after N    risponde a N richieste, poi chiude la linea\n"
    "  --hang-up-mid K      chiude la linea dopo K byte di una risposta\n"
    "  --help               mostra questo aiuto\n"
    "  --version            mostra la versione\n";

// Parses a whole decimal number in [min, max].
bool ParseNumber(const char* text, long min, long max, long& value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = v;
    return true;
}

// Parses a whole decimal number in [min, max], with "." or "," before the
// decimals.
bool ParseDecimal(const char* text, double min, double max, double& value) {
    if (text == nullptr || *text == '\0') return false;
    std::string copy = text;
    for (char& c : copy)
        if (c == ',') c = '.';
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (errno != 0 || *end != '\0' || !(v >= min && v <= max)) return false;
    value = v;
    return true;
}

// Places a symbolic link at `path` to `target`. A symbolic link already there
// (left by an earlier run) is replaced; anything else is kept and reported.
bool MakeLink(const std::string& path, const std::string& target) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "tarvo_meter_sim: %s esiste già e non è un collegamento\n",
                         path.c_str());
            return false;
        }
        unlink(path.c_str());
    }
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "tarvo_meter_sim: impossibile creare il collegamento %s: %s\n",
                     path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Removes the link at `path` if it still points to `target`.
void RemoveLink(const std::string& path, const std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return;
    buffer[n] = '\0';
    if (target == buffer) unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    PtyMeter::Options options;
    MeterFaults faults;
    std::string linkPath;
    std::string dmmPath;
    bool noise = true;
    bool solutionChanged = false;
    MeterModel::Solution solution;
    double cellErrorPct = 0;
    double loopOffsetMa = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        auto number = [&](long min, long max) {
            if (!ParseNumber(next, min, max, n)) {
                std::fprintf(stderr, "tarvo_meter_sim: valore non valido per %s\n", arg.c_str());
                std::exit(2);
            }
            ++i;
            return n;
        };
        auto decimal = [&](double min, double max) {
            double v = 0;
            if (!ParseDecimal(next, min, max, v)) {
                std::fprintf(stderr, "tarvo_meter_sim: valore non valido per %s\n", arg.c_str());
                std::exit(2);
            }
            ++i;
            solutionChanged = true;
            return v;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::puts("tarvo_meter_sim " TARVO_VERSION);
            return 0;
        } else if (arg == "--link" && next != nullptr) {
            linkPath = next;
            ++i;
        } else if (arg == "--baud") {
            options.paceBaud = static_cast<unsigned>(number(1, 10000000));
        } else if (arg == "--log") {
            options.logFrames = true;
        } else if (arg == "--seed") {
            options.seed = static_cast<uint32_t>(number(0, UINT32_MAX));
        } else if (arg == "--no-noise") {
            noise = false;
        } else if (arg == "--solution") {
            solution.sigma25 = decimal(0, 999999);
        } else if (arg == "--temperature") {
            solution.temperature = decimal(-20, 120);
        } else if (arg == "--cell-error") {
            cellErrorPct = decimal(-50, 100);
        } else if (arg == "--noise") {
            solution.sampleNoise = decimal(0, 50) / 100.0;
        } else if (arg == "--settle") {
            solution.settleSeconds = decimal(0, 86400);
        } else if (arg == "--loop-offset") {
            loopOffsetMa = decimal(-20, 20);
        } else if (arg == "--dmm" && next != nullptr) {
            dmmPath = next;
            ++i;
        } else if (arg == "--silent") {
            faults.silent = true;
        } else if (arg == "--silent-after") {
            faults.silentAfterFrames = static_cast<int>(number(0, INT_MAX));
        } else if (arg == "--short") {
            faults.shortReplyBytes = static_cast<int>(number(0, INT_MAX));
        } else if (arg == "--late") {
            faults.lateReplyMs = static_cast<int>(number(0, INT_MAX));
        } else if (arg == "--wrong-code") {
            faults.wrongCode = true;
        } else if (arg == "--no-end") {
            faults.noEnd = true;
        } else if (arg == "--high-bytes") {
            faults.highBytes = true;
        } else if (arg == "--hang-up-after") {
            faults.hangUpAfterFrames = static_cast<int>(number(0, INT_MAX));
        } else if (arg == "--hang-up-mid") {
            faults.hangUpMidReplyBytes = static_cast<int>(number(0, INT_MAX));
        } else {
            std::fprintf(stderr, "tarvo_meter_sim: opzione non riconosciuta: %s\n%s", arg.c_str(),
                         kUsage);
            return 2;
        }
    }

    // The serving thread inherits this mask, so the signals reach sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    PtyMeter meter(options);
    if (!meter.Ok()) {
        std::fprintf(stderr, "tarvo_meter_sim: impossibile creare lo pseudo-terminale: %s\n",
                     meter.Error().c_str());
        return 1;
    }
    if (!noise || solutionChanged) {
        // Left alone otherwise, so that a seed gives the same samples as ever.
        auto lock = meter.Lock();
        MeterModel& model = meter.Model();
        solution.noise = noise;
        // The readings are k_cella / true constant times the truth.
        solution.cellConstant = model.Value(17) / 1000.0 / (1 + cellErrorPct / 100.0);
        model.SetSolution(solution);
        model.SetLoopOffsetMa(loopOffsetMa);
    }
    meter.SetFaults(faults);

    // Declared after the meter, so that it stops before the meter it reads.
    std::unique_ptr<PtyMultimeter> dmm;
    if (!dmmPath.empty()) {
        dmm = std::make_unique<PtyMultimeter>([&meter] { return meter.LoopOutputMa(); });
        if (!dmm->Ok()) {
            std::fprintf(stderr, "tarvo_meter_sim: impossibile creare lo pseudo-terminale: %s\n",
                         dmm->Error().c_str());
            return 1;
        }
    }
    if (!linkPath.empty() && !MakeLink(linkPath, meter.SlavePath())) return 1;
    if (dmm && !MakeLink(dmmPath, dmm->SlavePath())) {
        if (!linkPath.empty()) RemoveLink(linkPath, meter.SlavePath());
        return 1;
    }

    std::printf("%s\n", meter.SlavePath().c_str());
    if (dmm) std::printf("%s\n", dmm->SlavePath().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (!linkPath.empty()) RemoveLink(linkPath, meter.SlavePath());
    if (dmm) RemoveLink(dmmPath, dmm->SlavePath());
    return 0;
}

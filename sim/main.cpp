// tarvo_meter_sim: a simulated conductivity meter on a pseudo-terminal, for
// trying the program without the instrument. Prints the slave's path on
// stdout and serves until SIGINT, SIGTERM or SIGHUP.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    bool noise = true;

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
    if (!noise) {
        auto lock = meter.Lock();
        MeterModel::Solution solution = meter.Model().GetSolution();
        solution.noise = false;
        meter.Model().SetSolution(solution);
    }
    meter.SetFaults(faults);
    if (!linkPath.empty() && !MakeLink(linkPath, meter.SlavePath())) return 1;

    std::printf("%s\n", meter.SlavePath().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    if (!linkPath.empty()) RemoveLink(linkPath, meter.SlavePath());
    return 0;
}

// tarvo_meter_sim: a simulated conductivity meter on a pseudo-terminal, for
// trying the program without the instrument. Prints the slave's path on
// stdout and serves until SIGINT, SIGTERM or SIGHUP. With --dmm it also serves
// a multimeter in the meter's 4-20 mA loop on a second pseudo-terminal, whose
// path is the second line on stdout.
//
// With --meters N it serves a bench instead: N meters, and with --dmm and
// --switch one multimeter and one switch unit that connects one meter's loop
// at a time to it (SimBench). The model and fault options apply to every
// meter; "--meter K OPTION" gives meter K an option of its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MeterSim.h"

namespace {

constexpr long kMaxMeters = 8;

const char kUsage[] =
    "Uso: tarvo_meter_sim [opzioni]\n"
    "Simula un conducimetro su uno pseudo-terminale; scrive su stdout il percorso\n"
    "del terminale e risponde finché non riceve SIGINT, SIGTERM o SIGHUP.\n"
    "\n"
    "  --link PERCORSO      crea un collegamento simbolico al terminale (rimosso alla fine)\n"
    "  --baud N             emette le risposte alla velocità di linea (10 bit per byte)\n"
    "  --log                scrive su stderr ogni richiesta ricevuta e la risposta\n"
    "                       (con --meters, dopo il numero del conducimetro)\n"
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
    "Banco di più conducimetri:\n"
    "  --meters N           serve N conducimetri (da 1 a 8), ciascuno su un suo\n"
    "                       pseudo-terminale; con --link PREFISSO i collegamenti sono\n"
    "                       PREFISSO1 ... PREFISSON. Su stdout una riga per percorso:\n"
    "                       i conducimetri da 1 a N, poi il multimetro, poi il\n"
    "                       commutatore. Il conducimetro K usa il seme di --seed\n"
    "                       più K - 1\n"
    "  --switch PERCORSO    serve un commutatore SCPI collegato a PERCORSO: il canale\n"
    "                       100 + K collega il circuito 4-20 mA del conducimetro K al\n"
    "                       multimetro. ROUT:CLOS (@101), ROUT:OPEN (@101),\n"
    "                       ROUT:OPEN:ALL, ROUT:CLOS? (@101) (1 chiuso, 0 aperto),\n"
    "                       *IDN?, SYST:ERR?, *CLS, *RST. Con --meters, --dmm richiede\n"
    "                       --switch; il multimetro legge il circuito del solo canale\n"
    "                       chiuso, e con nessuno o più canali chiusi risponde\n"
    "                       +9.900000E+37 (fuori scala)\n"
    "  --log-bench FILE     scrive in FILE una riga per ogni comando al commutatore e al\n"
    "                       multimetro, separata da tabulazioni: secondi dell'orologio\n"
    "                       monotono del sistema, commutatore o multimetro, canali\n"
    "                       chiusi (- nessuno), comando, risposta\n"
    "  --meter K OPZIONE    l'opzione della cella o dei guasti che segue (con il suo\n"
    "                       valore) vale solo per il conducimetro K e prevale su quella\n"
    "                       data a tutti; per esempio --meter 3 --silent o\n"
    "                       --meter 2 --loop-offset 0.5\n"
    "  --help               mostra questo aiuto\n"
    "  --version            mostra la versione\n";

// What a meter's cell, loop and faults are.
struct MeterSetup {
    MeterFaults faults;
    bool noise = true;
    bool solutionChanged = false;
    MeterModel::Solution solution;
    double cellErrorPct = 0;
    double loopOffsetMa = 0;
};

[[noreturn]] void BadCommandLine(const std::string& reason) {
    std::fprintf(stderr, "tarvo_meter_sim: %s\n", reason.c_str());
    std::exit(2);
}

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

// Takes the model or fault option at argv[i], with its value, into `setup`.
// Returns how many arguments it took (1 or 2), 0 for an argument that is no
// such option; a bad value ends the program with status 2.
int TakeMeterOption(int argc, char** argv, int i, MeterSetup& setup) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](long min, long max) {
        long n = 0;
        if (!ParseNumber(next, min, max, n)) BadCommandLine("valore non valido per " + arg);
        return static_cast<int>(n);
    };
    auto decimal = [&](double min, double max) {
        double v = 0;
        if (!ParseDecimal(next, min, max, v)) BadCommandLine("valore non valido per " + arg);
        setup.solutionChanged = true;
        return v;
    };
    MeterFaults& faults = setup.faults;
    MeterModel::Solution& solution = setup.solution;
    // Options without a value.
    if (arg == "--no-noise") {
        setup.noise = false;
    } else if (arg == "--silent") {
        faults.silent = true;
    } else if (arg == "--wrong-code") {
        faults.wrongCode = true;
    } else if (arg == "--no-end") {
        faults.noEnd = true;
    } else if (arg == "--high-bytes") {
        faults.highBytes = true;
    } else if (arg == "--solution") {  // options with a value from here on
        solution.sigma25 = decimal(0, 999999);
        return 2;
    } else if (arg == "--temperature") {
        solution.temperature = decimal(-20, 120);
        return 2;
    } else if (arg == "--cell-error") {
        setup.cellErrorPct = decimal(-50, 100);
        return 2;
    } else if (arg == "--noise") {
        solution.sampleNoise = decimal(0, 50) / 100.0;
        return 2;
    } else if (arg == "--settle") {
        solution.settleSeconds = decimal(0, 86400);
        return 2;
    } else if (arg == "--loop-offset") {
        setup.loopOffsetMa = decimal(-20, 20);
        return 2;
    } else if (arg == "--silent-after") {
        faults.silentAfterFrames = number(0, INT_MAX);
        return 2;
    } else if (arg == "--short") {
        faults.shortReplyBytes = number(0, INT_MAX);
        return 2;
    } else if (arg == "--late") {
        faults.lateReplyMs = number(0, INT_MAX);
        return 2;
    } else if (arg == "--hang-up-after") {
        faults.hangUpAfterFrames = number(0, INT_MAX);
        return 2;
    } else if (arg == "--hang-up-mid") {
        faults.hangUpMidReplyBytes = number(0, INT_MAX);
        return 2;
    } else {
        return 0;
    }
    return 1;
}

// Gives a meter its setup.
void Apply(const MeterSetup& setup, PtyMeter& meter) {
    if (!setup.noise || setup.solutionChanged) {
        // Left alone otherwise, so that a seed gives the same samples as ever.
        auto lock = meter.Lock();
        MeterModel& model = meter.Model();
        MeterModel::Solution solution = setup.solution;
        solution.noise = setup.noise;
        // The readings are k_cella / true constant times the truth.
        solution.cellConstant = model.Value(17) / 1000.0 / (1 + setup.cellErrorPct / 100.0);
        model.SetSolution(solution);
        model.SetLoopOffsetMa(setup.loopOffsetMa);
    }
    meter.SetFaults(setup.faults);
}

// The symbolic links made, removed again at the end.
class Links {
public:
    ~Links() {
        for (const auto& [path, target] : m_made) RemoveLink(path, target);
    }
    bool Make(const std::string& path, const std::string& target) {
        if (!MakeLink(path, target)) return false;
        m_made.emplace_back(path, target);
        return true;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_made;
};

bool ServerReady(bool ok, const std::string& error) {
    if (!ok)
        std::fprintf(stderr, "tarvo_meter_sim: impossibile creare lo pseudo-terminale: %s\n",
                     error.c_str());
    return ok;
}

// What the command line asks for.
struct CommandLine {
    PtyMeter::Options options;
    MeterSetup common;  // every meter's
    std::string linkPath;
    std::string dmmPath;
    std::string switchPath;
    std::string benchLogPath;
    long meterCount = 0;  // 0: one meter, not a bench
    // Options given to one meter: the meter and where its option is in argv.
    std::vector<std::pair<long, int>> own;
    int argc = 0;
    char** argv = nullptr;

    bool Bench() const { return meterCount > 0; }
    // Meter `number`'s setup (from 1).
    MeterSetup SetupOf(long number) const {
        MeterSetup setup = common;
        for (const auto& [which, index] : own)
            if (which == number) TakeMeterOption(argc, argv, index, setup);
        return setup;
    }
};

// Reads the command line; ends the program for --help, --version and a bad
// command line.
CommandLine ParseCommandLine(int argc, char** argv) {
    CommandLine c;
    c.argc = argc;
    c.argv = argv;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](long min, long max) {
            long n = 0;
            if (!ParseNumber(next, min, max, n)) BadCommandLine("valore non valido per " + arg);
            ++i;
            return n;
        };
        auto path = [&] {
            ++i;
            return std::string(next);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--version") {
            std::puts("tarvo_meter_sim " TARVO_VERSION);
            std::exit(0);
        } else if (arg == "--link" && next != nullptr) {
            c.linkPath = path();
        } else if (arg == "--baud") {
            c.options.paceBaud = static_cast<unsigned>(number(1, 10000000));
        } else if (arg == "--log") {
            c.options.logFrames = true;
        } else if (arg == "--seed") {
            c.options.seed = static_cast<uint32_t>(number(0, UINT32_MAX));
        } else if (arg == "--dmm" && next != nullptr) {
            c.dmmPath = path();
        } else if (arg == "--meters") {
            c.meterCount = number(1, kMaxMeters);
        } else if (arg == "--switch" && next != nullptr) {
            c.switchPath = path();
        } else if (arg == "--log-bench" && next != nullptr) {
            c.benchLogPath = path();
        } else if (arg == "--meter") {
            const long meter = number(1, kMaxMeters);
            MeterSetup check;  // the option's value is checked here, used later
            const int taken = i + 1 < argc ? TakeMeterOption(argc, argv, i + 1, check) : 0;
            if (taken == 0)
                BadCommandLine("--meter K vuole dopo di sé un'opzione della cella o dei guasti");
            c.own.emplace_back(meter, i + 1);
            i += taken;
        } else if (const int taken = TakeMeterOption(argc, argv, i, c.common)) {
            i += taken - 1;
        } else {
            std::fprintf(stderr, "tarvo_meter_sim: opzione non riconosciuta: %s\n%s", arg.c_str(),
                         kUsage);
            std::exit(2);
        }
    }
    if (!c.Bench() && (!c.switchPath.empty() || !c.benchLogPath.empty() || !c.own.empty()))
        BadCommandLine("--switch, --log-bench e --meter valgono solo con --meters");
    if (c.Bench() && !c.dmmPath.empty() && c.switchPath.empty())
        BadCommandLine("con --meters, --dmm richiede --switch");
    if (!c.benchLogPath.empty() && c.switchPath.empty())
        BadCommandLine("--log-bench richiede --switch");
    for (const auto& [meter, index] : c.own)
        if (meter > c.meterCount)
            BadCommandLine("--meter " + std::to_string(meter) + ": i conducimetri sono " +
                           std::to_string(c.meterCount));
    return c;
}

// Everything served, in the order of the paths on stdout: the meters, the
// multimeter, the switch unit.
class Served {
public:
    // False when something could not be made (said on stderr).
    bool Start(const CommandLine& c) {
        const long count = std::max(c.meterCount, 1L);
        for (long number = 1; number <= count; ++number) {
            PtyMeter::Options options = c.options;
            options.seed = c.options.seed + static_cast<uint32_t>(number - 1);
            if (c.Bench()) options.logLabel = std::to_string(number);
            m_meters.push_back(std::make_unique<PtyMeter>(options));
            PtyMeter& meter = *m_meters.back();
            if (!ServerReady(meter.Ok(), meter.Error())) return false;
            Apply(c.SetupOf(number), meter);
            m_paths.push_back(meter.SlavePath());
            m_linkPaths.push_back(c.linkPath.empty() || !c.Bench()
                                      ? c.linkPath
                                      : c.linkPath + std::to_string(number));
        }
        if (!c.Bench() && !c.dmmPath.empty()) {
            PtyMeter& meter = *m_meters[0];
            m_dmm = std::make_unique<PtyMultimeter>([&meter] { return meter.LoopOutputMa(); });
            if (!ServerReady(m_dmm->Ok(), m_dmm->Error())) return false;
            Add(m_dmm->SlavePath(), c.dmmPath);
        }
        if (c.Bench() && !c.switchPath.empty() && !StartBench(c)) return false;
        for (std::size_t i = 0; i < m_paths.size(); ++i)
            if (!m_linkPaths[i].empty() && !m_links.Make(m_linkPaths[i], m_paths[i])) return false;
        return true;
    }

    const std::vector<std::string>& Paths() const { return m_paths; }

private:
    bool StartBench(const CommandLine& c) {
        std::vector<std::function<double()>> loops;
        for (const auto& meter : m_meters) {
            PtyMeter* m = meter.get();
            loops.push_back([m] { return m->LoopOutputMa(); });
        }
        m_bench = std::make_unique<SimBench>(std::move(loops));
        std::string error;
        if (!c.benchLogPath.empty() && !m_bench->LogTo(c.benchLogPath, error)) {
            std::fprintf(stderr, "tarvo_meter_sim: impossibile scrivere il registro %s\n",
                         error.c_str());
            return false;
        }
        SimBench& bench = *m_bench;
        if (!c.dmmPath.empty()) {
            m_benchDmm = std::make_unique<PtyLineServer>(
                [&bench](const std::string& line) { return bench.MultimeterAnswer(line); });
            if (!ServerReady(m_benchDmm->Ok(), m_benchDmm->Error())) return false;
            Add(m_benchDmm->SlavePath(), c.dmmPath);
        }
        m_benchSwitch = std::make_unique<PtyLineServer>(
            [&bench](const std::string& line) { return bench.SwitchAnswer(line); });
        if (!ServerReady(m_benchSwitch->Ok(), m_benchSwitch->Error())) return false;
        Add(m_benchSwitch->SlavePath(), c.switchPath);
        return true;
    }

    void Add(const std::string& path, const std::string& linkPath) {
        m_paths.push_back(path);
        m_linkPaths.push_back(linkPath);
    }

    std::vector<std::string> m_paths;
    std::vector<std::string> m_linkPaths;  // empty for none
    // In this order, so that each part stops before what it reads: the
    // instruments' lines, then the bench, then the meters; the links go last.
    Links m_links;
    std::vector<std::unique_ptr<PtyMeter>> m_meters;
    std::unique_ptr<SimBench> m_bench;
    std::unique_ptr<PtyMultimeter> m_dmm;
    std::unique_ptr<PtyLineServer> m_benchDmm;
    std::unique_ptr<PtyLineServer> m_benchSwitch;
};

}  // namespace

int main(int argc, char** argv) {
    const CommandLine commandLine = ParseCommandLine(argc, argv);

    // The serving threads inherit this mask, so the signals reach sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Served served;
    if (!served.Start(commandLine)) return 1;
    for (const std::string& path : served.Paths()) std::printf("%s\n", path.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}

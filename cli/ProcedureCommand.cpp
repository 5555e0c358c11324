// tarvo_cli procedura: checks a procedure file, or runs it on one unit with
// the prompts on the terminal (or answered from a file), the steps' outcomes
// printed as they end, the unit recorded in the archive as its run goes (and
// sent to the plant's server when one is set), and its record written as
// JSON.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "Archive.h"
#include "ArchiveAccess.h"
#include "Commands.h"
#include "InstrumentReferences.h"
#include "ObserverPair.h"
#include "ProcedureFile.h"
#include "RecordJson.h"
#include "RecordsSession.h"
#include "Runner.h"
#include "ServerSender.h"
#include "StoredPortTable.h"
#include "UnitRecorder.h"

using namespace procedure;

namespace {

constexpr int kExitError = 4;

std::string Quoted(const std::string& text) {
    return "«" + text + "»";
}

// Prompts on stdout; answers one line each from the file of answers or, when
// there is none, from the standard input. The end of the answers stops the
// test, and so does Ctrl+C while a prompt waits.
class TerminalOperator : public OperatorInterface {
public:
    // `answers`: the open file of answers, or nullptr for the standard input.
    explicit TerminalOperator(std::istream* answers) : m_answers(answers) {}

    // Ends a prompt that waits for the standard input (any thread).
    void Interrupt() { m_interrupted = true; }

    void Show(const std::string& text) override { PrintLine(stdout, text); }

    Answer Confirm(const std::string& text, const std::string& image) override {
        for (;;) {
            std::string answer;
            if (!Ask(text, image, "[Invio: OK, i: interrompi]", answer)) return Answer::Stop;
            if (answer.empty()) return Answer::Ok;
            if (answer == "i") return Answer::Stop;
            Invalid(answer);
        }
    }

    Answer AskYesNo(const std::string& text, const std::string& image) override {
        for (;;) {
            std::string answer;
            if (!Ask(text, image, "[s: sì, n: no, i: interrompi]", answer)) return Answer::Stop;
            if (answer == "s" || answer == "si" || answer == "sì") return Answer::Yes;
            if (answer == "n" || answer == "no") return Answer::No;
            if (answer == "i") return Answer::Stop;
            Invalid(answer);
        }
    }

    bool AskMilliamperes(const std::string& text, double& value) override {
        for (;;) {
            std::string answer;
            if (!Ask(text, "", "[mA, i: interrompi]", answer)) return false;
            if (answer == "i") return false;
            std::string number = answer;
            for (char& c : number)
                if (c == ',') c = '.';
            char* end = nullptr;
            value = std::strtod(number.c_str(), &end);
            if (!number.empty() && end != nullptr && *end == '\0') return true;
            Invalid(answer);
        }
    }

private:
    bool Ask(const std::string& text, const std::string& image, const std::string& choices,
             std::string& answer) {
        std::string line = text;
        if (!image.empty()) line += " (immagine: " + image + ")";
        PrintLine(stdout, line + " " + choices);
        std::fflush(stdout);
        if (!ReadLine(answer)) {
            PrintLine(stdout, m_interrupted ? "Collaudo interrotto."
                                            : "Nessuna risposta (fine dell'ingresso): collaudo "
                                              "interrotto.");
            return false;
        }
        while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
            answer.pop_back();
        while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
        return true;
    }

    void Invalid(const std::string& answer) {
        PrintLine(stdout, "Risposta non valida: \"" + answer + "\".");
    }

    // One line, without its line feed; false at the end of the input or
    // when interrupted. The standard input is polled so that an interrupt
    // is seen while the operator has not answered.
    bool ReadLine(std::string& line) {
        if (m_answers != nullptr) return static_cast<bool>(std::getline(*m_answers, line));
        for (;;) {
            const std::string::size_type end = m_pending.find('\n');
            if (end != std::string::npos) {
                line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return true;
            }
            if (m_interrupted || m_inputEnded) return false;
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                m_pending.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                m_inputEnded = true;
                // A last line without its line feed still counts.
                if (!m_pending.empty()) {
                    line = m_pending;
                    m_pending.clear();
                    return true;
                }
            }
        }
    }

    std::istream* m_answers;
    std::string m_pending;
    bool m_inputEnded = false;
    std::atomic<bool> m_interrupted{false};
};

// Instruments on a serial line are not yet opened by tarvo_cli: a step that
// names one is a station fault, said as such.
std::string MeasurementLine(const Measurement& measurement) {
    std::string line = "  " + measurement.name + " = ";
    if (measurement.value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", *measurement.value);
        line += text;
    } else {
        line += measurement.text;
    }
    if (!measurement.unit.empty()) line += " " + measurement.unit;
    if (measurement.min || measurement.max) {
        auto limit = [](const std::optional<double>& value) {
            char text[32] = "";
            if (value) std::snprintf(text, sizeof text, "%g", *value);
            return std::string(text);
        };
        line += " [" + limit(measurement.min) + " … " + limit(measurement.max) + "]";
    }
    if (measurement.judged) line += std::string(" ") + OutcomeText(measurement.outcome);
    if (measurement.marginal) line += " (marginale)";
    return line;
}

// The archive's one warning of this unit, when it has one, on stderr.
void ShowArchiveWarning(UnitRecorder& recorder) {
    if (const std::optional<QString> warning = recorder.TakeWarning())
        PrintLine(stderr, warning->toStdString());
}

// Prints each step's start, measurements and outcome as they come, and the
// archive's warning as soon as the writer has one.
class TerminalObserver : public RunObserver {
public:
    explicit TerminalObserver(UnitRecorder& recorder) : m_recorder(recorder) {}

    void StepStarted(const Step& step, int attempt) override {
        PrintLine(stdout, "Passo " + Quoted(step.name) + " (" + StepTypeName(step.type) +
                              (attempt > 1 ? ", tentativo " + std::to_string(attempt) : "") + ")");
        std::fflush(stdout);
    }
    void Measured(const Step&, const Measurement& measurement) override {
        PrintLine(stdout, MeasurementLine(measurement));
    }
    void StepEnded(const Step& step, const Attempt& attempt) override {
        std::string line = "Passo " + Quoted(step.name) + ": " + OutcomeText(attempt.outcome);
        if (!attempt.note.empty()) line += " (" + attempt.note + ")";
        PrintLine(stdout, line);
        std::fflush(stdout);
        ShowArchiveWarning(m_recorder);
    }
    void OutputLeftForced(const std::string& reason) override {
        PrintLine(stderr, "ATTENZIONE: " + reason + ".");
    }

private:
    UnitRecorder& m_recorder;
};

// Ctrl+C or SIGTERM stop the run at its next wait or prompt, so that a
// forced output is set back to Normal before the program ends.
class StopOnSignal {
public:
    StopOnSignal(Runner& runner, TerminalOperator& person) {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_thread = std::thread([this, &runner, &person] {
            const timespec slice{0, 100 * 1000 * 1000};
            while (!m_done) {
                if (sigtimedwait(&m_signals, nullptr, &slice) > 0) {
                    runner.RequestStop();
                    person.Interrupt();
                }
            }
        });
    }
    ~StopOnSignal() {
        m_done = true;
        m_thread.join();
        pthread_sigmask(SIG_UNBLOCK, &m_signals, nullptr);
    }

private:
    sigset_t m_signals;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

Date Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int ExitStatus(Outcome outcome) {
    switch (outcome) {
        case Outcome::Conforme:
            return kExitOk;
        case Outcome::NonConforme:
            return kExitNotConforming;
        case Outcome::Errore:
            return kExitError;
        case Outcome::Interrotto:
            return kExitInterrupted;
    }
    return kExitError;
}

bool WriteJson(const std::string& path, const UnitRecord& unit) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << UnitRecordJson(unit);
    out.close();
    if (out) return true;
    PrintLine(stderr, "tarvo_cli: impossibile scrivere il file " + path + ".");
    return false;
}

int Check(const Procedure& procedure) {
    PrintLine(stdout, "Procedura " + Quoted(procedure.name) + " versione " + procedure.version +
                          ", modello " + procedure.model + ": valida.");
    PrintLine(stdout, "SHA-256: " + procedure.sha256);
    for (const Standard& standard : procedure.standards)
        PrintLine(stdout, "Campione " + Quoted(standard.name) + ", lotto " + standard.lot +
                              ", scadenza " + DateText(standard.expiry));
    for (const Instrument& instrument : procedure.instruments)
        PrintLine(stdout, "Strumento " + Quoted(instrument.name) + ", taratura valida fino al " +
                              DateText(instrument.calibrationDue));
    int number = 0;
    for (const Step& step : procedure.steps)
        PrintLine(stdout, std::to_string(++number) + ". " + step.name + " (" +
                              StepTypeName(step.type) + ")");
    return kExitOk;
}

// The COM names of this run: --port mappings over the stored COM table.
PortMap RunPorts(const CliArguments& args) {
    PortMap map = args.ports;
    StoredPortTable ports;
    ports.Refresh();
    ports.Apply(map);
    return map;
}

// Prints the unit's outcome, writes the record, waits until the archive has
// the unit (and, for a few seconds, the server), and gives the exit status.
int Finish(const UnitRecord& unit, const CliArguments& args, UnitRecorder& recorder,
           ServerSender* sender) {
    std::string line = std::string("Esito: ") + OutcomeText(unit.outcome);
    if (unit.marginal) line += " (marginale)";
    PrintLine(stdout, line);
    for (const StepRecord& step : unit.steps)
        if (step.outcome != Outcome::Conforme)
            PrintLine(stdout, "Passo non superato: " + Quoted(step.name) + " (" +
                                  OutcomeText(step.outcome) + ")");
    PrintLine(stdout, std::string("Primo passaggio: ") + (unit.firstPass ? "sì" : "no"));
    if (unit.outputLeftForced)
        PrintLine(
            stderr,
            "ATTENZIONE: la corrente d'uscita del conducimetro potrebbe essere ancora forzata.");
    bool written = true;
    if (!args.jsonOut.empty()) written = WriteJson(args.jsonOut, unit);
    recorder.Flush();
    ShowArchiveWarning(recorder);
    FinishServerSending(sender);
    const int status = ExitStatus(unit.outcome);
    return status == kExitOk && !written ? kExitFailed : status;
}

}  // namespace

int RunProcedure(const CliArguments& args) {
    const CommandSpec* command = FindCommand("procedura");
    if (args.operands.size() != 1)
        return UsageError(command, args.operands.empty()
                                       ? "manca il file della procedura."
                                       : "argomento di troppo: \"" + args.operands[1] + "\".");
    if (args.check) {
        if (!args.device.empty() || args.portChoice >= 0 || !args.matricola.empty() ||
            !args.operatorName.empty() || !args.answers.empty() || !args.jsonOut.empty() ||
            !args.db.empty())
            return UsageError(command,
                              "--verifica controlla soltanto il file: non prende altre "
                              "opzioni.");
    } else {
        if (args.device.empty() && args.portChoice < 0)
            return UsageError(command, "manca la porta del conducimetro (--port COMn o --device).");
        if (args.matricola.empty()) return UsageError(command, "manca --matricola.");
    }

    Procedure procedure;
    std::vector<std::string> errors;
    if (!LoadProcedure(args.operands[0], procedure, errors)) {
        for (const std::string& error : errors) PrintLine(stderr, error);
        return kExitUsage;
    }
    if (args.check) return Check(procedure);

    const std::vector<std::string> problems = StartProblems(procedure, args.matricola, Today());
    if (!problems.empty()) {
        for (const std::string& problem : problems)
            PrintLine(stderr, "tarvo_cli: collaudo non avviato: " + problem + ".");
        return kExitUsage;
    }
    std::ifstream answerFile;
    if (!args.answers.empty()) {
        answerFile.open(args.answers);
        if (!answerFile) {
            PrintLine(stderr, "tarvo_cli: impossibile leggere il file delle risposte " +
                                  args.answers + ".");
            return kExitUsage;
        }
    }

    const std::string station = StationName().toStdString();
    const std::string operatorName =
        args.operatorName.empty() ? OperatorName().toStdString() : args.operatorName;
    PrintLine(stdout, "Collaudo " + Quoted(procedure.name) + " versione " + procedure.version +
                          " dell'unità " + args.matricola);

    MeterLink link;
    const PortMap ports = RunPorts(args);
    const std::string device =
        args.device.empty() ? ports.DevicePath(args.portChoice) : args.device;
    const uint32_t baud = args.baudChoice == 0 ? 9600 : 115200;
    TerminalOperator person(args.answers.empty() ? nullptr : &answerFile);
    SystemClock clock;
    InstrumentReferences references(ports);
    // Ctrl+C and SIGTERM are for StopOnSignal's thread during the run: the
    // archive's threads, started now, inherit a mask that keeps them out of
    // their way (a signal taken by one of them would end the program at once,
    // the output left forced).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // The unit goes to the local archive as its run goes, on the writer's
    // thread; with a server, a sender copies it there in the background.
    RecordsSession records(ChooseArchiveFor(args), RecordsSession::ServerWarnings::kToOwner);
    if (!records.Choice().problem.isEmpty()) {
        PrintServerProblem(records.Choice());
        PrintLine(stderr, "L'unità va solo nell'archivio locale.");
    }
    UnitRecorder recorder(records.Writer());
    TerminalObserver terminal(recorder);
    ObserverPair observer(&terminal, &recorder);
    Runner::Collaborators with{link, person, clock, references, &observer};
    with.seriesArchive = &recorder;
    Runner runner(procedure, with);
    UnitStart start;
    start.serialNumber = args.matricola;
    start.operatorName = operatorName;
    start.station = station;
    start.port = args.device.empty() ? PortMap::ComName(args.portChoice) : std::string();
    start.device = device;
    start.programVersion = TARVO_VERSION;

    if (link.Open(device, baud) != OpenStep::None) {
        // The station cannot reach the unit: ERRORE, with the record kept.
        PrintLine(stderr, "tarvo_cli: impossibile aprire " + device + ": " +
                              std::strerror(link.State().lastError) + ".");
        UnitRecord unit;
        unit.uuid = NewUnitId();
        unit.serialNumber = args.matricola;
        unit.model = procedure.model;
        unit.station = station;
        unit.operatorName = operatorName;
        unit.port = start.port;
        unit.device = start.device;
        unit.programVersion = start.programVersion;
        unit.procedureName = procedure.name;
        unit.procedureVersion = procedure.version;
        unit.procedureSha256 = procedure.sha256;
        unit.start = unit.end = clock.WallNow();
        unit.outcome = Outcome::Errore;
        recorder.Record(unit);
        return Finish(unit, args, recorder, records.Sender());
    }
    UnitRecord unit;
    {
        StopOnSignal stop(runner, person);
        unit = runner.Run(start);
    }
    link.Close();
    return Finish(unit, args, recorder, records.Sender());
}

// tarvo_cli procedura FILE --slot COMn=MATRICOLA [--slot ...]: one procedure
// run on several units at once, one slot each (station/), the prompts of
// every slot answered one after another on the terminal or from the file of
// answers, a line per step end and a summary per slot, each named by its
// slot, and the worst slot's outcome as the exit status.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Archive.h"
#include "ArchiveAccess.h"
#include "ArchiveWriter.h"
#include "Commands.h"
#include "InstrumentReferences.h"
#include "ProcedureFile.h"
#include "ProcedureTerminal.h"
#include "RecordJson.h"
#include "RecordsSession.h"
#include "ScpiLoopSwitch.h"
#include "SeriesStep.h"
#include "Station.h"
#include "UnitRecorder.h"

using namespace procedure;
using namespace station;

namespace {

struct SlotArgument {
    SlotSetup setup;
    std::string serialNumber;
};

// "COM3=TC000001" or "/dev/pts/4=TC000001": the port or path before the last
// "=", the serial number after it. False with `error` for anything else.
bool ParseSlot(const std::string& text, const PortMap& ports, SlotArgument& slot,
               std::string& error) {
    const std::string::size_type equals = text.rfind('=');
    const std::string where = equals == std::string::npos ? std::string() : text.substr(0, equals);
    const std::string serial =
        equals == std::string::npos ? std::string() : text.substr(equals + 1);
    error = "Posto non valido: \"" + text +
            "\". Forma attesa: --slot COMn=MATRICOLA oppure --slot PERCORSO=MATRICOLA, con n da "
            "1 a 99.";
    if (where.empty() || serial.empty()) return false;
    if (where[0] == '/') {
        slot.setup = SlotSetup{std::string(), where};
    } else {
        int choice = -1;
        for (int i = 0; i < kPortCount && choice < 0; ++i)
            if (PortMap::ComName(i) == where) choice = i;
        if (choice < 0) return false;
        slot.setup = SlotSetup{where, ports.DevicePath(choice)};
    }
    slot.serialNumber = serial;
    error.clear();
    return true;
}

// The outcome that weighs more: INTERROTTO, then ERRORE, then NON CONFORME.
Outcome Worse(Outcome a, Outcome b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

// Prints what the slots tell, one whole line at a time whatever thread
// tells it.
class SlotPrinter : public StationObserver {
public:
    explicit SlotPrinter(const std::vector<std::string>& labels) : m_labels(labels) {}

    void StepEnded(int slot, const Step& step, const Attempt& attempt) override {
        std::string line = m_labels[slot] + ": Passo " + Quoted(step.name);
        if (attempt.number > 1) line += " (tentativo " + std::to_string(attempt.number) + ")";
        line += std::string(": ") + OutcomeText(attempt.outcome);
        if (!attempt.note.empty()) line += " (" + attempt.note + ")";
        Print(stdout, line);
    }
    void Notice(int, const std::string& text) override { Print(stdout, text); }
    void OutputLeftForced(int slot, const std::string& reason) override {
        Print(stderr, "ATTENZIONE: " + m_labels[slot] + ": " + reason + ".");
    }

    void Print(std::FILE* stream, const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        PrintLine(stream, line);
        std::fflush(stream);
    }

private:
    const std::vector<std::string>& m_labels;
    std::mutex m_mutex;
};

// Answers the station's prompts one at a time, in the order they were
// asked, through the terminal's operator, until told to end.
class PromptAnswerer {
public:
    PromptAnswerer(PromptQueue& queue, TerminalOperator& person) {
        m_thread = std::thread([this, &queue, &person] {
            while (!m_done) {
                const std::optional<Prompt> prompt =
                    queue.WaitFront(std::chrono::milliseconds(100));
                if (prompt) queue.Answer(prompt->id, Ask(person, *prompt));
            }
        });
    }
    ~PromptAnswerer() {
        m_done = true;
        m_thread.join();
    }

private:
    static Reply Ask(TerminalOperator& person, const Prompt& prompt) {
        Reply reply;
        switch (prompt.kind) {
            case Prompt::Kind::Confirm:
                reply.answer = person.Confirm(prompt.text, prompt.image);
                break;
            case Prompt::Kind::YesNo:
                reply.answer = person.AskYesNo(prompt.text, prompt.image);
                break;
            case Prompt::Kind::Milliamperes:
                reply.answer = person.AskMilliamperes(prompt.text, reply.milliamperes)
                                   ? OperatorInterface::Answer::Ok
                                   : OperatorInterface::Answer::Stop;
                break;
        }
        return reply;
    }

    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// "Posto 1 — COM3 — TC000001: CONFORME, primo passaggio: sì", with the
// first step that did not conform.
std::string Summary(const std::string& label, const UnitRecord& unit, const SlotStatus& status) {
    std::string line = label + ": " + OutcomeText(unit.outcome);
    if (unit.marginal) line += " (marginale)";
    if (!status.failingStep.empty()) line += ", passo non superato " + Quoted(status.failingStep);
    if (!status.note.empty()) line += " (" + status.note + ")";
    line += std::string(", primo passaggio: ") + (unit.firstPass ? "sì" : "no");
    return line;
}

}  // namespace

int RunProcedureSlots(const CliArguments& args) {
    const CommandSpec* command = FindCommand("procedura");
    if (args.operands.size() != 1)
        return UsageError(command, args.operands.empty()
                                       ? "manca il file della procedura."
                                       : "argomento di troppo: \"" + args.operands[1] + "\".");
    if (args.benchSlots.empty()) return UsageError(command, "--json-dir vale soltanto con --slot.");
    if (args.check)
        return UsageError(command, "--verifica controlla soltanto il file: non prende --slot.");
    if (!args.device.empty() || args.portChoice >= 0 || !args.matricola.empty())
        return UsageError(command,
                          "--slot dà porta e matricola di ogni posto: non si usa con --port COMn, "
                          "--device o --matricola.");
    if (!args.jsonOut.empty())
        return UsageError(command, "con --slot il rapporto di ogni unità va in --json-dir.");
    if (args.benchSlots.size() > static_cast<size_t>(kMaxSlots))
        return UsageError(command, "al massimo " + std::to_string(kMaxSlots) + " posti.");

    const PortMap ports = RunPorts(args);
    std::vector<SlotArgument> wanted;
    std::set<std::string> places;
    std::set<std::string> serials;
    for (const std::string& text : args.benchSlots) {
        SlotArgument slot;
        std::string error;
        if (!ParseSlot(text, ports, slot, error)) return UsageError(command, error);
        // Two names of one device (COM3 mapped to a path also given) are one port.
        if (!places.insert(slot.setup.device).second)
            return UsageError(
                command, "la porta " + text.substr(0, text.rfind('=')) + " compare in due posti.");
        if (!serials.insert(SafeFileName(slot.serialNumber)).second)
            return UsageError(command, "la matricola " + slot.serialNumber +
                                           " compare in due posti (o dà il nome di file di "
                                           "un'altra).");
        wanted.push_back(slot);
    }

    Procedure procedure;
    std::vector<std::string> errors;
    if (!LoadProcedure(args.operands[0], procedure, errors)) {
        for (const std::string& error : errors) PrintLine(stderr, error);
        return kExitUsage;
    }
    std::vector<SlotSetup> setups;
    std::vector<std::string> labels;
    bool refused = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        setups.push_back(wanted[i].setup);
        const SlotLabel label{static_cast<int>(i) + 1, wanted[i].setup.port,
                              wanted[i].setup.device};
        labels.push_back(label.Text(wanted[i].serialNumber));
        for (const std::string& problem :
             StartProblems(procedure, wanted[i].serialNumber, Today())) {
            PrintLine(stderr,
                      "tarvo_cli: collaudo non avviato (" + labels.back() + "): " + problem + ".");
            refused = true;
        }
    }
    if (refused) return kExitUsage;
    std::ifstream answerFile;
    if (!args.answers.empty()) {
        answerFile.open(args.answers);
        if (!answerFile) {
            PrintLine(stderr, "tarvo_cli: impossibile leggere il file delle risposte " +
                                  args.answers + ".");
            return kExitUsage;
        }
    }
    if (!args.jsonDir.empty()) {
        std::error_code made;
        std::filesystem::create_directories(args.jsonDir, made);
        if (!std::filesystem::is_directory(args.jsonDir)) {
            PrintLine(stderr, "tarvo_cli: impossibile creare la cartella " + args.jsonDir + ".");
            return kExitUsage;
        }
    }

    const std::string operatorName =
        args.operatorName.empty() ? OperatorName().toStdString() : args.operatorName;
    PrintLine(stdout, "Collaudo " + Quoted(procedure.name) + " versione " + procedure.version +
                          " di " + std::to_string(wanted.size()) + " unità");
    std::fflush(stdout);

    // Ctrl+C and SIGTERM are for StopOnSignal's thread during the run.
    BlockStopSignals();
    // Every slot's unit goes to the local archive as its run goes, on the
    // writer's thread; with a server, a sender copies them there.
    RecordsSession records(ChooseArchiveFor(args), RecordsSession::ServerWarnings::kToOwner);
    if (!records.Choice().problem.isEmpty()) {
        PrintServerProblem(records.Choice());
        PrintLine(stderr, "Le unità vanno solo nell'archivio locale.");
    }
    UnitRecorders archive(records.Writer());

    SystemClock clock;
    InstrumentReferences references(ports);
    // A commutatore in the file switches the shared multimeter to each slot's
    // loop: no prompts to move its leads.
    const std::unique_ptr<ScpiLoopSwitch> unitSwitch =
        ScpiLoopSwitch::ForProcedure(procedure, references);
    PromptQueue prompts;
    SlotPrinter printer(labels);
    TerminalOperator person(args.answers.empty() ? nullptr : &answerFile);
    Station bench(procedure, setups,
                  {clock, references, prompts, &printer,
                   unitSwitch != nullptr ? unitSwitch->SwitchesOf(procedure)
                                         : std::map<std::string, LoopSwitch*>(),
                   &archive},
                  {operatorName, StationName().toStdString(), TARVO_VERSION,
                   args.baudChoice == 0 ? 9600u : 115200u});
    {
        // Before any thread starts, so that every thread leaves the signals
        // to the watcher.
        StopOnSignal stop([&] {
            bench.StopAll();
            person.Interrupt();
        });
        PromptAnswerer answerer(prompts, person);
        std::vector<std::pair<int, std::string>> units;
        for (size_t i = 0; i < wanted.size(); ++i)
            units.emplace_back(static_cast<int>(i), wanted[i].serialNumber);
        std::string error;
        if (!bench.StartAll(units, error)) {
            PrintLine(stderr, "tarvo_cli: " + error + ".");
            return kExitError;
        }
        bench.WaitAll();
    }

    PrintLine(stdout, "Lotto: " + bench.Batch());
    Outcome worst = Outcome::Conforme;
    bool written = true;
    for (int slot = 0; slot < bench.SlotCount(); ++slot) {
        const std::optional<UnitRecord> unit = bench.Record(slot);
        if (!unit) continue;
        worst = Worse(worst, unit->outcome);
        PrintLine(stdout, Summary(labels[slot], *unit, bench.Status(slot)));
        if (unit->outputLeftForced)
            PrintLine(stderr, "ATTENZIONE: " + labels[slot] +
                                  ": la corrente d'uscita del conducimetro potrebbe essere "
                                  "ancora forzata.");
        if (args.jsonDir.empty()) continue;
        const std::string path = args.jsonDir + "/" + SafeFileName(unit->serialNumber) + ".json";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << UnitRecordJson(*unit);
        out.close();
        if (!out) {
            PrintLine(stderr, "tarvo_cli: impossibile scrivere il file " + path + ".");
            written = false;
        }
    }
    // Until the archive has every unit (and, for a few seconds, the server).
    records.Writer().Flush();
    if (const std::optional<QString> warning = records.Writer().TakeWarning())
        PrintLine(stderr, warning->toStdString());
    FinishServerSending(records.Sender());
    const int status = ExitStatus(worst);
    return status == kExitOk && !written ? kExitFailed : status;
}

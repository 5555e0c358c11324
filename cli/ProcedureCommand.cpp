// tarvo_cli procedura: checks a procedure file, or runs it on one unit with
// the prompts on the terminal (or answered from a file), the steps' outcomes
// printed as they end, the unit recorded in the archive as its run goes (and
// sent to the plant's server when one is set), and its record written as
// JSON and as a certificate (PDF).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSettings>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "Archive.h"
#include "ArchiveAccess.h"
#include "Certificate.h"
#include "Commands.h"
#include "InstrumentReferences.h"
#include "ObserverPair.h"
#include "ProcedureFile.h"
#include "ProcedureTerminal.h"
#include "RecordJson.h"
#include "RecordsSession.h"
#include "Runner.h"
#include "ServerSender.h"
#include "SettingsStore.h"
#include "StoredPortTable.h"
#include "UnitCertificateFile.h"
#include "UnitRecorder.h"

using namespace procedure;

namespace {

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
        PrintLine(stdout,
                  "Strumento " + Quoted(instrument.name) +
                      (instrument.hasCalibrationDue
                           ? ", taratura valida fino al " + DateText(instrument.calibrationDue)
                           : std::string(", scadenza di taratura: nessuna")));
    int number = 0;
    for (const Step& step : procedure.steps)
        PrintLine(stdout, std::to_string(++number) + ". " + step.name + " (" +
                              StepTypeName(step.type) + ")");
    return kExitOk;
}

// Prints the unit's outcome, writes the record and the certificate, waits
// until the archive has the unit (and, for a few seconds, the server), and
// gives the exit status: a record that could not be written turns CONFORME
// into a failure, and leaves another outcome's status as it is.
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
    // Written whatever the outcome: a failed unit's certificate says why.
    if (!args.pdfOut.empty()) written = WriteUnitCertificateFile(args.pdfOut, unit) && written;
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
    if (!args.benchSlots.empty() || !args.jsonDir.empty()) return RunProcedureSlots(args);
    if (args.check) {
        if (!args.device.empty() || args.portChoice >= 0 || !args.matricola.empty() ||
            !args.operatorName.empty() || !args.answers.empty() || !args.jsonOut.empty() ||
            !args.pdfOut.empty() || !args.db.empty())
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
    // Ctrl+C and SIGTERM are for StopOnSignal's thread during the run.
    BlockStopSignals();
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
        StopOnSignal stop([&] {
            runner.RequestStop();
            person.Interrupt();
        });
        unit = runner.Run(start);
    }
    link.Close();
    return Finish(unit, args, recorder, records.Sender());
}

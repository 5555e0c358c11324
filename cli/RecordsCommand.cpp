// records: the archive of acceptance series from a terminal: list, show,
// export (the data file byte for byte, or the certificate) and import; the
// units tested by a procedure are in RecordsUnitsCommand.cpp.
#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <cstdio>
#include <memory>

#include "Archive.h"
#include "ArchiveAccess.h"
#include "Certificate.h"
#include "Commands.h"
#include "ExportFile.h"
#include "RecordsFields.h"
#include "SeriesRecorder.h"
#include "ServerSender.h"
#include "SettingsStore.h"

namespace {

// Handed to UsageError, so that a wrong command line prints the usage of records and not the
// general one.
const CommandSpec* Spec() {
    return FindCommand("records");
}

std::string Text(const QString& text) {
    return text.toStdString();
}

// Opens the archive the command works on (see ArchiveAccess.h); on failure
// says why on stderr.
std::unique_ptr<Archive> OpenArchive(const CliArguments& args) {
    return OpenArchiveFor(args);
}

// Reads operands[0], so it may run only after RunRecords has found an action. On false the callers
// return kExitUsage and print nothing themselves.
bool OnlyOptions(const CliArguments& args, std::initializer_list<const char*> allowed) {
    return OnlyActionOptions(args, "records " + args.operands[0], allowed);
}

// Options and operands are all checked before the archive is opened, so a usage error never
// touches it. Rows go to stdout and messages to stderr, which keeps the output fit for a pipe.
int List(const CliArguments& args) {
    if (!OnlyOptions(args, {"--matricola", "--since", "--verdict", "--station", "--db"}))
        return kExitUsage;
    if (args.operands.size() != 1) return UsageError(Spec(), "records list non prende argomenti.");
    SeriesFilter filter;
    filter.matricola = QString::fromStdString(args.matricola);
    filter.station = QString::fromStdString(args.station);
    if (!args.since.empty()) {
        // A date that cannot be read stops the command; going on would list series the user meant
        // to leave out.
        filter.since = ParseFilterDate(QString::fromStdString(args.since));
        if (!filter.since.isValid())
            return UsageError(Spec(), "data non valida per --since: \"" + args.since +
                                          "\" (forma GG/MM/AAAA oppure AAAA-MM-GG).");
    }
    // The outcomes as SeriesOutcomes() names them, written for a command line.
    static const struct {
        // The word typed after --verdict. It is compared exactly, so "Conforme" with a capital is
        // refused.
        const char* option;
        QString outcome;
    } kOutcomes[] = {
        {"conforme", QString::fromUtf8(kConformeWord)},
        {"non-conforme", QString::fromUtf8(kNonConformeWord)},
        {"interrotta", QString::fromUtf8(kInterruptedWord)},
        {"non-giudicata", QString::fromUtf8(kNotJudgedWord)},
        {"in-corso", SeriesState::kRunning},
        {"sospesa", SeriesState::kSuspended},
        {"importata", SeriesState::kImported},
    };
    if (!args.verdict.empty()) {
        std::string names;
        // The loop does not stop at a match, because it also gathers the names for the error
        // message: "conforme, non-conforme, interrotta" and so on. A row added to the table is
        // accepted and listed with no other change.
        for (const auto& outcome : kOutcomes) {
            if (args.verdict == outcome.option) filter.verdict = outcome.outcome;
            names += names.empty() ? outcome.option : std::string(", ") + outcome.option;
        }
        // An empty verdict here means that no name matched, so an outcome in the table must not be
        // an empty string.
        if (filter.verdict.isEmpty())
            return UsageError(Spec(), "esito non valido per --verdict: \"" + args.verdict + "\" (" +
                                          names + ").");
    }
    const auto archive = OpenArchive(args);
    if (!archive) return kExitFailed;
    std::vector<SeriesRow> rows;
    QString error;
    // An empty result is no failure: nothing is printed and the status is kExitOk.
    if (!archive->List(filter, rows, error)) {
        PrintLine(stderr, "Archivio dei collaudi: " + Text(error));
        return kExitFailed;
    }
    for (const SeriesRow& row : rows) {
        // A series without a matricola shows a dash, so its column is not blank.
        const QString matricola = row.matricola.isEmpty() ? QStringLiteral("—") : row.matricola;
        // One line for each series, with seven columns parted by tabs and no heading: id, start,
        // matricola, taken, failed, outcome, station. Scripts that split the line count on this
        // order, so a new column belongs at the end.
        PrintLine(stdout, TabField(row.id) + "\t" + TabField(row.startedAt) + "\t" +
                              TabField(matricola) + "\t" + std::to_string(row.taken) + "\t" +
                              std::to_string(row.failed) + "\t" + TabField(row.Outcome()) + "\t" +
                              TabField(row.station));
    }
    return kExitOk;
}

// The series named by the second operand, read whole.
bool LoadSeries(const CliArguments& args, StoredSeries& series) {
    // The archive is closed when this returns, so callers work only on what Load put in the
    // series. They must have checked that operands[1] exists.
    const auto archive = OpenArchive(args);
    if (!archive) return false;
    QString id;
    QString error;
    // ResolveId turns what the user typed into the id that Load takes. If it fails, Load is not
    // called, and the one error text holds the reason of whichever step failed.
    if (!archive->ResolveId(QString::fromStdString(args.operands[1]), id, error) ||
        !archive->Load(id, series, error)) {
        PrintLine(stderr, "Archivio dei collaudi: " + Text(error));
        return false;
    }
    return true;
}

// Prints the series' certificate lines as label, tab and value, then its statistics.
int Show(const CliArguments& args) {
    if (!OnlyOptions(args, {"--db"})) return kExitUsage;
    if (args.operands.size() != 2)
        return UsageError(Spec(), "records show vuole l'identificativo di una serie.");
    StoredSeries series;
    if (!LoadSeries(args, series)) return kExitFailed;
    for (const CertificateLine& line : CertificateLines(series))
        PrintLine(stdout, Text(line.label) + "\t" + Text(line.value));
    // Written with fputs because PrintLine would add a line feed after the text.
    std::fputs(StatisticsText(series).c_str(), stdout);
    return kExitOk;
}

// Writes one series either as its data file or as a PDF certificate. Both ways pass the same
// CheckWhole test first, so an incomplete series leaves by neither.
int Export(const CliArguments& args) {
    if (!OnlyOptions(args, {"--data", "--pdf", "--db"})) return kExitUsage;
    if (args.operands.size() != 2)
        return UsageError(Spec(), "records export vuole l'identificativo di una serie.");
    // The two are equal when both options are missing (true and true) or both are given (false and
    // false); exactly one must be present.
    if (args.dataOut.empty() == args.pdfOut.empty())
        return UsageError(Spec(), "records export vuole --data FILE oppure --pdf FILE.");
    StoredSeries series;
    if (!LoadSeries(args, series)) return kExitFailed;
    QString error;
    // A series whose rows do not give back what was recorded is not exported.
    if (!series.CheckWhole(error)) {
        PrintLine(stderr,
                  "Serie " + Text(series.start.id) + " non esportata: " + Text(error) + ".");
        return kExitFailed;
    }
    // The data file needs no Qt application, so this branch returns before one is created.
    if (!args.dataOut.empty()) {
        if (!WriteExportFile(QString::fromLocal8Bit(args.dataOut.c_str()), series.DataFileBytes(),
                             error)) {
            PrintLine(stderr, "Impossibile scrivere " + args.dataOut + ": " + Text(error));
            return kExitFailed;
        }
        return kExitOk;
    }
    // Fonts need a GUI application; no display is needed for a PDF.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication refers to these for its whole life, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "tarvo_cli";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    // Headed as the desktop program heads it (Strumenti, Intestazione del certificato).
    const CertificateHeading heading = LoadCertificateHeading(*OpenSettingsStore());
    if (!WriteCertificate(series, heading, QString::fromLocal8Bit(args.pdfOut.c_str()), error)) {
        PrintLine(stderr,
                  "Impossibile scrivere il certificato " + args.pdfOut + ": " + Text(error));
        return kExitFailed;
    }
    return kExitOk;
}

// Takes one or more data files and stores them in a single call, so that the counts and the error
// cover the whole command line.
int Import(const CliArguments& args) {
    if (!OnlyOptions(args, {"--db"})) return kExitUsage;
    if (args.operands.size() < 2)
        return UsageError(Spec(), "records import vuole almeno un file dei dati.");
    QStringList paths;
    // Starts at 1 because operands[0] is the action itself.
    for (std::size_t i = 1; i < args.operands.size(); ++i)
        paths << QString::fromLocal8Bit(args.operands[i].c_str());
    const auto archive = OpenArchiveToWrite(args);
    if (!archive) return kExitFailed;
    Archive::ImportResult result;
    QString error;
    if (!archive->ImportFiles(paths, StationName(), OperatorName(), result, error)) {
        // Files are stored one by one once all are checked: those before a
        // failure to write are in.
        PrintLine(stderr, (result.imported > 0 ? "File importati prima dell'errore: " +
                                                     std::to_string(result.imported) + ". "
                                               : std::string("Nessun file importato. ")) +
                              Text(error));
        return kExitFailed;
    }
    // Files already in the archive are counted apart and are no error: importing the same file
    // twice still ends with kExitOk.
    PrintLine(stdout, "File importati: " + std::to_string(result.imported) +
                          "; già presenti nell'archivio: " + std::to_string(result.skipped) + ".");
    // Into the local file: on to the server, when there is one.
    if (args.db.empty() && result.imported > 0) FinishServerSending(StartServerSender(args).get());
    // The outcome of the sending does not change the status, since the files are already in the
    // archive by now.
    return kExitOk;
}

}  // namespace

// Picks the action from the first operand and returns its exit status. The functions it calls rely
// on the check for an empty list made here, since they read operands[0] without looking.
int RunRecords(const CliArguments& args) {
    if (args.operands.empty())
        return UsageError(Spec(),
                          "manca l'azione: list, show, export, import, sync, migrate o unita.");
    const std::string& action = args.operands[0];
    if (action == "list") return List(args);
    if (action == "show") return Show(args);
    if (action == "export") return Export(args);
    if (action == "import") return Import(args);
    if (action == "unita") return RunRecordsUnits(args);
    if (action == "sync") {
        // For sync and migrate the options and operands are checked here, before the call; the
        // other actions get the arguments unchecked and do it themselves.
        if (!OnlyOptions(args, {"--db"})) return kExitUsage;
        if (args.operands.size() != 1)
            return UsageError(Spec(), "records sync non prende argomenti.");
        return RunRecordsSync(args);
    }
    if (action == "migrate") {
        if (!OnlyOptions(args, {"--db"})) return kExitUsage;
        if (args.operands.size() != 1)
            return UsageError(Spec(), "records migrate non prende argomenti.");
        return RunRecordsMigrate(args);
    }
    return UsageError(Spec(), "azione sconosciuta: \"" + action + "\".");
}

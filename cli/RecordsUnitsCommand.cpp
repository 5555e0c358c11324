// records unita: the units a procedure tested, from a terminal: the list
// with its filters, one unit with every step, attempt and measurement, and
// its record as JSON or its certificate (PDF).
#include <QDate>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <tuple>
#include <vector>

#include "Archive.h"
#include "ArchiveAccess.h"
#include "Commands.h"
#include "ExportFile.h"
#include "RecordJson.h"
#include "RecordsFields.h"
#include "Runner.h"
#include "UnitCertificateFile.h"
#include "UnitDetails.h"

namespace {

const CommandSpec* Spec() {
    return FindCommand("records");
}

std::string Text(const QString& text) {
    return text.toStdString();
}

// The action after "unita", for messages: "records unita list".
std::string ActionName(const CliArguments& args) {
    // Reads operands[1] unchecked: RunRecordsUnits has already made sure there are at least two
    // operands.
    return "records unita " + args.operands[1];
}

// The outcomes as UnitOutcomes() names them, written for a command line.
struct OutcomeWord {
    const char* option;
    QString outcome;
};
// Pairs options[i] with UnitOutcomes()[i] by position alone, so the words must stay in the order
// of that list. The loop ends at the shorter of the two: a sixth outcome would get no word here
// and --esito could not select it. Built once, at the first call.
const std::vector<OutcomeWord>& OutcomeWords() {
    static const std::vector<OutcomeWord> words = [] {
        const char* const options[] = {"conforme", "non-conforme", "errore", "interrotto",
                                       "incompleta"};
        const QStringList outcomes = UnitOutcomes();
        std::vector<OutcomeWord> list;
        for (int i = 0; i < outcomes.size() && i < static_cast<int>(std::size(options)); ++i)
            list.push_back({options[i], outcomes[i]});
        return list;
    }();
    return words;
}

// The filter the options give; false after a usage message.
bool ReadFilter(const CliArguments& args, UnitFilter& filter, int& status) {
    filter.matricola = QString::fromStdString(args.matricola);
    filter.model = QString::fromStdString(args.model);
    filter.station = QString::fromStdString(args.station);
    filter.batch = QString::fromStdString(args.batch);
    // The tuples hold pointers because the loop works on copies: writing through `date` is what
    // reaches `filter`.
    for (auto [text, date, option] : {std::tuple{&args.since, &filter.since, "--dal"},
                                      std::tuple{&args.until, &filter.until, "--al"}}) {
        // An option left out keeps the date as UnitFilter built it, and is not reported as
        // invalid.
        if (text->empty()) continue;
        *date = ParseFilterDate(QString::fromStdString(*text));
        if (!date->isValid()) {
            status = UsageError(Spec(), std::string("data non valida per ") + option + ": \"" +
                                            *text + "\" (forma GG/MM/AAAA oppure AAAA-MM-GG).");
            return false;
        }
    }
    if (!args.outcome.empty()) {
        // Either case, a blank for the hyphen: "NON CONFORME" as the list shows it.
        std::string typed;
        // "NON CONFORME" becomes "non-conforme", which is then compared whole with the option
        // words. The cast is needed because tolower is undefined for negative values other than
        // EOF, which accented bytes can be.
        for (const char c : args.outcome)
            typed +=
                c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Gathered in the same pass as the search, so that the message can list every accepted
        // word: "conforme, non-conforme, ...".
        std::string names;
        for (const OutcomeWord& word : OutcomeWords()) {
            if (typed == word.option) filter.outcome = word.outcome;
            names += names.empty() ? word.option : std::string(", ") + word.option;
        }
        // Still empty means that no word matched; this relies on the outcome being empty on entry.
        if (filter.outcome.isEmpty()) {
            status = UsageError(
                Spec(), "esito non valido per --esito: \"" + args.outcome + "\" (" + names + ").");
            return false;
        }
    }
    return true;
}

// Options, operand count and filter are all checked before the archive is opened, so a mistyped
// command ends with the usage status without touching it.
int List(const CliArguments& args) {
    if (!OnlyActionOptions(args, ActionName(args),
                           {"--matricola", "--modello", "--esito", "--dal", "--al", "--stazione",
                            "--lotto", "--db"}))
        return kExitUsage;
    // The two operands are "unita" and "list" themselves.
    if (args.operands.size() != 2)
        return UsageError(Spec(), "records unita list non prende argomenti.");
    UnitFilter filter;
    int status = kExitUsage;
    if (!ReadFilter(args, filter, status)) return status;
    const auto archive = OpenArchiveFor(args);
    if (!archive) return kExitFailed;
    std::vector<UnitRow> rows;
    QString error;
    if (!archive->ListUnits(filter, rows, error)) {
        PrintLine(stderr, "Archivio dei collaudi: " + Text(error));
        return kExitFailed;
    }
    // Printed only after the query has succeeded, so a failed one leaves stdout empty, while a
    // filter that matches nothing gives this line alone and kExitOk. The eleven names must keep
    // the order of the fields joined in the loop below.
    PrintLine(stdout,
              "identificativo\tinizio\tmatricola\tmodello\tesito\tmarginale\tprimo_passaggio\t"
              "postazione\tprocedura\tversione\tlotto");
    // An incomplete unit shows a dash in both columns whatever its flags hold, so that "no" is not
    // read as a result.
    const auto yesNo = [](const UnitRow& row, bool value) {
        if (row.outcome == kUnitIncomplete) return std::string("—");
        return std::string(value ? "sì" : "no");
    };
    // The dash stands in for empty text only; anything else is escaped, so a tab in a model name
    // cannot shift the columns after it.
    const auto orDash = [](const QString& text) {
        return TabField(text.isEmpty() ? QStringLiteral("—") : text);
    };
    for (const UnitRow& row : rows)
        PrintLine(stdout, TabField(row.id) + "\t" + TabField(row.startedAt) + "\t" +
                              orDash(row.matricola) + "\t" + orDash(row.model) + "\t" +
                              TabField(row.outcome) + "\t" + yesNo(row, row.marginal) + "\t" +
                              yesNo(row, row.firstPass) + "\t" + orDash(row.station) + "\t" +
                              orDash(row.procedureName) + "\t" + orDash(row.procedureVersion) +
                              "\t" + orDash(row.batch));
    return kExitOk;
}

// The unit named by the third operand, read whole; false after a message.
bool LoadNamedUnit(const CliArguments& args, procedure::UnitRecord& unit) {
    // Callers must have checked that there are three operands, since operands[2] is read without a
    // test.
    const auto archive = OpenArchiveFor(args);
    if (!archive) return false;
    QString id;
    QString error;
    // The order matters: LoadUnit needs the `id` that ResolveUnitId fills, and || skips it when
    // that fails. `error` then belongs to whichever call failed, so one message serves both.
    if (!archive->ResolveUnitId(QString::fromStdString(args.operands[2]), id, error) ||
        !archive->LoadUnit(id, unit, error)) {
        PrintLine(stderr, "Archivio dei collaudi: " + Text(error));
        return false;
    }
    return true;
}

int Show(const CliArguments& args) {
    if (!OnlyActionOptions(args, ActionName(args), {"--db"})) return kExitUsage;
    // Three operands: "unita", "show" and the identifier.
    if (args.operands.size() != 3)
        return UsageError(Spec(), "records unita show vuole l'identificativo di un'unità.");
    procedure::UnitRecord unit;
    if (!LoadNamedUnit(args, unit)) return kExitFailed;
    // fputs adds no line end of its own, so the output ends exactly as the text does.
    std::fputs(UnitDetailsText(unit).c_str(), stdout);
    return kExitOk;
}

// One call can write both files from a single read of the unit. The PDF goes first: if it fails
// the JSON is not attempted, while a JSON failure leaves the PDF already written in place.
int Export(const CliArguments& args) {
    if (!OnlyActionOptions(args, ActionName(args), {"--json", "--pdf", "--db"})) return kExitUsage;
    if (args.operands.size() != 3)
        return UsageError(Spec(), "records unita export vuole l'identificativo di un'unità.");
    if (args.jsonOut.empty() && args.pdfOut.empty())
        return UsageError(Spec(), "records unita export vuole --json FILE o --pdf FILE.");
    procedure::UnitRecord unit;
    if (!LoadNamedUnit(args, unit)) return kExitFailed;
    // No message here, because WriteUnitCertificateFile has already printed the reason.
    if (!args.pdfOut.empty() && !WriteUnitCertificateFile(args.pdfOut, unit)) return kExitFailed;
    if (args.jsonOut.empty()) return kExitOk;
    QString error;
    // The path is decoded from the locale's encoding, as it came from the command line, whereas
    // the JSON content is passed on as bytes, unconverted.
    if (!WriteExportFile(QString::fromLocal8Bit(args.jsonOut.c_str()),
                         QByteArray::fromStdString(procedure::UnitRecordJson(unit)), error)) {
        PrintLine(stderr, "Impossibile scrivere " + args.jsonOut + ": " + Text(error));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

// Checks the operand count before reading operands[1], which the actions and ActionName rely on.
// Each action then checks its own options and exact count, and its result is the exit status.
int RunRecordsUnits(const CliArguments& args) {
    if (args.operands.size() < 2)
        return UsageError(Spec(), "manca l'azione di records unita: list, show o export.");
    const std::string& action = args.operands[1];
    if (action == "list") return List(args);
    if (action == "show") return Show(args);
    if (action == "export") return Export(args);
    return UsageError(Spec(), "azione sconosciuta di records unita: \"" + action + "\".");
}

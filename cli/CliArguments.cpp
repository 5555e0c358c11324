/*
 * Turns the command line into a CliArguments, word by word from left to right. Words that are not
 * options become the command and then its operands. An option that needs a value has its name
 * looked up, its value found, and both handed to one function that checks and stores them. Such
 * options, and --verifica, also leave their name and group in args.given; nothing here compares
 * those groups with the command. The first bad word stops the parsing with a message in `error`,
 * and args keeps what was read before it.
 */
#include "CliArguments.h"

#include <cstring>

namespace {

// The port choice named "COMn" (n 1 ... 99), or -1.
int PortChoiceFromName(const std::string& name) {
    // The name must match exactly, letter case included. The result is the index of the choice,
    // counted from 0, not the number in the name.
    for (int choice = 0; choice < kPortCount; ++choice)
        if (PortMap::ComName(choice) == name) return choice;
    return -1;
}

// A whole decimal number in [min, max], digits only.
bool ParseNumber(const std::string& text, int min, int max, int& value) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so the loop below cannot
    // overflow. Leading zeros count towards the nine. `value` is written only on success, so a
    // refused text leaves the caller's default in place.
    if (text.empty() || text.size() > 9) return false;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number < min || number > max) return false;
    value = number;
    return true;
}

// A word that starts with "-" but reads as a typed value (-5, -0.02, -,5), so
// that "set Sigma_min -5" reaches the entry rule instead of failing as an
// unknown option.
bool LooksLikeValue(const std::string& word) {
    // Only the second character is examined: "-5x" passes too and is left for the entry rule to
    // refuse, while a lone "-" does not pass.
    return word.size() > 1 && word[0] == '-' && (std::strchr("0123456789.,", word[1]) != nullptr);
}

// Expects a name that TakesValue accepts. The two lists must be kept in step: a name added there
// without a branch here would fall through to the final return and be accepted without being
// stored. An option given twice overwrites its field, so the last one wins, except where values
// are collected.
bool TakeOption(const std::string& name, const std::string& value, CliArguments& args,
                std::string& error) {
    // Called after the value has been accepted, so a refused option is not recorded. A repeated
    // option is recorded each time.
    auto remember = [&](OptionGroup group) { args.given.push_back({name, group}); };
    if (name == "--device") {
        if (value.empty()) {
            error = "Opzione --device con percorso vuoto.";
            return false;
        }
        args.device = value;
        remember(kConnectionOptions);
    } else if (name == "--port") {
        // The equals sign tells the two forms apart: "COM3" picks the port to use, while
        // "COM3=/dev/ttyUSB0" adds a mapping and leaves the choice alone. They are recorded in
        // different groups.
        if (value.find('=') != std::string::npos) {
            if (!args.ports.AddMapping(value, error)) return false;
            remember(kPortMapOption);
        } else {
            const int choice = PortChoiceFromName(value);
            if (choice < 0) {
                error = "Porta non valida: \"" + value +
                        "\". Forma attesa: --port COMn oppure --port COMn=PERCORSO, con n da 1 a "
                        "99.";
                return false;
            }
            args.portChoice = choice;
            remember(kConnectionOptions);
        }
    } else if (name == "--baud") {
        // Compared as text, so "09600" is refused. What is stored is the index of the choice, 0 or
        // 1, not the speed.
        if (value == "9600") {
            args.baudChoice = 0;
        } else if (value == "115200") {
            args.baudChoice = 1;
        } else {
            error = "Velocità non valida: \"" + value + "\". Sono ammesse 9600 e 115200.";
            return false;
        }
        remember(kConnectionOptions);
    } else if (name == "-n") {
        // Kept as typed, like the seconds below; for a series, RunAcceptance has ParseSeriesCounts
        // check both.
        args.acquisitions = value;
        remember(kSeriesOptions);
    } else if (name == "-s") {
        args.seconds = value;
        remember(kSeriesOptions);
    } else if (name == "-o") {
        if (value.empty()) {
            error = "Opzione -o con nome di file vuoto.";
            return false;
        }
        args.dataFile = value;
        // The groups are bits: an option that serves two kinds of command carries both, and the
        // cast turns the combined value back into an OptionGroup.
        remember(static_cast<OptionGroup>(kSeriesOptions | kPlotOptions));
    } else if (name == "--tick-ms") {
        // The lower bound matters: RunAcceptance divides by the tick to find the next due step, so
        // 0 must not get through.
        if (!ParseNumber(value, 1, 60000, args.tickMs)) {
            error = "Valore non valido per --tick-ms: \"" + value + "\" (da 1 a 60000).";
            return false;
        }
        remember(kSeriesOptions);
    } else if (name == "--width" || name == "--height") {
        // Below these the axes' labels, the legend and the title no longer fit.
        const bool width = name == "--width";
        // A reference, so the one ParseNumber call below writes straight into the dimension that
        // was named.
        int& size = width ? args.width : args.height;
        const int least = width ? kLeastPlotWidth : kLeastPlotHeight;
        if (!ParseNumber(value, least, 20000, size)) {
            error = "Valore non valido per " + name + ": \"" + value + "\" (da " +
                    std::to_string(least) + " a 20000 pixel; sotto i " + std::to_string(least) +
                    " il grafico non si legge).";
            return false;
        }
        remember(kPlotOptions);
    } else if (name == "--ref" || name == "--tol" || name == "--max-sd" || name == "--temp" ||
               name == "--max-failed") {
        // The last arm of the chain takes whatever is left, here --max-failed. A name added to the
        // condition above needs its own arm too, or its value would land in that field. The
        // similar chains below work the same way.
        std::string& field = name == "--ref"      ? args.reference
                             : name == "--tol"    ? args.tolerance
                             : name == "--max-sd" ? args.maxSd
                             : name == "--temp"   ? args.temperature
                                                  : args.maxFailed;
        if (value.empty()) {
            error = "Opzione " + name + " con valore vuoto.";
            return false;
        }
        field = value;
        // Makes CriteriaFromOptions set the limit of failed acquisitions to 0 when --max-failed is
        // absent, so --ref alone already has failed reads judged.
        args.criteriaGiven = true;
        remember(kCriteriaOptions);
    } else if (name == "--matricola" || name == "--since" || name == "--verdict" ||
               name == "--data" || name == "--pdf" || name == "--station") {
        std::string& field = name == "--matricola" ? args.matricola
                             : name == "--since"   ? args.since
                             : name == "--verdict" ? args.verdict
                             : name == "--data"    ? args.dataOut
                             : name == "--station" ? args.station
                                                   : args.pdfOut;
        if (value.empty()) {
            error = "Opzione " + name + " con valore vuoto.";
            return false;
        }
        field = value;
        // The unit's serial number is also what a procedure tests, and a
        // procedure also writes a certificate.
        remember(name == "--matricola" || name == "--pdf"
                     ? static_cast<OptionGroup>(kRecordsOptions | kProcedureOptions)
                     : kRecordsOptions);
    } else if (name == "--modello" || name == "--esito" || name == "--dal" || name == "--al" ||
               name == "--stazione" || name == "--lotto") {
        // The units' filters; a day and a station as the series' filters keep them.
        std::string& field = name == "--modello"    ? args.model
                             : name == "--esito"    ? args.outcome
                             : name == "--dal"      ? args.since
                             : name == "--al"       ? args.until
                             : name == "--stazione" ? args.station
                                                    : args.batch;
        if (value.empty()) {
            error = "Opzione " + name + " con valore vuoto.";
            return false;
        }
        // --dal shares its field with --since, and --stazione with --station, so if both names are
        // given the later one wins.
        field = value;
        remember(kRecordsOptions);
    } else if (name == "--operatore" || name == "--risposte" || name == "--json") {
        std::string& field = name == "--operatore"  ? args.operatorName
                             : name == "--risposte" ? args.answers
                                                    : args.jsonOut;
        if (value.empty()) {
            error = "Opzione " + name + " con valore vuoto.";
            return false;
        }
        field = value;
        // A unit's record is also what `records unita export` writes.
        remember(name == "--json" ? static_cast<OptionGroup>(kProcedureOptions | kRecordsOptions)
                                  : kProcedureOptions);
    } else if (name == "--slot" || name == "--json-dir") {
        if (value.empty()) {
            error = "Opzione " + name + " con valore vuoto.";
            return false;
        }
        // --slot may be repeated: each value is appended in the order typed. --json-dir keeps only
        // the last.
        if (name == "--slot")
            args.benchSlots.push_back(value);
        else
            args.jsonDir = value;
        remember(kProcedureOptions);
    } else if (name == "--db") {
        if (value.empty()) {
            error = "Opzione --db con valore vuoto.";
            return false;
        }
        args.db = value;
        remember(kArchiveOption);
    }
    return true;
}

// Decides whether ParseArguments goes looking for a value. A name not listed here is reported as
// unknown, even if TakeOption has a branch for it.
bool TakesValue(const std::string& name) {
    static const char* const kWithValue[] = {
        "--device",   "--port",       "--baud",      "-n",          "-s",         "-o",
        "--tick-ms",  "--width",      "--height",    "--ref",       "--tol",      "--max-sd",
        "--temp",     "--max-failed", "--matricola", "--since",     "--verdict",  "--data",
        "--pdf",      "--station",    "--db",        "--operatore", "--risposte", "--json",
        "--slot",     "--json-dir",   "--modello",   "--esito",     "--dal",      "--al",
        "--stazione", "--lotto"};
    for (const char* option : kWithValue)
        if (name == option) return true;
    return false;
}

}  // namespace

bool ParseArguments(int argc, const char* const* argv, CliArguments& args, std::string& error) {
    bool optionsEnded = false;
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // A lone "-" is an ordinary word. Typed values such as "-5" are let through only once a
        // command has been read; before that they are treated as options and refused.
        const bool option = !optionsEnded && word.size() > 1 && word[0] == '-' &&
                            !(args.command.size() > 0 && LooksLikeValue(word));
        if (!option) {
            if (args.command.empty())
                args.command = word;
            else
                args.operands.push_back(word);
            continue;
        }
        // From here on every word is taken as it stands, even one that starts with a dash. The
        // "--" itself is not stored.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Flags are compared as whole words, so "--help=1" does not match here and ends as an
        // unknown option.
        if (word == "-h" || word == "--help") {
            args.help = true;
            continue;
        }
        if (word == "--version") {
            args.version = true;
            continue;
        }
        if (word == "-v" || word == "--verbose") {
            args.verbose = true;
            continue;
        }
        if (word == "--verifica") {
            args.check = true;
            args.given.push_back({word, kProcedureOptions});
            continue;
        }
        // "--name=value" or "--name value"; short options only as "-n value".
        std::string name = word;
        std::string value;
        bool hasValue = false;
        // The first equals sign splits the word: "--port=COM3=/dev/ttyUSB0" gives the name
        // "--port" and the value "COM3=/dev/ttyUSB0". A short option is not split, so "-n=5" is
        // unknown.
        const std::string::size_type equals = word.find('=');
        if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
            hasValue = true;
        }
        if (!TakesValue(name)) {
            error = "Opzione sconosciuta: \"" + word + "\".";
            return false;
        }
        // `hasValue` is kept apart from an empty value: "--db=" has one, the empty string, which
        // TakeOption refuses, and the next word is not consumed in its place.
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = "Opzione " + name + " senza valore.";
                return false;
            }
            // The next word is taken whatever it looks like, so "--ref -5" works. Moving `i`
            // forward keeps the loop from reading it again as an operand or option.
            value = argv[++i];
        }
        if (!TakeOption(name, value, args, error)) return false;
    }
    return true;
}

/*
 * Reads a TOML procedure into a Procedure and judges whether a run may start. LoadProcedure
 * fetches the bytes; ParseProcedure hashes and parses them, then has one Reader fill the header,
 * standards, instruments and steps. That order matters, because a step looks up the standard or
 * instrument it names among those already stored. The Reader adds its complaints to a shared list
 * and carries on, so one pass can show many mistakes; the procedure is usable only when that list
 * stays empty. StartProblems belongs after a successful load and checks the serial number and the
 * expiry dates.
 */
#include "ProcedureFile.h"

#include <openssl/evp.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "Parameters.h"
#include "Quantities.h"
#include "ScpiSwitch.h"
#include "SeriesEngine.h"
#include "SeriesStep.h"

namespace procedure {

// Day 5, month 3 of 2027 gives "05/03/2027": ten characters and the terminator, which fit the 16
// bytes. snprintf would cut a longer text instead of overrunning the buffer.
std::string DateText(const Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.day, date.month, date.year);
    return text;
}

// ReadSteps compares a step's tipo with these texts, so they are part of the file format: changing
// one makes existing procedures fail to load. The return after the switch covers a value outside
// the enum.
const char* StepTypeName(StepType type) {
    switch (type) {
        case StepType::Identita:
            return "identita";
        case StepType::Parametri:
            return "parametri";
        case StepType::Messaggio:
            return "messaggio";
        case StepType::Stabilita:
            return "stabilita";
        case StepType::Calibrazione:
            return "calibrazione";
        case StepType::Uscita:
            return "uscita";
        case StepType::Serie:
            return "serie";
    }
    return "";
}

// ReadInstrumentType matches against these texts and takes the multimetro one as the default for a
// table without tipo.
const char* InstrumentTypeName(InstrumentType type) {
    switch (type) {
        case InstrumentType::Multimetro:
            return "multimetro";
        case InstrumentType::Commutatore:
            return "commutatore";
    }
    return "";
}

// The comparison is by exact text: a channel stored for "COM3" is not found by the device path
// that COM3 maps to. The pointer leads into `channels` and holds until that vector changes.
const SwitchChannel* Instrument::ChannelFor(const std::string& slot) const {
    for (const SwitchChannel& channel : channels)
        if (channel.slot == slot) return &channel;
    return nullptr;
}

// In a procedure that loaded without errors the first match is the only one, since ReadInstruments
// refuses a second commutatore.
const Instrument* Procedure::Switch() const {
    for (const Instrument& instrument : instruments)
        if (instrument.type == InstrumentType::Commutatore) return &instrument;
    return nullptr;
}

// ReadStandards reports a repeated name, so in a loaded procedure the first match is the only one.
// The pointer leads into `standards` and goes stale when that vector grows.
const Standard* Procedure::FindStandard(const std::string& wanted) const {
    for (const Standard& standard : standards)
        if (standard.name == wanted) return &standard;
    return nullptr;
}

// Finds instruments of both types; a caller that needs a multimetro has to test the type itself,
// as ReadStep does for riferimento.
const Instrument* Procedure::FindInstrument(const std::string& wanted) const {
    for (const Instrument& instrument : instruments)
        if (instrument.name == wanted) return &instrument;
    return nullptr;
}

// SHA-256 gives 32 bytes, so the text has 64 characters. The raw bytes are hashed: a changed line
// ending or comment in the file gives another value.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so that byte 0x3F becomes "3f".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

namespace {

// The forced output levels the meter has, in mA.
constexpr int kLevels[] = {4, 8, 12, 16, 20};

std::string Quoted(const std::string& text) {
    return "«" + text + "»";
}

// A table's keys and values in the order the file writes them (toml++
// keeps a table's keys sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
    // The pairs point into `table`, which must outlive the result.
    std::vector<std::pair<const toml::key*, const toml::node*>> ordered;
    for (auto&& [key, node] : table) ordered.emplace_back(&key, &node);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        // The column decides between keys on one line, as in an inline table: for { Sigma_min = 5,
        // Sigma_max = 10 } it puts Sigma_min first, where the sorted keys would give Sigma_max
        // first.
        const toml::source_position& pa = a.first->source().begin;
        const toml::source_position& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return ordered;
}

// COM1 ... COM99.
bool IsComName(const std::string& text) {
    // regex_match needs the whole text to fit: COM7 and COM42 pass, while COM0, COM07, COM100 and
    // com7 do not. The pattern is compiled once, on the first call.
    static const std::regex kComName("COM([1-9]|[1-9][0-9])");
    return std::regex_match(text, kComName);
}

// Reads one file's tables, collecting every problem with its place.
class Reader {
public:
    // `errors` is kept by reference and only added to, so the caller's vector must outlive the
    // Reader. `folder` is the base on which Relative builds its paths.
    Reader(std::string file, std::string folder, std::vector<std::string>& errors)
        : m_file(std::move(file)), m_folder(std::move(folder)), m_errors(errors) {}

    // Gives "file:line:column: reason", as in "prova.toml:12:3: ...", the shape ParseProcedure
    // also uses for TOML syntax errors. Reporting does not stop the reading; the caller decides
    // whether to go on.
    void Error(const toml::source_region& where, const std::string& reason) {
        m_errors.push_back(m_file + ":" + std::to_string(where.begin.line) + ":" +
                           std::to_string(where.begin.column) + ": " + reason);
    }
    void Error(const toml::node& where, const std::string& reason) {
        Error(where.source(), reason);
    }

    // Every key of `table` must be one of `allowed`.
    void CheckKeys(const toml::table& table, std::initializer_list<const char*> allowed,
                   const std::string& context) {
        for (auto&& [key, node] : table) {
            const std::string_view keyName = key.str();
            const bool known = std::any_of(allowed.begin(), allowed.end(),
                                           [&](const char* name) { return keyName == name; });
            // An unknown key is an error so that a misspelt optional key, such as "tolleranze"
            // among the criteria, is reported instead of being quietly taken as absent.
            if (!known) {
                std::string list;
                for (const char* name : allowed)
                    list += std::string(list.empty() ? "" : ", ") + name;
                Error(key.source(), context + ": chiave sconosciuta " +
                                        Quoted(std::string(key.str())) + " (ammesse: " + list +
                                        ")");
            }
        }
    }

    // The node at `key`, or nullptr; a missing required key is an error at
    // the table.
    const toml::node* Find(const toml::table& table, const char* key, bool required,
                           const std::string& context) {
        // A null result means either absent and optional, with no error, or absent and required,
        // with the error already recorded. The typed readers below therefore return on null
        // without adding a message.
        const toml::node* node = table.get(key);
        if (node == nullptr && required) Error(table, context + ": manca la chiave " + Quoted(key));
        return node;
    }

    // The typed readers share one contract: true means the key was present and accepted, and an
    // absent optional key gives false with no error and leaves the caller's value as its default.
    // This one accepts an empty text for an optional key and then returns true with `out` empty.
    bool String(const toml::table& table, const char* key, std::string& out, bool required,
                const std::string& context) {
        const toml::node* node = Find(table, key, required, context);
        if (node == nullptr) return false;
        if (!node->is_string()) {
            Error(*node, context + ": " + Quoted(key) + " deve essere un testo tra virgolette");
            return false;
        }
        out = node->value<std::string>().value_or("");
        if (out.empty() && required) {
            Error(*node, context + ": " + Quoted(key) + " non può essere vuoto");
            return false;
        }
        return true;
    }

    // Integers are accepted as well as floats, so 5 and 5.0 both give 5.
    bool Number(const toml::node& node, double& out, const std::string& what) {
        if (!node.is_number()) {
            Error(node, what + " deve essere un numero");
            return false;
        }
        out = node.value<double>().value_or(0);
        return true;
    }

    bool Number(const toml::table& table, const char* key, double& out, bool required,
                const std::string& context) {
        const toml::node* node = Find(table, key, required, context);
        return node != nullptr && Number(*node, out, context + ": " + Quoted(key));
    }

    // A number that may not be negative (a tolerance, a time).
    bool NonNegative(const toml::table& table, const char* key, double& out, bool required,
                     const std::string& context) {
        if (!Number(table, key, out, required, context)) return false;
        // `out` already holds the refused number at this point, so a caller has to heed the return
        // value before using it. The key was found by Number, which is why the result of table.get
        // can be dereferenced.
        if (out < 0) {
            Error(*table.get(key), context + ": " + Quoted(key) + " non può essere negativo");
            return false;
        }
        return true;
    }

    bool Positive(const toml::table& table, const char* key, double& out, bool required,
                  const std::string& context) {
        if (!Number(table, key, out, required, context)) return false;
        // Written as a negation so that NaN, which TOML can express, is refused along with 0 and
        // the negative numbers.
        if (!(out > 0)) {
            Error(*table.get(key), context + ": " + Quoted(key) + " deve essere maggiore di 0");
            return false;
        }
        return true;
    }

    bool Integer(const toml::table& table, const char* key, long& out, long min, long max,
                 bool required, const std::string& context) {
        const toml::node* node = Find(table, key, required, context);
        if (node == nullptr) return false;
        // The test is on the TOML type: 5.0 is a float and is refused although its value is whole.
        if (!node->is_integer()) {
            Error(*node, context + ": " + Quoted(key) + " deve essere un numero intero");
            return false;
        }
        const long value = static_cast<long>(node->value<int64_t>().value_or(0));
        // Both bounds are included, and `out` is written only once they hold, so a refused value
        // leaves the caller's default in place. The callers pass upper bounds that fit an int,
        // which lets them narrow the result.
        if (value < min || value > max) {
            Error(*node, context + ": " + Quoted(key) + " deve essere tra " + std::to_string(min) +
                             " e " + std::to_string(max));
            return false;
        }
        out = value;
        return true;
    }

    bool Bool(const toml::table& table, const char* key, bool& out, const std::string& context) {
        // Flags are never required: without the key `out` keeps the value it came with, such as
        // the `save = false` of a Step.
        const toml::node* node = Find(table, key, false, context);
        if (node == nullptr) return false;
        if (!node->is_boolean()) {
            Error(*node, context + ": " + Quoted(key) + " deve essere true o false");
            return false;
        }
        out = node->value<bool>().value_or(false);
        return true;
    }

    bool DateValue(const toml::table& table, const char* key, Date& out,
                   const std::string& context) {
        // The key is required whenever this is called. For a commutatore, whose date is optional,
        // ReadInstruments calls it only when the key is there.
        const toml::node* node = Find(table, key, true, context);
        if (node == nullptr) return false;
        // Only a bare date passes: a quoted "2027-06-30" is a string, and a day with a time is a
        // date-time, so both are refused.
        if (!node->is_date()) {
            Error(*node, context + ": " + Quoted(key) +
                             " deve essere una data AAAA-MM-GG, senza virgolette");
            return false;
        }
        const toml::date date = node->as_date()->get();
        out = {date.year, date.month, date.day};
        return true;
    }

    bool StringList(const toml::table& table, const char* key, std::vector<std::string>& out,
                    const std::string& context) {
        const toml::node* node = Find(table, key, false, context);
        if (node == nullptr) return false;
        const toml::array* array = node->as_array();
        if (array == nullptr) {
            Error(*node, context + ": " + Quoted(key) + " deve essere un elenco di testi");
            return false;
        }
        bool ok = true;
        // Bad items are reported one by one and left out while the good ones are kept, so a single
        // reading names them all.
        for (const toml::node& item : *array) {
            if (!item.is_string()) {
                Error(item,
                      context + ": " + Quoted(key) + " deve contenere solo testi tra virgolette");
                ok = false;
                continue;
            }
            out.push_back(item.value<std::string>().value_or(""));
        }
        return ok;
    }

    // [min, max]: two numbers, min ≤ max.
    bool Range(const toml::table& table, const char* key, double& min, double& max, bool required,
               const std::string& context) {
        const toml::node* node = Find(table, key, required, context);
        if (node == nullptr) return false;
        const toml::array* array = node->as_array();
        // The size is tested before the elements are indexed. Integers and floats may be mixed, as
        // in [0.9, 1].
        if (array == nullptr || array->size() != 2 || !(*array)[0].is_number() ||
            !(*array)[1].is_number()) {
            Error(*node, context + ": " + Quoted(key) + " deve essere [minimo, massimo]");
            return false;
        }
        min = (*array)[0].value<double>().value_or(0);
        max = (*array)[1].value<double>().value_or(0);
        // Equal bounds pass: [25, 25] is a range of one value. On refusal `min` and `max` already
        // hold the numbers read.
        if (min > max) {
            Error(*node, context + ": " + Quoted(key) + ": il minimo supera il massimo");
            return false;
        }
        return true;
    }

    // On nullptr any error that is due has been recorded, so callers just skip the contents.
    const toml::table* Table(const toml::table& table, const char* key, bool required,
                             const std::string& context) {
        const toml::node* node = Find(table, key, required, context);
        if (node == nullptr) return nullptr;
        if (!node->is_table()) {
            Error(*node, context + ": " + Quoted(key) + " deve essere una tabella { ... }");
            return nullptr;
        }
        return node->as_table();
    }

    // A path written relative to the procedure file, made absolute.
    std::string Relative(const std::string& path) const {
        const std::filesystem::path given(path);
        // An absolute path is returned as written. Otherwise it is joined to the folder and
        // tidied: with the folder "/prove", "img/../foto.png" becomes "/prove/foto.png".
        // lexically_normal works on the text alone and neither looks at the disk nor follows
        // links.
        if (given.is_absolute()) return path;
        return (std::filesystem::path(m_folder) / given).lexically_normal().string();
    }

    void ReadHeader(const toml::table& root, Procedure& procedure);
    void ReadStandards(const toml::table& root, Procedure& procedure);
    void ReadInstruments(const toml::table& root, Procedure& procedure);
    void ReadSteps(const toml::table& root, Procedure& procedure);

private:
    // The array of tables at `key`, or nullptr.
    const toml::array* Tables(const toml::table& root, const char* key) {
        // Null covers both an absent key, which is no error here, and a wrong form, which is
        // reported here; ReadSteps tells the two apart because it needs at least one step. A
        // result that is not null holds only tables, which lets the callers dereference as_table()
        // without a test.
        const toml::node* node = root.get(key);
        if (node == nullptr) return nullptr;
        const toml::array* array = node->as_array();
        if (array == nullptr || !array->is_array_of_tables()) {
            Error(*node, Quoted(key) + " deve essere scritto come [[" + std::string(key) + "]]");
            return nullptr;
        }
        return array;
    }

    // The table's tipo, with the keys that tipo allows checked.
    InstrumentType ReadInstrumentType(const toml::table& table, const std::string& context);
    void ReadChannels(const toml::table& table, Instrument& instrument, const std::string& context);
    void ReadStability(const toml::table& table, Stability& stability, const std::string& context);
    void ReadStep(const toml::table& table, const Procedure& procedure, Step& step,
                  const std::string& context);

    std::string m_file;
    std::string m_folder;
    std::vector<std::string>& m_errors;
};

// Optional keys that are absent leave the defaults of Procedure: one attempt, goOn false, a margin
// of 10. When the table is missing this returns after the error, and ParseProcedure still reads
// the other tables.
void Reader::ReadHeader(const toml::table& root, Procedure& procedure) {
    const toml::node* node = root.get("procedura");
    if (node == nullptr) {
        Error(root, "manca la tabella [procedura]");
        return;
    }
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        Error(*node, "[procedura] deve essere una tabella");
        return;
    }
    const std::string context = "[procedura]";
    CheckKeys(*table,
              {"nome", "versione", "modello", "matricola", "tentativi", "prosegui", "margine",
               "cartella_dati"},
              context);
    String(*table, "nome", procedure.name, true, context);
    String(*table, "versione", procedure.version, true, context);
    String(*table, "modello", procedure.model, true, context);
    if (String(*table, "matricola", procedure.serialPattern, false, context)) {
        try {
            // Built only to see whether the pattern compiles. StartProblems builds it again with
            // the same flag and without a catch, so it relies on this check.
            std::regex check(procedure.serialPattern, std::regex::ECMAScript);
        } catch (const std::regex_error&) {
            Error(*table->get("matricola"),
                  context + ": " + Quoted("matricola") + " non è un'espressione regolare valida");
        }
    }
    // Integer works on a long, hence the local; it is copied only when the key was given and lies
    // between 1 and 100.
    long attempts = 1;
    if (Integer(*table, "tentativi", attempts, 1, 100, false, context))
        procedure.attempts = static_cast<int>(attempts);
    Bool(*table, "prosegui", procedure.goOn, context);
    // 49.9 passes and 50 is refused. The limit is tested only when the key is present and not
    // negative, so the table->get in the error finds it.
    if (NonNegative(*table, "margine", procedure.margin, false, context) && procedure.margin >= 50)
        Error(*table->get("margine"), context + ": " + Quoted("margine") + " deve essere sotto 50");
    std::string folder;
    if (String(*table, "cartella_dati", folder, false, context))
        procedure.dataFolder = Relative(folder);
}

void Reader::ReadStandards(const toml::table& root, Procedure& procedure) {
    const toml::array* array = Tables(root, "campione");
    if (array == nullptr) return;
    // Maps each name to the line of the table that used it first, so that a repeat can point back
    // to it.
    std::map<std::string, int> lines;
    for (const toml::node& node : *array) {
        const toml::table& table = *node.as_table();
        const std::string context =
            "[[campione]] alla riga " + std::to_string(table.source().begin.line);
        CheckKeys(table, {"nome", "valore", "lotto", "scadenza", "incertezza"}, context);
        Standard standard;
        if (String(table, "nome", standard.name, true, context)) {
            const auto [where, added] = lines.emplace(standard.name, table.source().begin.line);
            if (!added)
                Error(*table.get("nome"), context + ": campione " + Quoted(standard.name) +
                                              " già definito alla riga " +
                                              std::to_string(where->second));
        }
        Positive(table, "valore", standard.value, true, context);
        String(table, "lotto", standard.lot, true, context);
        DateValue(table, "scadenza", standard.expiry, context);
        // Read through a local so that the optional stays empty when the key is absent: an
        // uncertainty not given is not an uncertainty of 0 %.
        double uncertainty = 0;
        if (NonNegative(table, "incertezza", uncertainty, false, context))
            standard.uncertainty = uncertainty;
        // Stored even after an error, so that a step naming this standard is not reported as well
        // for an unknown one.
        procedure.standards.push_back(standard);
    }
}

void Reader::ReadInstruments(const toml::table& root, Procedure& procedure) {
    const toml::array* array = Tables(root, "strumento");
    if (array == nullptr) return;
    std::map<std::string, int> lines;
    int switchLine = 0;
    for (const toml::node& node : *array) {
        const toml::table& table = *node.as_table();
        const int line = static_cast<int>(table.source().begin.line);
        const std::string context = "[[strumento]] alla riga " + std::to_string(line);
        Instrument instrument;
        // The type comes first, since it decides which keys are allowed and how the rest of the
        // table is read.
        instrument.type = ReadInstrumentType(table, context);
        if (String(table, "nome", instrument.name, true, context)) {
            const auto [where, added] = lines.emplace(instrument.name, line);
            if (!added)
                Error(*table.get("nome"), context + ": strumento " + Quoted(instrument.name) +
                                              " già definito alla riga " +
                                              std::to_string(where->second));
            // A step whose riferimento is this word skips the instrument lookup, so an instrument
            // with that name could not be reached.
            if (instrument.name == kOperatorReference)
                Error(*table.get("nome"), context + ": il nome " + Quoted(kOperatorReference) +
                                              " è riservato alla lettura dell'operatore");
        }
        const bool port = String(table, "porta", instrument.port, false, context);
        const bool device = String(table, "dispositivo", instrument.device, false, context);
        // One of the two keys names the line, not both. The second test also looks into the table
        // itself: a key that is present with the wrong type has already been reported by String
        // and must not be called missing too.
        if (port && device) {
            Error(*table.get("dispositivo"), context + ": " + Quoted("porta") + " e " +
                                                 Quoted("dispositivo") + " si escludono");
        } else if (!port && !device && table.get("porta") == nullptr &&
                   table.get("dispositivo") == nullptr) {
            Error(table,
                  context + ": manca la chiave " + Quoted("porta") + " o " + Quoted("dispositivo"));
        }
        // This also catches an empty porta, which String lets through because the key is optional.
        if (port && !IsComName(instrument.port))
            Error(*table.get("porta"),
                  context + ": " + Quoted("porta") + " deve essere COMn, con n da 1 a 99");
        // Starts from the default of 9600, which Integer leaves in place when the key is absent.
        long baud = instrument.baud;
        if (Integer(table, "baud", baud, 1, 10000000, false, context)) {
            static const long kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
            // A rate of 14400 passes the broad range above and is refused here, because only the
            // listed rates are allowed.
            if (std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates))
                Error(*table.get("baud"),
                      context + ": " + Quoted("baud") + " non è una velocità di linea ammessa");
            instrument.baud = static_cast<int>(baud);
        }
        if (instrument.type == InstrumentType::Commutatore) {
            // A switch unit carries current and measures nothing: its date is
            // checked only when the file gives one.
            instrument.hasCalibrationDue = table.get("scadenza_taratura") != nullptr;
            if (instrument.hasCalibrationDue)
                DateValue(table, "scadenza_taratura", instrument.calibrationDue, context);
            ReadChannels(table, instrument, context);
            // switchLine is 0 until the first commutatore and then keeps that line, so a third one
            // is also reported against the first.
            if (switchLine != 0)
                Error(table, context +
                                 ": un solo commutatore per procedura (il primo è alla riga " +
                                 std::to_string(switchLine) + ")");
            else
                switchLine = line;
        } else {
            // Without richiesta the default query of Instrument stays. The date has no such
            // default: DateValue reports a multimetro without one.
            String(table, "richiesta", instrument.query, false, context);
            DateValue(table, "scadenza_taratura", instrument.calibrationDue, context);
        }
        procedure.instruments.push_back(instrument);
    }
}

// The type stays multimetro when tipo is absent, and also when it is no text, which String has
// then reported. Keys are checked per type, so canali in a multimetro or richiesta in a
// commutatore counts as unknown.
InstrumentType Reader::ReadInstrumentType(const toml::table& table, const std::string& context) {
    std::string type = InstrumentTypeName(InstrumentType::Multimetro);
    String(table, "tipo", type, false, context);
    if (type == InstrumentTypeName(InstrumentType::Commutatore)) {
        CheckKeys(table,
                  {"nome", "tipo", "porta", "dispositivo", "baud", "canali", "scadenza_taratura"},
                  context);
        return InstrumentType::Commutatore;
    }
    if (type == InstrumentTypeName(InstrumentType::Multimetro)) {
        CheckKeys(
            table,
            {"nome", "tipo", "porta", "dispositivo", "baud", "richiesta", "scadenza_taratura"},
            context);
    } else {
        // Read on as a multimetro, for the other mistakes of the table.
        Error(*table.get("tipo"), context + ": tipo di strumento sconosciuto " + Quoted(type) +
                                      " (tipi: multimetro, commutatore)");
    }
    return InstrumentType::Multimetro;
}

void Reader::ReadChannels(const toml::table& table, Instrument& instrument,
                          const std::string& context) {
    const toml::table* channels = Table(table, "canali", true, context);
    if (channels == nullptr) return;
    const std::string channelsContext = context + ", " + Quoted("canali");
    if (channels->empty()) Error(*channels, channelsContext + " è vuoto");
    // In the file's order, so that a channel given twice is refused where it
    // is written the second time.
    for (const auto& [keyPointer, nodePointer] : InFileOrder(*channels)) {
        const toml::key& key = *keyPointer;
        const toml::node& node = *nodePointer;
        const std::string slot(key.str());
        // "COM3" and "/dev/pts/5" pass, "ttyS0" and "COM100" do not. This error points at the key,
        // the ones below at the value.
        if (!IsComName(slot) && (slot.empty() || slot[0] != '/')) {
            Error(key.source(), channelsContext + ": " + Quoted(slot) +
                                    " non è un nome COMn (n da 1 a 99) né un percorso assoluto");
            continue;
        }
        if (!node.is_string() || !ScpiSwitch::IsChannel(node.value<std::string>().value_or(""))) {
            Error(node, channelsContext + ": il canale di " + Quoted(slot) +
                            " deve essere un testo come \"(@101)\"");
            continue;
        }
        const std::string channel = node.value<std::string>().value_or("");
        // A channel serves one slot. With COM3 = "(@101)" followed by COM4 = "(@101)", the second
        // is refused at its own value and the message names COM3. The same slot twice cannot get
        // this far, because TOML refuses a repeated key.
        const auto taken =
            std::find_if(instrument.channels.begin(), instrument.channels.end(),
                         [&](const SwitchChannel& other) { return other.channel == channel; });
        if (taken != instrument.channels.end()) {
            Error(node,
                  channelsContext + ": il canale " + channel + " è già di " + Quoted(taken->slot));
            continue;
        }
        instrument.channels.push_back({slot, channel});
    }
}

// Serves both the stabilita step, whose keys sit in the step's own table, and the gate of a
// calibrazione, which keeps them in a nested one. The callers check for unknown keys, since the
// allowed sets differ.
void Reader::ReadStability(const toml::table& table, Stability& stability,
                           const std::string& context) {
    Positive(table, "finestra_s", stability.windowS, true, context);
    NonNegative(table, "variazione_max", stability.maxVariation, true, context);
    // With a window of 20 s a timeout of 20 s is accepted and one of 19 s refused, as it would run
    // out before a single window is full.
    if (Positive(table, "timeout_s", stability.timeoutS, true, context) &&
        stability.timeoutS < stability.windowS)
        Error(*table.get("timeout_s"),
              context + ": " + Quoted("timeout_s") + " è più breve di " + Quoted("finestra_s"));
}

// step.type must already be set, and `procedure` must already hold its standards and instruments.
// Each case begins with its own list of keys, so a key that belongs to another type of step is
// refused; the fields of the other types keep their defaults.
void Reader::ReadStep(const toml::table& table, const Procedure& procedure, Step& step,
                      const std::string& context) {
    switch (step.type) {
        case StepType::Identita:
            CheckKeys(table, {"tipo", "nome", "hardware", "software"}, context);
            StringList(table, "hardware", step.hardware, context);
            StringList(table, "software", step.software, context);
            break;
        case StepType::Parametri: {
            CheckKeys(table, {"tipo", "nome", "valori", "salva"}, context);
            Bool(table, "salva", step.save, context);
            const toml::table* values = Table(table, "valori", true, context);
            if (values == nullptr) break;
            if (values->empty()) Error(*values, context + ": " + Quoted("valori") + " è vuoto");
            // Written in the file's order: the meter checks some values against
            // others already set (Sigma_min below Sigma_max).
            for (const auto& [keyPointer, nodePointer] : InFileOrder(*values)) {
                const toml::key& key = *keyPointer;
                const toml::node& node = *nodePointer;
                const std::string name(key.str());
                const Parameter* parameter = FindParameter(name);
                if (parameter == nullptr) {
                    Error(key.source(), context + ": parametro sconosciuto " + Quoted(name) +
                                            " (parametri: " + ParameterNames() + ")");
                    // Only this entry is dropped; the loop goes on, so the values after it are
                    // checked in the same reading.
                    continue;
                }
                ParameterValue value{name, 0};
                if (!Number(node, value.value, context + ": " + Quoted(name))) continue;
                // The meter takes a whole number of seven digits at most.
                const double wire = value.value * parameter->factor;
                // k_cella has a factor of 1000: 0.475 gives 475 and passes, 0.4755 gives 475.5 and
                // is refused. The 1e-6 forgives the tiny error that binary floating point can
                // leave in the product.
                if (wire < 0 || wire > 9999999 || std::fabs(wire - std::round(wire)) > 1e-6) {
                    Error(node, context + ": " + Quoted(name) +
                                    " non si può scrivere nel "
                                    "conducimetro (valore fuori "
                                    "campo o troppi decimali)");
                    continue;
                }
                // The value is stored in the file's unit; `wire` served only for the check.
                step.values.push_back(value);
            }
            break;
        }
        case StepType::Messaggio: {
            CheckKeys(table, {"tipo", "nome", "testo", "immagine", "domanda"}, context);
            String(table, "testo", step.text, true, context);
            std::string image;
            if (String(table, "immagine", image, false, context)) {
                step.image = Relative(image);
                // With an error_code is_regular_file does not throw on a file system error: a path
                // that cannot be examined counts as not found.
                std::error_code error;
                if (!std::filesystem::is_regular_file(step.image, error))
                    Error(*table.get("immagine"),
                          context + ": immagine non trovata: " + step.image);
            }
            Bool(table, "domanda", step.question, context);
            break;
        }
        case StepType::Stabilita:
            CheckKeys(table,
                      {"tipo", "nome", "grandezza", "finestra_s", "variazione_max", "timeout_s"},
                      context);
            // The quantity is found by its label. quantityCode starts at 0, and finding it still
            // there means that no label matched; the message then lists the labels that exist.
            if (String(table, "grandezza", step.quantity, true, context)) {
                for (int i = 0; i < measure::QuantityCount(); ++i)
                    if (step.quantity == measure::Quantities()[i].label)
                        step.quantityCode = measure::Quantities()[i].code;
                if (step.quantityCode == 0) {
                    std::string names;
                    for (int i = 0; i < measure::QuantityCount(); ++i)
                        names += std::string(i == 0 ? "" : ", ") + measure::Quantities()[i].label;
                    Error(*table.get("grandezza"), context + ": grandezza sconosciuta " +
                                                       Quoted(step.quantity) +
                                                       " (grandezze: " + names + ")");
                }
            }
            ReadStability(table, step.stability, context);
            break;
        case StepType::Calibrazione: {
            CheckKeys(table,
                      {"tipo", "nome", "campione", "tolleranza", "k_cella", "stabilita", "salva"},
                      context);
            Bool(table, "salva", step.save, context);
            // String stands first in the condition: when campione is missing or empty its own
            // error is enough, and the lookup is not tried.
            if (String(table, "campione", step.standard, true, context) &&
                procedure.FindStandard(step.standard) == nullptr)
                Error(*table.get("campione"), context + ": campione sconosciuto " +
                                                  Quoted(step.standard) +
                                                  " (nessun [[campione]] con questo nome)");
            NonNegative(table, "tolleranza", step.tolerance, true, context);
            Range(table, "k_cella", step.kMin, step.kMax, true, context);
            // A calibration has a fixed quantity, so grandezza is not among its keys, neither in
            // the step nor in the nested stabilita.
            step.quantity = "Sigma_25_med";
            step.quantityCode = measure::kSigma25MeanCode;
            const toml::table* gate = Table(table, "stabilita", true, context);
            if (gate != nullptr) {
                const std::string gateContext = context + ", " + Quoted("stabilita");
                CheckKeys(*gate, {"finestra_s", "variazione_max", "timeout_s"}, gateContext);
                ReadStability(*gate, step.stability, gateContext);
            }
            break;
        }
        case StepType::Uscita: {
            CheckKeys(table, {"tipo", "nome", "livelli", "tolleranza", "attesa_s", "riferimento"},
                      context);
            const toml::node* node = Find(table, "livelli", true, context);
            if (node != nullptr) {
                const toml::array* array = node->as_array();
                if (array == nullptr || array->empty()) {
                    Error(*node, context + ": " + Quoted("livelli") +
                                     " deve essere un elenco di livelli in mA");
                } else {
                    for (const toml::node& item : *array) {
                        const long level = static_cast<long>(item.value<int64_t>().value_or(0));
                        // The type test refuses 4.0, a float in TOML, whatever number was taken
                        // from it. A level may appear once: [4, 12, 4] is refused at its third
                        // item. Accepted levels keep the order of the file.
                        if (!item.is_integer() || std::find(std::begin(kLevels), std::end(kLevels),
                                                            level) == std::end(kLevels)) {
                            Error(item, context + ": livello non ammesso (4, 8, 12, 16 o 20 mA)");
                        } else if (std::find(step.levels.begin(), step.levels.end(), level) !=
                                   step.levels.end()) {
                            Error(item,
                                  context + ": livello " + std::to_string(level) + " mA ripetuto");
                        } else {
                            step.levels.push_back(static_cast<int>(level));
                        }
                    }
                }
            }
            NonNegative(table, "tolleranza", step.tolerance, true, context);
            NonNegative(table, "attesa_s", step.waitS, true, context);
            // The operator's reading needs no [[strumento]]. Another name must belong to an
            // instrument already read, and to a multimetro, because a commutatore only connects a
            // loop and gives no reading.
            if (String(table, "riferimento", step.reference, true, context) &&
                step.reference != kOperatorReference) {
                const Instrument* instrument = procedure.FindInstrument(step.reference);
                if (instrument == nullptr)
                    Error(*table.get("riferimento"), context + ": strumento sconosciuto " +
                                                         Quoted(step.reference) +
                                                         " (un [[strumento]] o \"operatore\")");
                else if (instrument->type != InstrumentType::Multimetro)
                    Error(*table.get("riferimento"),
                          context + ": " + Quoted(step.reference) +
                              " è un commutatore: il riferimento è un multimetro o "
                              "\"operatore\"");
            }
            break;
        }
        case StepType::Serie: {
            CheckKeys(table, {"tipo", "nome", "acquisizioni", "intervallo_s", "criteri"}, context);
            long acquisitions = 0;
            // step.acquisitions stays 0 when the count is refused, and the duration test further
            // down needs both numbers above 0, so a bad count does not bring a second error. For
            // 60 acquisitions every 10 s the duration compared with kMaxSeriesTicks is 600.
            if (Integer(table, "acquisizioni", acquisitions, 1, 9999999, true, context))
                step.acquisitions = static_cast<int>(acquisitions);
            // The series ticks once a second: its interval is whole seconds.
            if (Positive(table, "intervallo_s", step.intervalS, true, context) &&
                (step.intervalS != std::floor(step.intervalS) || step.intervalS > 86400))
                Error(*table.get("intervallo_s"),
                      context + ": " + Quoted("intervallo_s") +
                          " deve essere un numero intero di secondi (al massimo 86400)");
            else if (step.acquisitions > 0 && step.intervalS > 0 &&
                     step.acquisitions * step.intervalS > kMaxSeriesTicks)
                Error(*table.get("acquisizioni"),
                      context + ": la serie durerebbe troppo (acquisizioni × intervallo_s)");
            const toml::table* criteria = Table(table, "criteri", true, context);
            // Counted after Table has run, so that a difference later on can only come from
            // mistakes inside criteri.
            const std::size_t errorsBefore = m_errors.size();
            if (criteria != nullptr) {
                const std::string criteriaContext = context + ", " + Quoted("criteri");
                CheckKeys(*criteria,
                          {"riferimento", "tolleranza", "sd_max", "temperatura", "fallite_max"},
                          criteriaContext);
                // One local serves three keys. It is copied into an optional only when the reader
                // returned true, so a criterion that is absent stays unset, which differs from a
                // limit of 0.
                double value = 0;
                if (Positive(*criteria, "riferimento", value, false, criteriaContext))
                    step.criteria.reference = value;
                if (NonNegative(*criteria, "tolleranza", value, false, criteriaContext))
                    step.criteria.tolerance = value;
                if (NonNegative(*criteria, "sd_max", value, false, criteriaContext))
                    step.criteria.sdMax = value;
                double min = 0;
                double max = 0;
                // The two ends are set together or not at all; a refused range leaves both unset.
                if (Range(*criteria, "temperatura", min, max, false, criteriaContext)) {
                    step.criteria.temperatureMin = min;
                    step.criteria.temperatureMax = max;
                }
                long failed = 0;
                if (Integer(*criteria, "fallite_max", failed, 0, 9999999, false, criteriaContext))
                    step.criteria.failedMax = static_cast<int>(failed);
            }
            // A criterion already refused is not judged again as missing.
            if (criteria != nullptr && m_errors.size() == errorsBefore) {
                // The criteria are judged as the acceptance series' verdict
                // judges them: pairs together, and at least one on the values
                // measured, or the step could never be found CONFORME.
                std::string problem;
                // The second message can appear only for criteria that ValidateCriteria accepts,
                // so one table does not get both.
                if (!ValidateCriteria(SeriesJudgement(step.criteria), problem))
                    Error(*table.get("criteri"),
                          context + ", " + Quoted("criteri") + ": " + problem);
                else if (!SeriesJudgement(step.criteria).AnyOnValues())
                    Error(*table.get("criteri"),
                          context + ", " + Quoted("criteri") + ": serve almeno " +
                              Quoted("riferimento") + " con " + Quoted("tolleranza") + ", " +
                              Quoted("sd_max") + " o " + Quoted("temperatura"));
            }
            break;
        }
    }
}

void Reader::ReadSteps(const toml::table& root, Procedure& procedure) {
    const toml::array* array = Tables(root, "passo");
    if (array == nullptr) {
        // Tables has already reported a passo written in the wrong form, so only an absent key
        // needs a message here.
        if (root.get("passo") == nullptr) Error(root, "nessun [[passo]] nella procedura");
        return;
    }
    // A new StepType has to be added here as well as in StepTypeName and ReadStep, or its tipo is
    // refused as unknown.
    static const StepType kTypes[] = {
        StepType::Identita,     StepType::Parametri, StepType::Messaggio, StepType::Stabilita,
        StepType::Calibrazione, StepType::Uscita,    StepType::Serie};
    std::map<std::string, int> lines;
    for (const toml::node& node : *array) {
        const toml::table& table = *node.as_table();
        Step step;
        step.line = static_cast<int>(table.source().begin.line);
        std::string context = "[[passo]] alla riga " + std::to_string(step.line);
        std::string type;
        // Without a known tipo nothing tells which keys belong to the step, so the step is left
        // out and the loop goes on with the next one.
        if (!String(table, "tipo", type, true, context)) continue;
        const StepType* found =
            std::find_if(std::begin(kTypes), std::end(kTypes),
                         [&](StepType candidate) { return type == StepTypeName(candidate); });
        if (found == std::end(kTypes)) {
            std::string names;
            for (StepType candidate : kTypes)
                names += std::string(names.empty() ? "" : ", ") + StepTypeName(candidate);
            Error(*table.get("tipo"), context + ": tipo di passo sconosciuto " + Quoted(type) +
                                          " (tipi: " + names + ")");
            continue;
        }
        step.type = *found;
        if (String(table, "nome", step.name, true, context)) {
            // From here on the messages name the step instead of its line. Without a valid name
            // the line stays in use, and the step is still read for its other mistakes.
            context = "passo " + Quoted(step.name);
            const auto [where, added] = lines.emplace(step.name, step.line);
            if (!added)
                Error(*table.get("nome"), context + ": nome di passo già usato alla riga " +
                                              std::to_string(where->second));
        }
        ReadStep(table, procedure, step, context);
        procedure.steps.push_back(step);
    }
}

}  // namespace

bool LoadProcedure(const std::string& path, Procedure& procedure,
                   std::vector<std::string>& errors) {
    // ParseProcedure clears these as well, but a file that cannot be opened returns before
    // reaching it, and the caller must not be left with an earlier procedure or its errors.
    errors.clear();
    procedure = Procedure();
    procedure.path = path;
    // Binary mode keeps the line endings as they are on disk, so that the hash is taken over the
    // file's own bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No place in the file applies, so 1:1 stands in to keep the shape of the other messages.
        errors.push_back(path + ":1:1: impossibile leggere il file");
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return ParseProcedure(bytes.str(), path, procedure, errors);
}

bool ParseProcedure(const std::string& text, const std::string& path, Procedure& procedure,
                    std::vector<std::string>& errors) {
    // Works on text already in memory: `path` is not opened, but it heads the messages and gives
    // the folder for relative paths. `text` has to be the exact content of the file for sha256 to
    // identify it.
    errors.clear();
    procedure = Procedure();
    procedure.path = path;
    // Taken before parsing, so the hash is there even when the TOML is not valid.
    procedure.sha256 = Sha256Hex(text);

    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& error) {
        // A syntax error ends the reading with this single message, because there is no table to
        // go on with.
        const toml::source_region& where = error.source();
        errors.push_back(path + ":" + std::to_string(where.begin.line) + ":" +
                         std::to_string(where.begin.column) +
                         ": TOML non valido: " + std::string(error.description()));
        return false;
    }
    // For "/prove/a.toml" the folder is "/prove"; for a bare "a.toml" it is empty, and the Reader
    // gets "." instead.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    Reader reader(path, folder.empty() ? "." : folder, errors);
    // A misspelt table such as [[campioni]] is refused here; otherwise its contents would be
    // passed over in silence.
    reader.CheckKeys(root, {"procedura", "campione", "strumento", "passo"}, "il file");
    reader.ReadHeader(root, procedure);
    reader.ReadStandards(root, procedure);
    reader.ReadInstruments(root, procedure);
    reader.ReadSteps(root, procedure);
    // On false the procedure may be partly filled and may hold values that were refused, so it
    // must not be run.
    return errors.empty();
}

// An empty result means there is no objection. The procedure must have loaded without errors,
// since its pattern is compiled here outside any try. The day comes from the caller, so the result
// does not depend on the clock.
std::vector<std::string> StartProblems(const Procedure& procedure, const std::string& serialNumber,
                                       const Date& today) {
    std::vector<std::string> problems;
    // An empty serial number is refused even when the procedure has no pattern. regex_match needs
    // the whole text to fit: the pattern [0-9]{4} takes "1234" and refuses "12345".
    if (serialNumber.empty()) {
        problems.push_back("manca la matricola dell'unità");
    } else if (!procedure.serialPattern.empty() &&
               !std::regex_match(serialNumber,
                                 std::regex(procedure.serialPattern, std::regex::ECMAScript))) {
        problems.push_back("la matricola " + Quoted(serialNumber) +
                           " non corrisponde alla regola della procedura (" +
                           procedure.serialPattern + ")");
    }
    std::vector<std::string> told;
    // True the first time a key is seen and false afterwards, so a standard used by three
    // calibrations is told once. The prefix in the key keeps a campione and a strumento of the
    // same name apart.
    auto once = [&](const std::string& name) {
        if (std::find(told.begin(), told.end(), name) != told.end()) return false;
        told.push_back(name);
        return true;
    };
    for (const Step& step : procedure.steps) {
        // A standard is judged only when a calibration uses it; an expired one that no step names
        // raises no objection. The comparison is strict: an expiry of 30/06/2027 still holds on
        // that day and is objected to from 01/07/2027.
        if (step.type == StepType::Calibrazione) {
            const Standard* standard = procedure.FindStandard(step.standard);
            if (standard != nullptr && standard->expiry < today &&
                once("campione:" + standard->name))
                problems.push_back("il campione " + Quoted(standard->name) + " (lotto " +
                                   standard->lot + ") è scaduto il " + DateText(standard->expiry));
        }
        // A multimeter is judged in the same way, only when an uscita step reads it. The
        // operator's reading has no instrument to look up.
        if (step.type == StepType::Uscita && step.reference != kOperatorReference) {
            const Instrument* instrument = procedure.FindInstrument(step.reference);
            if (instrument != nullptr && instrument->calibrationDue < today &&
                once("strumento:" + instrument->name))
                problems.push_back("lo strumento " + Quoted(instrument->name) +
                                   " ha la taratura scaduta il " +
                                   DateText(instrument->calibrationDue));
        }
    }
    // A declared switch unit is there for the bench to use.
    for (const Instrument& instrument : procedure.instruments)
        if (instrument.type == InstrumentType::Commutatore && instrument.hasCalibrationDue &&
            instrument.calibrationDue < today && once("strumento:" + instrument.name))
            problems.push_back("il commutatore " + Quoted(instrument.name) +
                               " ha la taratura scaduta il " + DateText(instrument.calibrationDue));
    return problems;
}

}  // namespace procedure

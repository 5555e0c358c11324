// The procedure file read from real files: a complete file taken whole, each
// kind of mistake refused at its line and column, and the start checks.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ProcedureFile.h"
#include "TempFolder.h"

using namespace procedure;

namespace {

// Every kind of table and step; the line numbers matter to the cases below.
const char kGood[] =
    "[procedura]\n"                                                             // 1
    "nome = \"Collaudo finale\"\n"                                              // 2
    "versione = \"3\"\n"                                                        // 3
    "modello = \"TC-100\"\n"                                                    // 4
    "matricola = '^TC[0-9]{6}$'\n"                                              // 5
    "tentativi = 2\n"                                                           // 6
    "prosegui = false\n"                                                        // 7
    "margine = 10\n"                                                            // 8
    "\n"                                                                        // 9
    "[[campione]]\n"                                                            // 10
    "nome = \"KCl 1413\"\n"                                                     // 11
    "valore = 1413\n"                                                           // 12
    "lotto = \"L2026-118\"\n"                                                   // 13
    "scadenza = 2027-06-30\n"                                                   // 14
    "incertezza = 0.5\n"                                                        // 15
    "\n"                                                                        // 16
    "[[strumento]]\n"                                                           // 17
    "nome = \"multimetro\"\n"                                                   // 18
    "porta = \"COM9\"\n"                                                        // 19
    "baud = 9600\n"                                                             // 20
    "richiesta = \"MEAS:CURR:DC?\"\n"                                           // 21
    "scadenza_taratura = 2027-03-31\n"                                          // 22
    "\n"                                                                        // 23
    "[[passo]]\n"                                                               // 24
    "tipo = \"identita\"\n"                                                     // 25
    "nome = \"Identità\"\n"                                                     // 26
    "hardware = [\"4300127\"]\n"                                                // 27
    "\n"                                                                        // 28
    "[[passo]]\n"                                                               // 29
    "tipo = \"parametri\"\n"                                                    // 30
    "nome = \"Configurazione\"\n"                                               // 31
    "valori = { Sigma_min = 20, k_cella = 0.085, alfa_T = 0.02 }\n"             // 32
    "salva = true\n"                                                            // 33
    "\n"                                                                        // 34
    "[[passo]]\n"                                                               // 35
    "tipo = \"stabilita\"\n"                                                    // 36
    "nome = \"Attesa stabilità\"\n"                                             // 37
    "grandezza = \"Sigma_25_med\"\n"                                            // 38
    "finestra_s = 20\n"                                                         // 39
    "variazione_max = 0.2\n"                                                    // 40
    "timeout_s = 180\n"                                                         // 41
    "\n"                                                                        // 42
    "[[passo]]\n"                                                               // 43
    "tipo = \"calibrazione\"\n"                                                 // 44
    "nome = \"Calibrazione\"\n"                                                 // 45
    "campione = \"KCl 1413\"\n"                                                 // 46
    "tolleranza = 1.0\n"                                                        // 47
    "k_cella = [0.075, 0.095]\n"                                                // 48
    "stabilita = { finestra_s = 20, variazione_max = 0.2, timeout_s = 180 }\n"  // 49
    "\n"                                                                        // 50
    "[[passo]]\n"                                                               // 51
    "tipo = \"uscita\"\n"                                                       // 52
    "nome = \"Uscita 4-20 mA\"\n"                                               // 53
    "livelli = [4, 8, 12, 16, 20]\n"                                            // 54
    "tolleranza = 0.1\n"                                                        // 55
    "attesa_s = 2\n"                                                            // 56
    "riferimento = \"multimetro\"\n"                                            // 57
    "\n"                                                                        // 58
    "[[passo]]\n"                                                               // 59
    "tipo = \"messaggio\"\n"                                                    // 60
    "nome = \"Controllo visivo\"\n"                                             // 61
    "testo = \"Il display è acceso?\"\n"                                        // 62
    "domanda = true\n";                                                         // 63

// kGood with a switch unit for a bench of three slots.
const std::string kBench = std::string(kGood) +
                           "\n"                                     // 64
                           "[[strumento]]\n"                        // 65
                           "nome = \"commutatore\"\n"               // 66
                           "tipo = \"commutatore\"\n"               // 67
                           "dispositivo = \"/tmp/tarvo-switch\"\n"  // 68
                           "canali = { COM4 = \"(@102)\", COM3 = \"(@101)\", "
                           "\"/dev/pts/5\" = \"(@103)\" }\n";  // 69

// Writes `text` under the process's temporary path and returns that path, which is also the start
// of the messages LoadProcedure gives. Binary mode keeps the bytes exactly as given, as the
// SHA-256 comparison needs, and truncation lets a name be used again with a shorter text. The
// stream is a temporary, so the file is closed before the path is returned.
std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = ProcessTempPath(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// `base` with the first `find` replaced by `replace`.
std::string Changed(const std::string& find, const std::string& replace,
                    const std::string& base = kGood) {
    std::string text = base;
    const std::string::size_type at = text.find(find);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns a string. A missing `find` is recorded as a failure and the base
    // text comes back unchanged.
    EXPECT_NE(at, std::string::npos) << find;
    if (at != std::string::npos) text.replace(at, find.size(), replace);
    return text;
}

TEST(ProcedureFile, CompleteFileIsReadWhole) {
    const std::string path = WriteFile("good.toml", kGood);
    Procedure procedure;
    std::vector<std::string> errors;
    // The message is built only on failure, and the check for an empty list keeps errors[0] from
    // being read when a load fails without saying why.
    ASSERT_TRUE(LoadProcedure(path, procedure, errors)) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(procedure.name, "Collaudo finale");
    EXPECT_EQ(procedure.version, "3");
    EXPECT_EQ(procedure.attempts, 2);
    // The hash is of the file's bytes as they stand on disk, comments and spacing included, not of
    // the values read from it.
    EXPECT_EQ(procedure.sha256, Sha256Hex(kGood));
    ASSERT_EQ(procedure.standards.size(), 1u);
    EXPECT_EQ(procedure.standards[0].expiry.year, 2027);
    EXPECT_EQ(procedure.standards[0].expiry.month, 6);
    EXPECT_EQ(procedure.standards[0].expiry.day, 30);
    ASSERT_EQ(procedure.steps.size(), 6u);
    const Step& parameters = procedure.steps[1];
    ASSERT_EQ(parameters.values.size(), 3u);
    EXPECT_EQ(parameters.values[1].name, "k_cella");
    EXPECT_DOUBLE_EQ(parameters.values[1].value, 0.085);
    EXPECT_TRUE(parameters.save);
    // The file names the quantity as text, "Sigma_25_med"; loading turns it into its numeric code,
    // so a name that is not known is caught here and not during a run.
    EXPECT_EQ(procedure.steps[2].quantityCode, 11);
    EXPECT_DOUBLE_EQ(procedure.steps[3].kMin, 0.075);
    EXPECT_DOUBLE_EQ(procedure.steps[3].stability.timeoutS, 180);
    EXPECT_EQ(procedure.steps[4].levels, (std::vector<int>{4, 8, 12, 16, 20}));
    EXPECT_TRUE(procedure.steps[5].question);
}

// The example the README points to stays a valid file.
TEST(ProcedureFile, ExampleIsValid) {
    Procedure procedure;
    std::vector<std::string> errors;
    // TARVO_EXAMPLES_DIR is joined to the file name by literal concatenation, so the build must
    // define it as a quoted string.
    EXPECT_TRUE(LoadProcedure(TARVO_EXAMPLES_DIR "/procedura_esempio.toml", procedure, errors))
        << (errors.empty() ? "" : errors[0]);
    // The count is tied to the example's content: adding or removing a step there means changing
    // this number.
    EXPECT_EQ(procedure.steps.size(), 7u);
}

TEST(ProcedureFile, Sha256OfKnownText) {
    // The published digest of "abc" checks the hash against something outside the program. The
    // complete-file test compares Sha256Hex with itself, so it would not notice a wrong algorithm.
    // The digest is expected in lower-case hexadecimal, 64 digits long.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct BadCase {
    const char* find;
    const char* replace;
    const char* place;   // "LINE:COLUMN"
    const char* reason;  // a part of the message
};

// One mistake each; the message names where it is and what is wrong.
const BadCase kBadCases[] = {
    {"salva = true", "salvare = true", "33:1", "chiave sconosciuta «salvare»"},
    {"tentativi = 2", "tentativi = \"2\"", "6:13", "«tentativi» deve essere un numero intero"},
    {"tentativi = 2", "tentativi = 0", "6:13", "«tentativi» deve essere tra 1 e 100"},
    {"nome = \"Collaudo finale\"\n", "", "1:1", "[procedura]: manca la chiave «nome»"},
    {"campione = \"KCl 1413\"\n", "", "43:1", "manca la chiave «campione»"},
    {"k_cella = [0.075, 0.095]", "k_cella = [0.095, 0.075]", "48:11",
     "il minimo supera il massimo"},
    {"tolleranza = 0.1", "tolleranza = -0.1", "55:14", "«tolleranza» non può essere negativo"},
    {"variazione_max = 0.2\n", "variazione_max = -0.2\n", "40:18",
     "«variazione_max» non può essere negativo"},
    {"nome = \"Calibrazione\"", "nome = \"Identità\"", "45:8",
     "nome di passo già usato alla riga 24"},
    {"\"Sigma_25_med\"", "\"Sigma25\"", "38:13", "grandezza sconosciuta «Sigma25»"},
    {"campione = \"KCl 1413\"", "campione = \"KCl 1412\"", "46:12",
     "campione sconosciuto «KCl 1412»"},
    {"riferimento = \"multimetro\"", "riferimento = \"dmm\"", "57:15",
     "strumento sconosciuto «dmm»"},
    {"'^TC[0-9]{6}$'", "'^TC[0-9'", "5:13", "non è un'espressione regolare valida"},
    {"Sigma_min = 20", "sigma_min = 20", "32:12", "parametro sconosciuto «sigma_min»"},
    {"k_cella = 0.085", "k_cella = 0.0855", "32:38", "«k_cella» non si può scrivere"},
    {"valore = 1413", "valore = 14 13", "12:13", "TOML non valido"},
    {"scadenza = 2027-06-30", "scadenza = \"2027-06-30\"", "14:12",
     "«scadenza» deve essere una data"},
    {"tipo = \"uscita\"", "tipo = \"usita\"", "52:8", "tipo di passo sconosciuto «usita»"},
    {"[4, 8, 12, 16, 20]", "[4, 8, 10]", "54:18", "livello non ammesso"},
    {"[4, 8, 12, 16, 20]", "[4, 8, 4]", "54:18", "livello 4 mA ripetuto"},
    {"porta = \"COM9\"", "porta = \"COM0\"", "19:9", "«porta» deve essere COMn"},
    {"domanda = true", "domanda = \"sì\"", "63:11", "«domanda» deve essere true o false"},
    {"finestra_s = 20, variazione_max = 0.2, timeout_s = 180",
     "finestra_s = 20, variazione_max = 0.2, timeout_s = 10", "49:66",
     "«timeout_s» è più breve di «finestra_s»"},
    {"[[passo]]\ntipo = \"identita\"", "[[passi]]\ntipo = \"identita\"", "24:3",
     "chiave sconosciuta «passi»"},
};

// Each of `cases` made in `base` is refused, named with its place.
void ExpectEachRefused(const std::string& base, const BadCase* begin, const BadCase* end) {
    // `end` is one past the last case, as std::end gives it. The same file name is rewritten on
    // each pass, and each pass has its own Procedure and error list, so nothing carries over from
    // one mistake to the next.
    for (const BadCase* bad = begin; bad != end; ++bad) {
        SCOPED_TRACE(std::string(bad->find) + " -> " + bad->replace);
        const std::string path = WriteFile("bad.toml", Changed(bad->find, bad->replace, base));
        Procedure procedure;
        std::vector<std::string> errors;
        EXPECT_FALSE(LoadProcedure(path, procedure, errors));
        // This guards errors[0] in the message below. Being fatal, it leaves the whole function,
        // so the cases after this one are not tried.
        ASSERT_FALSE(errors.empty());
        // The colon and space after the place make the match exact: without them an expected "6:1"
        // would also accept an error at 6:13.
        const std::string expected = path + ":" + bad->place + ": ";
        bool found = false;
        // One edit can cause more than one error, so the expected one may be anywhere in the list.
        // Renaming "canali" to "canale" gives an unknown key at 69:1 and a missing key at 65:1,
        // and two cases look for one each. Place and reason must be in the same message.
        for (const std::string& error : errors)
            found = found || (error.compare(0, expected.size(), expected) == 0 &&
                              error.find(bad->reason) != std::string::npos);
        EXPECT_TRUE(found) << "expected " << expected << "... " << bad->reason << "\ngot "
                           << errors[0];
    }
}

TEST(ProcedureFile, EachMistakeIsNamedWithItsPlace) {
    ExpectEachRefused(kGood, std::begin(kBadCases), std::end(kBadCases));
}

TEST(ProcedureFile, BenchSwitchUnitIsReadWhole) {
    Procedure procedure;
    std::vector<std::string> errors;
    ASSERT_TRUE(LoadProcedure(WriteFile("good.toml", kGood), procedure, errors));
    // A file without a switch unit is valid, and a null Switch() is how a caller learns that there
    // is none.
    EXPECT_EQ(procedure.Switch(), nullptr);
    // The instrument in kGood has no "tipo" at all: a multimeter is what an instrument is when the
    // file does not say.
    EXPECT_EQ(procedure.instruments[0].type, InstrumentType::Multimetro);

    // The same Procedure is loaded a second time, so the size of 2 below also shows that a load
    // replaces the earlier content: appending would leave 3 instruments.
    ASSERT_TRUE(LoadProcedure(WriteFile("bench.toml", kBench), procedure, errors))
        << (errors.empty() ? "" : errors[0]);
    ASSERT_EQ(procedure.instruments.size(), 2u);
    const Instrument* unit = procedure.Switch();
    // The addresses are compared, so Switch() must point into the procedure's own list and not at
    // a copy. The pointer is therefore good only while that list stays as it is; another load into
    // the same Procedure may leave it dangling.
    ASSERT_EQ(unit, &procedure.instruments[1]);
    EXPECT_EQ(unit->type, InstrumentType::Commutatore);
    EXPECT_EQ(unit->device, "/tmp/tarvo-switch");
    // The bench's table gives no "baud", so this is the default and not a value read from the
    // file.
    EXPECT_EQ(unit->baud, 9600);
    // A switch unit may leave out "scadenza_taratura"; the flag records that no date was given,
    // and the start checks then have nothing to compare.
    EXPECT_FALSE(unit->hasCalibrationDue);
    // In the file's order; a slot is found by its key as written.
    ASSERT_EQ(unit->channels.size(), 3u);
    EXPECT_EQ(unit->channels[0].slot, "COM4");
    EXPECT_EQ(unit->channels[1].slot, "COM3");
    EXPECT_EQ(unit->channels[2].slot, "/dev/pts/5");
    // The lookup is an exact comparison of text: a different case ("com3") or a trailing slash
    // finds nothing, although the slot meant is plain to a reader. The last entry is the unit's
    // own device, which is not one of the slots it switches.
    const struct {
        const char* slot;
        const char* channel;  // nullptr: none
    } slots[] = {{"COM3", "(@101)"},
                 {"COM4", "(@102)"},
                 {"/dev/pts/5", "(@103)"},
                 {"COM5", nullptr},
                 {"com3", nullptr},
                 {"/dev/pts/5/", nullptr},
                 {"/tmp/tarvo-switch", nullptr}};
    for (const auto& s : slots) {
        const SwitchChannel* channel = unit->ChannelFor(s.slot);
        if (s.channel == nullptr) {
            EXPECT_EQ(channel, nullptr) << s.slot;
        } else {
            // Fatal, because the next line reads through the pointer.
            ASSERT_NE(channel, nullptr) << s.slot;
            EXPECT_EQ(channel->channel, s.channel) << s.slot;
        }
    }
}

// The switch unit's table: one mistake each, in the bench file.
const BadCase kBadSwitchCases[] = {
    {"tipo = \"commutatore\"", "tipo = \"commutatori\"", "67:8",
     "tipo di strumento sconosciuto «commutatori» (tipi: multimetro, commutatore)"},
    {"tipo = \"commutatore\"", "tipo = 2", "67:8", "«tipo» deve essere un testo"},
    {"COM4 = ", "COM0 = ", "69:12", "«COM0» non è un nome COMn (n da 1 a 99) né un percorso"},
    {"COM4 = ", "com4 = ", "69:12", "«com4» non è un nome COMn"},
    {"COM4 = ", "\"dev/pts/4\" = ", "69:12", "«dev/pts/4» non è un nome COMn"},
    {"\"(@102)\"", "\"102\"", "69:19", "il canale di «COM4» deve essere un testo come \"(@101)\""},
    {"\"(@102)\"", "102", "69:19", "il canale di «COM4» deve essere"},
    {"\"(@102)\"", "\"(@101,102)\"", "69:19", "il canale di «COM4» deve essere"},
    {"\"(@103)\"", "\"(@101)\"", "69:61", "il canale (@101) è già di «COM3»"},
    {"COM3 = ", "COM4 = ", "69:36", "TOML non valido"},
    {"canali = { COM4 = \"(@102)\", COM3 = \"(@101)\", \"/dev/pts/5\" = \"(@103)\" }",
     "canali = {}", "69:10", "«canali» è vuoto"},
    {"canali = { COM4", "canale = { COM4", "69:1", "chiave sconosciuta «canale»"},
    {"canali = { COM4", "canale = { COM4", "65:1", "manca la chiave «canali»"},
    {"dispositivo = \"/tmp/tarvo-switch\"", "richiesta = \"ROUT:CLOS?\"", "68:1",
     "chiave sconosciuta «richiesta»"},
    {"dispositivo = \"/tmp/tarvo-switch\"", "richiesta = \"ROUT:CLOS?\"", "65:1",
     "manca la chiave «porta» o «dispositivo»"},
    {"richiesta = \"MEAS:CURR:DC?\"", "canali = { COM3 = \"(@101)\" }", "21:1",
     "chiave sconosciuta «canali»"},
    {"dispositivo = \"/tmp/tarvo-switch\"", "porta = \"COM10\"\nscadenza_taratura = \"2027\"",
     "69:21", "«scadenza_taratura» deve essere una data"},
    {"riferimento = \"multimetro\"", "riferimento = \"commutatore\"", "57:15",
     "«commutatore» è un commutatore: il riferimento è un multimetro o \"operatore\""},
};

TEST(ProcedureFile, EachSwitchUnitMistakeIsNamedWithItsPlace) {
    ExpectEachRefused(kBench, std::begin(kBadSwitchCases), std::end(kBadSwitchCases));

    // A second switch unit: a bench has one.
    const std::string twice = kBench +
                              "\n"                                 // 70
                              "[[strumento]]\n"                    // 71
                              "nome = \"secondo\"\n"               // 72
                              "tipo = \"commutatore\"\n"           // 73
                              "porta = \"COM8\"\n"                 // 74
                              "canali = { COM5 = \"(@101)\" }\n";  // 75
    const BadCase second = {"", "", "71:1",
                            "un solo commutatore per procedura (il primo è alla riga 65)"};
    // A single object counts as an array of one, so the address after it serves as the end of the
    // range.
    ExpectEachRefused(twice, &second, &second + 1);
}

TEST(ProcedureFile, EveryMistakeOfAFileIsListed) {
    std::string text = Changed("tolleranza = 0.1", "tolleranza = -0.1");
    // 12 is the length of "salva = true", so the whole assignment is replaced.
    text.replace(text.find("salva = true"), 12, "salvare = true");
    const std::string path = WriteFile("two.toml", text);
    Procedure procedure;
    std::vector<std::string> errors;
    EXPECT_FALSE(LoadProcedure(path, procedure, errors));
    // Exactly two: the first mistake does not stop the reading, and neither brings a second
    // message with it. The size is fatal because both entries are read below, and they are
    // expected in line order, whatever order the edits were made in.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find(":33:1: "), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find(":55:14: "), std::string::npos) << errors[1];
}

TEST(ProcedureFile, MissingFileAndMissingImageAreRefused) {
    Procedure procedure;
    std::vector<std::string> errors;
    EXPECT_FALSE(LoadProcedure(ProcessTempPath("none.toml"), procedure, errors));
    // A file that cannot be read gives a single message and none about missing keys, as an empty
    // file would.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("impossibile leggere"), std::string::npos);

    // A picture is looked for beside the procedure file.
    const std::string withImage =
        Changed("domanda = true\n", "domanda = true\nimmagine = \"display.png\"\n");
    // This load must come before display.png is written, or there would be nothing to refuse.
    EXPECT_FALSE(LoadProcedure(WriteFile("image.toml", withImage), procedure, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find(":64:12: "), std::string::npos) << errors[0];
    // Three letters are enough: loading asks that the file be there, not that it hold a picture
    // that can be decoded.
    WriteFile("display.png", "png");
    EXPECT_TRUE(LoadProcedure(WriteFile("image.toml", withImage), procedure, errors))
        << (errors.empty() ? "" : errors[0]);
    // The name in the file is relative; what is stored is the full path beside the procedure file,
    // so a later reader does not depend on the working directory.
    EXPECT_EQ(procedure.steps.back().image, ProcessTempPath("display.png"));
}

TEST(ProcedureFile, StartChecks) {
    const std::string path = WriteFile("start.toml", kGood);
    Procedure procedure;
    std::vector<std::string> errors;
    ASSERT_TRUE(LoadProcedure(path, procedure, errors));
    // The day is part of the case and is handed to StartProblems, so the results do not depend on
    // the clock of the machine running them.
    struct Case {
        const char* serialNumber;
        Date today;
        const char* problem;  // nullptr: may start
    };
    // The last good day and the first bad one are both tried: 31/03/2027 starts, 01/04/2027 does
    // not. The serial numbers go against the file's rule '^TC[0-9]{6}$': "TC12345" has one digit
    // too few and "XTC123456" has a letter before the part that would match. An empty one gets its
    // own message instead of the one about the rule.
    const Case cases[] = {
        {"TC123456", {2026, 12, 14}, nullptr},
        // The day of expiry is still good.
        {"TC123456", {2027, 3, 31}, nullptr},
        {"TC123456",
         {2027, 4, 1},
         "lo strumento «multimetro» ha la taratura scaduta il 31/03/2027"},
        {"TC123456",
         {2027, 7, 1},
         "il campione «KCl 1413» (lotto L2026-118) è scaduto il 30/06/2027"},
        {"TC12345", {2026, 12, 14}, "la matricola «TC12345» non corrisponde"},
        {"XTC123456", {2026, 12, 14}, "la matricola «XTC123456» non corrisponde"},
        {"", {2026, 12, 14}, "manca la matricola"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serialNumber);
        const std::vector<std::string> problems = StartProblems(procedure, c.serialNumber, c.today);
        if (c.problem == nullptr) {
            EXPECT_TRUE(problems.empty()) << problems[0];
            continue;
        }
        bool found = false;
        // More than one problem can hold at once: on 01/07/2027 the multimeter, due on 31/03, and
        // the standard, due on 30/06, have both expired. The list is searched so that a case
        // depends on its own message and not on the order.
        for (const std::string& problem : problems)
            found = found || problem.find(c.problem) != std::string::npos;
        EXPECT_TRUE(found) << (problems.empty() ? "none" : problems[0]);
    }
}

TEST(ProcedureFile, StartChecksOfTheSwitchUnit) {
    // The date is added to kBench as a line of its own after the device. It falls before the
    // multimeter's 31/03/2027, which leaves a span where the switch unit alone has expired.
    const std::string dated = Changed("dispositivo = \"/tmp/tarvo-switch\"\n",
                                      "dispositivo = \"/tmp/tarvo-switch\"\n"
                                      "scadenza_taratura = 2027-01-31\n",
                                      kBench);
    // The texts are held by pointer, so kBench and `dated` are used without copying them; both
    // outlive the loop.
    const struct {
        const std::string* text;
        Date today;
        bool expired;
    } cases[] = {
        {&kBench, {2027, 3, 31}, false},  // no date: it never expires
        {&dated, {2027, 1, 31}, false},
        {&dated, {2027, 2, 1}, true},
    };
    for (const auto& c : cases) {
        Procedure procedure;
        std::vector<std::string> errors;
        ASSERT_TRUE(LoadProcedure(WriteFile("switch.toml", *c.text), procedure, errors))
            << (errors.empty() ? "" : errors[0]);
        const std::vector<std::string> problems = StartProblems(procedure, "TC123456", c.today);
        if (c.expired) {
            // On 01/02/2027 the multimeter and the standard are still within their dates, so one
            // problem is the exact count, and the whole message can be compared. It says "il
            // commutatore", where the multimeter's says "lo strumento".
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_EQ(problems[0],
                      "il commutatore «commutatore» ha la taratura scaduta il 31/01/2027");
        } else {
            // On 31/03/2027 this covers the multimeter as well, whose last good day that is, so an
            // empty list means that neither instrument holds the start back.
            EXPECT_TRUE(problems.empty()) << problems[0];
        }
    }
}

}  // namespace

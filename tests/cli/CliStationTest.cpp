// tarvo_cli procedura with several --slot, against tarvo_meter_sim processes
// (one per slot): each step end and each summary named by its slot, one JSON
// record per unit in --json-dir and one unit per slot in the archive, all in
// one batch, the worst slot's outcome as exit status, the
// prompts of two slots answered in the order they were asked, and the
// command lines it refuses.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "Archive.h"
#include "CliFixture.h"
#include "RecordJson.h"
#include "SimProcess.h"

namespace {

const char kHeader[] =
    "[procedura]\n"
    "nome = \"Banco\"\n"
    "versione = \"2\"\n"
    "modello = \"TC-100\"\n"
    "matricola = '^TC[0-9]{6}$'\n";

const char kSteps[] =
    "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n"
    "[[passo]]\ntipo = \"stabilita\"\nnome = \"Attesa\"\ngrandezza = \"Sigma_25_med\"\n"
    "finestra_s = 1\nvariazione_max = 0.5\ntimeout_s = 60\n";

const char kMessage[] =
    "[[passo]]\ntipo = \"messaggio\"\nnome = \"Pronto\"\ntesto = \"Cella immersa?\"\n";

// A tarvo_meter_sim serving a meter at `link`.
std::unique_ptr<SimProcess> StartSim(const std::string& link, bool silent) {
    std::vector<std::string> args = {"--link", link, "--no-noise"};
    if (silent) args.push_back("--silent");
    auto sim = std::make_unique<SimProcess>(args);
    if (!sim->Started() || sim->ReadLine(static_cast<int>(kProcessWait.count())).empty())
        return nullptr;
    return sim;
}

std::string WriteProcedure(const std::string& name, const std::string& steps) {
    const std::string path = TempPath(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kHeader << steps;
    return path;
}

QJsonObject ReadJson(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no " << path;
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Four meters, the third silent, two slots named by COM name (mapped with
// --port) and two by path: three units CONFORME, the silent one ERRORE, the
// exit status ERRORE's; each record with its matricola, port, device and the
// one batch, in its JSON file and in the archive alike.
TEST_F(CliTest, ProcedureOnFourSlotsOneSilent) {
    // An archive of the case's own.
    const std::string dataHome = TempPath("banco-archivio");
    std::filesystem::remove_all(dataHome);
    std::filesystem::create_directories(dataHome);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("XDG_DATA_HOME"); }
    } unset;
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> links;
    for (int i = 0; i < 4; ++i) {
        links.push_back(TempPath("banco-" + std::to_string(i)));
        sims.push_back(StartSim(links.back(), i == 2));
        ASSERT_NE(sims.back(), nullptr) << i;
    }
    const std::string procedure = WriteProcedure("banco.toml", kSteps);
    const std::string folder = TempPath("banco-json");
    QDir(QString::fromStdString(folder)).removeRecursively();
    const CliResult result = RunCli(
        {"procedura", procedure, "--port", "COM3=" + links[0], "--port", "COM4=" + links[1],
         "--slot", "COM3=TC000001", "--slot", "COM4=TC000002", "--slot", links[2] + "=TC000003",
         "--slot", links[3] + "=TC000004", "--json-dir", folder, "--operatore", "Rossi"},
        static_cast<int>(3 * kProcessWait.count()));
    EXPECT_EQ(result.exitStatus, 4) << result.out << result.err;

    const std::string labels[] = {"Posto 1 — COM3 — TC000001", "Posto 2 — COM4 — TC000002",
                                  "Posto 3 — " + links[2] + " — TC000003",
                                  "Posto 4 — " + links[3] + " — TC000004"};
    const bool silent[] = {false, false, true, false};
    std::string batch;
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        const std::string& label = labels[slot];
        if (silent[slot]) {
            EXPECT_TRUE(
                Contains(result.out, label + ": Passo «Identità»: ERRORE (nessuna risposta"))
                << result.out;
            EXPECT_TRUE(Contains(result.out, label + ": ERRORE, passo non superato «Identità»"))
                << result.out;
        } else {
            EXPECT_TRUE(Contains(result.out, label + ": Passo «Identità»: CONFORME")) << result.out;
            EXPECT_TRUE(Contains(result.out, label + ": Passo «Attesa»: CONFORME")) << result.out;
            EXPECT_TRUE(Contains(result.out, label + ": CONFORME, primo passaggio: sì"))
                << result.out;
        }
        const QJsonObject record =
            ReadJson(folder + "/TC00000" + std::to_string(slot + 1) + ".json");
        EXPECT_EQ(record["matricola"].toString().toStdString(),
                  "TC00000" + std::to_string(slot + 1));
        EXPECT_EQ(record["esito"].toString(), silent[slot] ? "ERRORE" : "CONFORME");
        EXPECT_EQ(record["operatore"].toString(), "Rossi");
        EXPECT_EQ(record["dispositivo"].toString().toStdString(), links[slot]);
        if (slot < 2)
            EXPECT_EQ(record["porta"].toString().toStdString(), "COM" + std::to_string(slot + 3));
        else
            EXPECT_FALSE(record.contains("porta"));
        if (slot == 0) batch = record["lotto"].toString().toStdString();
        EXPECT_EQ(record["lotto"].toString().toStdString(), batch);
    }
    EXPECT_TRUE(std::regex_match(batch, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                   "[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << batch;
    EXPECT_TRUE(Contains(result.out, "Lotto: " + batch)) << result.out;

    // The archive holds the four units, found by their batch, each as its JSON
    // record says.
    Archive archive(QString::fromStdString(dataHome + "/tarvo_prova3/archivio_collaudi.sqlite"));
    QString error;
    ASSERT_TRUE(archive.OpenToRead(error)) << error.toStdString();
    UnitFilter filter;
    filter.batch = QString::fromStdString(batch);
    std::vector<UnitRow> rows;
    ASSERT_TRUE(archive.ListUnits(filter, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::string, procedure::UnitRecord> units;
    for (const UnitRow& row : rows) {
        procedure::UnitRecord unit;
        ASSERT_TRUE(archive.LoadUnit(row.id, unit, error)) << error.toStdString();
        units[unit.serialNumber] = unit;
    }
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        const std::string serial = "TC00000" + std::to_string(slot + 1);
        ASSERT_EQ(units.count(serial), 1u);
        const procedure::UnitRecord& unit = units[serial];
        EXPECT_EQ(unit.outcome,
                  silent[slot] ? procedure::Outcome::Errore : procedure::Outcome::Conforme);
        EXPECT_EQ(unit.device, links[slot]);
        EXPECT_EQ(unit.port, slot < 2 ? "COM" + std::to_string(slot + 3) : std::string());
        EXPECT_EQ(unit.batch, batch);
        EXPECT_EQ(unit.operatorName, "Rossi");
        EXPECT_EQ(unit.steps.size(), silent[slot] ? 1u : 2u);
        EXPECT_EQ(procedure::UnitRecordJson(unit), FileBytes(folder + "/" + serial + ".json"));
    }
}

// Two slots ask at the same step: the first answer in the file goes to the
// prompt printed first and the second to the other, whichever slot asked
// first; the OK one passes, the stopped one is INTERROTTO and so is the exit
// status.
TEST_F(CliTest, ProcedureSlotsPromptsAreAnsweredInOrder) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> links;
    for (int i = 0; i < 2; ++i) {
        links.push_back(TempPath("domande-" + std::to_string(i)));
        sims.push_back(StartSim(links.back(), false));
        ASSERT_NE(sims.back(), nullptr) << i;
    }
    const std::string procedure = WriteProcedure("domande.toml", kMessage);
    const std::string answers = TempPath("domande-risposte.txt");
    std::ofstream(answers, std::ios::binary | std::ios::trunc) << "\ni\n";
    const CliResult result = RunCli({"procedura", procedure, "--slot", links[0] + "=TC000011",
                                     "--slot", links[1] + "=TC000012", "--risposte", answers});
    EXPECT_EQ(result.exitStatus, 5) << result.out << result.err;

    const std::string first = "Posto 1 — " + links[0] + " — TC000011";
    const std::string second = "Posto 2 — " + links[1] + " — TC000012";
    const std::string::size_type firstAsked = result.out.find(first + ": Cella immersa?");
    const std::string::size_type secondAsked = result.out.find(second + ": Cella immersa?");
    ASSERT_NE(firstAsked, std::string::npos) << result.out;
    ASSERT_NE(secondAsked, std::string::npos) << result.out;
    const bool firstFirst = firstAsked < secondAsked;
    const std::string& answeredOk = firstFirst ? first : second;
    const std::string& stopped = firstFirst ? second : first;
    EXPECT_TRUE(Contains(result.out, answeredOk + ": Passo «Pronto»: CONFORME")) << result.out;
    EXPECT_TRUE(Contains(result.out, stopped + ": Passo «Pronto»: INTERROTTO")) << result.out;
    EXPECT_TRUE(Contains(result.out, answeredOk + ": CONFORME")) << result.out;
    EXPECT_TRUE(Contains(result.out, stopped + ": INTERROTTO")) << result.out;
}

// The bench simulator with three meters (meter 2's loop 0.3 mA off), a
// multimeter and a switch unit the procedure declares with a channel per slot
// path: the output step of every slot reads its own loop through the switch,
// no prompt asks to move the multimeter's leads (the empty file of answers
// would stop the slot that asked), and the exit status is NON CONFORME's.
TEST_F(CliTest, ProcedureSlotsSwitchTheMultimeter) {
    const std::string prefix = TempPath("commutato-posto");
    const std::string dmm = TempPath("commutato-dmm");
    const std::string unit = TempPath("commutato-commutatore");
    SimProcess sim({"--meters", "3", "--link", prefix, "--dmm", dmm, "--switch", unit, "--no-noise",
                    "--meter", "2", "--loop-offset", "0.3"});
    ASSERT_TRUE(sim.Started());
    for (int i = 0; i < 5; ++i)
        ASSERT_FALSE(sim.ReadLine(static_cast<int>(kProcessWait.count())).empty()) << i;
    std::string channels;
    for (int k = 1; k <= 3; ++k)
        channels += std::string(k > 1 ? ", " : "") + "\"" + prefix + std::to_string(k) +
                    "\" = \"(@10" + std::to_string(k) + ")\"";
    const std::string procedure = WriteProcedure(
        "commutato.toml",
        "[[strumento]]\nnome = \"multimetro\"\ndispositivo = \"" + dmm +
            "\"\nscadenza_taratura = 2099-12-31\n"
            "[[strumento]]\nnome = \"commutatore\"\ntipo = \"commutatore\"\ndispositivo = \"" +
            unit + "\"\ncanali = { " + channels +
            " }\n[[passo]]\ntipo = \"uscita\"\nnome = \"Uscita\"\nlivelli = [4, 20]\n"
            "tolleranza = 0.1\nattesa_s = 0.3\nriferimento = \"multimetro\"\n");
    const std::string answers = TempPath("commutato-risposte.txt");
    std::ofstream(answers, std::ios::binary | std::ios::trunc);
    const CliResult result =
        RunCli({"procedura", procedure, "--slot", prefix + "1=TC000021", "--slot",
                prefix + "2=TC000022", "--slot", prefix + "3=TC000023", "--risposte", answers},
               static_cast<int>(3 * kProcessWait.count()));
    EXPECT_EQ(result.exitStatus, 3) << result.out << result.err;
    EXPECT_FALSE(Contains(result.out, "ollegare")) << result.out;
    for (int k = 1; k <= 3; ++k) {
        const std::string label = "Posto " + std::to_string(k) + " — " + prefix +
                                  std::to_string(k) + " — TC00002" + std::to_string(k);
        EXPECT_TRUE(Contains(result.out,
                             label + ": Passo «Uscita»: " + (k == 2 ? "NON CONFORME" : "CONFORME")))
            << result.out;
    }
}

// Command lines that cannot run several slots: refused with a reason before
// any port is opened.
TEST_F(CliTest, ProcedureSlotsCommandLineErrors) {
    const std::string procedure = WriteProcedure("errori.toml", kMessage);
    const std::string device = Device();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--slot", "COM3"}, "Posto non valido: \"COM3\""},
        {{"--slot", "porta=TC000001"}, "Posto non valido"},
        {{"--slot", "COM3="}, "Posto non valido"},
        {{"--slot", "COM3=TC000001", "--matricola", "TC000002"}, "non si usa con"},
        {{"--slot", "COM3=TC000001", "--device", device}, "non si usa con"},
        {{"--slot", "COM3=TC000001", "--json", TempPath("x.json")}, "--json-dir"},
        {{"--json-dir", TempPath("cartella")}, "--json-dir vale soltanto con --slot"},
        {{"--slot", "COM3=TC000001", "--slot", "COM3=TC000002"}, "compare in due posti"},
        {{"--port", "COM3=" + device, "--slot", "COM3=TC000001", "--slot", device + "=TC000002"},
         "compare in due posti"},
        {{"--slot", "COM3=TC000001", "--slot", "COM4=TC000001"}, "compare in due posti"},
        {{"--slot", "COM3=X1"}, "X1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"procedura", procedure};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = RunCli(args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(result.exitStatus, 2) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
    }
    std::vector<std::string> nine = {"procedura", procedure};
    for (int i = 1; i <= 9; ++i) {
        nine.push_back("--slot");
        nine.push_back("COM" + std::to_string(i) + "=TC00000" + std::to_string(i));
    }
    const CliResult result = RunCli(nine);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_TRUE(Contains(result.err, "al massimo 8 posti")) << result.err;
    EXPECT_TRUE(Requests().empty()) << "nothing reached the meter";
}

// tarvo_cli procedura and the archive, against tarvo_meter_sim run as a
// program: the unit the archive holds reads back as the JSON record the
// command wrote, with the serie step's series in the archive too; a program
// killed during a later step leaves the unit with the steps it ended and no
// end; an archive that cannot be written is said once and the unit's test
// still ends with its own outcome. Each case has an archive of its own
// (XDG_DATA_HOME).
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <QSqlQuery>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Archive.h"
#include "CliFixture.h"
#include "RecordJson.h"
#include "Runner.h"
#include "SimProcess.h"

namespace {

// A whole procedure with the multimeter in the loop; SERIE_N acquisitions in
// the series at the end.
const char kProcedure[] =
    "[procedura]\n"
    "nome = \"Collaudo archiviato\"\n"
    "versione = \"2\"\n"
    "modello = \"TC-100\"\n"
    "[[campione]]\n"
    "nome = \"KCl 1413\"\n"
    "valore = 1413\n"
    "lotto = \"L7\"\n"
    "scadenza = 2099-12-31\n"
    "incertezza = 0.5\n"
    "[[strumento]]\n"
    "nome = \"multimetro\"\n"
    "dispositivo = \"DMM\"\n"
    "baud = 9600\n"
    "richiesta = \"MEAS:CURR:DC?\"\n"
    "scadenza_taratura = 2099-06-30\n"
    "[[passo]]\n"
    "tipo = \"identita\"\n"
    "nome = \"Identità\"\n"
    "[[passo]]\n"
    "tipo = \"messaggio\"\n"
    "nome = \"Immersione\"\n"
    "testo = \"Immergere la cella.\"\n"
    "[[passo]]\n"
    "tipo = \"stabilita\"\n"
    "nome = \"Attesa stabilità\"\n"
    "grandezza = \"Sigma_25_med\"\n"
    "finestra_s = 1\n"
    "variazione_max = 0.5\n"
    "timeout_s = 60\n"
    "[[passo]]\n"
    "tipo = \"calibrazione\"\n"
    "nome = \"Calibrazione\"\n"
    "campione = \"KCl 1413\"\n"
    "tolleranza = 1.0\n"
    "k_cella = [0.075, 0.095]\n"
    "stabilita = { finestra_s = 1, variazione_max = 0.5, timeout_s = 60 }\n"
    "[[passo]]\n"
    "tipo = \"uscita\"\n"
    "nome = \"Uscita 4-20 mA\"\n"
    "livelli = [4, 20]\n"
    "tolleranza = 0.1\n"
    "attesa_s = 0\n"
    "riferimento = \"multimetro\"\n"
    "[[passo]]\n"
    "tipo = \"serie\"\n"
    "nome = \"Serie\"\n"
    "acquisizioni = SERIE_N\n"
    "intervallo_s = 1\n"
    "criteri = { riferimento = 1413, tolleranza = 2.0, fallite_max = 0 }\n";

// The steps before the serie step.
constexpr int kStepsBeforeSeries = 5;

// A whole procedure's bound: stability windows and the series' seconds on a
// loaded machine.
constexpr int kLongRun = static_cast<int>(3 * kProcessWait.count());

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class CliProcedureArchiveTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        static int homes = 0;  // one process may run several cases
        dataHome = TempPath("procedura-archivio-" + std::to_string(++homes));
        std::filesystem::create_directories(dataHome);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        meterLink = TempPath("sim-meter-" + std::to_string(homes));
        dmmLink = TempPath("sim-dmm-" + std::to_string(homes));
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--link", meterLink, "--dmm", dmmLink, "--seed", "11"});
        ASSERT_TRUE(sim->Started());
        // It says where each of its two lines is once they are ready.
        ASSERT_FALSE(sim->ReadLine(static_cast<int>(kProcessWait.count())).empty());
        ASSERT_FALSE(sim->ReadLine(static_cast<int>(kProcessWait.count())).empty());
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // The procedure file with `acquisitions` in its series, in a folder of
    // this case's own (the series' data files go beside it).
    std::string WriteProcedure(int acquisitions) {
        const std::string folder = dataHome + "-procedura";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/collaudo.toml";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << Replaced(Replaced(kProcedure, "\"DMM\"", "\"" + dmmLink + "\""), "SERIE_N",
                        std::to_string(acquisitions));
        std::ofstream(answers, std::ios::binary | std::ios::trunc) << "\n";
        return path;
    }

    // procedura on the simulator through the COM name COM7, the prompt
    // answered from the file.
    std::vector<std::string> Command(const std::string& procedure) const {
        return {"procedura",   procedure, "--port",      "COM7=" + meterLink,
                "--port",      "COM7",    "--matricola", "TC000042",
                "--operatore", "Bianchi", "--risposte",  answers,
                "--json",      json};
    }

    QString ArchivePath() const {
        return QString::fromStdString(dataHome + "/tarvo_prova3/archivio_collaudi.sqlite");
    }

    // The ids of the units the archive holds, oldest first; none when it
    // cannot be read (yet).
    std::vector<QString> UnitIds() const {
        std::vector<QString> ids;
        if (!QFileInfo::exists(ArchivePath())) return ids;
        Archive archive(ArchivePath());
        QString error;
        if (!archive.OpenToRead(error)) return ids;
        QSqlQuery q(archive.Database());
        if (!q.exec(QStringLiteral("SELECT id FROM unit ORDER BY started_at"))) return ids;
        while (q.next()) ids.push_back(q.value(0).toString());
        return ids;
    }

    // How many attempts of unit `id` the archive holds, and whether a series
    // is there; -1 when it cannot be read (yet).
    int Attempts(const QString& id, bool& seriesBegun) const {
        Archive archive(ArchivePath());
        QString error;
        if (!archive.OpenToRead(error)) return -1;
        QSqlQuery q(archive.Database());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM unit_attempt WHERE unit_id = ?"));
        q.addBindValue(id);
        if (!q.exec() || !q.next()) return -1;
        const int attempts = q.value(0).toInt();
        QSqlQuery series(archive.Database());
        seriesBegun = series.exec(QStringLiteral("SELECT COUNT(*) FROM series")) && series.next() &&
                      series.value(0).toInt() > 0;
        return attempts;
    }

    // Unit `id` read back from the archive.
    bool LoadUnit(const QString& id, procedure::UnitRecord& unit) const {
        Archive archive(ArchivePath());
        QString error;
        if (!archive.OpenToRead(error) || !archive.LoadUnit(id, unit, error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        return true;
    }

    std::string dataHome;
    std::string meterLink;
    std::string dmmLink;
    std::unique_ptr<SimProcess> sim;
    const std::string answers = TempPath("risposte-archivio.txt");
    const std::string json = TempPath("unita-archivio.json");
};

}  // namespace

TEST_F(CliProcedureArchiveTest, TheArchivedUnitReadsBackAsTheJsonRecordWithItsSeries) {
    std::remove(json.c_str());
    const CliResult result = RunCli(Command(WriteProcedure(3)), kLongRun);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find("archivio"), std::string::npos) << result.err;

    const std::vector<QString> ids = UnitIds();
    ASSERT_EQ(ids.size(), 1u);
    procedure::UnitRecord unit;
    ASSERT_TRUE(LoadUnit(ids[0], unit));
    // Field by field as tarvo_cli wrote it: identity, port and device,
    // program version, standards, instruments, every step and measurement.
    EXPECT_EQ(procedure::UnitRecordJson(unit), FileBytes(json));
    EXPECT_FALSE(unit.incomplete);
    EXPECT_EQ(unit.port, "COM7");
    EXPECT_EQ(unit.device, meterLink);
    EXPECT_EQ(unit.programVersion, TARVO_PROJECT_VERSION);
    ASSERT_EQ(unit.standards.size(), 1u);
    ASSERT_EQ(unit.instruments.size(), 1u);
    ASSERT_EQ(unit.steps.size(), static_cast<size_t>(kStepsBeforeSeries + 1));

    // The serie step's series is in the archive like the panel's: its id in
    // the attempt, its acquisitions, its verdict the step's.
    const procedure::Attempt& seriesAttempt = unit.steps.back().attempts.back();
    ASSERT_FALSE(seriesAttempt.seriesId.empty());
    Archive archive(ArchivePath());
    QString error;
    ASSERT_TRUE(archive.OpenToRead(error)) << error.toStdString();
    StoredSeries series;
    ASSERT_TRUE(archive.Load(QString::fromStdString(seriesAttempt.seriesId), series, error))
        << error.toStdString();
    EXPECT_EQ(series.taken, 3);
    EXPECT_EQ(series.start.state, SeriesState::kCompleted);
    EXPECT_EQ(series.verdict, QStringLiteral("CONFORME"));
    EXPECT_EQ(series.start.operatorName, QStringLiteral("Bianchi"));
    EXPECT_TRUE(series.CheckWhole(error)) << error.toStdString();
}

TEST_F(CliProcedureArchiveTest, AUnitWhosePortDoesNotOpenIsArchivedAsErrore) {
    std::remove(json.c_str());
    const std::string procedure = WriteProcedure(3);
    const CliResult result =
        RunCli({"procedura", procedure, "--device", TempPath("nessun-conducimetro"), "--matricola",
                "TC000043", "--json", json});
    ASSERT_EQ(result.exitStatus, 4) << result.out << result.err;
    const std::vector<QString> ids = UnitIds();
    ASSERT_EQ(ids.size(), 1u);
    procedure::UnitRecord unit;
    ASSERT_TRUE(LoadUnit(ids[0], unit));
    EXPECT_EQ(procedure::UnitRecordJson(unit), FileBytes(json));
    EXPECT_EQ(unit.outcome, procedure::Outcome::Errore);
    EXPECT_TRUE(unit.steps.empty());
    EXPECT_TRUE(unit.port.empty()) << "a device path names no COM";
    EXPECT_EQ(unit.device, TempPath("nessun-conducimetro"));
}

TEST_F(CliProcedureArchiveTest, AKilledRunLeavesTheStepsItEndedAndNoEnd) {
    // A series far longer than the test: the program is killed during it.
    CliProcess process(Command(WriteProcedure(600)));
    ASSERT_TRUE(process.Started());
    QString id;
    bool seriesBegun = false;
    // Every step before the series is in the archive, and the series has
    // begun there: the run is in its last step.
    const bool inSeries = WaitFor(
        [&] {
            // Looked at a few times a second: the archive is the program's.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const std::vector<QString> ids = UnitIds();
            if (ids.size() != 1) return false;
            id = ids[0];
            return Attempts(id, seriesBegun) == kStepsBeforeSeries && seriesBegun;
        },
        3 * kProcessWait);
    process.Signal(SIGKILL);
    const CliResult result = process.Finish();
    ASSERT_TRUE(inSeries) << result.out << result.err;
    EXPECT_EQ(result.exitStatus, 128 + SIGKILL);

    procedure::UnitRecord unit;
    ASSERT_TRUE(LoadUnit(id, unit));
    EXPECT_TRUE(unit.incomplete);
    EXPECT_EQ(unit.serialNumber, "TC000042");
    ASSERT_EQ(unit.steps.size(), static_cast<size_t>(kStepsBeforeSeries));
    for (const procedure::StepRecord& step : unit.steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.outcome, procedure::Outcome::Conforme);
        ASSERT_EQ(step.attempts.size(), 1u);
        EXPECT_FALSE(step.attempts[0].measurements.empty() &&
                     step.type != procedure::StepType::Messaggio);
    }
    EXPECT_EQ(unit.steps.back().name, "Uscita 4-20 mA");
    // Shown as the record of a unit that never ended.
    EXPECT_NE(procedure::UnitRecordJson(unit).find("\"incompleta\": true"), std::string::npos);
}

TEST_F(CliProcedureArchiveTest, AnArchiveThatCannotBeWrittenWarnsOnceAndTheTestEnds) {
    struct Case {
        const char* name;
        void (*prepare)(const std::string& dataHome);
    };
    const Case cases[] = {
        // The archive's folder is a regular file: nothing can be made there.
        {"cartella dell'archivio che è un file",
         [](const std::string& dataHome) {
             std::ofstream(dataHome + "/tarvo_prova3", std::ios::binary) << "x";
         }},
        // A folder that may not be written (root writes anyway).
        {"cartella di sola lettura",
         [](const std::string& dataHome) {
             std::filesystem::create_directories(dataHome + "/tarvo_prova3");
             chmod((dataHome + "/tarvo_prova3").c_str(), 0555);
         }},
    };
    const std::string procedure = WriteProcedure(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "cartella di sola lettura" && geteuid() == 0) continue;
        const std::string home = dataHome + "-" + std::to_string(&c - cases);
        std::filesystem::create_directories(home);
        c.prepare(home);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        std::remove(json.c_str());
        const CliResult result = RunCli(Command(procedure), kLongRun);
        chmod((home + "/tarvo_prova3").c_str(), 0755);
        // The unit's own outcome, its record written, the archive said once
        // (the unit and its series together).
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_EQ(Occurrences(result.err, "non si può scrivere"), 1) << result.err;
        EXPECT_NE(result.err.find("Il collaudo continua"), std::string::npos) << result.err;
        EXPECT_NE(FileBytes(json).find("\"esito\": \"CONFORME\""), std::string::npos);
    }
}

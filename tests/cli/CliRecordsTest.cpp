// tarvo_cli with the archive: acceptance criteria and their exit status, a
// series killed with SIGKILL in the middle and completed by the next command,
// and records list, show, export and import, each case with an archive of its
// own (XDG_DATA_HOME).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AcceptanceTest.h"
#include "CliFixture.h"

namespace {

const std::string kOlderFile = TARVO_RECORDS_TEST_DATA "/older_with_failures.txt";

// Runs tarvo_cli with `args` to its end, its output dropped; gives its exit
// status and its peak resident memory in kB.
int RunMeasured(const std::vector<std::string>& args, long& peakKb) {
    std::vector<std::string> words{TARVO_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A data file of `lines` acquisitions, with the older file's header.
std::string BigDataFile(int lines) {
    const std::string older = FileBytes(kOlderFile);
    std::string bytes = older.substr(0, older.find('\n') + 1);
    for (int n = 1; n <= lines; ++n) {
        char line[80];
        std::snprintf(line, sizeof line,
                      "14/12/2026\t%02d:%02d:%02d\t%d\t001413,0\t000050,0\t000025,0\r\n",
                      n / 3600 % 24, n / 60 % 60, n % 60, n);
        bytes += line;
    }
    return bytes;
}

class CliRecordsTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        NewArchive();
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // A fresh, empty archive for what follows.
    void NewArchive() {
        static int archives = 0;  // one process may run several cases
        dataHome = TempPath("data-" + std::to_string(++archives));
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }

    // The lines of `records list`, each split at its tabs.
    std::vector<std::vector<std::string>> List(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"records", "list"});
        const CliResult result = RunCli(options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : TextLines(result.out)) {
            std::vector<std::string> fields;
            std::string::size_type start = 0, tab;
            while ((tab = line.find('\t', start)) != std::string::npos) {
                fields.push_back(line.substr(start, tab - start));
                start = tab + 1;
            }
            fields.push_back(line.substr(start));
            rows.push_back(fields);
        }
        return rows;
    }

    // The archive file of the current data folder.
    std::string ArchiveFile() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataHome))
            if (entry.path().filename() == "archivio_collaudi.sqlite") return entry.path().string();
        return {};
    }

    std::string dataHome;
};

}  // namespace

TEST_F(CliRecordsTest, CriteriaAndEndingsDecideTheExitStatusAndTheListedOutcome) {
    // The simulated meter without noise answers the same figures every time.
    const std::string sigma = ValueText(Reply(11).c_str()).substr(0, 6);  // "001411"
    const double mean = std::stod(sigma);
    struct Case {
        const char* name;
        std::vector<std::string> criteria;
        int silentAfterFrames;  // -1: the meter always answers
        int stopSignal;         // 0: the series runs to its end (2 acquisitions)
        int exitStatus;
        const char* verdict;  // start of the "Esito:" line; nullptr: no such line
        const char* listed;   // the outcome `records list` shows; nullptr: no series
    };
    const std::string near = std::to_string(static_cast<int>(mean));
    const std::string far = std::to_string(static_cast<int>(mean * 2));
    const Case cases[] = {
        {"no criteria", {}, -1, 0, 0, nullptr, "NON GIUDICATA"},
        {"reference met", {"--ref", near, "--tol", "1"}, -1, 0, 0, "Esito: CONFORME\n", "CONFORME"},
        {"reference missed",
         {"--ref", far, "--tol", "1"},
         -1,
         0,
         3,
         "Esito: NON CONFORME: s_25_med medio ",
         "NON CONFORME"},
        {"stable", {"--max-sd", "0,5"}, -1, 0, 0, "Esito: CONFORME\n", "CONFORME"},
        {"temperature outside",
         {"--temp", "40:60"},
         -1,
         0,
         3,
         "Esito: NON CONFORME: T da ",
         "NON CONFORME"},
        // Identity and one tick answered, then silence: the second fails
        // (each of its reads waits out the time-out).
        {"failed, none allowed",
         {"--temp", "0:100"},
         4 + 6,
         0,
         3,
         "Esito: NON CONFORME: 1 acquisizione non riuscita; ammesse al massimo 0\n",
         "NON CONFORME"},
        // Failed acquisitions alone say nothing of the values measured.
        {"failed, one allowed, nothing on the values",
         {"--max-failed", "1"},
         4 + 6,
         0,
         4,
         "Esito: NON GIUDICATA: nessun criterio sui valori misurati (s_25_med, T)\n",
         "NON GIUDICATA"},
        // Stopped: INTERROTTA with or without criteria, never judged on the
        // part it took.
        {"Ctrl+C",
         {"--temp", "0:100"},
         -1,
         SIGINT,
         5,
         "Esito: INTERROTTA: serie fermata dopo ",
         "INTERROTTA"},
        {"SIGTERM, no criteria",
         {},
         -1,
         SIGTERM,
         5,
         "Esito: INTERROTTA: serie fermata dopo ",
         "INTERROTTA"},
        {"reference without tolerance", {"--ref", "1000"}, -1, 0, 2, nullptr, nullptr},
        {"temperature without maximum", {"--temp", "20"}, -1, 0, 2, nullptr, nullptr},
        {"not a number", {"--max-sd", "molto"}, -1, 0, 2, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewMeter();
        NewArchive();
        if (c.silentAfterFrames >= 0) {
            MeterFaults faults;
            faults.silentAfterFrames = c.silentAfterFrames;
            meter->SetFaults(faults);
        }
        const std::string chosen = TempPath("criteria");
        std::vector<std::string> args = {"acceptance", "-n",        c.stopSignal ? "100000" : "2",
                                         "-s",         "1",         "-o",
                                         chosen,       "--tick-ms", "20"};
        args.insert(args.end(), c.criteria.begin(), c.criteria.end());
        CliResult result;
        if (c.stopSignal == 0) {
            result = RunCli(OnMeter(args));
        } else {
            CliProcess series(OnMeter(args));
            ASSERT_TRUE(series.Started());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (CrLfCount(FileBytes(chosen + ".txt")) < 3 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            series.Signal(c.stopSignal);
            result = series.Finish(60000);
        }
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        const std::size_t at = result.out.find("Esito: ");
        if (c.verdict == nullptr) {
            EXPECT_EQ(at, std::string::npos) << result.out;
        } else {
            ASSERT_NE(at, std::string::npos) << result.out;
            EXPECT_EQ(result.out.compare(at, std::strlen(c.verdict), c.verdict), 0) << result.out;
            EXPECT_NE(result.out.find("s_25_med: n "), std::string::npos) << result.out;
        }
        const auto rows = List();
        ASSERT_EQ(rows.size(), c.listed ? 1u : 0u);
        if (c.listed) {
            EXPECT_EQ(rows[0][5], c.listed);
        }
        std::remove((chosen + ".txt").c_str());
    }
}

TEST_F(CliRecordsTest, AfterSigkillTheNextCommandCompletesTheSeriesFromItsFile) {
    // Killed as a line reaches the file (the archive's commit may be still to
    // come), or some time into the next tick's exchanges.
    for (const int delayMs : {0, 17}) {
        SCOPED_TRACE("killed " + std::to_string(delayMs) + " ms after line 12");
        NewArchive();
        const std::string chosen = TempPath("killed");
        CliProcess series(
            OnMeter({"acceptance", "-n", "100000", "-s", "1", "-o", chosen, "--tick-ms", "40"}));
        ASSERT_TRUE(series.Started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CrLfCount(FileBytes(chosen + ".txt")) < 13 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        series.Signal(SIGKILL);
        EXPECT_EQ(series.Finish(30000).exitStatus, 128 + SIGKILL);

        const std::string file = FileBytes(chosen + ".txt");
        const std::size_t fileLines = CrLfCount(file) - 1;
        EXPECT_GE(fileLines, 12u);
        // Reading alone changes nothing.
        auto rows = List();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][5], "in corso");

        // The next command that writes this bench's archive completes it.
        CliResult result = RunCli({"records", "import", chosen + ".txt"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.err.find("chiuse come interrotte: 1."), std::string::npos) << result.err;
        // ... and the file is that series: importing it adds nothing.
        EXPECT_EQ(result.out, "File importati: 0; già presenti nell'archivio: 1.\n");
        rows = List();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][3], std::to_string(fileLines));
        EXPECT_EQ(rows[0][5], "INTERROTTA");
        const std::string exported = TempPath("killed-export.txt");
        ASSERT_EQ(RunCli({"records", "export", rows[0][0], "--data", exported}).exitStatus, 0);
        EXPECT_EQ(FileBytes(exported), file);

        // Once: the next start finds nothing left to do.
        result = RunCli({"records", "import", chosen + ".txt"});
        EXPECT_EQ(result.err.find("interrotte"), std::string::npos) << result.err;
        EXPECT_EQ(List().size(), 1u);
        std::remove((chosen + ".txt").c_str());
        std::remove(exported.c_str());
    }
}

// Killed before the archive stored anything of the series (another program
// held the archive all the while): the series is made from the mark it left
// and completed from its data file by the next command that writes.
TEST_F(CliRecordsTest, KilledBeforeTheArchiveHadTheSeriesTheNextCommandStillRecordsIt) {
    ASSERT_EQ(RunCli({"records", "migrate"}).exitStatus, 0);  // the archive, empty
    const std::string archive = ArchiveFile();
    ASSERT_FALSE(archive.empty());
    const QString connection = QStringLiteral("holder");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QString::fromStdString(archive));
        ASSERT_TRUE(db.open());
        QSqlQuery hold(db);
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));

        const std::string chosen = TempPath("unrecorded");
        CliProcess series(OnMeter({"acceptance", "-n", "100000", "-s", "1", "-o", chosen,
                                   "--tick-ms", "40", "--max-failed", "0"}));
        ASSERT_TRUE(series.Started());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CrLfCount(FileBytes(chosen + ".txt")) < 13 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        series.Signal(SIGKILL);
        EXPECT_EQ(series.Finish(30000).exitStatus, 128 + SIGKILL);
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();

        EXPECT_TRUE(List().empty());  // nothing of it reached the archive
        const std::string file = FileBytes(chosen + ".txt");
        const CliResult result = RunCli({"records", "import", chosen + ".txt"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.err.find("chiuse come interrotte: 1."), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "File importati: 0; già presenti nell'archivio: 1.\n");
        const auto rows = List();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][3], std::to_string(CrLfCount(file) - 1));
        EXPECT_EQ(rows[0][5], "INTERROTTA");
        // As the bench recorded it, not as an import: its operator and criteria.
        const CliResult shown = RunCli({"records", "show", rows[0][0]});
        EXPECT_NE(shown.out.find("Operatore\t"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("acquisizioni non riuscite al massimo 0"), std::string::npos)
            << shown.out;
        const std::string exported = TempPath("unrecorded-export.txt");
        ASSERT_EQ(RunCli({"records", "export", rows[0][0], "--data", exported}).exitStatus, 0);
        EXPECT_EQ(FileBytes(exported), file);
    }
    QSqlDatabase::removeDatabase(connection);
}

TEST_F(CliRecordsTest, ImportListShowExport) {
    // A file of the same format with empty header items and failed lines.
    CliResult result = RunCli({"records", "import", kOlderFile});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "File importati: 1; già presenti nell'archivio: 0.\n");
    result = RunCli({"records", "import", kOlderFile});
    EXPECT_EQ(result.out, "File importati: 0; già presenti nell'archivio: 1.\n");

    // A file that is not a data file: named with its line, nothing imported.
    const std::string bad = TempPath("bad.txt");
    std::ofstream(bad, std::ios::binary)
        << FileBytes(kOlderFile) << "31/06/2020\t09:03:12\t6\t1\t2\t3\r\n";
    result = RunCli({"records", "import", bad});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("riga 7: data non valida \"31/06/2020\""), std::string::npos)
        << result.err;

    // A series of our own beside the imported one.
    const std::string chosen = TempPath("own");
    ASSERT_EQ(RunCli(OnMeter({"acceptance", "-n", "2", "-s", "1", "-o", chosen, "--tick-ms", "20",
                              "--temp", "0:100"}))
                  .exitStatus,
              0);
    const auto rows = List();
    ASSERT_EQ(rows.size(), 2u);
    // id, start, matricola, N, failed, verdict; newest first.
    EXPECT_EQ(rows[0].size(), 7u);
    EXPECT_EQ(rows[0][3], "2");
    EXPECT_EQ(rows[0][5], "CONFORME");
    EXPECT_EQ(rows[1][1], "2020-06-05 09:03:07");
    EXPECT_EQ(rows[1][2], "—");  // the file does not say
    EXPECT_EQ(rows[1][3], "5");
    EXPECT_EQ(rows[1][4], "2");
    EXPECT_EQ(rows[1][5], "importata");
    // The same filters as the archive window: any part of the matricola,
    // days as the data files write them too, every outcome.
    struct Filter {
        std::vector<std::string> options;
        std::size_t rows;
    };
    const Filter filters[] = {
        {{"--verdict", "conforme"}, 1},
        {{"--verdict", "importata"}, 1},
        {{"--verdict", "sospesa"}, 0},
        {{"--verdict", "in-corso"}, 0},
        {{"--since", "2021-01-01"}, 1},
        {{"--since", "05/06/2020"}, 2},
        {{"--since", "06/06/2020"}, 1},
        {{"--matricola", rows[0][2]}, 1},
        {{"--matricola", rows[0][2].substr(2, 3)}, 1},
        {{"--matricola", "%"}, 0},
    };
    for (const Filter& filter : filters) {
        SCOPED_TRACE(filter.options[0] + " " + filter.options[1]);
        EXPECT_EQ(List(filter.options).size(), filter.rows);
    }

    // Export byte for byte, by a short prefix of the id.
    const std::string exported = TempPath("exported.txt");
    ASSERT_EQ(RunCli({"records", "export", rows[1][0].substr(0, 8), "--data", exported}).exitStatus,
              0);
    EXPECT_EQ(FileBytes(exported), FileBytes(kOlderFile));
    ASSERT_EQ(RunCli({"records", "export", rows[0][0], "--data", exported}).exitStatus, 0);
    EXPECT_EQ(FileBytes(exported), FileBytes(chosen + ".txt"));

    // An imported series was never judged, and says so.
    result = RunCli({"records", "show", rows[1][0]});
    EXPECT_NE(result.out.find("Esito\tNON GIUDICATA: serie importata"), std::string::npos)
        << result.out;
    // Who imported it did not take its acquisitions: not named as operator.
    EXPECT_NE(result.out.find("Importazione\timportata da "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Operatore\t"), std::string::npos) << result.out;
    // Seconds of readings give no drift per hour, and say why; H in its unit.
    EXPECT_NE(result.out.find("deriva non indicata (letture valide per "), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("/h\n"), std::string::npos) << result.out;
    result = RunCli({"records", "show", rows[0][0]});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("Esito\tCONFORME\n"), std::string::npos) << result.out;
    // The criteria applied, then those that were not.
    EXPECT_NE(result.out.find("Criteri applicati\tT sempre tra 0 e 100 °C\n"
                              "\tacquisizioni non riuscite al massimo 0\n"
                              "Criteri non applicati\ts_25_med medio rispetto a un riferimento; "
                              "deviazione standard relativa di s_25_med\n"),
              std::string::npos)
        << result.out;

    // Headed as the desktop program's settings say (the store both share).
    const QString store = QString::fromLocal8Bit(getenv("XDG_CONFIG_HOME")) +
                          QStringLiteral(
                              "/Applicazioni locali generate tramite la Creazione "
                              "guidata applicazioni/tarvo_prova3.conf");
    {
        QSettings settings(store, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Certificato/azienda"),
                          QStringLiteral("Laboratorio Prove Strumenti"));
        settings.setValue(QStringLiteral("Certificato/luogo"), QStringLiteral("Bologna"));
    }
    const std::string pdf = TempPath("certificato.pdf");
    result = RunCli({"records", "export", rows[0][0], "--pdf", pdf});
    QSettings(store, QSettings::IniFormat).remove(QStringLiteral("Certificato"));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    CliProcess text(std::string("/usr/bin/pdftotext"), {pdf, "-"});
    const std::string pdfText = text.Finish(30000).out;
    EXPECT_NE(pdfText.find(rows[0][2]), std::string::npos) << pdfText;
    EXPECT_NE(pdfText.find("CONFORME"), std::string::npos);
    EXPECT_NE(pdfText.find("Laboratorio Prove Strumenti"), std::string::npos) << pdfText;
    EXPECT_NE(pdfText.find("Luogo e data: Bologna, "), std::string::npos) << pdfText;

    // Bad command lines.
    EXPECT_EQ(RunCli({"records"}).exitStatus, 2);
    EXPECT_EQ(RunCli({"records", "export", rows[0][0]}).exitStatus, 2);
    EXPECT_EQ(RunCli({"records", "list", "--verdict", "forse"}).exitStatus, 2);
    result = RunCli({"records", "list", "--since", "31/02/2020"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("(forma GG/MM/AAAA oppure AAAA-MM-GG)"), std::string::npos)
        << result.err;
    EXPECT_EQ(RunCli({"records", "list", "--pdf", "x"}).exitStatus, 2);
    EXPECT_EQ(RunCli({"records", "show", "ffffffff"}).exitStatus, 1);
    for (const std::string& path : {bad, chosen + ".txt", exported, pdf}) std::remove(path.c_str());
}

TEST_F(CliRecordsTest, ExportWritesOnlyRegularFilesAndOnlyWholeSeries) {
    ASSERT_EQ(RunCli({"records", "import", kOlderFile}).exitStatus, 0);
    const auto rows = List();
    ASSERT_EQ(rows.size(), 1u);
    const std::string id = rows[0][0];

    const std::string fifo = TempPath("export-pipe");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A link to a device: the device is what would be replaced or written.
    const std::string device = TempPath("export-device");
    std::remove(device.c_str());
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    const std::string regular = TempPath("export-regular.txt");
    std::ofstream(regular) << "before";
    const struct {
        const char* name;
        std::vector<std::string> args;
        const std::string& path;
        int exitStatus;
    } cases[] = {
        {"data onto a named pipe", {"--data", fifo}, fifo, 1},
        {"certificate onto a named pipe", {"--pdf", fifo}, fifo, 1},
        {"data onto a device", {"--data", device}, device, 1},
        {"certificate onto a device", {"--pdf", device}, device, 1},
        {"data over a regular file", {"--data", regular}, regular, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"records", "export", id};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = RunCli(args);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        if (c.exitStatus != 0) {
            EXPECT_NE(result.err.find("non è un file normale"), std::string::npos) << result.err;
        }
    }
    struct stat status {};
    ASSERT_EQ(stat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(lstat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(FileBytes(regular), FileBytes(kOlderFile));

    // One row of the series lost from the archive: the export says so.
    {
        const QString connection = QStringLiteral("cli-test");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(QString::fromStdString(ArchiveFile()));
            ASSERT_TRUE(db.open());
            QSqlQuery remove(db);
            ASSERT_TRUE(remove.exec(QStringLiteral("DELETE FROM acquisition WHERE line_no = 3")));
        }
        QSqlDatabase::removeDatabase(connection);
    }
    const std::string exported = TempPath("export-short.txt");
    std::remove(exported.c_str());
    for (const char* option : {"--data", "--pdf"}) {
        SCOPED_TRACE(option);
        const CliResult result = RunCli({"records", "export", id, option, exported});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("non è integra: 5 acquisizioni registrate, 4 presenti"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(access(exported.c_str(), F_OK), 0);
    }
    for (const std::string& path : {fifo, device, regular}) std::remove(path.c_str());
}

TEST_F(CliRecordsTest, ControlBytesNeverBreakTheListNorComeInWithAnImport) {
    // A NUL in a header is refused, with its line.
    std::string bytes = FileBytes(kOlderFile);
    const std::string withNul = TempPath("nul.txt");
    std::ofstream(withNul, std::ios::binary)
        << std::string(bytes).insert(bytes.find("N-MAT=") + 6, std::string("4\0", 2));
    CliResult result = RunCli({"records", "import", withNul});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("nul.txt: riga 1: contiene un byte NUL"), std::string::npos)
        << result.err;

    // A CR in a matricola; a tab and a line feed in a station's name.
    const std::string withCr = TempPath("cr.txt");
    std::ofstream(withCr, std::ios::binary)
        << std::string(bytes).insert(bytes.find("N-MAT=") + 6, "12\r34\\");
    result = RunCli({"records", "import", withCr});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    {
        const QString connection = QStringLiteral("cli-test");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(QString::fromStdString(ArchiveFile()));
            ASSERT_TRUE(db.open());
            QSqlQuery rename(db);
            ASSERT_TRUE(rename.exec(QStringLiteral("UPDATE series SET station = 'banco\t2\n'")));
        }
        QSqlDatabase::removeDatabase(connection);
    }
    const auto rows = List();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 7u);
    EXPECT_EQ(rows[0][2], "12\\r34\\\\");
    EXPECT_EQ(rows[0][6], "banco\\t2\\n");
    for (const std::string& path : {withNul, withCr}) std::remove(path.c_str());
}

TEST_F(CliRecordsTest, ABigImportTakesTheMemoryOfASmallOne) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine and adds its shadow:
    // the resident size then measures the sanitizer, not the import.
    GTEST_SKIP() << "memory is not measured under AddressSanitizer";
#endif
    long small = 0;
    ASSERT_EQ(RunMeasured({"records", "import", kOlderFile}, small), 0);
    // 200 000 acquisitions, some 11 MB.
    const std::string bytes = BigDataFile(200000);
    const std::string big = TempPath("grande.txt");
    std::ofstream(big, std::ios::binary) << bytes;
    long peak = 0;
    ASSERT_EQ(RunMeasured({"records", "import", big}, peak), 0);
    // Read a line at a time: what the file adds is far less than its size.
    EXPECT_LT((peak - small) * 1024, static_cast<long>(bytes.size() / 2))
        << "small import " << small << " kB, big import " << peak << " kB";
    const auto rows = List();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][3], "200000");
    std::remove(big.c_str());
}

TEST_F(CliRecordsTest, ASeriesBesideALongImportLosesNothing) {
    // An import of some 20 MB holds the archive for several seconds in one
    // transaction, longer than a connection waits for a lock.
    const std::string big = TempPath("lunga.txt");
    std::ofstream(big, std::ios::binary) << BigDataFile(350000);
    CliProcess import({"records", "import", big});
    ASSERT_TRUE(import.Started());
    const std::string chosen = TempPath("accanto");
    const CliResult series =
        RunCli(OnMeter({"acceptance", "-n", "60", "-s", "1", "-o", chosen, "--tick-ms", "100"}));
    EXPECT_EQ(series.exitStatus, 0) << series.err;
    EXPECT_EQ(series.err.find("non si può scrivere"), std::string::npos) << series.err;
    // The import reads and stores 350 000 lines: seconds here, but minutes
    // in a sanitizer build on a loaded machine (once over 60 s past the
    // series' end), so it gets a bound of its own.
    const CliResult imported = import.Finish(static_cast<int>(5 * kProcessWait.count()));
    EXPECT_EQ(imported.exitStatus, 0) << imported.err;

    const auto rows = List();
    ASSERT_EQ(rows.size(), 2u);
    const auto& own = rows[0][3] == "60" ? rows[0] : rows[1];
    EXPECT_EQ(own[3], "60");
    EXPECT_EQ(own[5], "NON GIUDICATA") << "completed, no criteria given";
    const std::string exported = TempPath("accanto-export.txt");
    ASSERT_EQ(RunCli({"records", "export", own[0], "--data", exported}).exitStatus, 0);
    EXPECT_EQ(FileBytes(exported), FileBytes(chosen + ".txt"));
    for (const std::string& path : {big, chosen + ".txt", exported}) std::remove(path.c_str());
}

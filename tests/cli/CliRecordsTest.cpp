// tarvo_cli with the archive: acceptance criteria and their exit status, a
// series killed with SIGKILL in the middle, and records list, show, export and
// import, each case with an archive of its own (XDG_DATA_HOME).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "AcceptanceTest.h"
#include "CliFixture.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::size_t LineEnds(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++count;
    return count;
}

const std::string kOlderFile = TARVO_RECORDS_TEST_DATA "/older_with_failures.txt";

class CliRecordsTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        NewArchive();
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // A fresh, empty archive for what follows.
    void NewArchive() {
        static int archives = 0;  // the process's: every test and case its own folder
        dataHome = TempPath("data-" + std::to_string(++archives));
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }

    // The lines of `records list`, each split at its tabs.
    std::vector<std::vector<std::string>> List(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"records", "list"});
        const CliResult result = RunCli(options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : Lines(result.out)) {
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
            while (LineEnds(ReadAll(chosen + ".txt")) < 3 &&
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

TEST_F(CliRecordsTest, SigkillLeavesEveryTakenAcquisitionInFileAndArchive) {
    const std::string chosen = TempPath("killed");
    CliProcess series(
        OnMeter({"acceptance", "-n", "100000", "-s", "1", "-o", chosen, "--tick-ms", "40"}));
    ASSERT_TRUE(series.Started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LineEnds(ReadAll(chosen + ".txt")) < 12 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Some time into the next tick's exchanges, with no chance to tidy up.
    std::this_thread::sleep_for(std::chrono::milliseconds(17));
    series.Signal(SIGKILL);
    EXPECT_EQ(series.Finish(30000).exitStatus, 128 + SIGKILL);

    const std::string file = ReadAll(chosen + ".txt");
    const auto rows = List();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], "in corso");  // it never ended
    const std::string exported = TempPath("killed-export.txt");
    ASSERT_EQ(RunCli({"records", "export", rows[0][0], "--data", exported}).exitStatus, 0);
    const std::string archived = ReadAll(exported);
    // The archive holds the file's lines, in order, byte for byte. Only a line
    // the kill caught between the file's write and the archive's commit may
    // be in the file alone.
    ASSERT_LE(archived.size(), file.size());
    EXPECT_EQ(file.compare(0, archived.size(), archived), 0);
    const std::size_t fileLines = LineEnds(file) - 1;
    const std::size_t archivedLines = LineEnds(archived) - 1;
    EXPECT_GE(fileLines, 11u);
    EXPECT_GE(archivedLines + 1, fileLines)
        << "file " << fileLines << ", archive " << archivedLines;
    EXPECT_EQ(std::stoul(rows[0][3]), archivedLines);
    std::remove((chosen + ".txt").c_str());
    std::remove(exported.c_str());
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
        << ReadAll(kOlderFile) << "31/06/2020\t09:03:12\t6\t1\t2\t3\r\n";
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
    EXPECT_EQ(List({"--verdict", "conforme"}).size(), 1u);
    EXPECT_EQ(List({"--since", "2021-01-01"}).size(), 1u);
    EXPECT_EQ(List({"--matricola", rows[0][2]}).size(), 1u);

    // Export byte for byte, by a short prefix of the id.
    const std::string exported = TempPath("exported.txt");
    ASSERT_EQ(RunCli({"records", "export", rows[1][0].substr(0, 8), "--data", exported}).exitStatus,
              0);
    EXPECT_EQ(ReadAll(exported), ReadAll(kOlderFile));
    ASSERT_EQ(RunCli({"records", "export", rows[0][0], "--data", exported}).exitStatus, 0);
    EXPECT_EQ(ReadAll(exported), ReadAll(chosen + ".txt"));

    // An imported series was never judged, and says so.
    result = RunCli({"records", "show", rows[1][0]});
    EXPECT_NE(result.out.find("Esito\tNON GIUDICATA: serie importata"), std::string::npos)
        << result.out;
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

    const std::string pdf = TempPath("certificato.pdf");
    result = RunCli({"records", "export", rows[0][0], "--pdf", pdf});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    CliProcess text(std::string("/usr/bin/pdftotext"), {pdf, "-"});
    const std::string pdfText = text.Finish(30000).out;
    EXPECT_NE(pdfText.find(rows[0][2]), std::string::npos) << pdfText;
    EXPECT_NE(pdfText.find("CONFORME"), std::string::npos);

    // Bad command lines.
    EXPECT_EQ(RunCli({"records"}).exitStatus, 2);
    EXPECT_EQ(RunCli({"records", "export", rows[0][0]}).exitStatus, 2);
    EXPECT_EQ(RunCli({"records", "list", "--verdict", "forse"}).exitStatus, 2);
    EXPECT_EQ(RunCli({"records", "list", "--pdf", "x"}).exitStatus, 2);
    EXPECT_EQ(RunCli({"records", "show", "ffffffff"}).exitStatus, 1);
    for (const std::string& path : {bad, chosen + ".txt", exported, pdf}) std::remove(path.c_str());
}

// acceptance against the simulated meter: the data file compared byte for
// byte with what the acceptance test panel's writer makes of the same
// replies, the exchanges of a series, and a series ended by a signal.
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "AcceptanceTest.h"
#include "CliFixture.h"

namespace {

int Count(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<int>(std::count(items.begin(), items.end(), item));
}

const std::vector<std::string> kIdentityReads = {"$R210000000!", "$R220000000!", "$R230000000!",
                                                 "$R170000000!"};
const std::vector<std::string> kStepExchanges = {"#", "$R080000000!", "#", "$R110000000!",
                                                 "#", "$R190000000!"};

class CliAcceptanceTest : public CliTest {
protected:
    void TearDown() override { ResetAcceptanceTest(); }

    static void Put(char* buffer, const std::string& reply) {
        std::copy(reply.begin(), reply.end(), buffer);
        buffer[reply.size()] = 0;
    }

    // What the panel's writer puts in the data file for the meter's replies:
    // its header line, then one data line per line of `written`, with the
    // date and time `written` holds there (which must have the file's form).
    std::string PanelFile(const std::string& written, const std::string& temperatureReply) {
        Put(AcceptanceTest.hwPartNumber, Reply(21));
        Put(AcceptanceTest.swPartNumber, Reply(22));
        Put(AcceptanceTest.serialNumber, Reply(23));
        Put(AcceptanceTest.cellConstant, Reply(17));
        std::string file = HeaderLine();

        StepResult values;
        values.h = ValueText(Reply(8).c_str());
        values.sigma25Mean = ValueText(Reply(11).c_str());
        values.temperature = ValueText(temperatureReply.c_str());

        static const std::regex kStamp(R"(^(\d\d)/(\d\d)/(\d{4})\t(\d\d):(\d\d):(\d\d)\t)");
        std::string::size_type begin = written.find("\r\n");
        uint32_t number = 1;
        while (begin != std::string::npos && begin + 2 < written.size()) {
            begin += 2;
            const std::string::size_type end = written.find("\r\n", begin);
            const std::string line = written.substr(begin, end - begin);
            std::smatch stamp;
            std::tm when{};
            if (std::regex_search(line, stamp, kStamp)) {
                when.tm_mday = std::stoi(stamp[1]);
                when.tm_mon = std::stoi(stamp[2]) - 1;
                when.tm_year = std::stoi(stamp[3]) - 1900;
                when.tm_hour = std::stoi(stamp[4]);
                when.tm_min = std::stoi(stamp[5]);
                when.tm_sec = std::stoi(stamp[6]);
                EXPECT_TRUE(when.tm_mday >= 1 && when.tm_mday <= 31 && when.tm_mon <= 11 &&
                            when.tm_hour <= 23 && when.tm_min <= 59 && when.tm_sec <= 60)
                    << line;
            } else {
                ADD_FAILURE() << "no date and time in: " << line;
            }
            file += DataLine(when, number++, values);
            begin = end;
        }
        return file;
    }

    std::vector<std::string> SeriesExchanges(int ticks) const {
        std::vector<std::string> exchanges = kIdentityReads;
        for (int tick = 0; tick < ticks; ++tick)
            exchanges.insert(exchanges.end(), kStepExchanges.begin(), kStepExchanges.end());
        return exchanges;
    }
};

}  // namespace

TEST_F(CliAcceptanceTest, WritesThePanelsDataFileByteForByte) {
    struct Case {
        int acquisitions;
        int seconds;
        std::string chosen;    // -o
        std::string dataFile;  // the file the panel's rule makes of it
    };
    const std::string dir = TempPath("");
    const Case cases[] = {
        {2, 1, dir + "prova", dir + "prova.txt"},
        {3, 2, dir + "serie.txt", dir + "serie.txt"},
        {1, 3, dir + "prova.TXT", dir + "prova.TXT.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataFile);
        NewMeter();
        const CliResult result =
            RunCli(OnMeter({"acceptance", "-n", std::to_string(c.acquisitions), "-s",
                            std::to_string(c.seconds), "-o", c.chosen, "--tick-ms", "20"}));
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, "SCRITTURA NEL FILE TERMINATA (#EM1)\n");
        EXPECT_EQ(result.err, "");

        const std::string written = FileBytes(c.dataFile);
        EXPECT_EQ(CrLfCount(written), static_cast<std::size_t>(1 + c.acquisitions));
        EXPECT_EQ(written, PanelFile(written, Reply(19)));
        // N x S ticks, each one full step, after the identity reads.
        EXPECT_EQ(Requests(), SeriesExchanges(c.acquisitions * c.seconds));
        std::remove(c.dataFile.c_str());
    }
}

TEST_F(CliAcceptanceTest, EndMessageCarriesTheLastStatusAndSilentReadsWriteK) {
    // The meter answers the identity reads and the first two exchanges of the
    // only tick, then falls silent: the third "#" ends in 9, and the
    // temperature read leaves twelve "k".
    MeterFaults faults;
    faults.silentAfterFrames = 8;
    meter->SetFaults(faults);
    const std::string chosen = TempPath("silent");
    const CliResult result =
        RunCli(OnMeter({"acceptance", "-n", "1", "-s", "1", "-o", chosen, "--tick-ms", "20"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "SCRITTURA NEL FILE TERMINATA (#EM9)\n");
    EXPECT_NE(result.err.find("1 acquisizione su 1 non riuscita"), std::string::npos) << result.err;
    const std::string written = FileBytes(chosen + ".txt");
    EXPECT_NE(written.find("\tkkkkkk,k\r\n"), std::string::npos) << written;
    EXPECT_EQ(written, PanelFile(written, "kkkkkkkkkkkk"));
    std::remove((chosen + ".txt").c_str());
}

// A meter lost in the middle of a series: the lines after it carry the
// time-out marker, never the last values again, and the run is a failure.
TEST_F(CliAcceptanceTest, MeterThatHangsUpGivesMarkedLinesAndExitStatus1) {
    MeterFaults faults;
    faults.hangUpAfterFrames = 16;  // the identity reads and two whole ticks
    meter->SetFaults(faults);
    const std::string chosen = TempPath("hangup");
    const CliResult result =
        RunCli(OnMeter({"acceptance", "-n", "5", "-s", "1", "-o", chosen, "--tick-ms", "20"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "SCRITTURA NEL FILE TERMINATA (#EM10)\n");
    EXPECT_NE(result.err.find("3 acquisizioni su 5 non riuscite"), std::string::npos) << result.err;

    const std::string written = FileBytes(chosen + ".txt");
    const std::vector<std::string> lines = TextLines(written);
    ASSERT_EQ(lines.size(), 6u) << written;
    const std::string values = "\t" + ValueText(Reply(11).c_str()) + "\t" +
                               ValueText(Reply(8).c_str()) + "\t" + ValueText(Reply(19).c_str()) +
                               "\r";
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string tail = lines[i].substr(lines[i].find('\t', 11));
        EXPECT_EQ(tail, "\t" + std::to_string(i) +
                            (i <= 2 ? values : std::string("\tkkkkkk,k\tkkkkkk,k\tkkkkkk,k\r")));
    }
    std::remove((chosen + ".txt").c_str());
}

TEST_F(CliAcceptanceTest, DataFileThatCannotBeMadeFails) {
    const CliResult result =
        RunCli(OnMeter({"acceptance", "-n", "2", "-s", "1", "-o", "/nonexistent/dir/prova"}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Impossibile creare il file dei dati\n/nonexistent/dir/prova.txt"),
              std::string::npos)
        << result.err;
    // Only the identity reads: no tick ran.
    EXPECT_EQ(Requests(), kIdentityReads);
}

TEST_F(CliAcceptanceTest, StopSignalClosesTheFileWithEveryLineTaken) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        NewMeter();
        const std::string chosen = TempPath("stopped");
        CliProcess series(
            OnMeter({"acceptance", "-n", "100000", "-s", "1", "-o", chosen, "--tick-ms", "20"}));
        ASSERT_TRUE(series.Started());
        // Let a few lines reach the file, then stop the series.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (CrLfCount(FileBytes(chosen + ".txt")) < 5 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        series.Signal(signal);
        const CliResult result = series.Finish(30000);
        // Stopped before its end: INTERROTTA, the status of a stopped run.
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_NE(result.out.find("Esito: INTERROTTA: serie fermata dopo "), std::string::npos)
            << result.out;
        EXPECT_NE(result.err.find("Serie interrotta"), std::string::npos) << result.err;

        const std::string written = FileBytes(chosen + ".txt");
        const int lines = static_cast<int>(CrLfCount(written)) - 1;
        EXPECT_GE(lines, 4);
        // Every step that read H wrote its line, and every line is whole.
        EXPECT_EQ(lines, Count(Requests(), "$R080000000!"));
        EXPECT_EQ(written, PanelFile(written, Reply(19)));
        std::remove((chosen + ".txt").c_str());
    }
}

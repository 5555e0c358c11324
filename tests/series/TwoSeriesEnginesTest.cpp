// Two series engines at once, each on its own thread and its own link to its
// own simulated meter on a pseudo-terminal, each told to its own recorder,
// both recorders handing their series to one archive writer: two data files,
// every line right, and each series in the archive once with every
// acquisition, nothing left for a later start to take back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Archive.h"
#include "ArchiveWriter.h"
#include "Flow.h"
#include "MeterLink.h"
#include "MeterSim.h"
#include "RunningSeries.h"
#include "SeriesEngine.h"
#include "SeriesRecorder.h"

namespace {

constexpr uint32_t kAcquisitions = 12;

// What one meter is set to, and what its series must write.
struct MeterSetting {
    const char* name;    // the data file's name
    long serialNumber;   // code 23
    double sigma25;      // uS/cm at 25 degC
    double temperature;  // degC
};

const MeterSetting kMeters[] = {
    {"banco_a", 1111111, 1413.0, 25.3},
    {"banco_b", 2222222, 84.0, 19.7},
};

// One meter's series as its thread ran it.
struct SeriesRun {
    std::string failure;          // why the thread gave up, "" none
    std::vector<std::tm> stamps;  // the local time handed to each step
    std::vector<StepResult> steps;
};

std::string ReadWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// The file's field of a reply's seven value characters: six, ",", the last.
std::string FieldOf(const std::string& valueChars) {
    return valueChars.substr(0, 6) + "," + valueChars.substr(6, 1);
}

// "dd/mm/yyyy<TAB>HH:MM:SS<TAB>n<TAB>" as the data file writes a line's start.
std::string LineStart(const std::tm& t, uint32_t number) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d\t%02d:%02d:%02d\t%u\t", t.tm_mday,
                  t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, number);
    return text;
}

// Lets the threads go only when both are ready, so that the series overlap.
class StartLine {
public:
    explicit StartLine(int parties) : m_waiting(parties) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_waiting == 0) m_go.notify_all();
        m_go.wait(lock, [this] { return m_waiting <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_go;
    int m_waiting;
};

}  // namespace

TEST(TwoSeriesEnginesTest, TwoLinksTwoFilesEachSeriesRecordedOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString archivePath = dir.filePath(QStringLiteral("archivio.sqlite"));

    std::vector<std::unique_ptr<PtyMeter>> meters;
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        PtyMeter::Options options;
        options.seed = seed;
        meters.push_back(std::make_unique<PtyMeter>(options));
        PtyMeter& meter = *meters.back();
        ASSERT_TRUE(meter.Ok()) << meter.Error();
        const MeterSetting& setting = kMeters[seed - 1];
        const auto lock = meter.Lock();
        MeterModel::Solution solution;
        solution.sigma25 = setting.sigma25;
        solution.temperature = setting.temperature;
        solution.noise = false;  // every reading the same: each line can be foretold
        meter.Model().SetSolution(solution);
        ASSERT_TRUE(meter.Model().SetValue(23, setting.serialNumber));
    }

    // Both engines publish to one flow; a subscriber sees every read of both.
    measure::Flow flow;
    const std::unique_ptr<measure::Subscription> samples = flow.Subscribe([] {});
    ArchiveWriter writer(archivePath);
    SeriesRecorder recorders[] = {SeriesRecorder(&writer), SeriesRecorder(&writer)};
    SeriesRun runs[2];
    StartLine startLine(2);

    auto runSeries = [&](int m) {
        SeriesRun& run = runs[m];
        MeterLink link;
        const OpenStep opened = link.Open(meters[m]->SlavePath(), 115200);
        startLine.ArriveAndWait();
        if (opened != OpenStep::None) {
            run.failure = "the link did not open, errno " + std::to_string(link.State().lastError);
            return;
        }
        SeriesEngine engine(link, &recorders[m], &flow);
        const SeriesCounts counts{kAcquisitions, 1};
        std::string error;
        if (!engine.BeginSeries(counts, error) ||
            !engine.OpenDataFile(dir.filePath(QString::fromLatin1(kMeters[m].name)).toStdString(),
                                 counts, error)) {
            run.failure = error;
            return;
        }
        for (uint32_t i = 0; i < kAcquisitions; ++i) {
            run.stamps.push_back(LocalTimeNow());
            run.steps.push_back(engine.AcquisitionStep(run.stamps.back()));
        }
    };
    std::thread threads[] = {std::thread(runSeries, 0), std::thread(runSeries, 1)};
    for (std::thread& thread : threads) thread.join();

    std::map<std::string, std::string> fileBySerial;  // matricola -> the data file's bytes
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(kMeters[m].name);
        const SeriesRun& run = runs[m];
        ASSERT_EQ(run.failure, "");
        ASSERT_EQ(run.steps.size(), kAcquisitions);
        for (uint32_t i = 0; i < kAcquisitions; ++i) {
            EXPECT_TRUE(run.steps[i].lineWritten) << i;
            EXPECT_FALSE(run.steps[i].readFailed) << i;
            EXPECT_EQ(run.steps[i].seriesEnded, i + 1 == kAcquisitions) << i;
        }

        // Each line as this meter's replies make it, none of the other's.
        std::string sigma, h, temperature;
        {
            const auto lock = meters[m]->Lock();
            sigma = FieldOf(meters[m]->Model().ValueText(11));
            h = FieldOf(meters[m]->Model().ValueText(8));
            temperature = FieldOf(meters[m]->Model().ValueText(19));
        }
        const std::string bytes = ReadWholeFile(dir.filePath(QString::fromLatin1(kMeters[m].name)) +
                                                QStringLiteral(".txt"));
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "a line without CR LF at byte " << at;
            lines.push_back(bytes.substr(at, end + 2 - at));
            at = end + 2;
        }
        ASSERT_EQ(lines.size(), kAcquisitions + 1);
        MeterIdentity identity;
        std::string reason;
        ASSERT_TRUE(ParseHeaderLine(lines[0].substr(0, lines[0].size() - 2), identity, reason))
            << reason;
        EXPECT_EQ(identity.serialNumber, std::to_string(kMeters[m].serialNumber));
        for (uint32_t n = 1; n <= kAcquisitions; ++n)
            EXPECT_EQ(lines[n], LineStart(run.stamps[n - 1], n) + sigma + "\t" + h + "\t" +
                                    temperature + "\r\n")
                << "line " << n;
        fileBySerial[identity.serialNumber] = bytes;
    }
    ASSERT_EQ(fileBySerial.size(), 2u);

    std::map<int, int> readsByCode;
    for (const measure::Sample& sample : samples->Take()) ++readsByCode[sample.code];
    EXPECT_EQ(readsByCode,
              (std::map<int, int>{
                  {8, 2 * kAcquisitions}, {11, 2 * kAcquisitions}, {19, 2 * kAcquisitions}}));

    for (SeriesRecorder& recorder : recorders) {
        recorder.Flush();
        EXPECT_FALSE(recorder.Running());
        EXPECT_FALSE(recorder.TakeWarning().has_value());
    }
    writer.Flush();
    Archive archive(archivePath);
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    std::vector<SeriesRow> rows;
    ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].id, rows[1].id);
    for (const SeriesRow& row : rows) {
        SCOPED_TRACE(row.matricola.toStdString());
        EXPECT_EQ(row.taken, kAcquisitions);
        EXPECT_EQ(row.failed, 0);
        EXPECT_EQ(row.state, SeriesState::kCompleted);
        StoredSeries series;
        ASSERT_TRUE(archive.Load(row.id, series, error)) << error.toStdString();
        EXPECT_EQ(series.acquisitions.size(), kAcquisitions);
        ASSERT_EQ(fileBySerial.count(row.matricola.toStdString()), 1u);
        EXPECT_EQ(series.DataFileBytes().toStdString(), fileBySerial[row.matricola.toStdString()]);
    }
    // Both series ended in the archive: no mark is left for the next start to
    // take a series back from.
    const QDir marks(RunningSeriesFolder(archivePath));
    EXPECT_TRUE(marks.entryList(QDir::Files | QDir::Hidden).isEmpty())
        << marks.entryList(QDir::Files | QDir::Hidden).join(QStringLiteral(", ")).toStdString();
}

// Under the thread sanitizer: each recorder stamps its series with the local
// time, and the C library reads the time zone again at every such call (the
// TZ variable unset), under a lock of its own that the sanitizer cannot see,
// for the C library is not built for it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n";
}

int main(int argc, char** argv) {
    // The application object, for the archive's SQL driver.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

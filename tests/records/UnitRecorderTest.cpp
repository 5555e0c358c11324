// The unit recorder between a procedure's runner and the archive writer's
// thread: the runner on the simulated meter over a real pseudo-terminal, the
// archive a real SQLite file. The run never waits for the disk: with another
// connection holding the file for the whole run it still ends, and once the
// file is free the archive holds the unit exactly as the run returned it,
// each attempt of a retested step, and the serie step's series under the id
// its attempt names. A bench's slots record their units side by side through
// one writer, each slot's from its own thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "Archive.h"
#include "ArchiveWriter.h"
#include "MeterSim.h"
#include "ObserverPair.h"
#include "ProcedureFile.h"
#include "RecordJson.h"
#include "Runner.h"
#include "Station.h"
#include "UnitRecorder.h"

using namespace procedure;

namespace {

// An output step read by the operator (first 4.5 mA at 4 mA: NON CONFORME,
// then right), retested once, between an identity and a short series.
const char kProcedure[] =
    "[procedura]\n"
    "nome = \"Prova archivio\"\n"
    "versione = \"1\"\n"
    "modello = \"TC-100\"\n"
    "tentativi = 2\n"
    "[[passo]]\n"
    "tipo = \"identita\"\n"
    "nome = \"Identità\"\n"
    "[[passo]]\n"
    "tipo = \"uscita\"\n"
    "nome = \"Uscita\"\n"
    "livelli = [4, 20]\n"
    "tolleranza = 0.5\n"
    "attesa_s = 0\n"
    "riferimento = \"operatore\"\n"
    "[[passo]]\n"
    "tipo = \"serie\"\n"
    "nome = \"Serie\"\n"
    "acquisizioni = 2\n"
    "intervallo_s = 1\n"
    "criteri = { riferimento = 1413, tolleranza = 2.0, fallite_max = 0 }\n";

class ScriptedOperator : public OperatorInterface {
public:
    explicit ScriptedOperator(std::deque<double> readings) : m_readings(std::move(readings)) {}
    void Show(const std::string&) override {}
    Answer Confirm(const std::string&, const std::string&) override { return Answer::Ok; }
    Answer AskYesNo(const std::string&, const std::string&) override { return Answer::Yes; }
    bool AskMilliamperes(const std::string&, double& value) override {
        if (m_readings.empty()) return false;
        value = m_readings.front();
        m_readings.pop_front();
        return true;
    }

private:
    std::deque<double> m_readings;
};

class NoInstruments : public ReferenceFactory {
public:
    std::unique_ptr<CurrentReference> Open(const Instrument&, std::string& error) override {
        error = "nessuno strumento";
        return nullptr;
    }
};

// Counts what the runner tells, beside the recorder.
class StepCounter : public RunObserver {
public:
    void StepEnded(const Step&, const Attempt&) override { ++ended; }
    int ended = 0;
};

// Another connection holding the archive's write lock until let go.
class FileHolder {
public:
    explicit FileHolder(const QString& path) {
        m_thread = std::thread([this, path] {
            Archive other(path);
            QString error;
            bool ok = other.Open(error);
            QSqlQuery begin(other.Database());
            ok = ok && begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
            std::unique_lock<std::mutex> lock(m_mutex);
            m_holding = true;
            if (!ok) m_error = error.isEmpty() ? begin.lastError().text() : error;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_release; });
            QSqlQuery(other.Database()).exec(QStringLiteral("ROLLBACK"));
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding; });
    }
    ~FileHolder() { Release(); }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    QString Error() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_release = false;
    QString m_error;
    std::thread m_thread;
};

}  // namespace

TEST(UnitRecorderTest, ARunBesideAHeldArchiveEndsAndTheUnitArrivesWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString archivePath = dir.filePath(QStringLiteral("archivio.sqlite"));
    {
        Archive made(archivePath);
        QString error;
        ASSERT_TRUE(made.Open(error)) << error.toStdString();
    }
    const std::string procedurePath = dir.filePath(QStringLiteral("prova.toml")).toStdString();
    std::ofstream(procedurePath, std::ios::binary | std::ios::trunc) << kProcedure;
    Procedure procedure;
    std::vector<std::string> errors;
    ASSERT_TRUE(LoadProcedure(procedurePath, procedure, errors)) << errors.at(0);

    PtyMeter meter;
    ASSERT_TRUE(meter.Ok()) << meter.Error();
    {
        auto lock = meter.Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        meter.Model().SetSolution(solution);
    }

    ArchiveWriter writer(archivePath);
    UnitRecorder recorder(writer);
    FileHolder holder(archivePath);
    ASSERT_TRUE(holder.Error().isEmpty()) << holder.Error().toStdString();

    // The whole run while the file is held: it ends all the same.
    UnitRecord unit;
    {
        MeterLink link;
        ASSERT_EQ(link.Open(meter.SlavePath(), 115200), OpenStep::None);
        ScriptedOperator person({4.5, 20.0, 4.0, 20.0});
        SystemClock clock;
        NoInstruments references;
        StepCounter counter;
        ObserverPair observer(&counter, &recorder);
        Runner::Collaborators with{link, person, clock, references, &observer};
        with.seriesArchive = &recorder;
        Runner runner(procedure, with);
        UnitStart start;
        start.serialNumber = "TC000007";
        start.operatorName = "Verdi";
        start.station = "banco-7";
        start.port = "COM4";
        start.device = meter.SlavePath();
        start.programVersion = "10.0";
        unit = runner.Run(start);
        EXPECT_EQ(counter.ended, 4) << "both observers told";
    }
    ASSERT_EQ(unit.outcome, Outcome::Conforme);
    ASSERT_EQ(unit.steps.size(), 3u);
    ASSERT_EQ(unit.steps[1].attempts.size(), 2u);
    EXPECT_EQ(unit.steps[1].attempts[0].outcome, Outcome::NonConforme);
    ASSERT_FALSE(unit.steps[2].attempts.at(0).seriesId.empty());

    // The run ended with nothing of it written yet: it never waited.
    {
        Archive reader(archivePath);
        QString error;
        ASSERT_TRUE(reader.OpenToRead(error)) << error.toStdString();
        UnitRecord none;
        EXPECT_FALSE(reader.LoadUnit(QString::fromStdString(unit.uuid), none, error));
    }

    // Let go: everything queued is written, with at most the one warning
    // that the file was busy.
    holder.Release();
    recorder.Flush();
    if (const std::optional<QString> warning = recorder.TakeWarning()) {
        EXPECT_TRUE(warning->contains(QStringLiteral("I passi dell'unità restano in coda")))
            << warning->toStdString();
    }
    EXPECT_FALSE(recorder.TakeWarning());

    Archive archive(archivePath);
    QString error;
    ASSERT_TRUE(archive.OpenToRead(error)) << error.toStdString();
    UnitRecord stored;
    ASSERT_TRUE(archive.LoadUnit(QString::fromStdString(unit.uuid), stored, error))
        << error.toStdString();
    EXPECT_EQ(UnitRecordJson(stored), UnitRecordJson(unit));
    EXPECT_EQ(stored.steps[1].attempts[1].number, 2);

    // The series, as the step ran and judged it, under the attempt's id.
    StoredSeries series;
    ASSERT_TRUE(
        archive.Load(QString::fromStdString(unit.steps[2].attempts[0].seriesId), series, error))
        << error.toStdString();
    EXPECT_EQ(series.taken, 2);
    EXPECT_EQ(series.verdict, QStringLiteral("CONFORME"));
    EXPECT_EQ(series.start.operatorName, QStringLiteral("Verdi"));
    EXPECT_EQ(series.start.criteria.reference, std::optional<double>(1413.0));
}

// Three slots of a bench on one writer: two meters that run the whole
// procedure (its series included) and a port that does not open. Every
// unit is in the archive as its slot's record, in the one batch, each
// series under its own attempt's id.
TEST(UnitRecorderTest, BenchSlotsRecordTheirUnitsThroughOneWriter) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString archivePath = dir.filePath(QStringLiteral("archivio.sqlite"));
    const std::string procedurePath = dir.filePath(QStringLiteral("banco.toml")).toStdString();
    std::ofstream(procedurePath, std::ios::binary | std::ios::trunc)
        << "[procedura]\nnome = \"Banco\"\nversione = \"1\"\nmodello = \"TC-100\"\n"
           "[[passo]]\ntipo = \"identita\"\nnome = \"Identità\"\n"
           "[[passo]]\ntipo = \"serie\"\nnome = \"Serie\"\nacquisizioni = 2\n"
           "intervallo_s = 1\ncriteri = { sd_max = 5 }\n";
    Procedure procedure;
    std::vector<std::string> errors;
    ASSERT_TRUE(LoadProcedure(procedurePath, procedure, errors)) << errors.at(0);

    PtyMeter meters[2];
    for (PtyMeter& meter : meters) {
        ASSERT_TRUE(meter.Ok()) << meter.Error();
        auto lock = meter.Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        meter.Model().SetSolution(solution);
    }
    const std::string missing = dir.filePath(QStringLiteral("nessuno")).toStdString();

    ArchiveWriter writer(archivePath);
    UnitRecorders archive(writer);
    SystemClock clock;
    NoInstruments references;
    station::PromptQueue prompts;
    std::vector<UnitRecord> units;
    {
        station::Station bench(
            procedure,
            {{"COM3", meters[0].SlavePath()}, {"COM4", meters[1].SlavePath()}, {"COM5", missing}},
            {clock, references, prompts, nullptr, {}, &archive},
            {"Rossi", "banco-3", "10.0", 115200});
        std::string error;
        ASSERT_TRUE(bench.StartAll({{0, "TC000001"}, {1, "TC000002"}, {2, "TC000003"}}, error))
            << error;
        bench.WaitAll();
        for (int slot = 0; slot < 3; ++slot) units.push_back(*bench.Record(slot));
    }
    EXPECT_EQ(units[0].outcome, Outcome::Conforme);
    EXPECT_EQ(units[1].outcome, Outcome::Conforme);
    EXPECT_EQ(units[2].outcome, Outcome::Errore);

    writer.Flush();
    EXPECT_FALSE(writer.TakeWarning());
    Archive stored(archivePath);
    QString error;
    ASSERT_TRUE(stored.OpenToRead(error)) << error.toStdString();
    UnitFilter filter;
    filter.batch = QString::fromStdString(units[0].batch);
    std::vector<UnitRow> rows;
    ASSERT_TRUE(stored.ListUnits(filter, rows, error)) << error.toStdString();
    EXPECT_EQ(rows.size(), 3u);
    std::set<std::string> series;
    for (const UnitRecord& unit : units) {
        SCOPED_TRACE(unit.serialNumber);
        UnitRecord back;
        ASSERT_TRUE(stored.LoadUnit(QString::fromStdString(unit.uuid), back, error))
            << error.toStdString();
        EXPECT_EQ(UnitRecordJson(back), UnitRecordJson(unit));
        if (unit.outcome != Outcome::Conforme) continue;
        const std::string id = unit.steps.at(1).attempts.at(0).seriesId;
        StoredSeries one;
        ASSERT_TRUE(stored.Load(QString::fromStdString(id), one, error)) << error.toStdString();
        EXPECT_EQ(one.taken, 2);
        series.insert(id);
    }
    EXPECT_EQ(series.size(), 2u) << "a series of each slot's own";
}

// Under the thread sanitizer: the series' recorder stamps the series with the
// local time, and the C library reads the time zone under a lock of its own
// that the sanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
    return "race:tzset_internal\n";
}

int main(int argc, char** argv) {
    // The application object, for the archive's SQL driver.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

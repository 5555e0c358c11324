// The archive's server under several benches: a PostgreSQL server of our own
// (started like the tests' one, Unix socket only), simulated benches each with
// its local SQLite file, its archive writer and its sender, as the program
// runs them.
//
//   1. BENCHES benches at one acquisition a second each for SECONDS seconds:
//      acquisitions per second the server takes, the delay from an
//      acquisition taken to its row on the server, and the largest queue.
//   2. The same benches as fast as their local files let them: the most the
//      server took per second.
//   3. A day of acquisitions queued on one bench (86 400 lines, 288 series of
//      300) while the server was away: the time to catch up.
//
//   bench_archive_server [BENCHES [SECONDS]]      (defaults 20 and 60)
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Archive.h"
#include "ArchiveConnection.h"
#include "ArchiveWriter.h"
#include "PostgresServer.h"
#include "ServerSender.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The one conversion, %07d, takes the number passed to Header(): 5 gives N-MAT=0000005. Decimals
// use a comma, and the line ends with a tab before CR LF.
const char kHeader[] =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=%07d\tk-cella=0,085\t\r\n";

std::string Header(int matricola) {
    char text[160];
    std::snprintf(text, sizeof text, kHeader, matricola);
    return text;
}

// The offset moves the clock time and leaves the acquisition number alone: n = 1 with offset 300
// gives s = 301, printed as 00:05:01 beside number 1.
std::string LineText(int n, int dayOffset = 0) {
    const int s = n + dayOffset;
    char text[128];
    std::snprintf(text, sizeof text,
                  "14/12/2026\t%02d:%02d:%02d\t%d\t001413,0\t000050,0\t000025,0\r\n",
                  (s / 3600) % 24, (s / 60) % 60, s % 60, n);
    return text;
}

// The time inside the text is made up from n; the real moment is kept apart in recordedUtcMs. The
// record carries both the raw line and the fields parsed from it.
AcquisitionRecord Line(int n) {
    AcquisitionRecord a;
    const std::string text = LineText(n);
    a.line = QByteArray::fromStdString(text);
    std::string reason;
    ParseDataLine(text, a.fields, reason);
    // Wall-clock milliseconds since the epoch, the unit the delay query in part 1 subtracts from
    // the arrival time.
    a.recordedUtcMs = QDateTime::currentMSecsSinceEpoch();
    return a;
}

// A new UUID on each call keeps the series of different benches apart on the shared server. The
// identity is parsed from the same header text that is stored as bytes.
SeriesStart Start(const QString& station, int planned, int matricola) {
    SeriesStart s;
    s.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    s.station = station;
    s.operatorName = QStringLiteral("banco");
    s.startedAt = LocalNowIso();
    s.recordedUtcMs = QDateTime::currentMSecsSinceEpoch();
    s.state = SeriesState::kRunning;
    s.dataFile = QStringLiteral("serie.txt");
    const std::string header = Header(matricola);
    std::string reason;
    ParseHeaderLine(header, s.identity, reason);
    s.header = QByteArray::fromStdString(header);
    s.planned = planned;
    s.intervalSeconds = 1;
    return s;
}

// Takes the values by copy because it sorts them. The index is p times the size, cut down to a
// whole number: of 100 values, 0.5 picks index 50, while 1.0 would give 100 and is held at 99, the
// largest. An empty list gives 0.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
    return values[i];
}

// Writer and sender work on the same SQLite file and meet there. Members are destroyed in reverse
// order, so the sender goes before the writer.
struct Bench {
    QString path;
    std::unique_ptr<ArchiveWriter> writer;
    std::unique_ptr<ServerSender> sender;
};

// Opens its own connection to the server for one statement and reads the first column of the
// result. `column` collects the value of each row, `single` keeps the last one; either may be
// null. When opening or executing fails it returns false and leaves both as they were.
bool Query(const QString& conninfo, const QString& sql, std::vector<double>* column,
           double* single) {
    ServerAddress address;
    QString error;
    ServerAddress::Parse(conninfo, address, error);
    Archive archive(address);
    if (!archive.Open(error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return false;
    }
    QSqlQuery q(archive.Database());
    // Has to be set before exec; rows are read once from first to last, so Qt need not keep them
    // for moving back.
    q.setForwardOnly(true);
    if (!q.exec(sql)) return false;
    while (q.next()) {
        if (column) column->push_back(q.value(0).toDouble());
        if (single) *single = q.value(0).toDouble();
    }
    return true;
}

// Each bench runs one series, an acquisition every `period` (0: as fast as
// its writer commits), for `duration`. Returns the acquisitions written.
long RunBenches(std::vector<Bench>& benches, std::chrono::milliseconds period,
                std::chrono::seconds duration, int& largestQueue) {
    // Shared between the bench threads, the watching thread and this one, hence atomic.
    std::atomic<long> written{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // One starting point for all threads, so they stop at the same deadline even though they begin
    // staggered.
    const auto start = Clock::now();
    for (std::size_t b = 0; b < benches.size(); ++b) {
        // `b` is captured by value since the loop goes on changing it; the rest is captured by
        // reference, which holds because the threads are joined before this function returns.
        threads.emplace_back([&, b] {
            Bench& bench = benches[b];
            const QString station = QStringLiteral("banco%1").arg(b + 1, 2, 10, QLatin1Char('0'));
            // The loop below ends by time, not on the planned count of 1000000.
            const SeriesStart s = Start(station, 1000000, static_cast<int>(b));
            bench.writer->BeginSeries(s);
            // Benches do not start in step, as on a real line.
            std::this_thread::sleep_for(period * b / benches.size());
            int n = 0;
            // Taken after the stagger, so each bench keeps its own phase. With 20 benches and a
            // 1000 ms period, bench index 5 starts 250 ms late and stays there.
            auto next = Clock::now();
            while (Clock::now() - start < duration) {
                bench.writer->AddAcquisition(s.id, s.station, Line(++n));
                ++written;
                if (period.count() > 0) {
                    // The deadline advances from the previous deadline, not from now, so the time
                    // spent in AddAcquisition does not add up as drift. After a slow call the
                    // sleep returns at once and the bench catches up.
                    next += period;
                    std::this_thread::sleep_until(next);
                } else {
                    bench.writer->Flush();  // as fast as its file commits
                }
            }
            SeriesEnd end;
            end.endedAt = LocalNowIso();
            end.state = SeriesState::kCompleted;
            bench.writer->EndSeries(s.id, s.station, end);
            // Comes before the thread ends, so the series end is handed to the local file before
            // the main thread starts waiting on the senders.
            bench.writer->Flush();
        });
    }
    // Samples the sum over all benches five times a second, so a shorter peak can be missed.
    // Clamping at 0 keeps a negative count from one bench from lowering the others' sum. The
    // caller's int needs no lock: this thread alone touches it until the join.
    std::thread watch([&] {
        while (!done) {
            int queued = 0;
            for (Bench& bench : benches)
                queued += std::max(0, bench.sender->CurrentStatus().waiting);
            largestQueue = std::max(largestQueue, queued);
            std::this_thread::sleep_for(200ms);
        }
    });
    for (std::thread& t : threads) t.join();
    // `done` is set only after this wait, so the queue is still watched while it drains. The 60 s
    // apply to one bench at a time, and the time spent here counts in the caller's elapsed time.
    for (Bench& bench : benches) bench.sender->WaitUntilSent(60s);
    done = true;
    watch.join();
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt needs the application object to load its SQL drivers.
    QCoreApplication app(argc, argv);
    const int benchCount = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    PostgresServer server;
    std::string failure;
    if (!server.Create(failure) || !server.Start(failure)) {
        std::fprintf(stderr, "server: %s\n", failure.c_str());
        return 1;
    }
    // Declared outside the three parts so that the SQLite files outlast the writers and senders
    // using them; its destructor removes the folder.
    QTemporaryDir folder;
    // Gives each part an empty database, so the row counts do not include rows from an earlier
    // part.
    auto newDatabase = [&](QString& conninfo) {
        QString name;
        if (!server.CreateDatabase(name, failure)) return false;
        conninfo = server.ConnInfo(name);
        // Made ahead, with a column that notes when each row arrived.
        ServerAddress address;
        QString error;
        ServerAddress::Parse(conninfo, address, error);
        Archive archive(address);
        // Open must come first, since ALTER TABLE needs the table to exist. clock_timestamp()
        // moves on within a transaction, unlike now(), so rows sent in one batch get their own
        // times. It marks the insertion of a row, not the commit.
        return archive.Open(error) &&
               server.Execute(name,
                              {QStringLiteral("ALTER TABLE tarvo.acquisition ADD COLUMN arrived "
                                              "TIMESTAMPTZ DEFAULT clock_timestamp()")},
                              failure);
    };
    auto newBenches = [&](const QString& conninfo, const QString& tag) {
        std::vector<Bench> benches(static_cast<std::size_t>(benchCount));
        ServerAddress address;
        QString error;
        ServerAddress::Parse(conninfo, address, error);
        for (int b = 0; b < benchCount; ++b) {
            // The tag keeps the files of the parts apart in the shared folder, as in
            // steady_0.sqlite and fast_0.sqlite.
            benches[b].path = folder.path() + QStringLiteral("/%1_%2.sqlite").arg(tag).arg(b);
            benches[b].writer = std::make_unique<ArchiveWriter>(benches[b].path);
            benches[b].sender = std::make_unique<ServerSender>(benches[b].path, address);
        }
        return benches;
    };

    std::printf(
        "PostgreSQL on a Unix socket, %d simulated benches (each: local SQLite file,\n"
        "archive writer, sender), %u cores\n\n",
        benchCount, std::thread::hardware_concurrency());

    // 1. One acquisition a second per bench.
    {
        QString conninfo;
        if (!newDatabase(conninfo)) return 1;
        std::vector<Bench> benches = newBenches(conninfo, QStringLiteral("steady"));
        int largestQueue = 0;
        const auto t0 = Clock::now();
        const long written =
            RunBenches(benches, 1000ms, std::chrono::seconds(seconds), largestQueue);
        // Includes the wait for the senders, so the printed rate falls a little below the nominal
        // one: 1200 rows over 61 s give 19.7/s, not 20.
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<double> delays;
        double rows = 0;
        // EXTRACT gives seconds, hence the factor 1000. Server and benches share one machine, so
        // both times come from the same clock.
        Query(conninfo,
              QStringLiteral("SELECT EXTRACT(EPOCH FROM arrived) * 1000 - recorded_utc FROM "
                             "tarvo.acquisition"),
              &delays, nullptr);
        Query(conninfo, QStringLiteral("SELECT COUNT(*) FROM tarvo.acquisition"), nullptr, &rows);
        std::printf("1. %d benches x 1 acquisition/s for %d s\n", benchCount, seconds);
        std::printf("   acquisitions written %ld, on the server %.0f (%.1f/s over %.1f s)\n",
                    written, rows, rows / elapsed, elapsed);
        std::printf(
            "   delay acquisition -> row on server: median %.0f ms, p99 %.0f ms, max %.0f ms\n",
            Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0));
        std::printf("   largest queue (series waiting, all benches): %d; at the end: %d\n\n",
                    largestQueue, [&] {
                        int w = 0;
                        for (Bench& b : benches)
                            w += std::max(0, b.sender->CurrentStatus().waiting);
                        return w;
                    }());
    }

    // 2. As fast as the benches' files commit.
    {
        QString conninfo;
        if (!newDatabase(conninfo)) return 1;
        std::vector<Bench> benches = newBenches(conninfo, QStringLiteral("fast"));
        int largestQueue = 0;
        const auto t0 = Clock::now();
        // A zero period also makes the stagger zero, so all benches start together. The 15 s must
        // agree with the 15.0 that divides `written` below.
        const long written = RunBenches(benches, 0ms, 15s, largestQueue);
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        // The span runs from the first arrival to the last, leaving out start-up and the final
        // wait: 30000 rows over 20 s give 1500/s. With no rows the SQL result is NULL, read as 0,
        // and the rate prints as 0.
        double rows = 0, span = 0;
        Query(conninfo, QStringLiteral("SELECT COUNT(*) FROM tarvo.acquisition"), nullptr, &rows);
        Query(conninfo,
              QStringLiteral("SELECT EXTRACT(EPOCH FROM MAX(arrived) - MIN(arrived)) FROM "
                             "tarvo.acquisition"),
              nullptr, &span);
        std::printf("2. %d benches, each as fast as its local file commits, 15 s\n", benchCount);
        std::printf(
            "   written %ld locally (%.0f/s); the server took %.0f rows in %.1f s: %.0f/s\n\n",
            written, written / 15.0, rows, span, span > 0 ? rows / span : 0.0);
        (void)elapsed;
    }

    // 3. A day queued on one bench.
    {
        QString conninfo;
        if (!newDatabase(conninfo)) return 1;
        const QString path = folder.path() + QStringLiteral("/day.sqlite");
        QStringList files;
        for (int f = 0; f < 288; ++f) {
            const QString name = folder.path() + QStringLiteral("/day_%1.txt").arg(f);
            QFile file(name);
            if (!file.open(QIODevice::WriteOnly)) return 1;
            std::string bytes = Header(100000 + f);
            // Each file covers five minutes: file 1 starts at 00:05:01, where file 0 stopped at
            // 00:05:00, while n starts again from 1.
            for (int n = 1; n <= 300; ++n) bytes += LineText(n, f * 300);
            file.write(bytes.data(), static_cast<qint64>(bytes.size()));
            files << name;
        }
        {
            // The inner block closes this archive before the sender opens the same file, and keeps
            // the import out of the measured time.
            Archive local(path);
            QString error;
            Archive::ImportResult result;
            if (!local.Open(error) || !local.ImportFiles(files, QStringLiteral("banco"),
                                                         QStringLiteral("banco"), result, error)) {
                std::fprintf(stderr, "%s\n", error.toUtf8().constData());
                return 1;
            }
        }
        ServerAddress address;
        QString error;
        ServerAddress::Parse(conninfo, address, error);
        // Started before the sender is built, so connecting to the server counts as part of
        // catching up.
        const auto t0 = Clock::now();
        ServerSender sender(path, address);
        // If the 600 s run out, the figures below cover just the rows that arrived, and the output
        // says so.
        const bool sent = sender.WaitUntilSent(600s);
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        double rows = 0;
        Query(conninfo, QStringLiteral("SELECT COUNT(*) FROM tarvo.acquisition"), nullptr, &rows);
        std::printf("3. a day queued on one bench: 288 series x 300 = 86400 acquisitions\n");
        std::printf("   caught up in %.1f s (%.0f acquisitions/s), %.0f rows on the server%s\n",
                    elapsed, rows / elapsed, rows, sent ? "" : " (NOT all sent)");
    }
    // The senders and writers belong to the blocks above and are already gone when the server is
    // taken down.
    server.Destroy();
    return 0;
}

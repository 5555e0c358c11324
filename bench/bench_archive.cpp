// The archive of acceptance series, measured on the disk it will live on.
//
//   1. Committing one acquisition (one transaction, WAL, synchronous=FULL),
//      median and 99th percentile, beside the data file's own line write with
//      fdatasync, as the acceptance engine does it.
//   2. Listing and filtering an archive of 100,000 series (each query run 5
//      times; the median is printed).
//   3. Importing 1,000 data files of 300 lines each in one import.
//
// Usage: bench_archive [FOLDER]   (default: a temporary folder under /var/tmp)
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Archive.h"

namespace {

using Clock = std::chrono::steady_clock;

// A double count keeps the fractions of a millisecond, which matter for a single write or commit.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's samples keep their order. Takes the element at p times the
// count, without interpolating: 5 samples at 0.5 give index 2, the middle one; 2,000 at 0.99 give
// index 1980. The upper bound covers p = 1. The samples must not be empty.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(
        values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// One data line with tabs, decimal commas and CRLF. The time counts from 08:00:00, so second 2000
// becomes 08:33:20, and the last digit of n becomes the decimal of the fourth field: n = 123 gives
// 001413,3.
std::string Line(int n, int second) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "14/12/2026\t%02d:%02d:%02d\t%d\t001413,%d\t000059,8\t000025,3\r\n",
                  8 + second / 3600, second / 60 % 60, second % 60, n, n % 10);
    return text;
}

// Import searches this text for 2304517 and replaces it without checking that it was found, so the
// number must stay in the header.
const char kHeader[] =
    "data\tora\tn\ts_25_med\tH\tT\tHW-PN=4300127\tSW-PN=4310208\tN-MAT=2304517\tk-cella=0,"
    "085\t\r\n";

// The serial number is passed apart from the header, which carries its own N-MAT; the two agree
// only when the caller passes 2304517, as CommitCost does.
SeriesStart Start(const QString& id, const QString& matricola, const QString& started,
                  const QString& station) {
    SeriesStart s;
    s.id = id;
    s.station = station;
    s.operatorName = QStringLiteral("banco");
    s.startedAt = started;
    s.state = SeriesState::kRunning;
    s.dataFile = QStringLiteral("collaudo.txt");
    s.identity.serialNumber = matricola.toStdString();
    s.header = kHeader;
    s.planned = 300;
    s.intervalSeconds = 1;
    return s;
}

// Returns false in every case, so that a caller can report and give up in one return statement;
// main turns that into exit code 1.
bool Fail(const QString& what, const QString& error) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(error));
    return false;
}

// Each round writes the line to the file and then commits the same line to the archive, so both
// sets of samples are taken side by side in the same folder.
bool CommitCost(const QString& folder) {
    const int kCount = 2000;
    Archive archive(folder + QStringLiteral("/commit.sqlite"));
    QString error;
    if (!archive.Open(error)) return Fail(QStringLiteral("open"), error);
    // A new UUID on each run keeps the series apart from one already stored in a folder that is
    // used again.
    const SeriesStart start =
        Start(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("2304517"),
              QStringLiteral("2026-12-14 08:00:00"), QStringLiteral("banco-1"));
    if (!archive.BeginSeries(start, error)) return Fail(QStringLiteral("begin"), error);
    std::vector<double> commits, lines;
    const std::string dataPath = (folder + QStringLiteral("/commit.txt")).toStdString();
    const int fd = ::open(dataPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(QStringLiteral("data file"), QString::fromLocal8Bit(strerror(errno)));
    for (int i = 1; i <= kCount; ++i) {
        // Formatted before the clock starts, so that only the write and the sync are timed.
        const std::string text = Line(i, i);
        Clock::time_point t0 = Clock::now();
        // A short write counts as a failure too. Without fdatasync the time would be that of a
        // copy into the page cache, not of reaching the disk.
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fdatasync(fd) != 0)
            return Fail(QStringLiteral("write"), QString::fromLocal8Bit(strerror(errno)));
        lines.push_back(Ms(Clock::now() - t0));
        // Parsing and filling the record fall between the two timed stretches; the clock is
        // restarted just before the commit.
        AcquisitionRecord a;
        std::string reason;
        ParseDataLine(text, a.fields, reason);
        a.line = QByteArray::fromStdString(text);
        a.recordedUtcMs = 0;
        t0 = Clock::now();
        if (!archive.AddAcquisition(start.id, start.station, a, error))
            return Fail(QStringLiteral("commit"), error);
        commits.push_back(Ms(Clock::now() - t0));
    }
    ::close(fd);
    std::printf("1. One acquisition, %d in a row\n", kCount);
    std::printf(
        "   archive commit (insert + count, WAL, synchronous=FULL)  median %7.3f ms   p99 %7.3f "
        "ms\n",
        Percentile(commits, 0.5), Percentile(commits, 0.99));
    std::printf(
        "   data file line write + fdatasync                        median %7.3f ms   p99 %7.3f "
        "ms\n",
        Percentile(lines, 0.5), Percentile(lines, 0.99));
    return true;
}

bool Listing(const QString& folder) {
    const int kSeries = 100000;
    const QString path = folder + QStringLiteral("/list.sqlite");
    QString error;
    {
        // Opened and closed once so that the series table exists before the bare connection below
        // inserts into it.
        Archive archive(path);
        if (!archive.Open(error)) return Fail(QStringLiteral("open"), error);
    }
    // Filling: one transaction through a bare connection (the archive's own
    // statements would commit 100,000 times).
    const Clock::time_point filling = Clock::now();
    {
        // A named connection, separate from the default one. The enclosing block destroys both db
        // and q before removeDatabase, which Qt requires to be called with no object still using
        // the connection.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        db.open();
        db.transaction();
        QSqlQuery q(db);
        // Prepared once and run for each series. The seven placeholders are filled by position
        // (id, station, start, matricola, header, failed, verdict), so the addBindValue calls must
        // keep this order.
        q.prepare(QStringLiteral(
            "INSERT INTO series (id, station, operator, started_at, recorded_utc, state, data_file,"
            " hw_pn, sw_pn, matricola, k_cella, header, taken, failed, verdict)"
            " VALUES (?, ?, 'banco', ?, 0, 'completa', 'f.txt', '4300127', '4310208', ?, '0,085',"
            " ?, 300, ?, ?)"));
        // Starts are 1,700 s apart, so 100,000 of them span about 1,968 days, from January 2018
        // into May 2023. The month queried below, March 2020, lies inside and holds roughly 1,575
        // series.
        const QDateTime base(QDate(2018, 1, 1), QTime(6, 0));
        for (int i = 0; i < kSeries; ++i) {
            q.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
            q.addBindValue(QStringLiteral("banco-%1").arg(i % 8));
            q.addBindValue(base.addSecs(static_cast<qint64>(i) * 1700)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            // 20,000 different numbers, each used five times: 2300042 comes from i = 42, 20042,
            // 40042, 60042 and 80042.
            q.addBindValue(QStringLiteral("%1").arg(2300000 + i % 20000, 7, 10, QLatin1Char('0')));
            q.addBindValue(QByteArray(kHeader));
            // One series in 50 fails, 2,000 in all. Their i is even, so they fall on even-numbered
            // stations and never on banco-3, whose i leaves 3 when divided by 8.
            q.addBindValue(i % 50 == 0 ? 1 : 0);
            q.addBindValue(i % 50 == 0 ? QStringLiteral("NON CONFORME")
                                       : QStringLiteral("CONFORME"));
            if (!q.exec()) return Fail(QStringLiteral("fill"), q.lastError().text());
        }
        db.commit();
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    std::printf("2. Archive of %d series (filled in %.1f s)\n", kSeries,
                Ms(Clock::now() - filling) / 1000);

    Archive archive(path);
    if (!archive.Open(error)) return Fail(QStringLiteral("open"), error);
    struct Query {
        const char* name;
        SeriesFilter filter;
    };
    // Empty strings, null dates and a limit of 0 stand for "no condition", as in the first query,
    // which expects every row.
    auto make = [](const char* matricola, QDate since, QDate until, const char* verdict,
                   const char* station, int limit) {
        SeriesFilter f;
        f.matricola = QString::fromLatin1(matricola);
        f.since = since;
        f.until = until;
        f.verdict = QString::fromLatin1(verdict);
        f.station = QString::fromLatin1(station);
        f.limit = limit;
        return f;
    };
    // The row counts in the names follow from the fill pattern (100,000 / 50 and 100,000 / 8) and
    // hold only if the archive was empty before it.
    const Query queries[] = {
        {"every series, newest first (100,000 rows)", make("", {}, {}, "", "", 0)},
        {"newest 1,000", make("", {}, {}, "", "", 1000)},
        {"one matricola", make("2300042", {}, {}, "", "", 0)},
        {"one month", make("", QDate(2020, 3, 1), QDate(2020, 3, 31), "", "", 0)},
        {"NON CONFORME (2,000 rows)", make("", {}, {}, "NON CONFORME", "", 0)},
        {"one station (12,500 rows)", make("", {}, {}, "", "banco-3", 0)},
        {"station + month + CONFORME",
         make("", QDate(2020, 3, 1), QDate(2020, 3, 31), "CONFORME", "banco-3", 0)},
    };
    for (const Query& query : queries) {
        std::vector<double> times;
        std::size_t count = 0;
        // Each run fills a new vector, so its allocation is paid every time. The median of five is
        // the third fastest, which keeps one slow run, such as a first one with cold caches, from
        // deciding the result.
        for (int run = 0; run < 5; ++run) {
            std::vector<SeriesRow> rows;
            const Clock::time_point t0 = Clock::now();
            if (!archive.List(query.filter, rows, error))
                return Fail(QStringLiteral("list"), error);
            times.push_back(Ms(Clock::now() - t0));
            count = rows.size();
        }
        std::printf("   %-44s %7zu rows   median %8.2f ms\n", query.name, count,
                    Percentile(times, 0.5));
    }
    return true;
}

// Imports the same paths twice: the first pass measures storing the files, the second how quickly
// files already in the archive are recognised and skipped.
bool Import(const QString& folder) {
    const int kFiles = 1000;
    const int kLines = 300;
    QDir().mkpath(folder + QStringLiteral("/files"));
    QStringList paths;
    for (int f = 0; f < kFiles; ++f) {
        std::string bytes = kHeader;
        // Done while bytes holds just the header. Files get 3000000 to 3000999, seven digits like
        // the number replaced, so that no two files have the same content.
        bytes.replace(bytes.find("2304517"), 7, std::to_string(3000000 + f));
        for (int i = 1; i <= kLines; ++i) bytes += Line(i, i);
        const QString path = folder + QStringLiteral("/files/collaudo%1.txt").arg(f);
        // The file is closed, and its buffer flushed, when this object goes out of scope at the
        // end of each round, before the import reads it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return Fail(path, file.errorString());
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        paths << path;
    }
    Archive archive(folder + QStringLiteral("/import.sqlite"));
    QString error;
    if (!archive.Open(error)) return Fail(QStringLiteral("open"), error);
    Archive::ImportResult result;
    Clock::time_point t0 = Clock::now();
    if (!archive.ImportFiles(paths, QStringLiteral("banco-1"), QStringLiteral("banco"), result,
                             error))
        return Fail(QStringLiteral("import"), error);
    const double first = Ms(Clock::now() - t0);
    t0 = Clock::now();
    // A separate result, so that the skipped count printed below belongs to the second pass alone.
    Archive::ImportResult again;
    if (!archive.ImportFiles(paths, QStringLiteral("banco-1"), QStringLiteral("banco"), again,
                             error))
        return Fail(QStringLiteral("import"), error);
    const double second = Ms(Clock::now() - t0);
    std::printf("3. Import of %d data files of %d lines\n", kFiles, kLines);
    std::printf("   first import   %d imported        %8.0f ms   (%.2f ms per file)\n",
                result.imported, first, first / kFiles);
    std::printf("   same again     %d already there   %8.0f ms\n", again.skipped, second);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Created first because Qt needs an application object to load its SQL driver plugins.
    QCoreApplication application(argc, argv);
    // Under /var/tmp because /tmp is often held in memory, where a sync costs almost nothing. The
    // directory is made even when a folder is given, and is removed at exit; the results in a
    // given folder stay there.
    QTemporaryDir temporary(QStringLiteral("/var/tmp/tarvo_bench_archive.XXXXXX"));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    QDir().mkpath(folder);
    std::printf("Archive benchmarks in %s\n", qPrintable(folder));
    // Runs the three parts in order and stops at the first that fails. Each uses its own database
    // file, so none depends on the rows of another.
    if (!CommitCost(folder) || !Listing(folder) || !Import(folder)) return 1;
    return 0;
}

// An acceptance series loses nothing it has reported: killed at any moment,
// its file holds the header and every line taken so far, complete; when the
// disk fills up, the failure is reported, the series stops and the file ends
// with its last complete line. Each series runs in a child process, so that
// it can be killed and given its own file-size limit.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "AcceptanceTest.h"
#include "Reliability.h"

namespace {

// A child process running `body`, which reports to the parent through a pipe.
class Child {
public:
    explicit Child(const std::function<int(int report)>& body) {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            _exit(body(fds[1]));
        }
        close(fds[1]);
        m_report = fds[0];
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_report >= 0) close(m_report);
    }

    bool Started() const { return m_pid > 0 && m_report >= 0; }

    // Reads exactly `size` bytes of report; false at the end of the reports.
    bool Read(void* data, std::size_t size) {
        char* at = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = read(m_report, at, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything reported until the child ends.
    std::string ReadAll() {
        std::string all;
        char buffer[256];
        for (ssize_t n; (n = read(m_report, buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                all.append(buffer, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        }
        return all;
    }

    void Kill() { kill(m_pid, SIGKILL); }

    // The child's wait status.
    int Wait() {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_report = -1;
    bool m_reaped = false;
};

// Exit codes of a child that could not set its series up.
constexpr int kNoMeter = 2;
constexpr int kNoSeries = 3;
constexpr int kStepFailed = 4;

// Connects to a meter of the child's own and begins a series of `counts`.
int BeginChildSeries(PtyMeter& meter, const SeriesCounts& counts) {
    if (!ConnectTo(meter).empty()) return kNoMeter;
    ResetAcceptanceTest();
    std::string error;
    return BeginSeries(counts, error) ? 0 : kNoSeries;
}

}  // namespace

TEST(NoDataLost, KilledSeriesKeepsEveryLineItReported) {
    for (const uint32_t killAfter : {1u, 25u, 200u}) {
        SCOPED_TRACE("killed after " + std::to_string(killAfter) + " lines");
        ScratchFolder folder;
        const std::string path = folder.Path("killed.txt");
        // The child reports the number of each line once its step has returned.
        Child child([&path](int report) {
            PtyMeter meter;
            const SeriesCounts counts{1000000, 1};
            std::string error;
            if (const int failed = BeginChildSeries(meter, counts)) return failed;
            if (!OpenDataFile(path, counts, error)) return kNoSeries;
            for (;;) {
                const uint32_t number = AcceptanceTest.lineNumber;
                const StepResult step = AcquisitionStep(LocalTimeNow());
                if (!step.lineWritten) return kStepFailed;
                if (write(report, &number, sizeof number) != sizeof number) return kStepFailed;
            }
        });
        ASSERT_TRUE(child.Started());
        uint32_t reported = 0;
        while (reported < killAfter && child.Read(&reported, sizeof reported)) {
        }
        child.Kill();
        for (uint32_t number; child.Read(&number, sizeof number);) reported = number;
        const int status = child.Wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with exit code " << WEXITSTATUS(status);
        ASSERT_GE(reported, killAfter);

        std::string rest;
        const std::vector<std::string> lines = CrLfLines(FileBytes(path), rest);
        EXPECT_EQ(rest, "");  // no torn line at the end
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].compare(0, 6, "data\to"), 0) << lines[0];
        // Every reported line is there; at most one more was written after it.
        const uint32_t written = static_cast<uint32_t>(lines.size() - 1);
        EXPECT_GE(written, reported);
        EXPECT_LE(written, reported + 1);
        for (uint32_t n = 1; n <= written; ++n) EXPECT_EQ(DataLineFault(lines[n], n), "");
    }
}

TEST(NoDataLost, FullDiskStopsTheSeriesAfterItsLastCompleteLine) {
    // The disk fills up (a file-size limit) at a chosen byte of the file.
    const struct {
        const char* name;
        bool headerFits;
        int wholeLines;     // lines that fit after the header
        bool halfLineFits;  // and half of the next
        bool opened;        // OpenDataFile reports success
    } cases[] = {
        {"inside the header", false, 0, false, false},
        {"right after the header", true, 0, false, true},
        {"inside the third line", true, 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::string path = folder.Path("full.txt");
        Child child([&path, &c](int report) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            PtyMeter meter;
            const SeriesCounts counts{5, 1};
            if (const int failed = BeginChildSeries(meter, counts)) return failed;
            StepResult sample;
            sample.h = sample.sigma25Mean = sample.temperature = "000000,0";
            const std::size_t line = DataLine(LocalTimeNow(), 1, sample).size();
            const rlim_t limit = (c.headerFits ? HeaderLine().size() : 10) + c.wholeLines * line +
                                 (c.halfLineFits ? line / 2 : 0);
            const rlimit fileSize{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return kNoSeries;

            std::string error;
            std::string outcome = OpenDataFile(path, counts, error) ? "opened" : "refused";
            int lines = 0;
            for (int tick = 0; tick < 5 && AcceptanceTest.remaining > 0; ++tick) {
                const StepResult step = AcquisitionStep(LocalTimeNow());
                lines += step.lineWritten;
                if (step.seriesEnded) outcome += ", ended";
                if (step.writeFailed) {
                    outcome += ", failed at line " + std::to_string(lines + 1);
                    error = step.error;
                }
            }
            outcome += AcquisitionStep(LocalTimeNow()).counted ? ", still counting" : "";
            outcome += AcceptanceTest.dataFile >= 0 ? ", file open" : "";
            outcome += "\n" + error;
            return write(report, outcome.data(), outcome.size()) ==
                           static_cast<ssize_t>(outcome.size())
                       ? 0
                       : kStepFailed;
        });
        ASSERT_TRUE(child.Started());
        const std::string report = child.ReadAll();
        const int status = child.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const std::string outcome = report.substr(0, report.find('\n'));
        const std::string error = report.substr(outcome.size() + 1);
        const std::string expected =
            c.opened ? "opened, failed at line " + std::to_string(c.wholeLines + 1) : "refused";
        EXPECT_EQ(outcome, expected);
        EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << error;

        std::string rest;
        const std::vector<std::string> lines = CrLfLines(FileBytes(path), rest);
        EXPECT_EQ(rest, "") << "the file ends in a torn line";
        EXPECT_EQ(lines.size(), c.opened ? 1u + c.wholeLines : 0u);
    }
}

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "PtyClient.h"
#include "TempFolder.h"
#include "Waits.h"

extern char** environ;

namespace {

constexpr int kProcessMs = static_cast<int>(kProcessWait.count());
constexpr int kAnswerMs = static_cast<int>(kReplyWait.count());

// A running tarvo_meter_sim with its stdout on a pipe.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args) {
        args.insert(args.begin(), TARVO_METER_SIM_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_out = fds[0];
    }
    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }

    bool Started() const { return m_pid > 0; }

    // One line of its stdout, without the line end; empty after the time-out.
    std::string ReadLine(int timeoutMs) {
        std::string line;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{m_out, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            char c;
            if (read(m_out, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return std::string();
    }

    // Its exit status after the signal, or -1 if it did not end in time.
    int Stop(int signal, int timeoutMs) {
        kill(m_pid, signal);
        return Wait(timeoutMs);
    }

    int Wait(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

std::string LinkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(MeterSimProgramTest, ServesOnItsLinkAndEndsOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        const std::string link = ProcessTempPath("com1");
        SimProcess sim({"--link", link, "--no-noise"});
        ASSERT_TRUE(sim.Started());
        const std::string path = sim.ReadLine(kProcessMs);
        EXPECT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
        EXPECT_EQ(LinkTarget(link), path);
        {
            PtyClient line(link);
            ASSERT_TRUE(line.IsOpen());
            EXPECT_EQ(line.Exchange("$R130000000!", 12, kAnswerMs), "$D130000020!");
        }
        EXPECT_EQ(sim.Stop(signal, kProcessMs), 0);
        EXPECT_FALSE(Exists(link)) << "link left behind";
    }
}

TEST(MeterSimProgramTest, FaultOptionsReachTheLine) {
    SimProcess sim({"--short", "5", "--wrong-code"});
    const std::string path = sim.ReadLine(kProcessMs);
    PtyClient line(path);
    ASSERT_TRUE(line.IsOpen()) << path;
    EXPECT_EQ(line.Exchange("$R130000000!", 5, kAnswerMs), "$D140");
    EXPECT_EQ(line.Read(1, 300), "") << "nothing after the five bytes";
    EXPECT_EQ(sim.Stop(SIGTERM, kProcessMs), 0);
}

TEST(MeterSimProgramTest, CommandLine) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--help"}, 0},      {{"--bogus"}, 2},         {{"--late", "soon"}, 2},
        {{"--baud", "0"}, 2}, {{"--hang-up-after"}, 2},
    };
    for (const auto& c : cases) {
        SimProcess sim(c.args);
        EXPECT_EQ(sim.Wait(kProcessMs), c.status) << c.args[0];
    }
}

TEST(MeterSimProgramTest, KeepsAFileInTheWayOfItsLink) {
    const std::string file = ProcessTempPath("file");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    SimProcess sim({"--link", file});
    EXPECT_EQ(sim.Wait(kProcessMs), 1);
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(LinkTarget(file), "");
    unlink(file.c_str());
}

// Runs a program (tarvo_cli by default) as a child process with its stdout and
// stderr on pipes, for tests that check what it prints and how it exits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Waits.h"

extern char** environ;

struct CliResult {
    int exitStatus =
        -1;  // 128 + signal when killed; -1 when it had to be killed after the time-out
    std::string out;
    std::string err;
};

class CliProcess {
public:
    // `args` follow the program's path; `prefix` comes before it (a program
    // that runs it, such as setpriv with its options).
    explicit CliProcess(const std::vector<std::string>& args,
                        std::vector<std::string> prefix = {}) {
        std::vector<std::string> words = std::move(prefix);
        words.push_back(TARVO_CLI_PATH);
        words.insert(words.end(), args.begin(), args.end());
        Start(words);
    }
    // Runs `program` itself (a full path) with `args`.
    CliProcess(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        Start(words);
    }
    ~CliProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        if (m_err >= 0) close(m_err);
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int signal) {
        if (m_pid > 0) kill(m_pid, signal);
    }

    // Collects stdout and stderr until both close, then the exit status. A
    // child still running after `timeoutMs` is killed.
    CliResult Finish(int timeoutMs = static_cast<int>(kProcessWait.count())) {
        CliResult result;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool timedOut = false;
        while (m_out >= 0 || m_err >= 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                break;
            }
            pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            Drain(fds[0], m_out, result.out);
            Drain(fds[1], m_err, result.err);
        }
        if (timedOut) kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (!timedOut)
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

private:
    void Start(std::vector<std::string>& words) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }

    static void Drain(const pollfd& ready, int& fd, std::string& into) {
        if (fd < 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

// Runs tarvo_cli with `args` to the end.
inline CliResult RunCli(const std::vector<std::string>& args,
                        int timeoutMs = static_cast<int>(kProcessWait.count())) {
    CliProcess process(args);
    return process.Finish(timeoutMs);
}

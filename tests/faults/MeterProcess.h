// The simulated meter as the operator would run it: the tarvo_meter_sim
// program in a process of its own, reached through a symbolic link that stands
// for the serial device. It can be killed and started again at the same link,
// as a meter that is unplugged and plugged back in.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Waits.h"

#ifndef TARVO_METER_SIM
#error "TARVO_METER_SIM must name the tarvo_meter_sim program"
#endif

class MeterProcess {
public:
    MeterProcess() = default;
    ~MeterProcess() { Stop(SIGTERM); }
    MeterProcess(const MeterProcess&) = delete;
    MeterProcess& operator=(const MeterProcess&) = delete;

    // Starts the program with `options`, its link at `linkPath`, and waits
    // until it prints the path of its pseudo-terminal (the link is then in
    // place). False when it did not start within kProcessWait.
    bool Start(const std::string& linkPath, const std::vector<std::string>& options) {
        Stop(SIGTERM);
        std::vector<std::string> args = {TARVO_METER_SIM, "--link", linkPath};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            dup2(out[1], STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (m_pid < 0) {
            close(out[0]);
            return false;
        }
        m_slavePath.clear();
        char c = 0;
        pollfd ready{out[0], POLLIN, 0};
        while (poll(&ready, 1, static_cast<int>(kProcessWait.count())) == 1 &&
               read(out[0], &c, 1) == 1 && c != '\n')
            m_slavePath += c;
        close(out[0]);
        return c == '\n' && !m_slavePath.empty();
    }

    // Ends the program with `signal` and waits for it. SIGKILL leaves the link
    // behind, pointing at a terminal that is gone; SIGTERM removes it.
    void Stop(int signal) {
        if (m_pid <= 0) return;
        kill(m_pid, signal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    // The pseudo-terminal the link points at.
    const std::string& SlavePath() const { return m_slavePath; }

private:
    pid_t m_pid = -1;
    std::string m_slavePath;
};

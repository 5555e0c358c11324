// Start-up time and peak memory of tarvo_prova3, beside a bare Qt main window.
//
// Each run starts the program as a new process, unchanged, with the
// first-paint plugin (FirstPaintPlugin.cpp) loaded through Qt's generic plugin
// variables. The time runs from just before the fork to the end of the main
// window's first paint, which the plugin reports on the program's stdout
// before ending the process; the peak resident memory is the child's
// ru_maxrss from wait4. One unmeasured run first, then the measured ones;
// medians. With a display (run it under xvfb-run) it measures on that display
// (xcb) and offscreen; without one, offscreen only.
//
// Usage: bench_startup [runs, default 15]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace {

struct Run {
    bool ok = false;
    double startupMs = 0;
    double peakMb = 0;
};

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The environment of the child: ours, with the platform and the plugin set.
std::vector<std::string> ChildEnvironment(const char* platform) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        if (item.rfind("QT_QPA_PLATFORM=", 0) == 0 || item.rfind("QT_PLUGIN_PATH=", 0) == 0 ||
            item.rfind("QT_QPA_GENERIC_PLUGINS=", 0) == 0)
            continue;
        env.push_back(item);
    }
    env.push_back(std::string("QT_QPA_PLATFORM=") + platform);
    env.push_back("QT_PLUGIN_PATH=" TARVO_PLUGIN_DIR);
    env.push_back("QT_QPA_GENERIC_PLUGINS=tarvofirstpaint");
    return env;
}

Run Once(const char* program, const char* platform) {
    std::vector<std::string> env = ChildEnvironment(platform);
    std::vector<char*> envp;
    for (std::string& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    Run run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const long long started = MonotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (devNull >= 0) dup2(devNull, STDERR_FILENO);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    if (devNull >= 0) close(devNull);
    if (pid < 0) {
        close(out[0]);
        return run;
    }
    std::string output;
    char buffer[256];
    for (;;) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1) {
            kill(pid, SIGKILL);  // never painted
            break;
        }
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);

    const std::string::size_type at = output.find("first-paint ");
    if (at == std::string::npos) return run;
    const long long painted = std::atoll(output.c_str() + at + std::strlen("first-paint "));
    run.ok = true;
    run.startupMs = static_cast<double>(painted - started) / 1e6;
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
    return run;
}

struct Summary {
    bool ok = false;
    double medianMs = 0, minMs = 0, maxMs = 0, peakMb = 0;
};

Summary Measure(const char* program, const char* platform, int runs) {
    Summary summary;
    if (!Once(program, platform).ok) return summary;  // unmeasured: fills the caches
    std::vector<double> times, peaks;
    for (int i = 0; i < runs; ++i) {
        // A pause, so that the display server has finished with the last run.
        usleep(300 * 1000);
        const Run run = Once(program, platform);
        if (!run.ok) return summary;
        times.push_back(run.startupMs);
        peaks.push_back(run.peakMb);
    }
    summary.ok = true;
    summary.medianMs = Median(times);
    summary.minMs = *std::min_element(times.begin(), times.end());
    summary.maxMs = *std::max_element(times.begin(), times.end());
    summary.peakMb = Median(peaks);
    return summary;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<const char*> platforms;
    if (std::getenv("DISPLAY") != nullptr) platforms.push_back("xcb");
    platforms.push_back("offscreen");

    struct Program {
        const char* name;
        const char* path;
    };
    const Program programs[] = {{"bare QMainWindow", TARVO_BARE_WINDOW},
                                {"tarvo_prova3", TARVO_PROGRAM}};

    std::printf("Start-up to the first painted main window, median of %d runs:\n", runs);
    std::printf("  %-18s %-10s %12s %10s %10s %14s\n", "program", "platform", "median ms", "min ms",
                "max ms", "peak RSS MB");
    bool allOk = true;
    for (const char* platform : platforms) {
        for (const Program& program : programs) {
            const Summary s = Measure(program.path, platform, runs);
            if (!s.ok) {
                std::printf("  %-18s %-10s   no first paint reported\n", program.name, platform);
                allOk = false;
                continue;
            }
            std::printf("  %-18s %-10s %12.1f %10.1f %10.1f %14.1f\n", program.name, platform,
                        s.medianMs, s.minMs, s.maxMs, s.peakMb);
        }
    }
    return allOk ? 0 : 1;
}

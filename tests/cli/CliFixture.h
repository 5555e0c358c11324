// What the tarvo_cli tests share: a simulated meter on a real pseudo-terminal
// with exact values, and small helpers to read what the program printed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "Files.h"
#include "MeterSim.h"
#include "TempFolder.h"
#include "TempSettingsStore.h"

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // tarvo_cli keeps its COM table in a settings store of the test's own.
        ASSERT_TRUE(settingsStore.Ok());
        NewMeter();
    }

    // A fresh meter with its default settings, no noise and no drift.
    void NewMeter() {
        meter.reset();
        meter = std::make_unique<PtyMeter>();
        ASSERT_TRUE(meter->Ok()) << meter->Error();
        auto lock = meter->Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        meter->Model().SetSolution(solution);
    }

    std::string Device() const { return meter->SlavePath(); }

    // `args` followed by "--device <the meter's line>".
    std::vector<std::string> OnMeter(std::vector<std::string> args) const {
        args.push_back("--device");
        args.push_back(Device());
        return args;
    }

    // The seven value characters the meter answers to a read of `code`.
    std::string Value(int code) {
        auto lock = meter->Lock();
        return meter->Model().ValueText(code);
    }

    // The meter's whole reply to a read of `code`.
    std::string Reply(int code) {
        const std::string digits = std::to_string(100 + code).substr(1);
        return "$D" + digits + Value(code) + "!";
    }

    std::vector<std::string> Requests() const { return meter->Requests(); }

    TempSettingsStore settingsStore;
    std::unique_ptr<PtyMeter> meter;
};

// A path in the test process's own temporary folder.
inline std::string TempPath(const std::string& name) {
    return ProcessTempPath(name);
}

// Holds a device the way the link does while another program is connected:
// an exclusive lock and the terminal's exclusive mode.
class DeviceHolder {
public:
    explicit DeviceHolder(const std::string& path) {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0 && (flock(m_fd, LOCK_EX | LOCK_NB) != 0 || ioctl(m_fd, TIOCEXCL) != 0)) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~DeviceHolder() {
        if (m_fd < 0) return;
        ioctl(m_fd, TIOCNXCL);
        close(m_fd);
    }
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;
    bool Holding() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

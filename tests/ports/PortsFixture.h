// What the port tests share: a umockdev testbed, a settings store in a
// temporary folder of the test's own (for this process through QSettings'
// path, for tarvo_cli through XDG_CONFIG_HOME), and the link left closed.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <fstream>
#include <memory>
#include <sstream>

#include "Files.h"
#include "SerialLink.h"
#include "StoredPortTable.h"
#include "TempSettingsStore.h"
#include "Testbed.h"
#include "Waits.h"

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(settingsStore.Ok());
        ReleasePort();
        SerialLink = SerialLinkState();
        // No exchange here waits it out.
        SerialLink.readTimeoutMs = static_cast<int>(kReplyWait.count());
    }
    void TearDown() override {
        ReleasePort();
        SerialLink = SerialLinkState();
    }

    // The settings file, as text.
    std::string SettingsFile() const { return FileBytes(SettingsPath()); }
    std::string SettingsPath() const { return OpenSettingsStore()->fileName().toStdString(); }
    void WriteSettingsFile(const std::string& text) const {
        const std::string path = SettingsPath();
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        std::ofstream(path) << text;
    }

    // The row of COM`number` after a fresh look at the devices.
    static std::optional<PortRow> RowOf(int number) {
        StoredPortTable ports;
        ports.Refresh();
        return ports.Table().Row(number);
    }

    TempSettingsStore settingsStore;
    Testbed bed;
};

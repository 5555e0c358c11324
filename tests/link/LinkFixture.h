// What the link tests share: a panel stand-in that records what the connection
// procedures do, and a fixture that gives every test a fresh SerialLink.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ScriptedMeter.h"
#include "SerialLink.h"
#include "Waits.h"

// Whether another open file description of `path` could take the port now.
inline bool PortFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

// The read time-out of an exchange the meter is silent to, which the test
// waits out: nothing is to arrive, so it can be short.
constexpr int kSilenceMs = 300;

// Stands in for the serial settings panel: hands out fixed list positions and
// writes down every call as one line of text.
class RecordingOwner : public ConnectionOwner {
public:
    RecordingOwner(int portChoice, int baudChoice) : m_port(portChoice), m_baud(baudChoice) {}

    void TakeChoices(int& portChoice, int& baudChoice) override {
        events.push_back("choices");
        portChoice = m_port;
        baudChoice = m_baud;
    }
    void ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon) override {
        const char* iconName = icon == BoxIcon::Information ? "information"
                               : icon == BoxIcon::Warning   ? "warning"
                                                            : "error";
        events.push_back(std::string("box ") + iconName + " [" + caption + "] " + text);
    }
    void EnableConnectButtons(bool connectEnabled, bool disconnectEnabled) override {
        events.push_back(std::string("buttons connect=") + (connectEnabled ? "on" : "off") +
                         " disconnect=" + (disconnectEnabled ? "on" : "off"));
    }

    std::vector<std::string> events;

private:
    int m_port;
    int m_baud;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { ReleasePort(); }

    // A link as the process starts it, with a read time-out that a reply
    // meets even on a loaded machine; a test that waits a time-out out
    // shortens it for that exchange.
    static void Reset() {
        ReleasePort();
        SerialLink = SerialLinkState{};
        SerialLink.readTimeoutMs = static_cast<int>(kReplyWait.count());
    }

    // Connects port choice 0, mapped to the meter's terminal, at the baud choice.
    void Connect(ScriptedMeter& meter, int baudChoice = 1) {
        ASSERT_TRUE(meter.Ok());
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + meter.SlavePath(), error)) << error;
        RecordingOwner owner(0, baudChoice);
        ConnectPort(owner);
        ASSERT_EQ(SerialLink.connected, 1) << ::testing::PrintToString(owner.events);
    }
};

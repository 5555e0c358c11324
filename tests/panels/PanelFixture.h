// What the panel tests share: a simulated meter on a real pseudo-terminal,
// the link connected to it, and a scripted prompter that answers the boxes.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "Dialog.h"
#include "MeterSim.h"
#include "Prompter.h"
#include "SerialLink.h"
#include "SilentOwner.h"
#include "Waits.h"

// The read time-out of the panels' exchanges in these tests, instead of
// 2000 ms. Many cases wait it out (a meter that stops answering or sends part
// of a reply), so it is shorter than the program's; the bytes that do come
// arrive within milliseconds on an idle machine, and within it on a loaded one.
constexpr int kPanelTimeoutMs = 1000;
// The read time-out while the meter answers nothing at all: every exchange
// waits it out and no byte is to arrive, so it can be short.
constexpr int kSilenceMs = 150;

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReleasePort();
        SerialLink = SerialLinkState{};
        SerialLink.readTimeoutMs = kPanelTimeoutMs;
        StartQuietMeter();
    }

    // A new simulated meter giving exact values: no drift, no noise.
    void StartQuietMeter() {
        meter = std::make_unique<PtyMeter>();
        ASSERT_TRUE(meter->Ok()) << meter->Error();
        auto lock = meter->Lock();
        MeterModel::Solution solution;
        solution.noise = false;
        meter->Model().SetSolution(solution);
    }
    void TearDown() override {
        ReleasePort();
        SerialLink = SerialLinkState{};
    }

    // Connects COM1, mapped to the simulated meter, at 115200 baud.
    void Connect() {
        std::string error;
        ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=" + meter->SlavePath(), error)) << error;
        SilentOwner owner;
        ConnectPort(owner);
        ASSERT_EQ(SerialLink.connected, 1);
        meter->ClearRequests();
    }

    void SetFaults(const MeterFaults& faults) {
        meter->SetFaults(faults);
        SerialLink.readTimeoutMs = faults.silent ? kSilenceMs : kPanelTimeoutMs;
    }

    // Builds a panel as a menu command would, without a modal loop.
    template <class Panel>
    std::unique_ptr<Panel> Open() {
        auto panel = std::make_unique<Panel>();
        panel->SetPrompter(&prompter);
        panel->Create();
        return panel;
    }

    // Requests the meter received since the last ClearRequests().
    std::vector<std::string> Requests() const { return meter->Requests(); }

    // The captions of the boxes shown so far.
    std::vector<QString> Captions() const {
        std::vector<QString> captions;
        for (const auto& box : prompter.boxes) captions.push_back(box.caption);
        return captions;
    }

    std::unique_ptr<PtyMeter> meter;
    ScriptedPrompter prompter;
};

// The caption of the read-failure box for a status.
inline QString FailureCaption(int status) {
    return QStringLiteral("ERROR  MESSAGE     9#EM%1").arg(status);
}

// The text a control shows.
inline QString Shown(const Dialog& dialog, int id) {
    return dialog.ControlText(id);
}

// Small helpers the benchmark programs share: connecting the link without the
// serial panel, and simple statistics.
#pragma once

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MeterSim.h"
#include "SerialLink.h"

// A simulated meter whose serving thread sleeps without timer slack, so that a
// paced line sends each byte on time: the default 50 us slack of a sleeping
// thread would otherwise be charged to the program on every paced reply. The
// calling thread keeps its own slack.
inline std::unique_ptr<PtyMeter> PreciselyPacedMeter(const PtyMeter::Options& options) {
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);  // the new thread takes this value
    auto meter = std::make_unique<PtyMeter>(options);
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    return meter;
}

// Stands in for the serial panel: COM1 and the given baud choice, failures to
// stderr.
class BenchOwner : public ConnectionOwner {
public:
    explicit BenchOwner(int baudChoice) : m_baud(baudChoice) {}
    void TakeChoices(int& portChoice, int& baudChoice) override {
        portChoice = 0;
        baudChoice = m_baud;
    }
    void ShowMessage(const std::string& text, const std::string& caption, BoxIcon icon) override {
        if (icon == BoxIcon::Error) std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
    void EnableConnectButtons(bool, bool) override {}

private:
    int m_baud;
};

// Maps COM1 to `device` and connects at 9600 (baud choice 0) or 115200 (1).
inline bool ConnectBenchLink(const std::string& device, int baudChoice) {
    ReleasePort();
    SerialLink.portMap = PortMap();
    std::string error;
    if (!SerialLink.portMap.AddMapping("COM1=" + device, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    BenchOwner owner(baudChoice);
    ConnectPort(owner);
    return SerialLink.connected == 1;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

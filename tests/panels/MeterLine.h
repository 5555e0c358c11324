// Where a panel under test sends its frames (no link, the simulated meter with
// chosen faults, a meter scripted byte for byte), and the scripts the panel
// tests give a ScriptedMeter.
#pragma once

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MeterSim.h"
#include "PanelFixture.h"
#include "ScriptedMeter.h"
#include "SerialLink.h"

// Where a panel under test sends its frames: nowhere (no link), the simulated
// meter with chosen faults, or a scripted meter.
struct MeterLine {
    enum Kind { None, Simulator, Scripted };
    Kind kind = None;
    MeterFaults faults;                            // Simulator
    std::function<ScriptedMeter::Reply()> script;  // Scripted: a fresh script per test
};

// The read request for `code`, as a panel sends it.
inline std::string ReadFrame(int code) {
    char frame[16];
    std::snprintf(frame, sizeof frame, "$R%02d0000000!", code);
    return frame;
}

// Value characters as a field shows them: the point after `beforePoint` of
// them, a byte b of 128 or more as U+FF00 + b.
inline QString FieldText(const std::string& value, int beforePoint) {
    QString text;
    for (int i = 0; i < static_cast<int>(value.size()); ++i) {
        if (i == beforePoint) text += QLatin1Char('.');
        const auto b = static_cast<unsigned char>(value[static_cast<std::size_t>(i)]);
        text += QChar(static_cast<char16_t>(b < 0x80 ? b : 0xFF00 | b));
    }
    return text;
}

inline MeterLine NoLink() {
    return MeterLine{};
}
inline MeterLine Simulated(const MeterFaults& faults = {}) {
    MeterLine line;
    line.kind = MeterLine::Simulator;
    line.faults = faults;
    return line;
}
inline MeterLine ScriptedBy(std::function<ScriptedMeter::Reply()> make) {
    MeterLine line;
    line.kind = MeterLine::Scripted;
    line.script = std::move(make);
    return line;
}
// A scripted meter whose answer depends on the request only.
inline MeterLine AnsweredBy(ScriptedMeter::Reply script) {
    return ScriptedBy([script] { return script; });
}

inline MeterFaults Fault(bool MeterFaults::*flag) {
    MeterFaults faults;
    faults.*flag = true;
    return faults;
}
inline MeterFaults ShortReplies(int bytes) {
    MeterFaults faults;
    faults.shortReplyBytes = bytes;
    return faults;
}

// A panel test on a chosen MeterLine.
class LineTest : public PanelTest {
protected:
    void Attach(const MeterLine& line) {
        if (line.kind == MeterLine::Simulator) {
            Connect();
            SetFaults(line.faults);
        } else if (line.kind == MeterLine::Scripted) {
            scripted = std::make_unique<ScriptedMeter>(line.script());
            ASSERT_EQ(scripted->ConnectLink(), "");
        }
    }
    // The requests that reached the meter of the line.
    std::vector<std::string> LineRequests() const {
        return scripted ? scripted->Requests() : Requests();
    }

    std::unique_ptr<ScriptedMeter> scripted;
};

// A script that answers each 12-byte frame by its code alone (an empty answer
// sends nothing); "#" gets no answer.
inline ScriptedMeter::Reply ByCode(std::function<std::string(int code)> reply) {
    return [reply](const std::string& request) -> std::string {
        if (request.size() != 12) return std::string();
        return reply(std::atoi(request.substr(2, 2).c_str()));
    };
}

// The answer to a read frame that a well-behaved meter gives: "$D", the code
// asked for, `value` (seven bytes) and "!".
inline std::string ReadAnswer(const std::string& request, const std::string& value) {
    return "$D" + request.substr(2, 2) + value + "!";
}

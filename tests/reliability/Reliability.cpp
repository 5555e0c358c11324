#include "Reliability.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SilentOwner.h"
#include "Waits.h"

namespace {

// True when `text` has the form of `pattern`, where "d" stands for a digit
// and every other character for itself.
bool HasForm(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok =
            pattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string ConnectTo(const PtyMeter& meter) {
    if (!meter.Ok()) return meter.Error();
    ReleasePort();
    SerialLink = SerialLinkState{};
    // Every reply is to come; a loaded machine may keep it a while.
    SerialLink.readTimeoutMs = static_cast<int>(kReplyWait.count());
    std::string error;
    if (!SerialLink.portMap.AddMapping("COM1=" + meter.SlavePath(), error)) return error;
    SilentOwner owner;
    ConnectPort(owner);
    if (SerialLink.connected != 1) return "not connected: " + owner.error;
    return "";
}

ScratchFolder::ScratchFolder() {
    // A memory file system where there is one: every data line is synced to
    // the disk, and ten thousand syncs on a real disk take most of a minute.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    std::string pattern = base + "/tarvo_reliability_XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

MemoryUse CurrentMemoryUse() {
    const struct mallinfo2 heap = mallinfo2();
    uint64_t pages = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> pages;  // size, then resident
    return {heap.uordblks + heap.hblkhd, pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))};
}

std::string DataLineFault(const std::string& line, uint32_t number) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    if (fields.size() != 6) return "not six fields: " + line;
    if (!HasForm(fields[0], "dd/dd/dddd") || !HasForm(fields[1], "dd:dd:dd"))
        return "date or time: " + line;
    if (fields[2] != std::to_string(number)) return "line number: " + line;
    // The model's solution: 1413 uS/cm at 25 degC, H about 60 ohm, 25.3 degC;
    // a value in another column falls outside these ranges.
    const struct { long low, high; } kRanges[3] = {{1300, 1500}, {50, 70}, {24, 27}};
    for (int i = 0; i < 3; ++i) {
        const std::string& value = fields[3 + i];
        if (!HasForm(value, "dddddd,d")) return "value form: " + line;
        const long whole = std::stol(value.substr(0, 6));
        if (whole < kRanges[i].low || whole > kRanges[i].high) return "value column: " + line;
    }
    return "";
}

// What the reliability tests share: the link connected to a simulated meter,
// a scratch folder, the process's memory in use, and the form of a data file
// line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files.h"
#include "MeterSim.h"
#include "SerialLink.h"

#ifdef TARVO_SANITIZED_BUILD
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// Connects COM1, mapped to the meter's terminal, at 115200 baud, with the
// link as the process starts it. Returns what went wrong, or "".
std::string ConnectTo(const PtyMeter& meter);

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Heap bytes in use (all malloc arenas) and resident set size, in bytes.
struct MemoryUse {
    uint64_t heapInUse;
    uint64_t resident;
};
MemoryUse CurrentMemoryUse();

// What is wrong with data line `line` of a series against the simulated meter
// (its solution at the model's defaults), or "" when nothing is: six fields,
// date, time, the line number, then conductivity, H and temperature as
// "dddddd,d" in their own columns.
std::string DataLineFault(const std::string& line, uint32_t number);

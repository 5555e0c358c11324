// The COM table from a hand-edited settings file. Input: lines "group/key=value"
// (the settings groups as the store hands them over), then, after a line "--",
// device lines "name serial by-id" that are present. Whatever the text: every
// taken entry has a number 1 ... 99, no number or device twice; the devices
// present end with distinct numbers; what is stored reads back the same,
// without a warning; moving and forgetting keep the numbers unique.
#include <set>
#include <sstream>

#include "FuzzInput.h"
#include "PortTable.h"

namespace {

void CheckEntries(const PortTable& table) {
    std::set<int> numbers;
    for (const PortEntry& entry : table.Entries()) {
        FUZZ_CHECK(entry.number >= 1 && entry.number <= kPortCount);
        FUZZ_CHECK(numbers.insert(entry.number).second);
    }
    std::set<int> rows;
    for (const PortRow& row : table.Rows()) FUZZ_CHECK(rows.insert(row.number).second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    std::map<std::string, StoredGroup> groups;
    std::vector<SerialDevice> devices;
    bool inDevices = false;
    for (std::string line; std::getline(text, line);) {
        if (line == "--") {
            inDevices = true;
            continue;
        }
        if (inDevices) {
            std::istringstream words(line);
            SerialDevice device;
            words >> device.name >> device.serialNumber >> device.byIdPath;
            if (device.serialNumber == "-") device.serialNumber.clear();
            if (device.byIdPath == "-") device.byIdPath.clear();
            device.path = "/dev/" + device.name;
            if (!device.name.empty() && devices.size() < 200) devices.push_back(device);
            continue;
        }
        const std::size_t slash = line.find('/');
        const std::size_t equals = line.find('=');
        if (slash == std::string::npos || equals == std::string::npos || equals < slash) continue;
        StoredGroup& group = groups[line.substr(0, slash)];
        group.name = line.substr(0, slash);
        group.values[line.substr(slash + 1, equals - slash - 1)] = line.substr(equals + 1);
    }
    std::vector<StoredGroup> stored;
    for (const auto& [name, group] : groups) stored.push_back(group);

    PortTable table;
    std::vector<std::string> warnings;
    table.Load(stored, warnings);
    CheckEntries(table);
    std::vector<std::string> notes;
    table.Update(devices, notes);
    CheckEntries(table);

    // What is stored reads back as the same entries, without a warning.
    PortTable again;
    std::vector<std::string> againWarnings;
    again.Load(table.Store(), againWarnings);
    FUZZ_CHECK(againWarnings.empty());
    FUZZ_CHECK(again.Entries().size() == table.Entries().size());
    for (std::size_t i = 0; i < table.Entries().size(); ++i)
        FUZZ_CHECK(again.Entries()[i].number == table.Entries()[i].number);

    std::string error;
    if (!table.Entries().empty()) {
        const int from = table.Entries().front().number;
        const int to = static_cast<int>(size % 101);
        const bool allowed = to == from || table.IsFree(to);
        FUZZ_CHECK(table.Move(from, to, error) == allowed);
        CheckEntries(table);
        table.Forget(table.Entries().back().number, error);
        CheckEntries(table);
    }
    return 0;
}

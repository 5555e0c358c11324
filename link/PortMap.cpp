/*
 * Finds the device path for a zero-based port choice and lets --port options override it.
 * TakeOptions strips those options from the argument list and passes each value to AddMapping,
 * which stores the path that DevicePath later looks up first.
 */
#include "PortMap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char kUsage[] = "Forma attesa: --port COMn=PERCORSO, con n da 1 a 99 e PERCORSO non vuoto.";

// The port choice named by "COMn" (n 1 ... 99, no leading zero), or -1.
int ChoiceFromName(const std::string& name) {
    // At most two characters follow "COM", so the number below cannot overflow.
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0) return -1;
    int number = 0;
    for (std::string::size_type i = 3; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    // Refusing a leading zero leaves one spelling per port: "COM5" passes, "COM05" does not.
    if (name[3] == '0' || number < 1 || number > kPortCount) return -1;
    return number - 1;
}

}  // namespace

std::string PortMap::ComName(int portChoice) {
    if (portChoice < 0 || portChoice >= kPortCount) return std::string();
    return "COM" + std::to_string(portChoice + 1);
}

std::string PortMap::DevicePath(int portChoice) const {
    if (portChoice < 0 || portChoice >= kPortCount) return std::string();
    const auto mapped = m_paths.find(portChoice);
    if (mapped != m_paths.end()) return mapped->second;
    const auto listed = m_tablePaths.find(portChoice);
    if (listed != m_tablePaths.end()) return listed->second;
    // The fallback counts from zero: COM3 is choice 2 and gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(portChoice);
}

bool PortMap::AddMapping(const std::string& argument, std::string& error) {
    const std::string::size_type equals = argument.find('=');
    const int choice =
        equals == std::string::npos ? -1 : ChoiceFromName(argument.substr(0, equals));
    // Without "=" the choice is already -1, so the second test never uses npos. The first "="
    // splits, so a path may contain more.
    if (choice < 0 || equals + 1 == argument.size()) {
        error = "Opzione --port non valida: \"" + argument + "\". " + kUsage;
        return false;
    }
    // A later mapping for the same port replaces the earlier one.
    m_paths[choice] = argument.substr(equals + 1);
    return true;
}

bool PortMap::TakeOptions(int& argc, char** argv, std::string& error) {
    static const char kOption[] = "--port";
    static const char kOptionWithValue[] = "--port=";
    const std::size_t withValueLength = sizeof kOptionWithValue - 1;

    // Nothing changes unless every option is well formed.
    PortMap taken = *this;
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        char* argument = argv[i];
        if (i > 0 && std::strcmp(argument, kOption) == 0) {
            if (i + 1 >= argc) {
                error = std::string("Opzione --port senza valore. ") + kUsage;
                return false;
            }
            // The next argument is taken as the value whatever it looks like, and the increment
            // keeps it out of the kept list.
            if (!taken.AddMapping(argv[++i], error)) return false;
        } else if (i > 0 && std::strncmp(argument, kOptionWithValue, withValueLength) == 0) {
            if (!taken.AddMapping(argument + withValueLength, error)) return false;
        } else {
            kept.push_back(argument);
        }
    }
    // Reached only when every option parsed; an early return drops the copy and leaves the map and
    // arguments unchanged.
    m_paths = std::move(taken.m_paths);
    argc = static_cast<int>(kept.size());
    std::copy(kept.begin(), kept.end(), argv);
    // The kept list is never longer than the original, so this slot lies within argv, whose last
    // entry is a null pointer.
    argv[argc] = nullptr;
    return true;
}

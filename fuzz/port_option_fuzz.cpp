// The --port option from any command line. One argument: taken exactly when
// it reads COMn=PATH, n 1 ... 99 without a leading zero and PATH not empty.
// A whole argument list: every "--port X" and "--port=X" taken out, the other
// arguments kept in order, and nothing at all changed when one is malformed.
// Input: the arguments after the program name, separated by zero bytes; the
// whole input is also tried as one mapping.
#include <algorithm>
#include <map>
#include <vector>

#include "FuzzInput.h"
#include "PortMap.h"

namespace {

// The port choice an argument maps, or -1; `path` receives the path.
int ParseMapping(const std::string& argument, std::string& path) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || equals + 1 == argument.size()) return -1;
    const std::string name = argument.substr(0, equals);
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return -1;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    path = argument.substr(equals + 1);
    return number - 1;
}

void CheckOneMapping(const std::string& argument) {
    PortMap map;
    std::string error;
    std::string path;
    const int choice = ParseMapping(argument, path);
    const bool taken = map.AddMapping(argument, error);
    FUZZ_CHECK(taken == (choice >= 0));
    if (!taken) {
        FUZZ_CHECK(map.Mappings().empty() && !error.empty());
        return;
    }
    FUZZ_CHECK(map.Mappings().size() == 1 && map.DevicePath(choice) == path);
    FUZZ_CHECK(PortMap::ComName(choice) + "=" + path == argument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    CheckOneMapping(std::string(reinterpret_cast<const char*>(data), size));

    std::vector<std::string> arguments{"tarvo_prova3"};
    while (!input.Empty() && arguments.size() < 64) arguments.push_back(input.Until('\0'));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    const std::vector<char*> before = argv;

    // What the list should give, worked out from the arguments alone.
    std::map<int, std::string> mappings{{0, "/dev/pts/0"}};
    std::vector<char*> kept{argv[0]};
    bool wellFormed = true;
    for (std::size_t i = 1; i < arguments.size() && wellFormed; ++i) {
        const std::string& argument = arguments[i];
        std::string value;
        if (argument == "--port") {
            if (i + 1 == arguments.size()) {
                wellFormed = false;
                break;
            }
            value = arguments[++i];
        } else if (argument.compare(0, 7, "--port=") == 0) {
            value = argument.substr(7);
        } else {
            kept.push_back(argv[i]);
            continue;
        }
        std::string path;
        const int choice = ParseMapping(value, path);
        if (choice < 0)
            wellFormed = false;
        else
            mappings[choice] = path;
    }

    PortMap map;
    std::string error;
    FUZZ_CHECK(map.AddMapping("COM1=/dev/pts/0", error));
    int argc = static_cast<int>(arguments.size());
    const bool taken = map.TakeOptions(argc, argv.data(), error);
    FUZZ_CHECK(taken == wellFormed);
    if (!taken) {
        FUZZ_CHECK(argc == static_cast<int>(arguments.size()) && argv == before);
        FUZZ_CHECK(map.Mappings() == (std::map<int, std::string>{{0, "/dev/pts/0"}}));
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(argc == static_cast<int>(kept.size()) && argv[argc] == nullptr);
    FUZZ_CHECK(std::equal(kept.begin(), kept.end(), argv.begin()));
    FUZZ_CHECK(map.Mappings() == mappings);
    return 0;
}

// COM port names and the device paths they open on this system.
#pragma once

#include <map>
#include <string>
#include <utility>

constexpr int kPortCount = 99;  // COM1 ... COM99

class PortMap {
public:
    // "COM1" for choice 0 ... "COM99" for choice 98; empty outside that range.
    static std::string ComName(int portChoice);

    // The device that port choice i opens: the path mapped to COM(i+1) by
    // --port, otherwise the one the COM table gives it, otherwise
    // /dev/ttyS(i). Empty outside 0 ... 98.
    std::string DevicePath(int portChoice) const;

    // Replaces the paths that the COM table of the settings gives (port
    // choice -> path). They stand below the --port mappings, which keep
    // overriding them for this run.
    void SetTablePaths(std::map<int, std::string> paths) { m_tablePaths = std::move(paths); }
    const std::map<int, std::string>& TablePaths() const { return m_tablePaths; }

    // Takes one "--port" argument of the form COMn=PATH (n 1 ... 99, PATH not
    // empty). Returns false and sets `error` (Italian, for stderr) when the
    // argument is malformed; the map is then unchanged.
    bool AddMapping(const std::string& argument, std::string& error);

    // Takes every "--port COMn=PATH" and "--port=COMn=PATH" from an argument
    // list and removes them from it, leaving the other arguments in order.
    // Returns false with `error` set at the first malformed one, changing
    // nothing. argv[argc] must be writable, as main's is: it receives nullptr.
    bool TakeOptions(int& argc, char** argv, std::string& error);

    const std::map<int, std::string>& Mappings() const { return m_paths; }

private:
    std::map<int, std::string> m_paths;       // port choice -> path, from --port
    std::map<int, std::string> m_tablePaths;  // port choice -> path, from the COM table
};

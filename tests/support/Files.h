// Whole files as bytes, and the lines in them: what the tests read back of
// what the program wrote, and write for it to read. Qt-free; a test program
// that links Qt also gets them for QString paths.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef QT_CORE_LIB
#include <QFile>
#include <QString>
#endif

// The bytes of the file at `path`; `ifUnreadable` when it does not open, so a
// test that means "there and empty" can tell that from "not there".
inline std::string FileBytes(const std::string& path, const char* ifUnreadable = "") {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ifUnreadable;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
inline std::string FileBytes(const char* path, const char* ifUnreadable = "") {
    return FileBytes(std::string(path), ifUnreadable);
}

// Makes `path` hold exactly `bytes`; false when it cannot be written.
inline bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// The lines ended by CR LF, without their ends; what follows the last CR LF
// (a line still being written) goes to `rest`.
inline std::vector<std::string> CrLfLines(const std::string& bytes, std::string& rest) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    rest = bytes.substr(start);
    return lines;
}
inline std::vector<std::string> CrLfLines(const std::string& bytes) {
    std::string rest;
    return CrLfLines(bytes, rest);
}

// The CR LF lines of the file at `path` (a data file, a memory dump), without
// their ends; an unfinished last line is left out.
inline std::vector<std::string> FileLines(const std::string& path) {
    return CrLfLines(FileBytes(path));
}

inline std::vector<std::string> FileLines(const char* path) {
    return FileLines(std::string(path));
}

// How many CR LF line ends `text` holds.
inline std::size_t CrLfCount(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++count;
    return count;
}

// The lines of a text split at line feeds, without them; a last line needs
// no line feed, and a text ending in one has no empty line after it.
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type begin = 0;
    while (begin < text.size()) {
        std::string::size_type end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

#ifdef QT_CORE_LIB
// The same for paths Qt hands out (encoded as Qt does for the file system).
inline std::string FileBytes(const QString& path, const char* ifUnreadable = "") {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : ifUnreadable;
}
inline bool WriteFileBytes(const QString& path, const std::string& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}
inline std::vector<std::string> FileLines(const QString& path) {
    return CrLfLines(FileBytes(path));
}
#endif

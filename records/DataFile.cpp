#include "DataFile.h"

#include <utility>

bool ParseDataFile(const std::string& bytes, ParsedDataFile& file, std::string& error) {
    file = ParsedDataFile{};
    std::size_t start = 0;
    uint32_t lineNumber = 0;
    while (start < bytes.size()) {
        ++lineNumber;
        const auto end = bytes.find('\n', start);
        const std::string prefix = "riga " + std::to_string(lineNumber) + ": ";
        if (end == std::string::npos) {
            error = prefix + "riga incompleta, senza fine riga (file troncato?)";
            return false;
        }
        const std::string line = bytes.substr(start, end + 1 - start);
        start = end + 1;
        std::string reason;
        if (lineNumber == 1) {
            if (!ParseHeaderLine(line, file.identity, reason)) {
                error = prefix + reason + ": non è un file dei dati del collaudo";
                return false;
            }
            file.header = line;
            continue;
        }
        DataLineFields fields;
        if (!ParseDataLine(line, fields, reason)) {
            error = prefix + reason;
            return false;
        }
        if (fields.number != lineNumber - 1) {
            error = prefix + "numero di riga " + std::to_string(fields.number) + ", atteso " +
                    std::to_string(lineNumber - 1);
            return false;
        }
        file.lines.push_back(line);
        file.fields.push_back(std::move(fields));
    }
    if (lineNumber == 0) {
        error = "riga 1: file vuoto, non è un file dei dati del collaudo";
        return false;
    }
    return true;
}

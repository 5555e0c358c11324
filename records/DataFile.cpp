/*
 * Checks a data file line by line and keeps its identity, header and rows. ParseDataFile cuts the
 * bytes into lines and passes them to one DataFileReader, which holds the line count and the
 * latest row, then calls Finish. The first line must parse as the header and each later one as a
 * row; the first failure ends the reading.
 */
#include "DataFile.h"

#include <utility>

bool DataFileReader::Add(const std::string& line, std::string& error) {
    ++m_lineNumber;
    const std::string prefix = "riga " + std::to_string(m_lineNumber) + ": ";
    if (line.size() > kMaxDataFileLineBytes) {
        error = prefix + "più lunga di " + std::to_string(kMaxDataFileLineBytes) +
                " byte: non è un file dei dati del collaudo";
        return false;
    }
    if (line.empty() || line.back() != '\n') {
        error = prefix + "riga incompleta, senza fine riga (file troncato?)";
        return false;
    }
    // The meter's texts never hold one, and a NUL cuts the value short in
    // every program that stores or shows it.
    if (line.find('\0') != std::string::npos) {
        error = prefix + "contiene un byte NUL (\\x00): non è un file dei dati del collaudo";
        return false;
    }
    std::string reason;
    if (m_lineNumber == 1) {
        if (!ParseHeaderLine(line, m_identity, reason)) {
            error = prefix + reason + ": non è un file dei dati del collaudo";
            return false;
        }
        m_header = line;
        return true;
    }
    if (!ParseDataLine(line, m_fields, reason)) {
        error = prefix + reason;
        return false;
    }
    if (m_fields.number != m_lineNumber - 1) {
        error = prefix + "numero di riga " + std::to_string(m_fields.number) + ", atteso " +
                std::to_string(m_lineNumber - 1);
        return false;
    }
    return true;
}

bool DataFileReader::Finish(std::string& error) const {
    if (m_lineNumber > 0) return true;
    error = "riga 1: file vuoto, non è un file dei dati del collaudo";
    return false;
}

bool ParseDataFile(const std::string& bytes, ParsedDataFile& file, std::string& error) {
    // On failure the rows read before the bad line stay in `file`, without identity and header.
    file = ParsedDataFile{};
    DataFileReader reader;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\n', start);
        // A last piece without a newline is passed on too, so that Add reports it as incomplete.
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        const std::string line = bytes.substr(start, next - start);
        start = next;
        if (!reader.Add(line, error)) return false;
        if (reader.DataLines() == 0) continue;
        file.lines.push_back(line);
        file.fields.push_back(reader.LastFields());
    }
    if (!reader.Finish(error)) return false;
    file.identity = reader.Identity();
    file.header = reader.Header();
    return true;
}

/*
 * Reads the acceptance test's data file and turns its bytes into a header, data lines and messages
 * in Italian. The two whole-file functions cut the bytes after each LF and hand the pieces in file
 * order to a reader, whose first piece is treated as the header. The reader counts lines and keeps
 * the last parsed fields, so a caller must ask LineTaken() and copy LastFields() before adding the
 * next line. Strict mode stops at the first fault, while tolerant mode records a problem and goes
 * on unless the first line rules the file out.
 */
#include "DataFileReader.h"

#include <algorithm>
#include <utility>

std::string QuotedField(const std::string& field) {
    std::string shown;
    for (const char c : field) {
        const unsigned char b = static_cast<unsigned char>(c);
        shown += b >= 0x20 && b < 0x7F ? c : '?';
        if (shown.size() >= 24) {
            shown += "...";
            break;
        }
    }
    return "\"" + shown + "\"";
}

namespace {

constexpr std::size_t kDataFields = 6;

// Why a line that is not a data line is left out, in a plot's words.
std::string LineProblem(const std::string& line, LineFault fault, const std::string& reason) {
    // The line is split again because a failed parse hands back no fields. The indexes below are
    // in range because ParseDataLine reports a date, time or line number fault only after it has
    // counted six fields.
    const std::vector<std::string> fields = LineFields(line);
    switch (fault) {
        case LineFault::kFieldCount:
            return std::to_string(fields.size()) + (fields.size() == 1 ? " campo" : " campi") +
                   " invece di 6: riga non letta";
        case LineFault::kDate:
        case LineFault::kTime:
            return "data o ora non valida (" + QuotedField(fields[0]) + ", " +
                   QuotedField(fields[1]) + "): riga non letta";
        case LineFault::kLineNumber:
            return "numero di riga non valido " + QuotedField(fields[2]) + ": riga non letta";
        default:
            return reason + ": riga non letta";
    }
}

}  // namespace

// The counter goes up before any check, so messages count from 1 and the header test sees 1 for
// the first line. Clearing the taken flag first matters because a refused line can leave m_fields
// partly overwritten.
bool DataFileReader::Add(const std::string& line, std::string& error) {
    ++m_lineNumber;
    m_taken = false;
    return m_mode == ReadMode::kStrict ? AddStrict(line, error) : AddTolerant(line, error);
}

void DataFileReader::TakeHeader(const std::string& line, const MeterIdentity& identity) {
    m_headerFound = true;
    m_identity = identity;
    // The header is kept as passed in: strict mode passes it with its line end, tolerant mode
    // without the LF but with a CR if there was one.
    m_header = line;
    const std::pair<const char*, const std::string*> items[] = {
        {"HW-PN=", &identity.hwPartNumber},
        {"SW-PN=", &identity.swPartNumber},
        {"N-MAT=", &identity.serialNumber},
        {"k-cella=", &identity.cellConstant}};
    for (const auto& [name, value] : items)
        if (!value->empty()) m_identityItems.push_back(name + *value);
}

bool DataFileReader::AddStrict(const std::string& line, std::string& error) {
    const std::string prefix = "riga " + std::to_string(m_lineNumber) + ": ";
    if (line.size() > kMaxDataFileLineBytes) {
        error = prefix + "più lunga di " + std::to_string(kMaxDataFileLineBytes) +
                " byte: non è un file dei dati del collaudo";
        return false;
    }
    // The empty test comes first because back() on an empty string is undefined.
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
        MeterIdentity identity;
        if (!ParseHeaderLine(line, identity, reason)) {
            error = prefix + reason + ": non è un file dei dati del collaudo";
            return false;
        }
        TakeHeader(line, identity);
        return true;
    }
    if (!ParseDataLine(line, m_fields, reason)) {
        error = prefix + reason;
        return false;
    }
    if (m_fields.number != m_dataLines + 1) {
        error = prefix + "numero di riga " + std::to_string(m_fields.number) + ", atteso " +
                std::to_string(m_dataLines + 1);
        return false;
    }
    ++m_dataLines;
    m_taken = true;
    return true;
}

bool DataFileReader::AddTolerant(const std::string& piece, std::string& error) {
    const bool complete = !piece.empty() && piece.back() == '\n';
    // Only the LF is cut here. A CR before it stays and is dropped later by LineFields and the
    // parse functions.
    const std::string line = complete ? piece.substr(0, piece.size() - 1) : piece;
    const auto problem = [this](const std::string& what) {
        m_problems.push_back({m_lineNumber, what});
    };
    std::string reason;
    LineFault fault = LineFault::kNone;
    if (m_lineNumber == 1) {
        MeterIdentity identity;
        if (ParseHeaderLine(line, identity, reason, &fault)) {
            TakeHeader(line, identity);
            return true;
        }
        const std::vector<std::string> fields = LineFields(line);
        // The identity is left at its empty defaults here, since the parse may have filled just
        // part of the local one. What the header does say is kept as raw fields, from the seventh
        // on.
        if (fault == LineFault::kHeaderIdentity) {
            // The columns are right: the file is read, with what identity it has.
            m_headerFound = true;
            m_header = line;
            for (std::size_t i = kDataFields; i < fields.size(); ++i)
                if (!fields[i].empty()) m_identityItems.push_back(fields[i]);
            return true;
        }
        problem(
            "non è l'intestazione di un file dati del collaudo (attesa: data, ora, n, "
            "s_25_med, H, T separati da tabulazioni)");
        if (fields.size() != kDataFields) {
            // Not an acceptance data file at all: reading on would only
            // report every line.
            error = m_problems.back().text;
            return false;
        }
        // Six fields: a file that lost its header; its first line is data.
    }
    if (complete && (line.empty() || line == "\r")) {
        problem("riga vuota");
        return true;
    }
    // A cut line is refused before parsing because it could still look right: "20,53" cut to
    // "20,5" is a valid number, but a wrong reading.
    if (!complete) {
        problem("ultima riga troncata (manca il fine riga): non letta");
        return true;
    }
    if (!ParseDataLine(line, m_fields, reason, &fault)) {
        problem(LineProblem(line, fault, reason));
        return true;
    }
    ++m_dataLines;
    m_taken = true;
    return true;
}

// Catches the empty file, for which the callers' loops never run and so Add() never gets to report
// anything.
bool DataFileReader::Finish(std::string& error) const {
    if (m_lineNumber > 0) return true;
    error = "riga 1: file vuoto, non è un file dei dati del collaudo";
    return false;
}

// On failure `file` can hold the data lines taken before the fault, but its identity and header
// stay empty, as they are filled in at the end.
bool ParseDataFile(const std::string& bytes, ParsedDataFile& file, std::string& error) {
    file = ParsedDataFile{};
    DataFileReader reader;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find('\n', start);
        // The piece includes its LF: "a\nb" gives "a\n" and then "b", whose missing LF tells the
        // reader that the line was cut short.
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        const std::string line = bytes.substr(start, next - start);
        start = next;
        if (!reader.Add(line, error)) return false;
        if (!reader.LineTaken()) continue;
        file.lines.push_back(line);
        file.fields.push_back(reader.LastFields());
    }
    if (!reader.Finish(error)) return false;
    file.identity = reader.Identity();
    file.header = reader.Header();
    return true;
}

TolerantDataFile ReadDataFileTolerantly(const std::string& bytes) {
    TolerantDataFile file;
    DataFileReader reader(ReadMode::kTolerant);
    std::size_t start = 0;
    std::string stop;
    while (start < bytes.size()) {
        const auto end = bytes.find('\n', start);
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        const bool more = reader.Add(bytes.substr(start, next - start), stop);
        start = next;
        // The text in `stop` is not passed on, because the reader has already stored the same text
        // among its problems.
        if (!more) break;
        if (!reader.LineTaken()) continue;
        file.fileLines.push_back(reader.Lines());
        file.fields.push_back(reader.LastFields());
    }
    file.lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')) +
                 (bytes.empty() || bytes.back() == '\n' ? 0 : 1);
    file.headerFound = reader.HeaderFound();
    file.identityItems = reader.IdentityItems();
    file.problems = reader.Problems();
    return file;
}

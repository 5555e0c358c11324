// What a procedure's serie step needs beside the series engine: the data
// file's name, and a listener that keeps the series' statistics as the engine
// writes its lines, so that the step is judged by the same verdict as the
// acceptance test panel's series. Qt-free.
#pragma once

#include <chrono>
#include <string>

#include "Procedure.h"
#include "SeriesEngine.h"
#include "Statistics.h"
#include "Verdict.h"

namespace procedure {

// The step's criteria as the series' verdict takes them.
Criteria SeriesJudgement(const SeriesCriteria& criteria);

// `text` made fit for a file name: letters, digits, '-' and '_' are kept,
// every other byte becomes '_', and the result is at most 40 bytes; empty
// text gives "senza_matricola". No path separator or ".." can survive.
std::string SafeFileName(const std::string& text);

// The data file of a series of the unit `serialNumber` started at `start`
// (local time) in `folder`: FOLDER/MATRICOLA_AAAAMMGG-hhmmss.txt, with "_2",
// "_3" ... before ".txt" while a file of that name exists.
std::string SeriesDataPath(const std::string& folder, const std::string& serialNumber,
                           std::chrono::system_clock::time_point start);

// Listens to one series: the data file's name, the lines written, the
// statistics of their values.
class SeriesCollector : public SeriesObserver {
public:
    void SeriesBegun(const std::string& fileName, const std::string& headerLine,
                     const MeterIdentity& identity, const SeriesCounts& counts) override;
    void AcquisitionWritten(const Acquisition& acquisition) override;
    void SeriesClosed() override {}

    const std::string& FileName() const { return m_fileName; }
    const SeriesStatistics& Statistics() const { return m_statistics; }
    uint64_t Lines() const { return m_statistics.Acquisitions(); }

private:
    std::string m_fileName;
    SeriesStatistics m_statistics;
};

// Tells one series' events to the step's collector and, when given, to a
// second listener (the archive's).
class SeriesTee : public SeriesObserver {
public:
    SeriesTee(SeriesObserver& first, SeriesObserver* second) : m_first(first), m_second(second) {}
    void SeriesBegun(const std::string& fileName, const std::string& headerLine,
                     const MeterIdentity& identity, const SeriesCounts& counts) override {
        m_first.SeriesBegun(fileName, headerLine, identity, counts);
        if (m_second != nullptr) m_second->SeriesBegun(fileName, headerLine, identity, counts);
    }
    void AcquisitionWritten(const Acquisition& acquisition) override {
        m_first.AcquisitionWritten(acquisition);
        if (m_second != nullptr) m_second->AcquisitionWritten(acquisition);
    }
    void SeriesClosed() override {
        m_first.SeriesClosed();
        if (m_second != nullptr) m_second->SeriesClosed();
    }

private:
    SeriesObserver& m_first;
    SeriesObserver* m_second;
};

}  // namespace procedure

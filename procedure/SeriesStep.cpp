/*
 * Supplies what a serie step needs around the series engine. SeriesDataPath picks a data file name
 * not yet taken, passing the serial number through SafeFileName. SeriesCollector gathers
 * statistics while the lines are written, and SeriesJudgement turns the step's limits into the
 * criteria those statistics are judged by.
 */
#include "SeriesStep.h"

#include <ctime>
#include <filesystem>

namespace procedure {

Criteria SeriesJudgement(const SeriesCriteria& criteria) {
    Criteria judged;
    judged.reference = criteria.reference;
    judged.tolerancePercent = criteria.tolerance;
    judged.maxRelativeSdPercent = criteria.sdMax;
    judged.temperatureMin = criteria.temperatureMin;
    judged.temperatureMax = criteria.temperatureMax;
    // Without a failedMax in the procedure, maxFailed keeps the default that Criteria gives it.
    if (criteria.failedMax) judged.maxFailed = static_cast<uint32_t>(*criteria.failedMax);
    return judged;
}

std::string SafeFileName(const std::string& text) {
    constexpr std::size_t kMaxLength = 40;
    std::string safe;
    for (const char c : text) {
        if (safe.size() == kMaxLength) break;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
        // Works byte by byte: "AB/12.3" gives "AB_12_3", and a two-byte UTF-8 letter gives two
        // underscores.
        safe += kept ? c : '_';
    }
    return safe.empty() ? "senza_matricola" : safe;
}

std::string SeriesDataPath(const std::string& folder, const std::string& serialNumber,
                           std::chrono::system_clock::time_point start) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(start);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::filesystem::path base =
        std::filesystem::path(folder) / (SafeFileName(serialNumber) + "_" + stamp);
    std::string path = base.string() + ".txt";
    std::error_code ignored;
    // On a file system error exists() returns false, so the loop ends and the name is used as it
    // stands.
    for (int n = 2; std::filesystem::exists(path, ignored); ++n)
        path = base.string() + "_" + std::to_string(n) + ".txt";
    return path;
}

void SeriesCollector::SeriesBegun(const std::string& fileName, const std::string&,
                                  const MeterIdentity&, const SeriesCounts&) {
    m_fileName = fileName;
    // A collector told of a second series starts counting again from nothing.
    m_statistics = SeriesStatistics();
}

void SeriesCollector::AcquisitionWritten(const Acquisition& acquisition) {
    m_statistics.Add(acquisition.fields);
}

}  // namespace procedure

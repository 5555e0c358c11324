#include "SeriesEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommandSet.h"
#include "Flow.h"

namespace {

// Bytes up to the first zero byte: the reply buffers are read as terminated
// 8-bit texts, so a buffer never filled gives the empty text.
std::string UpToZero(std::string bytes) {
    const auto zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    return bytes;
}

std::string SystemReason(int error) {
    return std::strerror(error);
}

// Takes back the part of a line that a full disk cut short, so that the file
// ends with its last complete line. Returns `error`, the write's.
int TakeBackTornLine(int file, off_t lineStart, int error) {
    if (lineStart >= 0) {
        const int truncated = ::ftruncate(file, lineStart);
        static_cast<void>(truncated);  // nothing more to do if this fails too
    }
    return error;
}

// A count typed by the operator: decimal digits only, the empty text is 0.
// False for any other character or a value above kMaxSeriesTicks.
bool ParseCount(const std::string& text, uint64_t& value, bool& tooLarge) {
    value = 0;
    tooLarge = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        if (!tooLarge) value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > kMaxSeriesTicks) tooLarge = true;
    }
    return true;
}

}  // namespace

bool ParseSeriesCounts(const std::string& acquisitions, const std::string& seconds,
                       SeriesCounts& counts, std::string& error) {
    uint64_t n = 0;
    uint64_t s = 0;
    bool nTooLarge = false;
    bool sTooLarge = false;
    if (!ParseCount(acquisitions, n, nTooLarge)) {
        error = "Numero acquisizioni desiderate: sono ammesse solo cifre decimali (0 ... 9).";
        return false;
    }
    if (!ParseCount(seconds, s, sTooLarge)) {
        error =
            "Secondi tra due acquisizioni successive: sono ammesse solo cifre decimali (0 ... 9).";
        return false;
    }
    // A count beyond 32 bits makes the product too large unless the other is
    // 0: then there is no series at all, only reads.
    const bool readOnly = n == 0 || s == 0;
    if (!readOnly && (nTooLarge || sTooLarge || n * s > kMaxSeriesTicks)) {
        error =
            "Serie troppo lunga: il numero di acquisizioni per i secondi tra due "
            "acquisizioni non può superare " +
            std::to_string(kMaxSeriesTicks) + ".";
        return false;
    }
    counts.acquisitions = static_cast<uint32_t>(nTooLarge ? UINT32_MAX : n);
    counts.interval = static_cast<uint32_t>(sTooLarge ? UINT32_MAX : s);
    return true;
}

std::string DataFileName(const std::string& chosenPath) {
    static const std::string kExtension = ".txt";
    const bool hasExtension = chosenPath.size() >= kExtension.size() &&
                              chosenPath.compare(chosenPath.size() - kExtension.size(),
                                                 kExtension.size(), kExtension) == 0;
    return hasExtension ? chosenPath : chosenPath + kExtension;
}

bool DataFileNeedsReplaceQuestion(const std::string& chosenPath) {
    const std::string name = DataFileName(chosenPath);
    struct stat status {};
    return name != chosenPath && ::stat(name.c_str(), &status) == 0;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string ValueText(const char* reply) {
    return UpToZero(FieldBytes(reply, kSixPlusOne, ','));
}

std::string DataLine(const std::tm& now, uint32_t lineNumber, const StepResult& values) {
    return FormatDataLine(now, lineNumber, {values.sigma25Mean, values.h, values.temperature});
}

SeriesEngine::SeriesEngine(MeterLink& link, SeriesObserver* observer, measure::Flow* flow)
    : m_state(&m_own), m_link(link), m_observer(observer), m_flow(flow) {}

SeriesEngine::SeriesEngine(AcceptanceTestState& state, MeterLink& link, SeriesObserver* observer,
                           measure::Flow* flow)
    : m_state(&state), m_link(link), m_observer(observer), m_flow(flow) {}

SeriesEngine::~SeriesEngine() {
    if (m_state == &m_own && m_own.dataFile >= 0) ::close(m_own.dataFile);
}

std::string SeriesEngine::WriteFailure(int error) const {
    return "Errore nella scrittura del file dei dati\n" + DataFileName(m_state->chosenPath) + "\n" +
           SystemReason(error) + "\nSerie di misure interrotta: il file è stato chiuso.";
}

// Closes the data file, if any. Returns the errno of a failed close, or 0.
int SeriesEngine::CloseDataFile() {
    if (m_state->dataFile < 0) return 0;
    const int result = ::close(m_state->dataFile);
    const int closeError = result == 0 || errno == EINTR ? 0 : errno;
    m_state->dataFile = -1;
    if (m_observer != nullptr) m_observer->SeriesClosed();
    return closeError;
}

// Writes all of `text` to the data file. Returns 0 or the errno of the failure.
int SeriesEngine::WriteToDataFile(const std::string& text) {
    const int file = m_state->dataFile;
    const off_t lineStart = ::lseek(file, 0, SEEK_CUR);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(file, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return TakeBackTornLine(file, lineStart, errno);
        }
        if (written == 0) return TakeBackTornLine(file, lineStart, EIO);
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The line goes to the disk, not only to the system's cache, before the
    // next tick, so that a power cut loses no acquisition already taken.
    // Devices and file systems that cannot sync say EINVAL or EROFS.
    if (::fdatasync(file) != 0 && errno != EINVAL && errno != EROFS) return errno;
    return 0;
}

// Stops the series after a failed write or close: no file, nothing remaining.
void SeriesEngine::AbandonSeries() {
    CloseDataFile();
    m_state->remaining = 0;
}

void SeriesEngine::Reset() {
    CloseDataFile();
    *m_state = AcceptanceTestState{};
}

bool SeriesEngine::BeginSeries(const SeriesCounts& counts, std::string& error) {
    m_link.ReadCode(21, m_state->hwPartNumber);
    m_link.ReadCode(22, m_state->swPartNumber);
    m_link.ReadCode(23, m_state->serialNumber);
    m_link.ReadCode(17, m_state->cellConstant);
    // A series replaces a running one only once its own file is open.
    if (counts.Series()) return true;
    const int closeError = CloseDataFile();
    m_state->lineNumber = 0;
    m_state->interval = counts.interval;
    m_state->remaining = 0;
    if (closeError == 0) return true;
    error = WriteFailure(closeError);
    return false;
}

MeterIdentity SeriesEngine::HeaderIdentity() const {
    MeterIdentity identity;
    identity.hwPartNumber = UpToZero(FieldBytes(m_state->hwPartNumber, kSevenNoPoint));
    identity.swPartNumber = UpToZero(FieldBytes(m_state->swPartNumber, kSevenNoPoint));
    identity.serialNumber = UpToZero(FieldBytes(m_state->serialNumber, kSevenNoPoint));
    identity.cellConstant = UpToZero(FieldBytes(m_state->cellConstant, kCellConstant, ','));
    return identity;
}

std::string SeriesEngine::HeaderLine() const {
    return FormatHeaderLine(HeaderIdentity());
}

bool SeriesEngine::OpenDataFile(const std::string& chosenPath, const SeriesCounts& counts,
                                std::string& error) {
    const std::string name = DataFileName(chosenPath);
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) {
        error = "Impossibile creare il file dei dati\n" + name + "\n" + SystemReason(errno);
        return false;
    }
    // The new file takes the place of the running series' file only once its
    // header is written: until then that series keeps its file and counters.
    const int running = m_state->dataFile;
    const std::string runningPath = m_state->chosenPath;
    m_state->dataFile = file;
    m_state->chosenPath = chosenPath;
    if (const int writeError = WriteToDataFile(HeaderLine())) {
        error = WriteFailure(writeError);
        ::close(file);
        m_state->dataFile = running;
        m_state->chosenPath = runningPath;
        return false;
    }
    error.clear();
    if (running >= 0 && ::close(running) != 0 && errno != EINTR) {
        const int closeError = errno;
        error = "Errore nella chiusura del file dei dati\n" + DataFileName(runningPath) + "\n" +
                SystemReason(closeError);
    }
    m_state->lineNumber = 1;
    m_state->interval = counts.interval;
    m_state->remaining = counts.acquisitions * counts.interval;
    if (m_observer != nullptr)
        m_observer->SeriesBegun(name, HeaderLine(), HeaderIdentity(), counts);
    return true;
}

// Hands the line just written, and its fields as numbers, to the observer.
void SeriesEngine::TellAcquisition(const std::tm& now, const StepResult& step, std::string line) {
    Acquisition acquisition;
    acquisition.line = std::move(line);
    DataLineFields& fields = acquisition.fields;
    fields.stamp = StampOf(now);
    fields.number = m_state->lineNumber;
    const std::string* const texts[] = {&step.sigma25Mean, &step.h, &step.temperature};
    for (int q = 0; q < kQuantityCount; ++q) {
        fields.text[q] = *texts[q];
        fields.value[q] = ValueOfText(*texts[q]);
    }
    m_observer->AcquisitionWritten(acquisition);
}

StepResult SeriesEngine::AcquisitionStep(const std::tm& now) {
    StepResult step;
    AcceptanceTestState& state = *m_state;
    m_link.SyncByte();
    const TxStatus hStatus = m_link.ReadCode(8, state.h);
    m_link.SyncByte();
    const TxStatus sigmaStatus = m_link.ReadCode(11, state.sigma25Mean);
    step.syncStatus = m_link.SyncByte();
    const TxStatus temperatureStatus = m_link.ReadCode(19, state.temperature);
    if (m_flow != nullptr)
        measure::PublishAcquisition(*m_flow, {{8, hStatus, state.h},
                                              {11, sigmaStatus, state.sigma25Mean},
                                              {19, temperatureStatus, state.temperature}});
    // Only a completed read is a measurement; with no usable port the buffer
    // still holds an earlier reply, which must not be written again as new.
    const auto text = [&step](TxStatus status, const char* reply) {
        if (status == kTxDone) return ValueText(reply);
        step.readFailed = true;
        return kNoReadingText;
    };
    step.h = text(hStatus, state.h);
    step.sigma25Mean = text(sigmaStatus, state.sigma25Mean);
    step.temperature = text(temperatureStatus, state.temperature);

    if (state.remaining == 0) return step;  // no series: the step only reads
    step.counted = true;
    if (state.remaining % state.interval == 0) {
        std::string line = DataLine(now, state.lineNumber, step);
        if (const int writeError = WriteToDataFile(line)) {
            step.error = WriteFailure(writeError);
            step.writeFailed = true;
            AbandonSeries();
            return step;
        }
        step.lineWritten = true;
        if (m_observer != nullptr) TellAcquisition(now, step, std::move(line));
        ++state.lineNumber;
    }
    --state.remaining;
    if (state.remaining == 0) {
        if (const int closeError = CloseDataFile()) {
            step.error = WriteFailure(closeError);
            step.writeFailed = true;
        } else {
            step.seriesEnded = true;
        }
    }
    return step;
}

bool SeriesEngine::StopSeries(std::string& error) {
    if (m_state->dataFile < 0) return true;
    m_state->remaining = 0;
    if (const int closeError = CloseDataFile()) {
        error = WriteFailure(closeError);
        return false;
    }
    return true;
}

#include "AcceptanceTest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommandSet.h"
#include "Flow.h"

AcceptanceTestState AcceptanceTest;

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

std::string WriteFailure(int error) {
    return "Errore nella scrittura del file dei dati\n" + DataFileName(AcceptanceTest.chosenPath) +
           "\n" + SystemReason(error) + "\nSerie di misure interrotta: il file è stato chiuso.";
}

// Closes the data file, if any. Returns the errno of a failed close, or 0.
int CloseDataFile() {
    if (AcceptanceTest.dataFile < 0) return 0;
    const int result = ::close(AcceptanceTest.dataFile);
    AcceptanceTest.dataFile = -1;
    if (AcceptanceTest.observer != nullptr) AcceptanceTest.observer->SeriesClosed();
    return result == 0 || errno == EINTR ? 0 : errno;
}

// Takes back the part of a line that a full disk cut short, so that the file
// ends with its last complete line. Returns `error`, the write's.
int TakeBackTornLine(off_t lineStart, int error) {
    if (lineStart >= 0) {
        const int truncated = ::ftruncate(AcceptanceTest.dataFile, lineStart);
        static_cast<void>(truncated);  // nothing more to do if this fails too
    }
    return error;
}

// Writes all of `text` to the data file. Returns 0 or the errno of the failure.
int WriteToDataFile(const std::string& text) {
    const off_t lineStart = ::lseek(AcceptanceTest.dataFile, 0, SEEK_CUR);
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(AcceptanceTest.dataFile, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return TakeBackTornLine(lineStart, errno);
        }
        if (written == 0) return TakeBackTornLine(lineStart, EIO);
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The line goes to the disk, not only to the system's cache, before the
    // next tick, so that a power cut loses no acquisition already taken.
    // Devices and file systems that cannot sync say EINVAL or EROFS.
    if (::fdatasync(AcceptanceTest.dataFile) != 0 && errno != EINVAL && errno != EROFS)
        return errno;
    return 0;
}

// Stops the series after a failed write or close: no file, nothing remaining.
void AbandonSeries() {
    CloseDataFile();
    AcceptanceTest.remaining = 0;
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

void ResetAcceptanceTest() {
    CloseDataFile();
    SeriesObserver* const observer = AcceptanceTest.observer;  // set by the owner, kept
    AcceptanceTest = AcceptanceTestState{};
    AcceptanceTest.observer = observer;
}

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

bool BeginSeries(const SeriesCounts& counts, std::string& error) {
    ReadCode(21, AcceptanceTest.hwPartNumber);
    ReadCode(22, AcceptanceTest.swPartNumber);
    ReadCode(23, AcceptanceTest.serialNumber);
    ReadCode(17, AcceptanceTest.cellConstant);
    // A series replaces a running one only once its own file is open.
    if (counts.Series()) return true;
    const int closeError = CloseDataFile();
    AcceptanceTest.lineNumber = 0;
    AcceptanceTest.interval = counts.interval;
    AcceptanceTest.remaining = 0;
    if (closeError == 0) return true;
    error = WriteFailure(closeError);
    return false;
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

MeterIdentity HeaderIdentity() {
    MeterIdentity identity;
    identity.hwPartNumber = UpToZero(FieldBytes(AcceptanceTest.hwPartNumber, kSevenNoPoint));
    identity.swPartNumber = UpToZero(FieldBytes(AcceptanceTest.swPartNumber, kSevenNoPoint));
    identity.serialNumber = UpToZero(FieldBytes(AcceptanceTest.serialNumber, kSevenNoPoint));
    identity.cellConstant = UpToZero(FieldBytes(AcceptanceTest.cellConstant, kCellConstant, ','));
    return identity;
}

std::string HeaderLine() {
    return FormatHeaderLine(HeaderIdentity());
}

bool OpenDataFile(const std::string& chosenPath, const SeriesCounts& counts, std::string& error) {
    const std::string name = DataFileName(chosenPath);
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) {
        error = "Impossibile creare il file dei dati\n" + name + "\n" + SystemReason(errno);
        return false;
    }
    // The new file takes the place of the running series' file only once its
    // header is written: until then that series keeps its file and counters.
    const int running = AcceptanceTest.dataFile;
    const std::string runningPath = AcceptanceTest.chosenPath;
    AcceptanceTest.dataFile = file;
    AcceptanceTest.chosenPath = chosenPath;
    if (const int writeError = WriteToDataFile(HeaderLine())) {
        error = WriteFailure(writeError);
        ::close(file);
        AcceptanceTest.dataFile = running;
        AcceptanceTest.chosenPath = runningPath;
        return false;
    }
    error.clear();
    if (running >= 0 && ::close(running) != 0 && errno != EINTR) {
        const int closeError = errno;
        error = "Errore nella chiusura del file dei dati\n" + DataFileName(runningPath) + "\n" +
                SystemReason(closeError);
    }
    AcceptanceTest.lineNumber = 1;
    AcceptanceTest.interval = counts.interval;
    AcceptanceTest.remaining = counts.acquisitions * counts.interval;
    if (AcceptanceTest.observer != nullptr)
        AcceptanceTest.observer->SeriesBegun(name, HeaderLine(), HeaderIdentity(), counts);
    return true;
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

StepResult AcquisitionStep(const std::tm& now) {
    StepResult step;
    SyncByte();
    const TxStatus hStatus = ReadCode(8, AcceptanceTest.h);
    SyncByte();
    const TxStatus sigmaStatus = ReadCode(11, AcceptanceTest.sigma25Mean);
    step.syncStatus = SyncByte();
    const TxStatus temperatureStatus = ReadCode(19, AcceptanceTest.temperature);
    measure::PublishAcquisition({{8, hStatus, AcceptanceTest.h},
                                 {11, sigmaStatus, AcceptanceTest.sigma25Mean},
                                 {19, temperatureStatus, AcceptanceTest.temperature}});
    // Only a completed read is a measurement; with no usable port the buffer
    // still holds an earlier reply, which must not be written again as new.
    const auto text = [&step](TxStatus status, const char* reply) {
        if (status == kTxDone) return ValueText(reply);
        step.readFailed = true;
        return kNoReadingText;
    };
    step.h = text(hStatus, AcceptanceTest.h);
    step.sigma25Mean = text(sigmaStatus, AcceptanceTest.sigma25Mean);
    step.temperature = text(temperatureStatus, AcceptanceTest.temperature);

    if (AcceptanceTest.remaining == 0) return step;  // no series: the step only reads
    step.counted = true;
    if (AcceptanceTest.remaining % AcceptanceTest.interval == 0) {
        Acquisition acquisition;
        acquisition.line = DataLine(now, AcceptanceTest.lineNumber, step);
        if (const int writeError = WriteToDataFile(acquisition.line)) {
            step.error = WriteFailure(writeError);
            step.writeFailed = true;
            AbandonSeries();
            return step;
        }
        step.lineWritten = true;
        if (AcceptanceTest.observer != nullptr) {
            DataLineFields& fields = acquisition.fields;
            fields.stamp = StampOf(now);
            fields.number = AcceptanceTest.lineNumber;
            const std::string* const texts[] = {&step.sigma25Mean, &step.h, &step.temperature};
            for (int q = 0; q < kQuantityCount; ++q) {
                fields.text[q] = *texts[q];
                fields.value[q] = ValueOfText(*texts[q]);
            }
            AcceptanceTest.observer->AcquisitionWritten(acquisition);
        }
        ++AcceptanceTest.lineNumber;
    }
    --AcceptanceTest.remaining;
    if (AcceptanceTest.remaining == 0) {
        if (const int closeError = CloseDataFile()) {
            step.error = WriteFailure(closeError);
            step.writeFailed = true;
        } else {
            step.seriesEnded = true;
        }
    }
    return step;
}

bool StopSeries(std::string& error) {
    if (AcceptanceTest.dataFile < 0) return true;
    AcceptanceTest.remaining = 0;
    if (const int closeError = CloseDataFile()) {
        error = WriteFailure(closeError);
        return false;
    }
    return true;
}

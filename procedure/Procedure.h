// A test procedure as read from its file: the unit's model and serial number
// rule, the certified standards and reference instruments it may use, and its
// steps in order. Plain data: ProcedureFile.h reads and checks it, Runner.h
// runs it on one meter.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace procedure {

// A calendar day, as the file writes it (2027-06-30).
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
    bool operator<(const Date& other) const {
        if (year != other.year) return year < other.year;
        if (month != other.month) return month < other.month;
        return day < other.day;
    }
};
// "30/06/2027", as the operator reads a date.
std::string DateText(const Date& date);

// A certified standard solution.
struct Standard {
    std::string name;
    double value = 0;  // µS/cm at 25 °C
    std::string lot;
    Date expiry;
    std::optional<double> uncertainty;  // %
};

enum class InstrumentType {
    Multimetro,   // a reference read with its query, one line out and one back
    Commutatore,  // a switch unit that connects one slot's loop at a time to a multimetro
};
// "multimetro", "commutatore", as the file writes the type.
const char* InstrumentTypeName(InstrumentType type);

// A switch unit's channel for one slot of the bench.
struct SwitchChannel {
    // The slot as the file names it: a COM name ("COM3"), or a device path
    // ("/dev/pts/5") for a slot given by its path; compared as written.
    std::string slot;
    std::string channel;  // one SCPI channel list, "(@101)"
};

// An instrument on a serial line that answers SCPI: a reference multimeter,
// or the switch unit in front of it.
struct Instrument {
    std::string name;
    InstrumentType type = InstrumentType::Multimetro;
    std::string port;    // "COM9", or empty when `device` is given
    std::string device;  // "/dev/ttyUSB0", or empty when `port` is given
    int baud = 9600;
    std::string query = "MEAS:CURR:DC?";  // multimetro
    Date calibrationDue;
    // Always true for a multimetro; false for a commutatore the file gives no
    // date (`calibrationDue` then means nothing).
    bool hasCalibrationDue = true;
    std::vector<SwitchChannel> channels;  // commutatore, in the file's order

    // A commutatore's channel for `slot` (a COM name or a device path, as
    // the file writes its key); nullptr when the file gives it none.
    const SwitchChannel* ChannelFor(const std::string& slot) const;
};

// Reference name of an uscita step for the ammeter reading the operator types.
constexpr const char* kOperatorReference = "operatore";

enum class StepType { Identita, Parametri, Messaggio, Stabilita, Calibrazione, Uscita, Serie };
// "identita", "parametri", ... as the file writes the type.
const char* StepTypeName(StepType type);

// "Steady" over a sliding window: (max − min) / |mean| × 100 ≤ maxVariation,
// and the window's two halves' means differ by at most half of that.
struct Stability {
    double windowS = 20;
    double maxVariation = 0.2;  // %
    double timeoutS = 180;
};

// A parameter a parametri step writes, as the file gives it (k_cella in 1/cm,
// alfa_T in 1/°C), with its row of the parameter table.
struct ParameterValue {
    std::string name;
    double value = 0;
};

// The acceptance series' judgement, as the criteria of the records.
struct SeriesCriteria {
    std::optional<double> reference;  // µS/cm
    std::optional<double> tolerance;  // %
    std::optional<double> sdMax;      // %
    std::optional<double> temperatureMin;
    std::optional<double> temperatureMax;
    std::optional<int> failedMax;
};

struct Step {
    StepType type = StepType::Messaggio;
    std::string name;
    int line = 0;  // where the step's table starts in the file
    // identita: accepted part numbers; empty accepts any
    std::vector<std::string> hardware;
    std::vector<std::string> software;
    // parametri
    std::vector<ParameterValue> values;
    bool save = false;  // parametri, calibrazione: saved with write 10
    // messaggio
    std::string text;
    std::string image;  // absolute path, or empty
    bool question = false;
    // stabilita (the quantity's read code), calibrazione (its gate)
    std::string quantity;
    int quantityCode = 0;
    Stability stability;
    // calibrazione
    std::string standard;
    double tolerance = 0;  // calibrazione: % of the standard; uscita: % of 16 mA
    double kMin = 0;
    double kMax = 0;
    // uscita
    std::vector<int> levels;  // mA: 4, 8, 12, 16, 20
    double waitS = 0;
    std::string reference;  // an instrument's name or kOperatorReference
    // serie
    int acquisitions = 0;
    double intervalS = 0;
    SeriesCriteria criteria;
};

struct Procedure {
    std::string path;    // the file as given
    std::string sha256;  // of the file's bytes, lower-case hex
    std::string name;
    std::string version;
    std::string model;
    std::string serialPattern;  // ECMAScript regular expression; empty accepts any
    int attempts = 1;
    bool goOn = false;
    double margin = 10;      // %
    std::string dataFolder;  // absolute, or empty
    std::vector<Standard> standards;
    std::vector<Instrument> instruments;
    std::vector<Step> steps;

    const Standard* FindStandard(const std::string& name) const;
    const Instrument* FindInstrument(const std::string& name) const;
    // The procedure's commutatore (a file has one at most), or nullptr.
    const Instrument* Switch() const;
};

}  // namespace procedure

// The simulated meter measures the resistance H of its cell and the
// temperature T, ten samples a second, and derives everything else the way a
// meter of this kind would:
//   Sigma_ist    = k_cella / H                       (uS/cm)
//   Sigma_25_ist = Sigma_ist / (1 + alfa_T (T - 25))
//   Sigma_25_med = mean of Sigma_25_ist over the last n_medie samples
//   Iout         = 4 ... 20 mA over Sigma_min ... Sigma_max of Sigma_25_med,
//                  unless forced to a fixed current.
// H itself is the true cell constant over the solution's conductivity at T,
// so a k_cella that differs from the true constant scales every reading until
// a calibration (write 9) corrects k_cella. The loop's real current is Iout
// plus the output stage's offset, which the meter does not know about.
// The excitation chain (AlfaDac, Vh, Ih, G, Ch0 ... Ch2) is chosen so that
// Vh / Ih = H, with the gain switched to keep the current channel in range.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <random>

#include "MeterSim.h"

namespace {

constexpr double kSamplePeriodS = 0.1;
constexpr std::size_t kMaxSamples = 200;  // n_medie tops at 200
constexpr double kVddaMv = 3300.0;        // analog supply the excitation DAC runs from
constexpr double kSenseOhm = 100.0;       // current-sense resistor
constexpr double kChannelMaxMv = 2000.0;  // the current channel is kept below this
constexpr double kTargetIhMa = 1.0;       // excitation current the DAC aims at
constexpr long kMaxValue = 9999999;       // seven digits
const double kSqrt2 = std::sqrt(2.0);
const double kPi = std::acos(-1.0);

// Settings the operator can change; a working copy and a saved copy.
struct Settings {
    long Sigma_min = 20;
    long Sigma_max = 6000;
    long soglia_pulizia = 9000;
    long soglia_allarme = 9500;
    long n_medie = 10;
    long k_cella = 85;  // x 1000, 1/cm
    long alfa_T = 200;  // x 10000, 1/degC
    long n_infinito = 1000;
    long Vdda = 3300;
};

// Values written with their own write code and read back with their own read
// code, with the limits the meter accepts.
struct StoredRow {
    int writeCode;
    int readCode;
    long Settings::*field;
    long min;
    long max;
};
const StoredRow kStoredRows[] = {
    {1, 13, &Settings::Sigma_min, 5, 200},
    {2, 12, &Settings::Sigma_max, 201, 10000},
    {3, 14, &Settings::soglia_pulizia, 0, 10000},
    {4, 15, &Settings::soglia_allarme, 0, 10000},
    {5, 16, &Settings::n_medie, 1, 200},
    {6, 17, &Settings::k_cella, 1, 2000},
    {7, 18, &Settings::alfa_T, 0, 500},
    {22, 34, &Settings::n_infinito, 0, 99999},  // read back as five digits
    {23, 35, &Settings::Vdda, 0, 99999},
};
constexpr long kMinSigmaGap = 100;  // Sigma_max - Sigma_min, uS/cm

// Stack size and high-water mark of the seven firmware tasks.
struct TaskStack {
    int readCode;
    int size;
    int used;
};
const TaskStack kTaskStacks[] = {
    {30, 512, 287}, {29, 384, 201}, {28, 256, 143}, {27, 256, 97},
    {26, 192, 88},  {25, 128, 61},  {24, 128, 45},
};

// Loop currents of the write codes 12 ... 16, hundredths of mA.
constexpr int kFirstForceCode = 12;
constexpr int kLastForceCode = 16;
constexpr int kReleaseCode = 17;
constexpr long kForcedStep = 400;

struct Sample {
    double resistance;   // ohm
    double temperature;  // degC
};

// What the meter derives from one sample.
struct Reading {
    double h, t;
    double alfaDac, vh, ih, gain;
    double ch0, ch1, ch2;
    double sigma, sigma25;
};

std::string Digits7(double value) {
    long long v = std::isfinite(value) ? std::llround(value) : 0;
    v = std::clamp<long long>(v, 0, kMaxValue);
    char text[16];
    std::snprintf(text, sizeof text, "%07lld", v);
    return text;
}

std::string Code2(int code) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", code % 100);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

struct MeterModel::State {
    std::mt19937 rng;
    Solution solution;
    Settings working;
    Settings saved;
    long hwPartNumber = 4300127;
    long swPartNumber = 4310208;
    long serialNumber = 2304517;
    long forcedIout = -1;  // hundredths of mA; -1 when the loop follows the conductivity
    std::deque<Sample> samples;
    double clock = 0;       // s since start
    double pending = 0;     // s not yet turned into samples
    double walkT = 0;       // slow wander of the temperature, degC
    double walkS = 0;       // slow wander of the conductivity, relative
    double settleFrom = 0;  // clock at which a settling solution met the cell
    double loopOffsetMa = 0;

    double Normal(double sigma) { return std::normal_distribution<double>(0.0, sigma)(rng); }

    // How far a settling solution has got into the cell, 0 ... 1.
    double Settled() const {
        if (!(solution.settleSeconds > 0)) return 1.0;
        const double elapsed = clock - settleFrom;
        return elapsed > 0 ? 1.0 - std::exp(-elapsed / solution.settleSeconds) : 0.0;
    }

    void AddSample() {
        clock += kSamplePeriodS;
        double t = solution.temperature;
        double sigma25 = solution.sigma25 * Settled();
        double resistanceNoise = 0;
        double temperatureNoise = 0;
        if (solution.noise) {
            walkT = 0.995 * walkT + Normal(0.004);
            walkS = 0.995 * walkS + Normal(0.0002);
            t += 0.15 * std::sin(2 * kPi * clock / 900.0) + walkT;
            sigma25 *= 1 + walkS;
            // Drawn at unit spread and scaled, so that a spread of 0 is allowed.
            resistanceNoise = Normal(1.0) * solution.sampleNoise;
            temperatureNoise = Normal(0.02);
        }
        const double sigma = std::max(sigma25 * (1 + solution.alfa * (t - 25)), 1e-3);
        const double resistance = solution.cellConstant / (sigma * 1e-6) * (1 + resistanceNoise);
        samples.push_back({std::max(resistance, 1e-6), t + temperatureNoise});
        while (samples.size() > kMaxSamples) samples.pop_front();
    }

    void Refill() {
        samples.clear();
        for (std::size_t i = 0; i < kMaxSamples; ++i) AddSample();
    }

    double Compensate(double sigma, double t) const {
        const double alfa = working.alfa_T / 10000.0;
        return sigma / std::max(1 + alfa * (t - 25), 1e-3);
    }

    Reading Read(const Sample& sample) const {
        Reading r{};
        r.h = sample.resistance;
        r.t = sample.temperature;
        r.alfaDac = std::round(r.h * kTargetIhMa * 2 * kSqrt2 / kVddaMv * 1000) / 1000;
        r.alfaDac = std::clamp(r.alfaDac, 0.005, 1.0);
        r.vh = r.alfaDac * kVddaMv / (2 * kSqrt2);
        r.ih = r.vh / r.h;
        r.gain = 1;
        for (double g : {100.0, 50.0, 20.0, 10.0, 5.0, 2.0}) {
            if (r.ih * kSenseOhm * kSqrt2 * g <= kChannelMaxMv) {
                r.gain = g;
                break;
            }
        }
        r.ch0 = r.vh * kSqrt2;
        r.ch1 = r.ih * kSenseOhm * kSqrt2 * r.gain;
        r.ch2 = 1000.0 * (1 + 0.00385 * r.t);  // Pt1000 fed with 1 mA
        r.sigma = working.k_cella / 1000.0 / r.h * 1e6;
        r.sigma25 = Compensate(r.sigma, r.t);
        return r;
    }

    Reading Latest() const { return Read(samples.back()); }

    double AveragedSigma25() const {
        const std::size_t n =
            std::clamp<std::size_t>(std::max(working.n_medie, 1L), 1, samples.size());
        double sum = 0;
        for (std::size_t i = samples.size() - n; i < samples.size(); ++i)
            sum += Read(samples[i]).sigma25;
        return sum / static_cast<double>(n);
    }

    double LoopCurrentMa() const {
        if (forcedIout >= 0) return forcedIout / 100.0;
        const double s25 = AveragedSigma25();
        const double lo = static_cast<double>(working.Sigma_min);
        const double hi = static_cast<double>(working.Sigma_max);
        if (hi <= lo) return s25 <= lo ? 4.0 : 20.0;
        return std::clamp(4 + 16 * (s25 - lo) / (hi - lo), 4.0, 20.0);
    }

    std::string Reply(bool accepted, int code, long value) const {
        return std::string("$") + (accepted ? "A" : "N") + Code2(code) +
               Digits7(static_cast<double>(value)) + "!";
    }

    std::string Write(int code, long value) {
        for (const StoredRow& row : kStoredRows) {
            if (row.writeCode != code) continue;
            long& field = working.*row.field;
            bool accepted = value >= row.min && value <= row.max;
            if (code == 1) accepted = accepted && value <= working.Sigma_max - kMinSigmaGap;
            if (code == 2) accepted = accepted && value >= working.Sigma_min + kMinSigmaGap;
            if (accepted) field = value;
            return Reply(accepted, code, field);
        }
        if (code >= kFirstForceCode && code <= kLastForceCode) {
            forcedIout = kForcedStep * (code - kFirstForceCode + 1);
            return Reply(true, code, forcedIout);
        }
        switch (code) {
            case 9: {  // calibration: value is the target conductivity at 25 degC, uS/cm
                const double s25 = AveragedSigma25();
                if (value < 1 || !(s25 > 0)) return Reply(false, code, working.k_cella);
                const double k = std::round(working.k_cella * (value / s25));
                working.k_cella = static_cast<long>(std::clamp(k, 1.0, double(kMaxValue)));
                return Reply(true, code, working.k_cella);
            }
            case 10:
                saved = working;
                return Reply(true, code, 0);
            case 11: {  // defaults of the seven parameters; n_infinito and Vdda stay
                const Settings defaults;
                for (const StoredRow& row : kStoredRows)
                    if (row.writeCode <= 7) working.*row.field = defaults.*row.field;
                return Reply(true, code, 0);
            }
            case kReleaseCode:
                forcedIout = -1;
                return Reply(true, code, 0);
            default:
                return std::string();
        }
    }
};

MeterModel::MeterModel(uint32_t seed) : m_state(std::make_unique<State>()) {
    m_state->rng.seed(seed);
    m_state->Refill();
}

MeterModel::~MeterModel() = default;

std::string MeterModel::Answer(const std::string& request) {
    if (request.size() == 1 && request[0] == '#') return std::string(1, kSyncAnswer);
    if (request.size() != RequestParser::kFrameBytes || request[0] != '$' || request[11] != '!' ||
        !IsDigit(request[2]) || !IsDigit(request[3]))
        return std::string();
    const int code = (request[2] - '0') * 10 + (request[3] - '0');
    if (request[1] == 'R') {
        const std::string value = ValueText(code);
        return value.empty() ? value : "$D" + request.substr(2, 2) + value + "!";
    }
    if (request[1] != 'W') return std::string();
    long value = 0;
    for (std::size_t i = 4; i < 11; ++i) {
        if (!IsDigit(request[i])) return std::string();
        value = value * 10 + (request[i] - '0');
    }
    return m_state->Write(code, value);
}

std::string MeterModel::ValueText(int readCode) const {
    const State& s = *m_state;
    for (const StoredRow& row : kStoredRows)
        if (row.readCode == readCode) return Digits7(static_cast<double>(s.working.*row.field));
    for (const TaskStack& task : kTaskStacks) {
        if (task.readCode != readCode) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%03d/%03d", task.size, task.used);
        return text;
    }
    const Reading r = s.Latest();
    switch (readCode) {
        case 1:
            return Digits7(r.ch0 * 10);
        case 2:
            return Digits7(r.ch1 * 10);
        case 3:
            return Digits7(r.ch2 * 10);
        case 4:
            return Digits7(r.vh * 10);
        case 5:
            return Digits7(r.alfaDac * 1000);
        case 6:
            return Digits7(r.ih * 10000);
        case 7:
            return Digits7(r.gain);
        case 8:
            return Digits7(r.h * 10);
        case 9:
            return Digits7(r.sigma * 10);
        case 10:
            return Digits7(r.sigma25 * 10);
        case 11:
            return Digits7(s.AveragedSigma25() * 10);
        case 19:
            return Digits7(r.t * 10);
        case 20:
            return Digits7(s.LoopCurrentMa() * 100);
        case 21:
            return Digits7(static_cast<double>(s.hwPartNumber));
        case 22:
            return Digits7(static_cast<double>(s.swPartNumber));
        case 23:
            return Digits7(static_cast<double>(s.serialNumber));
        default:
            return std::string();
    }
}

long MeterModel::Value(int readCode) const {
    const std::string text = ValueText(readCode);
    if (text.empty()) return -1;
    long value = 0;
    for (char c : text)
        if (IsDigit(c)) value = value * 10 + (c - '0');
    return value;
}

bool MeterModel::SetValue(int readCode, long value) {
    State& s = *m_state;
    for (const StoredRow& row : kStoredRows) {
        if (row.readCode != readCode) continue;
        s.working.*row.field = value;
        return true;
    }
    switch (readCode) {
        case 21:
            s.hwPartNumber = value;
            return true;
        case 22:
            s.swPartNumber = value;
            return true;
        case 23:
            s.serialNumber = value;
            return true;
        default:
            return false;
    }
}

void MeterModel::Advance(double seconds) {
    State& s = *m_state;
    if (!(seconds > 0)) return;
    s.pending += seconds;
    double due = std::floor(s.pending / kSamplePeriodS);
    s.pending -= due * kSamplePeriodS;
    // Samples older than the averaging window would be dropped at once: only
    // the clock moves for them.
    if (due > kMaxSamples) {
        s.clock += (due - kMaxSamples) * kSamplePeriodS;
        due = kMaxSamples;
    }
    for (int i = 0; i < static_cast<int>(due); ++i) s.AddSample();
}

void MeterModel::SetSolution(const Solution& solution) {
    State& s = *m_state;
    s.solution = solution;
    s.walkT = 0;
    s.walkS = 0;
    // The window is refilled as the moment before a settling solution met
    // the cell, which is now.
    s.settleFrom = s.clock + kSamplePeriodS * kMaxSamples;
    s.Refill();
}

const MeterModel::Solution& MeterModel::GetSolution() const {
    return m_state->solution;
}

void MeterModel::Restart() {
    m_state->working = m_state->saved;
    m_state->forcedIout = -1;
}

void MeterModel::SetLoopOffsetMa(double offset) {
    m_state->loopOffsetMa = offset;
}

double MeterModel::LoopOutputMa() const {
    return std::max(m_state->LoopCurrentMa() + m_state->loopOffsetMa, 0.0);
}

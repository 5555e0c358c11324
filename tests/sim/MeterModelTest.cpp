/*
 * Drives MeterModel and ScpiMultimeter in memory, with no serial line or process in between. Small
 * helpers build request and expected reply frames, and the tests compare them with the text that
 * Answer returns; Value gives the same readings as numbers, and SetValue changes one without a
 * frame. Tests that need exact figures install a Solution with noise off before reading, while the
 * noise tests pass a seed and move time on with Advance. No model is shared between tests, but
 * within one the order of calls often matters, as in save and restart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "MeterSim.h"

namespace {

// A read request is 12 characters: "$R", two digits of code, seven digits that a read leaves at
// zero, and "!". ReadFrame(7) gives "$R070000000!".
std::string ReadFrame(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "$R%02d0000000!", code);
    return text;
}

// The value is zero-padded to seven digits, so WriteFrame(1, 50) gives "$W010000050!". A value
// above 9999999 would lengthen the frame past 12 characters, and the model would ignore it instead
// of refusing it.
std::string WriteFrame(int code, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "$W%02d%07ld!", code, value);
    return text;
}

// Builds the expected answer: kind 'D' for a read, 'A' for an accepted write, 'N' for a refused
// one. After 'N' the value is the one still in force, not the one that was asked for.
std::string Reply(char kind, int code, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "$%c%02d%07ld!", kind, code, value);
    return text;
}

// A model whose samples are exact: 1413 uS/cm at 25 degC, cell as nominal.
void Steady(MeterModel& model, double sigma25 = 1413.0, double temperature = 25.0) {
    MeterModel::Solution solution;
    solution.sigma25 = sigma25;
    solution.temperature = temperature;
    // With noise on, the tests that compare readings with exact integers would fail at random.
    solution.noise = false;
    model.SetSolution(solution);
}

// Empty text counts as a failure, so a missing field cannot pass for a numeric one.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

TEST(MeterModelTest, EveryReadCodeIsAnsweredInFrame) {
    MeterModel model;
    std::set<int> answered;
    // Goes through the whole range two digits can hold, so that a code answered by mistake shows
    // up in the set as well as one that is missing.
    for (int code = 0; code <= 99; ++code) {
        const std::string reply = model.Answer(ReadFrame(code));
        if (reply.empty()) continue;
        answered.insert(code);
        SCOPED_TRACE(reply);
        // Has to be an ASSERT: the checks below index up to reply[11] and take substrings that
        // rely on this length.
        ASSERT_EQ(reply.size(), 12u);
        EXPECT_EQ(reply.substr(0, 2), "$D");
        EXPECT_EQ(reply.substr(2, 2), ReadFrame(code).substr(2, 2));
        EXPECT_EQ(reply[11], '!');
        // These codes carry two three-digit numbers, "size/used", in the seven characters that
        // hold one plain number for the other codes.
        if (code >= 24 && code <= 30) {
            EXPECT_TRUE(AllDigits(reply.substr(4, 3)));
            EXPECT_EQ(reply[7], '/');
            EXPECT_TRUE(AllDigits(reply.substr(8, 3)));
            // Comparing text is enough here, because both fields are three zero-padded digits and
            // so sort as their numbers do.
            EXPECT_LE(reply.substr(8, 3), reply.substr(4, 3)) << "used above size";
        } else {
            EXPECT_TRUE(AllDigits(reply.substr(4, 7)));
        }
    }
    // Codes 0, 31 to 33 and 36 to 99 have to stay silent; an answer to one of them makes the sets
    // differ.
    std::set<int> expected;
    for (int code = 1; code <= 30; ++code) expected.insert(code);
    expected.insert(34);
    expected.insert(35);
    EXPECT_EQ(answered, expected);
}

TEST(MeterModelTest, StoredValuesStartAtTheirDefaults) {
    const struct {
        int readCode;
        const char* value;
    } cases[] = {
        {12, "0006000"}, {13, "0000020"}, {14, "0009000"}, {15, "0009500"}, {16, "0000010"},
        {17, "0000085"}, {18, "0000200"}, {34, "0001000"}, {35, "0003300"},
    };
    MeterModel model;
    for (const auto& c : cases)
        EXPECT_EQ(model.Answer(ReadFrame(c.readCode)),
                  "$D" + ReadFrame(c.readCode).substr(2, 2) + c.value + "!");
    // The identity values are not fixed by the test; it asks just that the first of the seven
    // digits is not a padding zero.
    for (int code : {21, 22, 23}) {
        EXPECT_GE(model.Value(code), 1000000) << "identity " << code << " has seven digits";
    }
}

TEST(MeterModelTest, MeasurementsHangTogether) {
    MeterModel model;
    // At 0.3 degC above the reference the raw and the compensated conductivity differ: 1413 *
    // 1.006 = 1421.5 uS/cm raw. At 25 degC a model that mixed up codes 9 and 10 would still pass.
    Steady(model, 1413.0, 25.3);
    // Each code has its own fixed-point scale, so the readings are brought to physical units
    // before they are related to one another. The tolerances below leave room for the rounding to
    // those scales.
    const double h = model.Value(8) / 10.0;               // ohm
    const double sigma = model.Value(9) / 10.0;           // uS/cm
    const double sigma25 = model.Value(10) / 10.0;        // uS/cm
    const double vh = model.Value(4) / 10.0;              // mVrms
    const double ih = model.Value(6) / 10000.0;           // mArms
    EXPECT_EQ(model.Value(19), 253);                      // 25.3 degC
    EXPECT_NEAR(model.Value(11), 14130, 1);               // 1413.0 uS/cm averaged
    EXPECT_NEAR(sigma25, sigma / (1 + 0.02 * 0.3), 0.2);  // compensated with alfa_T 200
    EXPECT_NEAR(h * sigma * 1e-6, 0.085, 0.085 * 0.002);  // H = k_cella / sigma
    EXPECT_NEAR(vh / ih, h, h * 0.01);                    // H = Vh / Ih
    EXPECT_EQ(model.Value(20), 773);                      // 4 + 16 * 1393 / 5980 mA
}

TEST(MeterModelTest, NoisyMeasurementsDriftALittle) {
    // No solution is set, so this also pins the model's own starting point, near 1413 uS/cm and
    // 25.3 degC. The fixed seed makes a failure repeatable.
    MeterModel model(7);
    std::set<long> seen;
    for (int i = 0; i < 30; ++i) {
        model.Advance(1.0);
        const long sigma25 = model.Value(11);
        const long t = model.Value(19);
        seen.insert(sigma25);
        EXPECT_NEAR(sigma25, 14130, 14130 * 0.02);
        EXPECT_NEAR(t, 253, 5);
    }
    // A model whose readings stood still would pass the tolerance checks above but leave a single
    // value in the set.
    EXPECT_GT(seen.size(), 3u);
}

TEST(MeterModelTest, WritesChangeWhatIsReadBack) {
    // Rows sit on both sides of the limits, for example 5 and 200 accepted but 4 and 201 refused
    // for write code 1. Write and read codes differ for the same parameter: what code 1 writes is
    // read back with code 13.
    const struct {
        int writeCode;
        long value;
        int readCode;
        bool accepted;
    } cases[] = {
        {1, 5, 13, true},      {1, 200, 13, true},      {1, 4, 13, false},
        {1, 201, 13, false},   {2, 201, 12, true},      {2, 10000, 12, true},
        {2, 200, 12, false},   {2, 10001, 12, false},   {3, 0, 14, true},
        {3, 10000, 14, true},  {3, 10001, 14, false},   {4, 123, 15, true},
        {4, 10001, 15, false}, {5, 1, 16, true},        {5, 200, 16, true},
        {5, 0, 16, false},     {5, 201, 16, false},     {6, 1, 17, true},
        {6, 2000, 17, true},   {6, 0, 17, false},       {6, 2001, 17, false},
        {7, 0, 18, true},      {7, 500, 18, true},      {7, 501, 18, false},
        {22, 12345, 34, true}, {22, 99999, 34, true},   {22, 100000, 34, false},
        {23, 3000, 35, true},  {23, 100000, 35, false}, {1, 9999999, 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WriteFrame(c.writeCode, c.value));
        // A fresh model for each row keeps an accepted value from shifting the limits of a later
        // row, since the bounds of write codes 1 and 2 depend on each other.
        MeterModel model;
        const long before = model.Value(c.readCode);
        // For the row {1, 4, 13, false} the stored value is 20, so the expected answer is
        // "$N010000020!" and code 13 must still read 20.
        const long after = c.accepted ? c.value : before;
        EXPECT_EQ(model.Answer(WriteFrame(c.writeCode, c.value)),
                  Reply(c.accepted ? 'A' : 'N', c.writeCode, after));
        EXPECT_EQ(model.Value(c.readCode), after);
    }
}

TEST(MeterModelTest, SigmaMinStaysAHundredBelowSigmaMax) {
    MeterModel model;
    // Lowering the maximum to 250 first brings the gap rule into play: the minimum may now go up
    // to 150, although its own range ends at 200. With the minimum at 150, even 249 is then too
    // low for the maximum.
    EXPECT_EQ(model.Answer(WriteFrame(2, 250)), "$A020000250!");
    EXPECT_EQ(model.Answer(WriteFrame(1, 151)), "$N010000020!");
    EXPECT_EQ(model.Answer(WriteFrame(1, 150)), "$A010000150!");
    EXPECT_EQ(model.Answer(WriteFrame(2, 249)), "$N020000250!");
}

TEST(MeterModelTest, SaveRecoveryAndRestart) {
    // The model keeps working values and saved ones. Write code 10 copies working to saved,
    // Restart brings the saved ones back, and write code 11 resets working values without touching
    // the saved ones. The values written here differ from the defaults, so a restart that fell
    // back to defaults would be noticed.
    MeterModel model;
    model.Answer(WriteFrame(1, 50));
    model.Answer(WriteFrame(6, 120));
    model.Answer(WriteFrame(23, 3150));
    EXPECT_EQ(model.Answer(WriteFrame(10, 0)), "$A100000000!");
    model.Answer(WriteFrame(5, 33));

    model.Restart();  // unsaved n_medie is lost, saved values come back
    EXPECT_EQ(model.Value(16), 10);
    EXPECT_EQ(model.Value(13), 50);
    EXPECT_EQ(model.Value(17), 120);
    EXPECT_EQ(model.Value(35), 3150);

    EXPECT_EQ(model.Answer(WriteFrame(11, 0)), "$A110000000!");
    // Pairs of read code and default value. The code is stored as long to share the array with the
    // values, hence the cast below.
    const long defaults[][2] = {{13, 20}, {12, 6000}, {14, 9000}, {15, 9500},
                                {16, 10}, {17, 85},   {18, 200}};
    for (const auto& d : defaults) EXPECT_EQ(model.Value(static_cast<int>(d[0])), d[1]);
    EXPECT_EQ(model.Value(35), 3150) << "recovery leaves Vdda alone";

    model.Restart();  // recovery without save does not survive a restart
    EXPECT_EQ(model.Value(13), 50);
}

TEST(MeterModelTest, CalibrationMakesSigma25ReadTheTarget) {
    // Write code 9 takes the true conductivity in whole uS/cm and answers with the new k_cella,
    // not with the target. The new value is k * target / reading, rounded: with k at 100 the 1413
    // solution reads 1662.4, so a target of 1200 gives 100 * 1200 / 1662.4 = 72.2, stored as 72.
    const struct {
        double solution;  // uS/cm at 25 degC
        long kBefore;
        long target;
        long kAfter;
    } cases[] = {
        {1413, 85, 1413, 85},  {1413, 85, 1500, 90},       // 85 * 1500 / 1413 = 90.2
        {1413, 85, 700, 42},                               // 42.1
        {1413, 100, 1200, 72}, {5, 85, 9999999, 9999999},  // clamped to seven digits
        {100000, 85, 1, 1},                                // never below 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        MeterModel model;
        Steady(model, c.solution);
        model.SetValue(17, c.kBefore);
        // Taken after k was set, since the reading is proportional to k and the prediction below
        // starts from it.
        const double sigma25Before = model.Value(11) / 10.0;
        EXPECT_EQ(model.Answer(WriteFrame(9, c.target)), Reply('A', 9, c.kAfter));
        EXPECT_EQ(model.Value(17), c.kAfter);
        // There is no Advance between the write and this read, so the averaged reading has to
        // follow the new k at once.
        const double sigma25 = model.Value(11) / 10.0;
        // This prediction holds for the clamped rows too, where the target itself is out of reach.
        // With k at 9999999 the solution of 5 reads about 588235, where the relative part of the
        // tolerance, 5.9, takes over from the 0.1.
        const double scaled = sigma25Before * c.kAfter / c.kBefore;
        EXPECT_NEAR(sigma25, scaled, std::max(0.1, scaled * 1e-5));
        // One step of k moves the reading by sigma25 / k, so rounding k can leave it half a step
        // off. For the target 1500, k = 90 reads 1496.1: 3.9 away, with 8.4 allowed.
        if (c.kAfter > 1 && c.kAfter < 9999999) {  // within the resolution of k
            EXPECT_NEAR(sigma25, c.target, 0.5 * sigma25 / c.kAfter + 0.1);
        }
    }
}

TEST(MeterModelTest, CalibrationToZeroIsRefused) {
    MeterModel model;
    // A zero target would ask for k = 0. It is refused outright, unlike a target of 1, which is
    // accepted with k held at 1.
    EXPECT_EQ(model.Answer(WriteFrame(9, 0)), "$N090000085!");
    EXPECT_EQ(model.Value(17), 85);
}

TEST(MeterModelTest, LoopCurrentForcedAndReleased) {
    const struct {
        int writeCode;
        long iout;  // hundredths of mA
    } forced[] = {{12, 400}, {13, 800}, {14, 1200}, {15, 1600}, {16, 2000}};
    // One model serves the whole table, so each force has to replace the one before it without a
    // release in between.
    MeterModel model;
    Steady(model);
    for (const auto& f : forced) {
        EXPECT_EQ(model.Answer(WriteFrame(f.writeCode, 0)), Reply('A', f.writeCode, f.iout));
        EXPECT_EQ(model.Answer(ReadFrame(20)), Reply('D', 20, f.iout));
    }
    // The release answers with zero, not with a current; the current that follows the conductivity
    // again is seen through code 20.
    EXPECT_EQ(model.Answer(WriteFrame(17, 0)), "$A170000000!");
    EXPECT_EQ(model.Value(20), 773);
    model.Answer(WriteFrame(16, 0));
    model.Restart();
    EXPECT_EQ(model.Value(20), 773) << "a restart releases the loop";
}

TEST(MeterModelTest, LoopCurrentFollowsTheRange) {
    // Between the limits the current is 4 + 16 * (sigma25 - min) / (max - min) mA: 3010 lies
    // halfway between 20 and 6000 and gives 12 mA. Outside them it stops at the ends, so 100 below
    // a minimum of 200 gives 4 mA and 1413 above a maximum of 1000 gives 20 mA.
    const struct {
        double sigma25;
        long sigmaMin;
        long sigmaMax;
        long iout;
    } cases[] = {
        {1413, 20, 6000, 773}, {1413, 200, 10000, 598}, {1413, 5, 1000, 2000},
        {100, 200, 6000, 400}, {6000, 20, 6000, 2000},  {3010, 20, 6000, 1200},
    };
    for (const auto& c : cases) {
        MeterModel model;
        Steady(model, c.sigma25);
        model.SetValue(13, c.sigmaMin);
        model.SetValue(12, c.sigmaMax);
        EXPECT_EQ(model.Value(20), c.iout)
            << c.sigma25 << " in " << c.sigmaMin << "..." << c.sigmaMax;
    }
}

TEST(MeterModelTest, SyncByteAndMalformedRequests) {
    MeterModel model;
    EXPECT_EQ(model.Answer("#"), "@");
    // Wrong length, wrong marks or letters, codes that do not exist and writes with non-digits all
    // get silence. 'N' is kept for a well-formed write to a known code whose value is refused.
    const char* ignored[] = {
        "",
        "$",
        "##",
        "$X130000000!",
        "$r130000000!",
        "$R1a0000000!",
        "$R130000000?",
        "!R130000000!",
        "$W01000003x!",
        "$W01 0000035!",
        "$W080000000!",
        "$W180000000!",
        "$W000000000!",
        "$R310000000!",
        "$R990000000!",
        "$R13000000!",
        "$R1300000000!",
    };
    for (const char* request : ignored) EXPECT_EQ(model.Answer(request), "") << request;
    EXPECT_EQ(model.Answer("$R13xxxxxxx!"), "$D130000020!") << "a read's value is not looked at";
}

TEST(MeterModelTest, ReadingsFollowTheCellAndCalibrationCorrectsThem) {
    // The true cell constant is 0.085 / (1 + cellError / 100), so that the
    // readings are cellError % high until a calibration in the solution.
    const struct {
        double solution;     // uS/cm at 25 degC
        double temperature;  // degC
        double cellError;    // %
        long alfaT;          // the meter's compensation, x 10000
        double sigma25;      // Sigma_25_med read before calibrating
        long kAfter;         // k_cella x 1000 after calibrating to the solution
    } cases[] = {
        {1413, 25.0, 0, 200, 1413.0, 85},
        {1413, 18.0, 0, 200, 1413.0, 85},   // compensation right: the solution's value
        {1413, 18.0, 0, 0, 1215.2, 99},     // no compensation: its value at 18 degC
        {1413, 25.0, 3, 200, 1455.4, 83},   // 85 / 1.03 = 82.5
        {1413, 25.0, -3, 200, 1370.6, 88},  // 85 / 0.97 = 87.6
        {500, 30.0, 3, 200, 515.0, 83},
        {12880, 25.0, 10, 200, 14168.0, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.solution << " uS/cm, " << c.temperature
                                        << " degC, cell " << c.cellError << " %");
        MeterModel model;
        model.SetValue(18, c.alfaT);
        MeterModel::Solution solution;
        solution.sigma25 = c.solution;
        solution.temperature = c.temperature;
        // The meter still computes with its nominal 0.085, so a smaller true constant makes it
        // read high by exactly cellError.
        solution.cellConstant = 0.085 / (1 + c.cellError / 100);
        solution.noise = false;
        model.SetSolution(solution);
        EXPECT_NEAR(model.Value(11) / 10.0, c.sigma25, 0.2);
        EXPECT_EQ(model.Value(19), std::lround(c.temperature * 10));

        // With no compensation at 18 degC the calibration absorbs the temperature effect into k:
        // 85 * 1413 / 1215.2 = 98.8, stored as 99.
        EXPECT_EQ(model.Answer(WriteFrame(9, std::lround(c.solution))), Reply('A', 9, c.kAfter));
        // Right within the resolution of k_cella (half a thousandth of 1/cm).
        EXPECT_NEAR(model.Value(11) / 10.0, c.solution, c.solution * 0.5 / c.kAfter + 0.1);
        // Kept, saved and read back like any parameter.
        EXPECT_EQ(model.Answer(WriteFrame(10, 0)), "$A100000000!");
        model.Restart();
        EXPECT_EQ(model.Value(17), c.kAfter);
    }
}

TEST(MeterModelTest, SettlingRisesTowardsTheSolution) {
    MeterModel model;
    // A longer average would lag behind the rise and miss the expected fractions.
    model.SetValue(16, 1);  // Sigma_25_med is the latest sample
    MeterModel::Solution solution;
    solution.sigma25 = 1000;
    solution.temperature = 25;
    solution.noise = false;
    solution.settleSeconds = 10;
    model.SetSolution(solution);
    EXPECT_LT(model.Value(11), 10) << "a dry cell reads nothing";
    // The fractions follow 1 - exp(-t / 10) for the settling time of 10 s: after 10 s it is 1 -
    // 1/e = 0.6321.
    const struct {
        double at;        // s since the solution met the cell
        double fraction;  // of the solution's conductivity read
    } points[] = {{1, 0.0952}, {5, 0.3935}, {10, 0.6321}, {20, 0.8647}, {30, 0.9502}, {120, 1.0}};
    double now = 0;
    long last = 0;
    for (const auto& p : points) {
        // Advance takes a duration while the table holds absolute times, so the model is moved on
        // by the difference.
        model.Advance(p.at - now);
        now = p.at;
        const long sigma25 = model.Value(11);
        EXPECT_NEAR(sigma25 / 10.0, 1000 * p.fraction, 1.0) << "at " << p.at << " s";
        EXPECT_GT(sigma25, last) << "at " << p.at << " s";
        last = sigma25;
    }
}

TEST(MeterModelTest, NoiseSpreadsTheSamplesAsAsked) {
    const struct {
        double noise;  // relative standard deviation of a sample
        double min;
        double max;  // of the spread measured
    } cases[] = {
        {0.0, 0.0, 0.001}, {0.0008, 0.0004, 0.0015}, {0.01, 0.008, 0.012}, {0.05, 0.04, 0.06}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noise);
        MeterModel model(3);
        MeterModel::Solution solution;
        solution.sampleNoise = c.noise;
        model.SetSolution(solution);
        // Sample-to-sample differences leave out the slow wander.
        double previous = model.Value(10) / 10.0;
        double sumSquares = 0;
        constexpr int kSamples = 1000;
        for (int i = 0; i < kSamples; ++i) {
            model.Advance(0.1);
            // Read code 10 is the unaveraged value; code 11 would smooth away the noise that is
            // being measured.
            const double sigma25 = model.Value(10) / 10.0;
            const double step = (sigma25 - previous) / 1413.0;
            sumSquares += step * step;
            previous = sigma25;
        }
        // The difference of two independent samples has twice the variance of one, hence the
        // division by 2. At a noise of 0.01 the mean square step is about 0.0002, which gives a
        // spread of 0.01.
        const double spread = std::sqrt(sumSquares / kSamples / 2);
        EXPECT_GE(spread, c.min);
        EXPECT_LE(spread, c.max);
    }
}

TEST(MeterModelTest, TheSameSeedGivesTheSameReadings) {
    // Each call builds a new model with noise left on and returns conductivity and temperature
    // interleaved, so a difference in either one shows in the comparison.
    auto readings = [](uint32_t seed) {
        MeterModel model(seed);
        MeterModel::Solution solution;
        solution.sampleNoise = 0.01;
        solution.settleSeconds = 5;
        model.SetSolution(solution);
        std::vector<long> values;
        for (int i = 0; i < 50; ++i) {
            model.Advance(0.3);
            values.push_back(model.Value(11));
            values.push_back(model.Value(19));
        }
        return values;
    };
    EXPECT_EQ(readings(5), readings(5));
    EXPECT_NE(readings(5), readings(6));
}

TEST(MeterModelTest, LoopOutputCarriesTheOffsetTheMeterDoesNotSee) {
    // Code 20 reports what the meter believes it drives, without the offset; LoopOutputMa is what
    // really flows. The last row would come to 4 - 5 = -1 mA and is held at 0, since the loop
    // current does not go negative.
    const struct {
        double offset;  // mA
        int forceCode;  // 0: the loop follows the conductivity
        long iout;      // read code 20, hundredths of mA
        double loopMa;  // in the loop
    } cases[] = {
        {0, 12, 400, 4.0},        {0.2, 12, 400, 4.2},   {0.2, 14, 1200, 12.2},
        {-0.15, 16, 2000, 19.85}, {0.2, 0, 773, 7.9271}, {-5, 12, 400, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " mA, code " << c.forceCode);
        MeterModel model;
        Steady(model, 1413, 25.3);
        model.SetLoopOffsetMa(c.offset);
        if (c.forceCode != 0) model.Answer(WriteFrame(c.forceCode, 0));
        EXPECT_EQ(model.Value(20), c.iout);
        // The tolerance is tighter than the hundredths of code 20: the unforced row expects 7.7271
        // + 0.2, and starting from the rounded 7.73 would miss it by 0.0029.
        EXPECT_NEAR(model.LoopOutputMa(), c.loopMa, 1e-3);
    }
}

TEST(ScpiMultimeterTest, AnswersLineByLine) {
    // One instrument through the whole table: the error queue carries over.
    const struct {
        const char* line;
        const char* answer;
    } steps[] = {
        {"*IDN?", ScpiMultimeter::kIdentity},
        {"*idn?", ScpiMultimeter::kIdentity},
        {"MEAS:CURR:DC?", "+1.200340E-02"},
        {":meas:curr:dc?", "+1.200340E-02"},
        {"  MEASure:CURRent:DC?  ", "+1.200340E-02"},
        {"MEASURE:current:dc?", "+1.200340E-02"},
        {"SYST:ERR?", "+0,\"No error\""},
        {"MEASU:CURR:DC?", ""},  // neither the short nor the long form
        {"MEAS:CURR:DC", ""},    // not a query
        {"MEAS:VOLT:DC?", ""},
        {"", ""},
        {"SYSTem:ERRor?", "-113,\"Undefined header\""},
        {"syst:err?", "-113,\"Undefined header\""},
        {"SYST:ERR?", "-113,\"Undefined header\""},
        {"SYST:ERR?", "-113,\"Undefined header\""},
        {"SYST:ERR?", "+0,\"No error\""},
        {"bogus", ""},
        {"*CLS", ""},
        {"SYST:ERR?", "+0,\"No error\""},
        {"*RST", ""},
        {"SYST:ERR?", "+0,\"No error\""},
    };
    // The callback supplies the loop current in mA, while the instrument answers in amperes:
    // 12.0034 becomes +1.200340E-02.
    ScpiMultimeter meter([] { return 12.0034; });
    for (const auto& s : steps) EXPECT_EQ(meter.Answer(s.line), s.answer) << s.line;

    for (int i = 0; i < 30; ++i) meter.Answer("bogus");
    // The table leaves the queue empty, so the count comes from the 30 bad lines alone. The limit
    // of 100 ends the loop if the queue never drains.
    int queued = 0;
    while (meter.Answer("SYST:ERR?") != "+0,\"No error\"" && queued < 100) ++queued;
    EXPECT_EQ(queued, 20) << "the queue keeps the first 20";
}

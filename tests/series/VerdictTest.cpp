// Statistics and verdicts over series whose figures were worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DataFileReader.h"
#include "Statistics.h"
#include "Verdict.h"

namespace {

// One acquisition: seconds after 14/12/2026 08:00:00 and the three value texts.
struct Row {
    // Rows are given in time order. The drift is worked out from these times, so changing them
    // changes the expected drift figures too.
    int seconds;
    // The texts go into the data line unchanged, so a row can hold a failure marker or a short
    // form such as "25".
    const char* sigma;
    const char* h;
    const char* t;
};

// Builds real data line texts and parses them, so the statistics get their fields just as they
// would from a file. The parse is checked with EXPECT because ASSERT cannot be used in a function
// that returns a value; a bad row therefore fails the test but is still added.
SeriesStatistics StatisticsOf(const std::vector<Row>& rows) {
    SeriesStatistics statistics;
    uint32_t number = 1;
    for (const Row& row : rows) {
        char stamp[32];
        // Seconds are split into hours, minutes and seconds from 08:00:00: 180 gives 08:03:00 and
        // 3725 would give 09:02:05. Rows must stay below 57600 seconds, where the hour would reach
        // 24 and the reader would refuse the line.
        std::snprintf(stamp, sizeof stamp, "14/12/2026\t%02d:%02d:%02d\t", 8 + row.seconds / 3600,
                      row.seconds / 60 % 60, row.seconds % 60);
        const std::string line = std::string(stamp) + std::to_string(number++) + "\t" + row.sigma +
                                 "\t" + row.h + "\t" + row.t + "\r\n";
        DataLineFields fields;
        std::string reason;
        EXPECT_TRUE(ParseDataLine(line, fields, reason)) << reason;
        statistics.Add(fields);
    }
    return statistics;
}

// This helper and the three after it set one criterion each and leave the others unset, and an
// unset criterion is not judged. A reference needs its tolerance, so the two are set together;
// tests that want several criteria fill in the other members afterwards.
Criteria Reference(double reference, double tolerance) {
    Criteria c;
    c.reference = reference;
    c.tolerancePercent = tolerance;
    return c;
}
Criteria MaxSd(double percent) {
    Criteria c;
    c.maxRelativeSdPercent = percent;
    return c;
}
Criteria Temperature(double min, double max) {
    Criteria c;
    c.temperatureMin = min;
    c.temperatureMax = max;
    return c;
}
Criteria MaxFailed(uint32_t count) {
    Criteria c;
    c.maxFailed = count;
    return c;
}

// No spread and no drift: both must come out as 0, which is different from "not computable" as
// with a single value.
const std::vector<Row> kConstant = {{0, "001413,0", "000050,0", "000025,0"},
                                    {1, "001413,0", "000050,0", "000025,0"},
                                    {2, "001413,0", "000050,0", "000025,0"},
                                    {3, "001413,0", "000050,0", "000025,0"}};
// s_25_med climbs 1 µS/cm a minute: mean 101.5, sd sqrt(5/3) = 1.29099,
// relative sd 1.27192 %, drift 60 per hour.
const std::vector<Row> kDrifting = {{0, "000100,0", "000010,0", "000024,0"},
                                    {60, "000101,0", "000010,0", "000024,5"},
                                    {120, "000102,0", "000010,0", "000025,0"},
                                    {180, "000103,0", "000010,0", "000026,5"}};
// The failures fall in different acquisitions and different quantities. For s_25_med the values
// left are 100 at 0 s and 102 at 2 s: mean 101, sd sqrt(2), slope 1 per second or 3600 per hour.
const std::vector<Row> kWithFailed = {{0, "000100,0", "000010,0", "000025,0"},
                                      {1, "kkkkkk,k", "000010,0", "000025,0"},
                                      {2, "000102,0", "kkkkkk,k", "000025,0"}};
// Constant series whose mean falls exactly on a tolerance limit.
std::vector<Row> Constant(const char* sigma) {
    // Two equal readings, so the mean is the reading itself.
    return {{0, sigma, "000050,0", "000025,0"}, {1, sigma, "000050,0", "000025,0"}};
}
// One value has a mean, a minimum and a maximum, but neither a standard deviation nor a drift.
const std::vector<Row> kOneValue = {{0, "001000,0", "000001,0", "000025,0"}};
// Large values whose spread is small: sample variance 30, the textbook case
// where the sum-of-squares formula loses digits.
const std::vector<Row> kLarge = {{0, "10000004", "0", "25"},
                                 {1, "10000007", "0", "25"},
                                 {2, "10000013", "0", "25"},
                                 {3, "10000016", "0", "25"}};

}  // namespace

TEST(Statistics, FiguresWorkedOutByHand) {
    struct Case {
        const char* name;
        const std::vector<Row>& rows;
        Quantity quantity;
        uint64_t count, failed;
        std::optional<double> mean, sd, min, max, drift;
    };
    // Standard deviations are those of a sample, divided by n - 1, and drifts are least-squares
    // slopes scaled to an hour. For the large values the deviations are -6, -3, 3 and 6: squares
    // add up to 90, and 90 / 3 = 30. Against times -1.5, -0.5, 0.5 and 1.5 s the products add up
    // to 21 and the squared times to 5.
    const Case cases[] = {
        {"constant", kConstant, kSigma25, 4, 0, 1413.0, 0.0, 1413.0, 1413.0, 0.0},
        {"drifting s_25_med", kDrifting, kSigma25, 4, 0, 101.5, std::sqrt(5.0 / 3.0), 100.0, 103.0,
         60.0},
        // T 24, 24.5, 25, 26.5 at 0, 1, 2, 3 minutes: slope 0.8 per minute.
        {"drifting T", kDrifting, kT, 4, 0, 25.0, std::sqrt(7.0 / 6.0), 24.0, 26.5, 48.0},
        {"failed s_25_med", kWithFailed, kSigma25, 2, 1, 101.0, std::sqrt(2.0), 100.0, 102.0,
         60.0 * 60.0},
        {"failed H", kWithFailed, kH, 2, 1, 10.0, 0.0, 10.0, 10.0, 0.0},
        {"one value", kOneValue, kSigma25, 1, 0, 1000.0, std::nullopt, 1000.0, 1000.0,
         std::nullopt},
        {"large values", kLarge, kSigma25, 4, 0, 10000010.0, std::sqrt(30.0), 10000004.0,
         10000016.0, 4.2 * 3600.0},  // slope 21 / 5 per second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuantityStatistics s = StatisticsOf(c.rows).Of(c.quantity);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.failed, c.failed);
        // The ASSERT leaves only this lambda, so the other figures of the case are still compared.
        // It also keeps an empty `got` from being read below.
        auto near = [](std::optional<double> got, std::optional<double> want, const char* what) {
            ASSERT_EQ(got.has_value(), want.has_value()) << what;
            if (want) {
                // Relative above 1, absolute below: a mean of 10000010 may be off by about 0.01,
                // an expected 0 by 1e-9.
                EXPECT_NEAR(*got, *want, 1e-9 * std::max(1.0, std::fabs(*want))) << what;
            }
        };
        near(s.mean, c.mean, "mean");
        near(s.standardDeviation, c.sd, "sd");
        near(s.minimum, c.min, "min");
        near(s.maximum, c.max, "max");
        near(s.driftPerHour, c.drift, "drift");
    }
    // An acquisition counts as failed when one of its values did: row 2 lost s_25_med, row 3 lost
    // H.
    EXPECT_EQ(StatisticsOf(kWithFailed).FailedAcquisitions(), 2u);
    EXPECT_EQ(StatisticsOf(kWithFailed).Acquisitions(), 3u);
}

TEST(Verdict, CriteriaAgainstHandCheckedSeries) {
    struct Case {
        const char* name;
        // A reference, so that the named series are not copied. The series built inside the table
        // live as long as the table, because brace initialisation of an aggregate extends a
        // temporary bound to a reference member; giving Case a constructor would leave those
        // references dangling.
        const std::vector<Row>& rows;
        Criteria criteria;
        const char* text;  // Verdict::Text()
    };
    Criteria all = Reference(1413, 0.5);
    all.maxRelativeSdPercent = 0.1;
    all.temperatureMin = 24.5;
    all.temperatureMax = 25.5;
    // Zero is a limit that is set, not one left out: a single failed acquisition would break it.
    all.maxFailed = 0;
    // A temperature range wide enough for these rows to pass, there to give the verdict a
    // criterion on the values; the result then hangs on the 2 failures allowed.
    Criteria withFailed = Temperature(0, 100);
    withFailed.maxFailed = 2;
    // Limits are inclusive. The temperature range is held against the lowest and highest reading,
    // not the mean: T in kDrifting averages 25, yet its 26.5 breaks 20 to 25. Rounding decides the
    // 1427,13 case: the three readings average 1427.133, past the limit 1413 * 1.01 = 1427.13, but
    // taken to the tenth they give 1427.1, which is inside.
    const Case cases[] = {
        {"constant, every criterion", kConstant, all, "CONFORME"},
        {"no criterion", kConstant, Criteria{},
         "NON GIUDICATA: nessun criterio sui valori misurati (s_25_med, T)"},
        {"mean on the edge of the tolerance", kDrifting, Reference(100, 1.5), "CONFORME"},
        {"mean outside the tolerance", kDrifting, Reference(100, 1),
         "NON CONFORME: s_25_med medio 101,5 µS/cm, scarto +1,5 % da 100 µS/cm; ammesso al "
         "massimo ± 1 %"},
        {"mean below", kConstant, Reference(1500, 2),
         "NON CONFORME: s_25_med medio 1413 µS/cm, scarto -5,8 % da 1500 µS/cm; ammesso al "
         "massimo ± 2 %"},
        {"drifting, unstable", kDrifting, MaxSd(1),
         "NON CONFORME: deviazione standard relativa di s_25_med 1,272 %; ammessa al massimo 1 %"},
        {"drifting, stable enough", kDrifting, MaxSd(1.3), "CONFORME"},
        {"temperature outside", kDrifting, Temperature(20, 25),
         "NON CONFORME: T da 24 a 26,5 °C; ammessa tra 20 e 25 °C"},
        {"temperature inside", kDrifting, Temperature(24, 26.5), "CONFORME"},
        {"failed beyond the limit", kWithFailed, MaxFailed(0),
         "NON CONFORME: 2 acquisizioni non riuscite; ammesse al massimo 0"},
        // Failed acquisitions within their limit say nothing of the values.
        {"failed within the limit, nothing else", kWithFailed, MaxFailed(2),
         "NON GIUDICATA: nessun criterio sui valori misurati (s_25_med, T)"},
        {"failed within the limit, with a value criterion", kWithFailed, withFailed, "CONFORME"},
        {"one value, stability not computable", kOneValue, MaxSd(5),
         "NON CONFORME: deviazione standard relativa di s_25_med non calcolabile con 1 valore "
         "valido"},
        {"one value, reference", kOneValue, Reference(1000, 0), "CONFORME"},
        // On the limit is inside: -5.8 % computes as -5.800000000000001 %.
        {"1413,0 on 1500 - 5,8 %", Constant("001413,0"), Reference(1500, 5.8), "CONFORME"},
        {"1412,9 past 1500 - 5,8 %", Constant("001412,9"), Reference(1500, 5.8),
         "NON CONFORME: s_25_med medio 1412,9 µS/cm, scarto -5,807 % da 1500 µS/cm; ammesso al "
         "massimo ± 5,8 %"},
        {"79,8 on 84 - 5 %", Constant("000079,8"), Reference(84, 5), "CONFORME"},
        {"88,2 on 84 + 5 %", Constant("000088,2"), Reference(84, 5), "CONFORME"},
        {"88,3 past 84 + 5 %", Constant("000088,3"), Reference(84, 5),
         "NON CONFORME: s_25_med medio 88,3 µS/cm, scarto +5,119 % da 84 µS/cm; ammesso al massimo "
         "± 5 %"},
        // A mean between readings is taken to the meter's tenth first.
        {"1427,13 on 1413 + 1 %",
         {{0, "001427,1", "0", "25"}, {1, "001427,2", "0", "25"}, {2, "001427,1", "0", "25"}},
         Reference(1413, 1),
         "CONFORME"},
        {"1427,13 exact on 1413 + 1 %", Constant("1427,13"), Reference(1413, 1), "CONFORME"},
        {"temperature on both limits", kDrifting, Temperature(24, 26.5), "CONFORME"},
        {"temperature a tenth past", kDrifting, Temperature(24.1, 26.5),
         "NON CONFORME: T da 24 a 26,5 °C; ammessa tra 24,1 e 26,5 °C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = Judge(StatisticsOf(c.rows), c.criteria);
        EXPECT_EQ(verdict.Text(), c.text);
    }
    // Two failures are both named.
    Criteria two = MaxSd(1);
    two.maxFailed = 0;
    two.temperatureMin = 20;
    two.temperatureMax = 30;
    const Verdict verdict = Judge(StatisticsOf(kDrifting), two);
    EXPECT_FALSE(verdict.conforme);
    // One outcome for each criterion set, and none for the reference, which is unset. The relative
    // sd of 1.272 % exceeds 1 %, while T from 24 to 26.5 and no failures both pass; one failed
    // outcome is enough to make the series non-conforming.
    ASSERT_EQ(verdict.outcomes.size(), 3u);
    EXPECT_FALSE(verdict.outcomes[0].passed);
    EXPECT_TRUE(verdict.outcomes[1].passed);
    EXPECT_TRUE(verdict.outcomes[2].passed);
}

TEST(Verdict, OutcomeWordsAndReasons) {
    // A series cut short is INTERROTTA whatever its figures; the reason says
    // how far it went and what had already failed.
    struct Case {
        const char* name;
        Criteria criteria;
        bool interrupted;
        const char* word;
        const char* text;
    };
    Criteria oneFailed = Temperature(0, 100);
    oneFailed.maxFailed = 1;
    Criteria noneFailed = Temperature(0, 100);
    noneFailed.maxFailed = 0;
    // Too many failures are enough for NON CONFORME even with no criterion on the values, although
    // failures within their limit leave such a series unjudged. Stopping takes the place of the
    // other words, and reasons already found are added after the count.
    const Case cases[] = {
        {"conforming, then stopped", Temperature(0, 100), true, "INTERROTTA",
         "INTERROTTA: serie fermata dopo 9 di 7200 acquisizioni"},
        {"no criteria, stopped", Criteria{}, true, "INTERROTTA",
         "INTERROTTA: serie fermata dopo 9 di 7200 acquisizioni"},
        {"already failing, stopped", noneFailed, true, "INTERROTTA",
         "INTERROTTA: serie fermata dopo 9 di 7200 acquisizioni. 2 acquisizioni non riuscite; "
         "ammesse al massimo 0"},
        {"failing without a value criterion", MaxFailed(1), false, "NON CONFORME",
         "NON CONFORME: 2 acquisizioni non riuscite; ammesse al massimo 1"},
        {"one allowed, two failed", oneFailed, false, "NON CONFORME",
         "NON CONFORME: 2 acquisizioni non riuscite; ammesse al massimo 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Verdict verdict = Judge(StatisticsOf(kWithFailed), c.criteria);
        // Applied to a finished verdict, since the reasons Judge found go into the text. 9 and
        // 7200 are only the figures to be printed and have no tie to the three rows judged.
        if (c.interrupted) MarkInterrupted(verdict, 9, 7200);
        EXPECT_EQ(verdict.Word(), c.word);
        EXPECT_EQ(verdict.Text(), c.text);
        // Holds for the first case too, whose criterion was met before the stop.
        EXPECT_FALSE(verdict.conforme);
    }
    // One failed acquisition is singular.
    const std::vector<Row> oneFailedRow(kWithFailed.begin(), kWithFailed.begin() + 2);
    // The first two rows hold just the s_25_med failure. Reason() is the text without the leading
    // word, and only the counted part turns singular: "ammesse" belongs to the limit and stays
    // plural.
    EXPECT_EQ(Judge(StatisticsOf(oneFailedRow), MaxFailed(0)).Reason(),
              "1 acquisizione non riuscita; ammesse al massimo 0");
    // The certificate names what was not applied.
    EXPECT_EQ(CriteriaNotApplied(MaxFailed(0)),
              (std::vector<std::string>{"s_25_med medio rispetto a un riferimento",
                                        "deviazione standard relativa di s_25_med",
                                        "intervallo di temperatura T"}));
    Criteria every = Reference(1413, 1);
    every.maxRelativeSdPercent = 1;
    every.temperatureMin = 20;
    every.temperatureMax = 30;
    // Zero has to count as applied here, or the list would not be empty.
    every.maxFailed = 0;
    EXPECT_TRUE(CriteriaNotApplied(every).empty());
}

TEST(Verdict, TypedCriteria) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<double> value;
    };
    // An empty text is valid and means no criterion, which is why `ok` and `value` are separate.
    // Comma and point both serve as the decimal sign and spaces around the number are ignored. -3
    // is read without complaint: whether a sign makes sense for a criterion is left to
    // ValidateCriteria.
    const Case numbers[] = {
        {"", true, std::nullopt},       {"1413", true, 1413}, {"2,5", true, 2.5},
        {" 0.5 ", true, 0.5},           {"-3", true, -3},     {"abc", false, std::nullopt},
        {"1,2,3", false, std::nullopt},
    };
    for (const Case& c : numbers) {
        SCOPED_TRACE(c.text);
        std::optional<double> value;
        std::string error;
        EXPECT_EQ(ParseCriterionNumber(c.text, "Riferimento", value, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        } else {
            // The message must carry the label passed in, so that the user can tell which entry
            // was refused.
            EXPECT_NE(error.find("Riferimento"), std::string::npos);
        }
    }
    Criteria c;
    std::string error;
    EXPECT_TRUE(ParseTemperatureRange("19,5:25", c, error));
    EXPECT_EQ(c.temperatureMin, 19.5);
    EXPECT_EQ(c.temperatureMax, 25.0);
    // Both ends are required: neither a single number nor an open upper end is taken as a range.
    EXPECT_FALSE(ParseTemperatureRange("20", c, error));
    EXPECT_FALSE(ParseTemperatureRange("20:", c, error));

    struct Invalid {
        const char* name;
        Criteria criteria;
    };
    Criteria refOnly;
    refOnly.reference = 100;
    Criteria minAboveMax = Temperature(30, 20);
    // A deviation in percent is divided by the reference, so zero cannot serve as one, and a
    // reference without a tolerance gives nothing to judge by.
    const Invalid invalid[] = {{"reference alone", refOnly},
                               {"zero reference", Reference(0, 1)},
                               {"negative tolerance", Reference(100, -1)},
                               {"negative deviation", MaxSd(-1)},
                               {"minimum above maximum", minAboveMax}};
    for (const Invalid& i : invalid) {
        SCOPED_TRACE(i.name);
        EXPECT_FALSE(ValidateCriteria(i.criteria, error));
    }
    // A tolerance of 0 is valid and asks for a mean equal to the reference, as in the case of one
    // value of 1000 against 1000.
    EXPECT_TRUE(ValidateCriteria(Reference(100, 0), error));
}

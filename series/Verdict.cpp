/*
 * Judges the statistics of a series against the operator's criteria and words the result in
 * Italian. The Parse functions turn typed text into Criteria, and ValidateCriteria then refuses
 * half-given pairs and impossible limits. Judge walks the criteria in the order of CriteriaLines
 * and records one outcome for each, from which Word, Reason and Text compose the message.
 * MarkInterrupted changes a finished verdict, so it has to come after Judge, which starts from a
 * new one.
 */
#include "Verdict.h"

#include <cmath>
#include <cstdio>

#include "DataFileReader.h"
#include "Statistics.h"

namespace {

std::string Figure(double value) {
    return FormatFigure(value);
}

std::string WithUnit(double value, const char* unit) {
    return Figure(value) + " " + unit;
}

// A negative figure brings its own minus, so only the plus is added; zero is written "+0".
std::string Signed(double value) {
    return (value >= 0 ? "+" : "") + Figure(value);
}

// Figures are compared in the thousandths they are shown with, so that a
// figure printed as the limit is inside it whatever the binary fraction
// beneath (1413 against 1500 is -5.800000000000001 %).
long long Thousandths(double value) {
    return std::llround(value * 1000.0);
}

// The meter reports s_25_med to a tenth of µS/cm: a mean is judged at that
// resolution.
double AtMeterResolution(double value) {
    return std::round(value * 10.0) / 10.0;
}

}  // namespace

// Half of a pair is enough here, whereas AnyOnValues wants both halves, because a reference
// without a tolerance cannot be judged.
bool Criteria::Any() const {
    return reference || tolerancePercent || maxRelativeSdPercent || temperatureMin ||
           temperatureMax || maxFailed;
}

// Leaves out maxFailed: it limits failed acquisitions and says nothing about the values measured.
// Judge relies on this to decide whether conformity can be declared at all.
bool Criteria::AnyOnValues() const {
    return (reference && tolerancePercent) || maxRelativeSdPercent ||
           (temperatureMin && temperatureMax);
}

bool Criteria::operator==(const Criteria& other) const {
    return reference == other.reference && tolerancePercent == other.tolerancePercent &&
           maxRelativeSdPercent == other.maxRelativeSdPercent &&
           temperatureMin == other.temperatureMin && temperatureMax == other.temperatureMax &&
           maxFailed == other.maxFailed;
}

// Rounds to the given decimals, writes a decimal comma and drops trailing zeros: with three
// decimals 2.5 goes from "2,500" to "2,5", and 1413 from "1413,000" to "1413". A missing value and
// NaN both give a dash.
std::string FormatFigure(std::optional<double> value, int decimals) {
    if (!value) return "—";
    if (std::isnan(*value)) return "—";
    if (std::isinf(*value)) return *value > 0 ? "∞" : "-∞";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    std::string s = text;
    for (char& c : s)
        if (c == '.') c = ',';  // whatever the process's locale gave
    // Zeros are trimmed only behind a comma; with no decimals asked, 1500 would otherwise shrink
    // to "15".
    if (s.find(',') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == ',') s.pop_back();
    }
    // A small negative such as -0.0001 at three decimals is "-0,000", trimmed to "-0" by now.
    if (s == "-0") s = "0";
    return s;
}

// Stops at the first rule broken, so error holds one message. An absent criterion passes, and
// error is not touched on success.
bool ValidateCriteria(const Criteria& c, std::string& error) {
    if (c.reference.has_value() != c.tolerancePercent.has_value()) {
        error = "Riferimento e tolleranza vanno dati insieme (o lasciati vuoti entrambi).";
        return false;
    }
    // Judge divides by the reference, so zero must not get through.
    if (c.reference && *c.reference <= 0) {
        error = "Il riferimento di conducibilità deve essere maggiore di zero.";
        return false;
    }
    if (c.tolerancePercent && *c.tolerancePercent < 0) {
        error = "La tolleranza non può essere negativa.";
        return false;
    }
    if (c.maxRelativeSdPercent && *c.maxRelativeSdPercent < 0) {
        error = "La deviazione standard relativa massima non può essere negativa.";
        return false;
    }
    if (c.temperatureMin.has_value() != c.temperatureMax.has_value()) {
        error = "Temperatura minima e massima vanno date insieme (o lasciate vuote entrambe).";
        return false;
    }
    // The pair check above guarantees that the maximum is present whenever the minimum is.
    if (c.temperatureMin && *c.temperatureMin > *c.temperatureMax) {
        error = "La temperatura minima supera la massima.";
        return false;
    }
    return true;
}

// Blank text is a success that clears the value, meaning the criterion is not asked. On failure
// the value keeps what it had, and the message quotes the text as typed, spaces included.
bool ParseCriterionNumber(const std::string& text, const std::string& what,
                          std::optional<double>& value, std::string& error) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(0, 1);
    if (trimmed.empty()) {
        value.reset();
        return true;
    }
    const std::optional<double> number = ValueOfText(trimmed);
    if (!number || !std::isfinite(*number)) {
        error = what + ": \"" + text + "\" non è un numero (esempio: 1413 oppure 2,5).";
        return false;
    }
    value = number;
    return true;
}

// Splits at the first colon and parses each half alone. The criteria change only once both halves
// are good. The order of the two is not checked here: "25:20" is accepted, and it is
// ValidateCriteria that refuses it.
bool ParseTemperatureRange(const std::string& text, Criteria& criteria, std::string& error) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        error =
            "Intervallo di temperatura \"" + text + "\": forma attesa MIN:MAX, ad esempio 20:25.";
        return false;
    }
    std::optional<double> min, max;
    if (!ParseCriterionNumber(text.substr(0, colon), "Temperatura minima", min, error) ||
        !ParseCriterionNumber(text.substr(colon + 1), "Temperatura massima", max, error))
        return false;
    // A blank half parses without error, so "20:" is caught only here.
    if (!min || !max) {
        error = "Intervallo di temperatura \"" + text + "\": servono sia MIN sia MAX.";
        return false;
    }
    criteria.temperatureMin = min;
    criteria.temperatureMax = max;
    return true;
}

// Unlike ParseCriterionNumber this does not trim, so a space is refused like any other character
// that is not a digit.
bool ParseFailedLimit(const std::string& text, std::optional<uint32_t>& value, std::string& error) {
    if (text.empty()) {
        value.reset();
        return true;
    }
    uint64_t number = 0;
    for (const char c : text) {
        // Testing the size before the next digit is added keeps the number at 42949672959 or less,
        // far from overflowing 64 bits.
        if (c < '0' || c > '9' || number > 0xffffffffu) {
            error = "Acquisizioni non riuscite ammesse: \"" + text +
                    "\" non è un numero intero da 0 in su.";
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    // The loop tests the number before each digit, so a last digit that crosses the limit, as in
    // 4294967296, is noticed only here.
    if (number > 0xffffffffu) {
        error = "Acquisizioni non riuscite ammesse: \"" + text + "\" è troppo grande.";
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// Judge takes these sentences by position, so the order and the conditions here must match its
// own. A half-given pair yields no line.
std::vector<std::string> CriteriaLines(const Criteria& c) {
    std::vector<std::string> lines;
    if (c.reference && c.tolerancePercent)
        lines.push_back("s_25_med medio: " + WithUnit(*c.reference, QuantityUnit(kSigma25)) +
                        " ± " + Figure(*c.tolerancePercent) + " %");
    if (c.maxRelativeSdPercent)
        lines.push_back("deviazione standard relativa di s_25_med al massimo " +
                        Figure(*c.maxRelativeSdPercent) + " %");
    if (c.temperatureMin && c.temperatureMax)
        lines.push_back("T sempre tra " + Figure(*c.temperatureMin) + " e " +
                        WithUnit(*c.temperatureMax, QuantityUnit(kT)));
    if (c.maxFailed)
        lines.push_back("acquisizioni non riuscite al massimo " + std::to_string(*c.maxFailed));
    return lines;
}

Verdict Judge(const SeriesStatistics& statistics, const Criteria& c) {
    Verdict verdict;
    const std::vector<std::string> asked = CriteriaLines(c);
    std::size_t next = 0;
    // Each call uses up the next sentence, so every criterion asked must call this exactly once,
    // whichever branch it takes. The plain text starts empty and is filled in afterwards through
    // back().
    auto judge = [&](bool passed, const std::string& figure) {
        verdict.outcomes.push_back({asked[next++], figure, passed, std::string()});
    };
    const QuantityStatistics sigma = statistics.Of(kSigma25);
    if (c.reference && c.tolerancePercent) {
        // A criterion that cannot be evaluated counts as failed, not as skipped.
        if (!sigma.mean) {
            judge(false, "nessun valore valido");
            verdict.outcomes.back().plain = "s_25_med medio: nessun valore valido";
        } else {
            // Against 1000 with 1 % allowed, a mean of 1010.04 is judged as 1010.0, a deviation of
            // exactly 1 %, and passes; unrounded it would be 1.004 % and fail. The texts still
            // show the unrounded mean.
            const double deviation =
                (AtMeterResolution(*sigma.mean) - *c.reference) / *c.reference * 100.0;
            // The sign is dropped for the comparison, so the tolerance holds equally above and
            // below the reference.
            judge(Thousandths(std::fabs(deviation)) <= Thousandths(*c.tolerancePercent),
                  WithUnit(*sigma.mean, QuantityUnit(kSigma25)) + " (scarto " + Signed(deviation) +
                      " %)");
            verdict.outcomes.back().plain =
                "s_25_med medio " + WithUnit(*sigma.mean, QuantityUnit(kSigma25)) + ", scarto " +
                Signed(deviation) + " % da " + WithUnit(*c.reference, QuantityUnit(kSigma25)) +
                "; ammesso al massimo ± " + Figure(*c.tolerancePercent) + " %";
        }
    }
    if (c.maxRelativeSdPercent) {
        // One valid reading has a mean but no standard deviation, so at least two are needed to
        // pass this criterion.
        if (!sigma.standardDeviation || !sigma.mean) {
            judge(false, "non calcolabile con " + std::to_string(sigma.count) +
                             (sigma.count == 1 ? " valore valido" : " valori validi"));
            verdict.outcomes.back().plain =
                "deviazione standard relativa di s_25_med " + verdict.outcomes.back().figure;
        } else if (*sigma.mean == 0) {
            // A zero mean would divide by zero. Readings without any spread pass whatever the
            // limit; any spread at all fails.
            judge(*sigma.standardDeviation == 0, "media nulla");
            verdict.outcomes.back().plain =
                "deviazione standard relativa di s_25_med non calcolabile: media nulla";
        } else {
            // The absolute mean keeps the percentage from turning negative, which would pass every
            // limit.
            const double relative = *sigma.standardDeviation / std::fabs(*sigma.mean) * 100.0;
            judge(Thousandths(relative) <= Thousandths(*c.maxRelativeSdPercent),
                  Figure(relative) + " %");
            verdict.outcomes.back().plain = "deviazione standard relativa di s_25_med " +
                                            Figure(relative) + " %; ammessa al massimo " +
                                            Figure(*c.maxRelativeSdPercent) + " %";
        }
    }
    if (c.temperatureMin && c.temperatureMax) {
        const QuantityStatistics t = statistics.Of(kT);
        if (!t.minimum) {
            judge(false, "nessun valore valido");
            verdict.outcomes.back().plain = "T: nessun valore valido";
        } else {
            // Testing the two extremes covers every valid reading. The maximum exists whenever the
            // minimum does, since both depend on the same count. Failed readings have no part in
            // either.
            judge(Thousandths(*t.minimum) >= Thousandths(*c.temperatureMin) &&
                      Thousandths(*t.maximum) <= Thousandths(*c.temperatureMax),
                  "da " + Figure(*t.minimum) + " a " + WithUnit(*t.maximum, QuantityUnit(kT)));
            verdict.outcomes.back().plain = "T da " + Figure(*t.minimum) + " a " +
                                            WithUnit(*t.maximum, QuantityUnit(kT)) +
                                            "; ammessa tra " + Figure(*c.temperatureMin) + " e " +
                                            WithUnit(*c.temperatureMax, QuantityUnit(kT));
        }
    }
    if (c.maxFailed) {
        // Counts acquisitions, not readings: one line with all three values missing adds 1.
        judge(statistics.FailedAcquisitions() <= *c.maxFailed,
              std::to_string(statistics.FailedAcquisitions()));
        const uint64_t failed = statistics.FailedAcquisitions();
        verdict.outcomes.back().plain =
            std::to_string(failed) +
            (failed == 1 ? " acquisizione non riuscita" : " acquisizioni non riuscite") +
            "; ammesse al massimo " + std::to_string(*c.maxFailed);
    }
    // Non-conformity shows in any criterion; conformity only in one on the
    // values measured.
    verdict.judged = c.AnyOnValues();
    bool allPassed = true;
    for (const CriterionOutcome& outcome : verdict.outcomes)
        if (!outcome.passed) allPassed = false;
    // When only the limit on failed acquisitions is given and is met, all outcomes pass yet this
    // stays false; Word then reports the series as not judged.
    verdict.conforme = verdict.judged && allPassed;
    return verdict;
}

// Describes in words what AtMeterResolution and Thousandths do, so a change to either must be
// carried over here.
std::string JudgementRuleText() {
    return std::string("s_25_med medio al decimo di ") + QuantityUnit(kSigma25) +
           ", come lo dà lo strumento; scarti, percentuali e "
           "temperature al millesimo, come sono scritti: un valore uguale al limite è entro "
           "il limite";
}

// The outcomes stay as they are, so Reason can still list the failed criteria after the
// interruption.
void MarkInterrupted(Verdict& verdict, int64_t taken, std::optional<int64_t> planned) {
    verdict.interrupted = true;
    verdict.conforme = false;
    // The singular is used only for one acquisition without a plan: "dopo 1 acquisizione", but
    // "dopo 1 di 10 acquisizioni".
    verdict.interruption = "serie fermata dopo " + std::to_string(taken) +
                           (planned ? " di " + std::to_string(*planned) : std::string()) +
                           (taken == 1 && !planned ? " acquisizione" : " acquisizioni");
}

// The complement of CriteriaLines: each criterion appears in exactly one of the two lists, and a
// half-given pair counts as not applied.
std::vector<std::string> CriteriaNotApplied(const Criteria& c) {
    std::vector<std::string> names;
    if (!(c.reference && c.tolerancePercent))
        names.push_back("s_25_med medio rispetto a un riferimento");
    if (!c.maxRelativeSdPercent) names.push_back("deviazione standard relativa di s_25_med");
    if (!(c.temperatureMin && c.temperatureMax)) names.push_back("intervallo di temperatura T");
    if (!c.maxFailed) names.push_back("acquisizioni non riuscite ammesse");
    return names;
}

namespace {

bool AnyFailed(const std::vector<CriterionOutcome>& outcomes) {
    for (const CriterionOutcome& outcome : outcomes)
        if (!outcome.passed) return true;
    return false;
}

}  // namespace

// The order sets the priority. An interruption hides any failure, and a failure outranks the lack
// of a criterion on values, so exceeding the limit on failed acquisitions is non-conformity even
// when nothing else was asked.
std::string Verdict::Word() const {
    if (interrupted) return kInterruptedWord;
    if (AnyFailed(outcomes)) return kNonConformeWord;
    if (!judged) return kNotJudgedWord;
    return conforme ? kConformeWord : kNonConformeWord;
}

// Empty for a conforming series. Otherwise the interruption comes first, then the failed criteria
// in the order they were judged.
std::string Verdict::Reason() const {
    std::string text;
    if (interrupted) text = interruption;
    if (!interrupted && !AnyFailed(outcomes) && !judged)
        text = "nessun criterio sui valori misurati (s_25_med, T)";
    for (const CriterionOutcome& outcome : outcomes) {
        if (outcome.passed) continue;
        // Separates the parts only when something precedes: "serie fermata dopo 3 di 10
        // acquisizioni. T: nessun valore valido".
        if (!text.empty()) text += ". ";
        text += outcome.plain.empty() ? outcome.criterion + ": " + outcome.figure : outcome.plain;
    }
    return text;
}

// Without a reason the word stands alone, with no colon after it.
std::string Verdict::Text() const {
    const std::string reason = Reason();
    return reason.empty() ? Word() : Word() + ": " + reason;
}

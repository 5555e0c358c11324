// Acceptance criteria and the verdict of a series against them. A criterion
// left empty is not judged. Qt-free: the panel, the certificate and tarvo_cli
// judge with the same rules and print the same texts (Italian, UTF-8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Statistics.h"

struct Criteria {
    std::optional<double> reference;             // µS/cm at 25 °C; with tolerancePercent
    std::optional<double> tolerancePercent;      // of the reference, for the mean of s_25_med
    std::optional<double> maxRelativeSdPercent;  // stability of s_25_med
    std::optional<double> temperatureMin;        // °C; with temperatureMax
    std::optional<double> temperatureMax;
    std::optional<uint32_t> maxFailed;  // failed acquisitions allowed

    bool Any() const;
    // A criterion on the measured values (s_25_med or T) is set: without one a
    // series cannot be found CONFORME, whatever else is asked.
    bool AnyOnValues() const;
    bool operator==(const Criteria& other) const;
};

// Checks the pairs and signs: reference and tolerance together, reference
// above zero, tolerance and deviation not negative, both temperature limits
// with the minimum not above the maximum. False with an Italian message.
bool ValidateCriteria(const Criteria& criteria, std::string& error);

// A typed figure: empty is "not judged"; a decimal comma or point, an
// optional sign. False with an Italian message naming `what`.
bool ParseCriterionNumber(const std::string& text, const std::string& what,
                          std::optional<double>& value, std::string& error);
// "MIN:MAX" in °C, e.g. "20:25" or "19,5:25,5".
bool ParseTemperatureRange(const std::string& text, Criteria& criteria, std::string& error);
// A count of failed acquisitions: decimal digits, empty is "not judged".
bool ParseFailedLimit(const std::string& text, std::optional<uint32_t>& value, std::string& error);

// One criterion judged: what was asked, the figure found, and whether it met it.
struct CriterionOutcome {
    std::string criterion;  // "s_25_med medio: 1000 µS/cm ± 2 %"
    std::string figure;     // "1012,3 µS/cm (scarto +1,23 %)"
    bool passed = false;
    // Found and allowed in plain words, for a criterion that failed:
    // "3 acquisizioni non riuscite; ammesse al massimo 0".
    std::string plain;
};

// The words of the outcomes a series can come to.
inline const char kConformeWord[] = "CONFORME";
inline const char kNonConformeWord[] = "NON CONFORME";
inline const char kInterruptedWord[] = "INTERROTTA";
inline const char kNotJudgedWord[] = "NON GIUDICATA";

struct Verdict {
    // A criterion on the measured values was set (Criteria::AnyOnValues).
    bool judged = false;
    // Judged, and every criterion set was met.
    bool conforme = false;
    // The series did not run to its end: INTERROTTA, whatever the criteria say.
    bool interrupted = false;
    std::string interruption;                // "9 di 7200 acquisizioni eseguite"
    std::vector<CriterionOutcome> outcomes;  // one per criterion set, in a fixed order

    // INTERROTTA for a series cut short; NON CONFORME when a criterion set
    // failed; NON GIUDICATA without a criterion on the measured values;
    // otherwise CONFORME.
    std::string Word() const;
    // The word and why: what failed in plain words, how far an interrupted
    // series went, that no criterion on the values was set:
    // "NON CONFORME: 3 acquisizioni non riuscite; ammesse al massimo 0".
    std::string Text() const;
    // The plain words alone, without the outcome ("" for CONFORME).
    std::string Reason() const;
};

Verdict Judge(const SeriesStatistics& statistics, const Criteria& criteria);

// How figures meet their limits, for the certificate: at the resolution they
// are reported and shown with, a figure equal to its limit being inside it.
std::string JudgementRuleText();

// Marks a verdict as that of a series stopped after `taken` of `planned`
// acquisitions.
void MarkInterrupted(Verdict& verdict, int64_t taken, std::optional<int64_t> planned);

// The criteria that were not set, by name, for the certificate: "intervallo
// di temperatura T".
std::vector<std::string> CriteriaNotApplied(const Criteria& criteria);

// One line per criterion set, for the certificate and `records show`.
std::vector<std::string> CriteriaLines(const Criteria& criteria);

// A figure with a decimal comma and at most `decimals` decimals, trailing
// zeros dropped: 101.5 -> "101,5", 60 -> "60". "—" for none.
std::string FormatFigure(std::optional<double> value, int decimals = 3);

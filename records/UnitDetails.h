// A unit read back from the archive in the words people read:
// `tarvo_cli records unita show` prints it, the archive window shows it with
// its outcomes coloured. Figures with a decimal comma, times local.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "Runner.h"

// One "label: value" of a unit's heading.
struct UnitDetailLine {
    QString label;
    QString value;
};

// Identity, outcome, times, station, procedure, program, port, the standards
// and the instruments used.
std::vector<UnitDetailLine> UnitHeadingLines(const procedure::UnitRecord& unit);

// "CONFORME", "CONFORME (marginale)", "NON CONFORME", "ERRORE",
// "INTERROTTO", or "incompleta" for a run that never ended.
QString UnitOutcomeText(const procedure::UnitRecord& unit);
// The outcome a unit's heading line gives, with why for an incomplete one.
QString UnitOutcomeLine(const procedure::UnitRecord& unit);

// "Tentativo 2, 21:30:10 - 21:30:20" (the day is the unit's).
QString AttemptText(const procedure::Attempt& attempt);
// "NON CONFORME (errore_4mA fuori dai limiti)": the outcome and its note.
QString AttemptOutcomeText(const procedure::Attempt& attempt);

// The value with its unit ("3,125 %"), a text as it came ("0000101"), "—"
// for a value not obtained.
QString MeasurementValueText(const procedure::Measurement& measurement);
// "da -0,1 a 0,1", "almeno 20", "al massimo 0,5"; "" without limits.
QString MeasurementLimitsText(const procedure::Measurement& measurement);
// "CONFORME", "CONFORME (marginale)", "NON CONFORME", ...; "non giudicata"
// for a value recorded for its own sake.
QString MeasurementOutcomeText(const procedure::Measurement& measurement);

// "dd/MM/yyyy HH:mm:ss", local.
QString LocalTimeText(procedure::WallTime time);

// The whole unit for a terminal: the heading as "label<TAB>value" lines,
// then every step with each attempt and its measurements, indented; ends
// in a line feed.
std::string UnitDetailsText(const procedure::UnitRecord& unit);

// A unit's record as JSON: numbers as numbers, times in ISO 8601 with the
// local offset, texts in UTF-8.
#pragma once

#include <string>

#include "Runner.h"

namespace procedure {

// The record, one object, indented with two blanks and ending in a line feed.
std::string UnitRecordJson(const UnitRecord& unit);

// "2026-12-14T21:30:05+01:00" in the local time zone.
std::string IsoTime(WallTime time);

// The time IsoTime wrote (any offset); false for other text.
bool ParseIsoTime(const std::string& text, WallTime& time);
// The outcome OutcomeText wrote; false for other text.
bool ParseOutcome(const std::string& text, Outcome& outcome);
// The step type StepTypeName wrote; false for other text.
bool ParseStepType(const std::string& text, StepType& type);

}  // namespace procedure

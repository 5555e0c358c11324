// The acceptance test panel's series: the process-wide record AcceptanceTest
// and the procedures the panel and its tests call, each a thin wrapper over
// one series engine (series/SeriesEngine.h) that runs on the program's
// default connection (SerialLink) and publishes to the program's flow of
// measurements. What a series does, step by step, is told in SeriesEngine.h;
// ParseSeriesCounts, DataFileName, DataFileNeedsReplaceQuestion,
// LocalTimeNow, ValueText and DataLine come from there unchanged.
#pragma once

#include <string>

#include "SerialLink.h"
#include "SeriesEngine.h"

// The state of the panel's series. One per process; it outlives the panel,
// which only holds the timer.
extern AcceptanceTestState AcceptanceTest;

// The observer of the panel's series (the application's recorder), handed
// in by whoever owns it; nullptr: nobody listens. The owner hands nullptr
// back before its observer goes.
void SetAcceptanceObserver(SeriesObserver* observer);

// Closes an open data file and puts the record back to its state at program
// start (all buffers zero). For tests and for a companion run that starts
// afresh; the panel never calls it. The observer stays.
void ResetAcceptanceTest();

// The engine's procedures on the panel's record: see SeriesEngine.
bool BeginSeries(const SeriesCounts& counts, std::string& error);
MeterIdentity HeaderIdentity();
std::string HeaderLine();
bool OpenDataFile(const std::string& chosenPath, const SeriesCounts& counts, std::string& error);
StepResult AcquisitionStep(const std::tm& now);
bool StopSeries(std::string& error);

#include "AcceptanceTest.h"

#include "Flow.h"

AcceptanceTestState AcceptanceTest;

namespace {

// The panel's engine: the record above, the default connection, the
// program's flow; its observer is handed in by the application.
SeriesEngine& PanelEngine() {
    static SeriesEngine engine(AcceptanceTest, DefaultLink(), nullptr, &measure::Measurements());
    return engine;
}

}  // namespace

void SetAcceptanceObserver(SeriesObserver* observer) {
    PanelEngine().SetObserver(observer);
}

void ResetAcceptanceTest() {
    PanelEngine().Reset();
}

bool BeginSeries(const SeriesCounts& counts, std::string& error) {
    return PanelEngine().BeginSeries(counts, error);
}

MeterIdentity HeaderIdentity() {
    return PanelEngine().HeaderIdentity();
}

std::string HeaderLine() {
    return PanelEngine().HeaderLine();
}

bool OpenDataFile(const std::string& chosenPath, const SeriesCounts& counts, std::string& error) {
    return PanelEngine().OpenDataFile(chosenPath, counts, error);
}

StepResult AcquisitionStep(const std::tm& now) {
    return PanelEngine().AcquisitionStep(now);
}

bool StopSeries(std::string& error) {
    return PanelEngine().StopSeries(error);
}

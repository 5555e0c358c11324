#include "UnitRecorder.h"

#include "ArchiveWriter.h"
#include "SeriesStep.h"

using procedure::Attempt;
using procedure::Step;
using procedure::UnitRecord;

UnitRecorder::UnitRecorder(ArchiveWriter& writer) : m_writer(writer), m_series(&writer) {}

UnitRecorder::~UnitRecorder() = default;

void UnitRecorder::Record(const UnitRecord& unit) {
    UnitStarted(unit);
    int stepNo = 0;
    for (const procedure::StepRecord& step : unit.steps) {
        ++stepNo;
        for (const Attempt& attempt : step.attempts)
            m_writer.AddUnitAttempt(m_unitId, stepNo, step.name, procedure::StepTypeName(step.type),
                                    attempt);
    }
    UnitEnded(unit);
}

void UnitRecorder::UnitStarted(const UnitRecord& unit) {
    m_unitId = QString::fromStdString(unit.uuid);
    m_stepNo = 0;
    // The unit's series carry its operator, as its record does.
    m_series.SetOperatorName(QString::fromStdString(unit.operatorName));
    m_writer.BeginUnit(unit);
}

void UnitRecorder::StepStarted(const Step& step, int attempt) {
    // The runner takes the steps in order, each from its first attempt.
    if (attempt == 1) ++m_stepNo;
    // The archive judges the step's series by the step's own criteria, so
    // that the series' verdict there is the step's.
    if (step.type == procedure::StepType::Serie)
        m_series.SetCriteria(procedure::SeriesJudgement(step.criteria));
}

void UnitRecorder::StepEnded(const Step& step, const Attempt& attempt) {
    m_writer.AddUnitAttempt(m_unitId, m_stepNo, step.name, procedure::StepTypeName(step.type),
                            attempt);
}

void UnitRecorder::UnitEnded(const UnitRecord& unit) {
    m_writer.EndUnit(unit);
}

std::string UnitRecorder::LastSeriesId() {
    const StoredSeries* series = m_series.Last();
    return series != nullptr ? series->start.id.toStdString() : std::string();
}

std::optional<QString> UnitRecorder::TakeWarning() {
    return m_writer.TakeWarning();
}

std::string UnitRecorder::TakeWarningText() {
    const std::optional<QString> warning = TakeWarning();
    return warning ? warning->toStdString() : std::string();
}

void UnitRecorder::Flush() {
    m_writer.Flush();
}

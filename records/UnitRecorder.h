// Records in the archive each unit a procedure tests, as its run goes: the
// unit's start, every attempt of a step as it ends, and the end, handed to
// the ArchiveWriter's thread (the runner's thread never waits on the disk).
// A program killed mid-run leaves the unit with the steps it ended and no
// end: "incompleta". The serie step's series goes to the archive through a
// series recorder of this recorder's own, on the same writer, and the
// attempt carries the series' id.
//
// Handed to the runner as its observer (beside the front end's, see
// procedure/ObserverPair.h) and as its series archive; every call comes from
// the runner's thread. One recorder serves one runner at a time.
//
// A bench of several slots asks UnitRecorders for a recorder per unit (the
// procedure::UnitArchive of Station): every slot's recorder hands its work to
// the same writer.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "Runner.h"
#include "SeriesRecorder.h"
#include "UnitArchive.h"

class ArchiveWriter;

class UnitRecorder : public procedure::RunObserver,
                     public procedure::SeriesArchive,
                     public procedure::UnitRecording {
public:
    explicit UnitRecorder(ArchiveWriter& writer);
    ~UnitRecorder() override;
    UnitRecorder(const UnitRecorder&) = delete;
    UnitRecorder& operator=(const UnitRecorder&) = delete;

    // A whole record at once: a unit whose test could not start (its port
    // would not open) is recorded as it is, ERRORE without steps.
    void Record(const procedure::UnitRecord& unit) override;

    // procedure::RunObserver
    void UnitStarted(const procedure::UnitRecord& unit) override;
    void StepStarted(const procedure::Step& step, int attempt) override;
    void StepEnded(const procedure::Step& step, const procedure::Attempt& attempt) override;
    void UnitEnded(const procedure::UnitRecord& unit) override;

    // procedure::SeriesArchive
    SeriesObserver& Listener() override { return m_series; }
    std::string LastSeriesId() override;

    // procedure::UnitRecording
    procedure::RunObserver& Observer() override { return *this; }
    procedure::SeriesArchive& Series() override { return *this; }
    std::string TakeWarningText() override;

    // The archive's warning, once per failing unit (the series its serie
    // steps run included), in Italian; the run goes on whatever it says.
    std::optional<QString> TakeWarning();
    // Waits until the archive has everything handed over so far: at the end
    // of a command, before reading the archive back.
    void Flush();

private:
    ArchiveWriter& m_writer;
    SeriesRecorder m_series;
    QString m_unitId;
    int m_stepNo = 0;  // the procedure's step now running, 1 for the first
};

// A recorder per unit, all on one writer.
class UnitRecorders : public procedure::UnitArchive {
public:
    explicit UnitRecorders(ArchiveWriter& writer) : m_writer(writer) {}
    std::unique_ptr<procedure::UnitRecording> NewRecording() override {
        return std::make_unique<UnitRecorder>(m_writer);
    }

private:
    ArchiveWriter& m_writer;
};

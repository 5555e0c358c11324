// Where a bench records its units: a recording per unit, each asked for and
// used on the thread that runs the unit, several at once.
#pragma once

#include <memory>
#include <string>

#include "Runner.h"

namespace procedure {

// One unit's recording: the runner's observer and series archive, or a
// whole record at once for a unit whose run never began.
class UnitRecording {
public:
    virtual ~UnitRecording() = default;
    virtual RunObserver& Observer() = 0;
    virtual SeriesArchive& Series() = 0;
    virtual void Record(const UnitRecord& unit) = 0;
    // The archive's warning, in Italian, when the archive has one; empty
    // when not. The run goes on whatever it says.
    virtual std::string TakeWarningText() = 0;
};

class UnitArchive {
public:
    virtual ~UnitArchive() = default;
    // Called from any thread.
    virtual std::unique_ptr<UnitRecording> NewRecording() = 0;
};

}  // namespace procedure

// The reference instruments a procedure names, opened on their serial lines:
// a multimeter that answers SCPI reads the loop current with the query its
// [[strumento]] table gives; the switch unit in front of a shared multimeter
// is opened as a ScpiSwitch.
#pragma once

#include <memory>
#include <string>

#include "PortMap.h"
#include "Runner.h"
#include "ScpiSwitch.h"

namespace procedure {

class InstrumentReferences : public ReferenceFactory {
public:
    // `ports` turns an instrument's "porta = COMn" into the device it opens,
    // as it does for the meter.
    explicit InstrumentReferences(PortMap ports) : m_ports(std::move(ports)) {}

    std::unique_ptr<CurrentReference> Open(const Instrument& instrument,
                                           std::string& error) override;

    // Opens a commutatore's line; nullptr with `error` (naming the
    // instrument) when `instrument` is no commutatore or cannot be opened.
    std::unique_ptr<ScpiSwitch> OpenSwitch(const Instrument& instrument, std::string& error) const;

    // The device an instrument opens: its `dispositivo`, or the path its
    // `porta` maps to; empty for a port name that is not COM1 ... COM99.
    std::string DeviceOf(const Instrument& instrument) const;

private:
    PortMap m_ports;
};

}  // namespace procedure

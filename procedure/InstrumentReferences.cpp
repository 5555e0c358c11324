/*
 * Turns the instruments a procedure names into open serial links. DeviceOf settles which device to
 * use; Open then wraps a ScpiInstrument in a reference that can be asked for amperes, while
 * OpenSwitch hands back a ScpiSwitch. A failure comes back as nullptr with an Italian reason that
 * names the instrument. Whoever receives the pointer owns the link.
 */
#include "InstrumentReferences.h"

#include <cstdlib>

#include "ScpiInstrument.h"

namespace procedure {

namespace {

class ScpiReference : public CurrentReference {
public:
    ScpiReference(std::unique_ptr<ScpiInstrument> instrument, Instrument table)
        : m_instrument(std::move(instrument)), m_table(std::move(table)) {}

    // QueryNumber leaves the reading in `amperes`; the first argument plays no part, because the
    // query comes from the instrument's own table.
    Result ReadAmperes(const std::string&, double& amperes, std::string& error) override {
        if (m_instrument->QueryNumber(m_table.query, amperes, error)) return Result::Read;
        error = m_table.name + ": " + error;
        return Result::Failed;
    }

private:
    std::unique_ptr<ScpiInstrument> m_instrument;
    Instrument m_table;
};

}  // namespace

std::string InstrumentReferences::DeviceOf(const Instrument& instrument) const {
    if (!instrument.device.empty()) return instrument.device;
    const std::string& port = instrument.port;
    // Four characters at least, so that "COM" alone does not reach atoi without a digit.
    if (port.size() < 4 || port.compare(0, 3, "COM") != 0) return std::string();
    const std::string digits = port.substr(3);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return std::string();
    const int number = std::atoi(digits.c_str());
    if (number < 1 || number > kPortCount) return std::string();
    // DevicePath counts from 0: "COM3" asks for index 2.
    return m_ports.DevicePath(number - 1);
}

std::unique_ptr<ScpiSwitch> InstrumentReferences::OpenSwitch(const Instrument& instrument,
                                                             std::string& error) const {
    // The type is settled before any line is opened, so the port of a multimeter is not touched
    // here.
    if (instrument.type != InstrumentType::Commutatore) {
        error = "lo strumento \"" + instrument.name + "\" non è un commutatore";
        return nullptr;
    }
    const std::string device = DeviceOf(instrument);
    if (device.empty()) {
        error = "lo strumento \"" + instrument.name + "\" non ha una porta valida (" +
                instrument.port + ")";
        return nullptr;
    }
    auto unit = std::make_unique<ScpiSwitch>();
    if (!unit->Open(device, instrument.baud, error)) {
        error = instrument.name + ": " + error;
        return nullptr;
    }
    return unit;
}

std::unique_ptr<CurrentReference> InstrumentReferences::Open(const Instrument& instrument,
                                                             std::string& error) {
    const std::string device = DeviceOf(instrument);
    if (device.empty()) {
        error = "lo strumento \"" + instrument.name + "\" non ha una porta valida (" +
                instrument.port + ")";
        return nullptr;
    }
    auto scpi = std::make_unique<ScpiInstrument>();
    if (!scpi->Open(device, instrument.baud, error)) {
        error = instrument.name + ": " + error;
        return nullptr;
    }
    // The instrument's table is copied into the reference, which can therefore outlive the
    // procedure it came from.
    return std::make_unique<ScpiReference>(std::move(scpi), instrument);
}

}  // namespace procedure

// A procedure's commutatore as the station's LoopSwitch: before a slot reads
// the shared multimeter, every channel of the switch unit is opened and the
// slot's own channel closed, each change checked with ROUT:CLOS?; when the
// slot is done, its channel is opened again. Qt-free.
//
// The unit's line is opened at the first connection (and again after a
// fault), so a unit that cannot be opened or does not confirm a channel makes
// that slot's output step a station fault, said in Italian, and nothing else.
// One object serves every slot: its calls take a mutex of its own, so one
// thread at a time talks to the unit.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Procedure.h"
#include "ScpiSwitch.h"
#include "SharedInstruments.h"

namespace procedure {
class InstrumentReferences;
}

namespace station {

class ScpiLoopSwitch : public LoopSwitch {
public:
    // Opens the unit's line; nullptr with `error` when it cannot.
    using Opener = std::function<std::unique_ptr<ScpiSwitch>(std::string& error)>;

    // `unit`: the procedure's commutatore, with its channels by slot.
    ScpiLoopSwitch(procedure::Instrument unit, Opener open);
    // The procedure's commutatore opened through `references`; nullptr when
    // the procedure declares none. `references` must outlive the switch.
    static std::unique_ptr<ScpiLoopSwitch> ForProcedure(
        const procedure::Procedure& procedure, const procedure::InstrumentReferences& references);

    Result Connect(const procedure::Instrument& instrument, const SlotLabel& slot,
                   procedure::OperatorInterface& person, std::string& error) override;
    void Disconnect(const procedure::Instrument& instrument, const SlotLabel& slot,
                    procedure::OperatorInterface& person) override;

    // The station's switches: this one for every multimetro of `procedure`
    // (the instruments the unit sits in front of).
    std::map<std::string, LoopSwitch*> SwitchesOf(const procedure::Procedure& procedure);

private:
    // The slot's channel (by its COM name, else by its device path), or
    // nullptr.
    const procedure::SwitchChannel* ChannelOf(const SlotLabel& slot) const;
    // Under m_mutex: the unit's line, opened if it is not.
    bool EnsureOpen(std::string& error);

    const procedure::Instrument m_unit;
    const Opener m_open;
    std::mutex m_mutex;
    std::unique_ptr<ScpiSwitch> m_line;
    int m_connected = 0;  // the number of the slot whose channel is closed; 0 for none
};

}  // namespace station

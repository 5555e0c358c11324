#include "ScpiLoopSwitch.h"

#include "InstrumentReferences.h"

using procedure::Instrument;
using procedure::InstrumentType;
using procedure::OperatorInterface;
using procedure::SwitchChannel;

namespace station {

namespace {

std::string Quoted(const std::string& text) {
    return "«" + text + "»";
}

std::string Place(const SlotLabel& slot) {
    return "posto " + std::to_string(slot.number) + " (" + slot.Where() + ")";
}

}  // namespace

ScpiLoopSwitch::ScpiLoopSwitch(Instrument unit, Opener open)
    : m_unit(std::move(unit)), m_open(std::move(open)) {}

std::unique_ptr<ScpiLoopSwitch> ScpiLoopSwitch::ForProcedure(
    const procedure::Procedure& procedure, const procedure::InstrumentReferences& references) {
    const Instrument* unit = procedure.Switch();
    if (unit == nullptr) return nullptr;
    const Instrument table = *unit;
    return std::make_unique<ScpiLoopSwitch>(table, [&references, table](std::string& error) {
        return references.OpenSwitch(table, error);
    });
}

std::map<std::string, LoopSwitch*> ScpiLoopSwitch::SwitchesOf(
    const procedure::Procedure& procedure) {
    std::map<std::string, LoopSwitch*> switches;
    for (const Instrument& instrument : procedure.instruments)
        if (instrument.type == InstrumentType::Multimetro) switches[instrument.name] = this;
    return switches;
}

const SwitchChannel* ScpiLoopSwitch::ChannelOf(const SlotLabel& slot) const {
    const SwitchChannel* channel = slot.port.empty() ? nullptr : m_unit.ChannelFor(slot.port);
    if (channel == nullptr && !slot.device.empty()) channel = m_unit.ChannelFor(slot.device);
    return channel;
}

bool ScpiLoopSwitch::EnsureOpen(std::string& error) {
    if (m_line != nullptr && m_line->IsOpen()) return true;
    m_line = m_open(error);
    return m_line != nullptr;
}

LoopSwitch::Result ScpiLoopSwitch::Connect(const Instrument& instrument, const SlotLabel& slot,
                                           OperatorInterface&, std::string& error) {
    const std::string what = "impossibile collegare " + WithArticle(instrument.name) + " al " +
                             Place(slot) + " con il commutatore " + Quoted(m_unit.name) + ": ";
    const SwitchChannel* channel = ChannelOf(slot);
    if (channel == nullptr) {
        error = what + "il file non dà un canale per " + slot.Where();
        return Result::Failed;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connected != 0 && m_connected != slot.number) {
        // Another multimetro of the file holds the unit for another slot:
        // closing this channel too would put two loops on one multimeter.
        error = what + "il commutatore collega ancora il posto " + std::to_string(m_connected);
        return Result::Failed;
    }
    std::string why;
    // Every channel opened first (the unit's error queue says it did), then
    // the slot's own closed and checked: the multimeter reads this slot's
    // loop and no other.
    const bool ok =
        EnsureOpen(why) && m_line->OpenAll(why) && m_line->CloseChannel(channel->channel, why);
    if (ok) {
        m_connected = slot.number;
        return Result::Done;
    }
    // Opened again at the next connection, whatever state the fault left.
    m_line.reset();
    error = what + why;
    return Result::Failed;
}

void ScpiLoopSwitch::Disconnect(const Instrument& instrument, const SlotLabel& slot,
                                OperatorInterface& person) {
    const SwitchChannel* channel = ChannelOf(slot);
    if (channel == nullptr) return;
    std::string why;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the slot the unit connects opens its channel.
        if (m_connected != slot.number) return;
        m_connected = 0;
        if (m_line == nullptr) return;
        if (m_line->OpenChannel(channel->channel, why)) return;
        m_line.reset();
    }
    // The next connection opens every channel before any reading, so this
    // slot's loop is not read by another slot; the operator is told all the
    // same.
    person.Show("Attenzione: il commutatore " + Quoted(m_unit.name) + " non ha scollegato " +
                WithArticle(instrument.name) + " dal " + Place(slot) + ": " + why + ".");
}

}  // namespace station

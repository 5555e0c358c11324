// A bench file's instruments opened on real pseudo-terminals: the simulated
// bench (two meters, a switch unit in front of a multimeter) served in this
// process, the switch unit reached through its COM name as the station maps
// it, and the multimetro reading the loop of the slot whose channel is closed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "InstrumentReferences.h"
#include "MeterSim.h"
#include "ProcedureFile.h"
#include "TempFolder.h"
#include "Waits.h"

using namespace procedure;

namespace {

// Drives a switch unit and a multimeter as a procedure file describes them, with simulated
// instruments answering at the far end of pseudo-terminals. Two forced meters feed the bench,
// which answers for both instruments, so closing a channel on one line changes what the other line
// reads. The written file names the multimeter by device path and the switch unit by COM name, so
// the port map must be filled before the instruments are opened. The constant is the reply wait as
// a plain int, for the calls that take milliseconds.
constexpr int kAnswerMs = static_cast<int>(kReplyWait.count());

}  // namespace

TEST(InstrumentReferences, SwitchUnitRoutesTheSlotsLoopToTheMultimeter) {
    // Meter 1 forced to 4 mA, meter 2 to 20 mA.
    PtyMeter meter1;
    PtyMeter meter2;
    ASSERT_TRUE(meter1.Ok() && meter2.Ok());
    for (auto [meter, force] : {std::pair{&meter1, "$W120000000!"}, {&meter2, "$W160000000!"}}) {
        auto lock = meter->Lock();
        // An answer starting with "$A" is required here, because every current expected below
        // rests on both forces having been taken.
        ASSERT_EQ(meter->Model().Answer(force).substr(0, 2), "$A");
    }
    // The bench gets functions instead of numbers, so a loop's current is read when it is asked
    // for. They capture the meters by reference, so the meters are declared first and outlive the
    // bench.
    SimBench bench({[&] { return meter1.LoopOutputMa(); }, [&] { return meter2.LoopOutputMa(); }});
    PtyLineServer dmm([&](const std::string& line) { return bench.MultimeterAnswer(line); });
    PtyLineServer unit([&](const std::string& line) { return bench.SwitchAnswer(line); });
    ASSERT_TRUE(dmm.Ok() && unit.Ok());

    const std::string path = ProcessTempPath("banco.toml");
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before LoadProcedure reads it.
    std::ofstream(path, std::ios::trunc)
        << "[procedura]\nnome = \"Banco\"\nversione = \"1\"\nmodello = \"TC-100\"\n"
           "[[strumento]]\nnome = \"multimetro\"\ndispositivo = \""
        << dmm.SlavePath()
        << "\"\nscadenza_taratura = 2027-03-31\n"
           "[[strumento]]\nnome = \"commutatore\"\ntipo = \"commutatore\"\nporta = \"COM7\"\n"
           "canali = { COM3 = \"(@101)\", COM4 = \"(@102)\" }\n"
           "[[passo]]\ntipo = \"uscita\"\nnome = \"Uscita\"\nlivelli = [4]\ntolleranza = 0.1\n"
           "attesa_s = 0\nriferimento = \"multimetro\"\n";
    Procedure procedure;
    std::vector<std::string> errors;
    ASSERT_TRUE(LoadProcedure(path, procedure, errors)) << errors[0];
    ASSERT_NE(procedure.Switch(), nullptr);

    PortMap ports;
    std::string error;
    ASSERT_TRUE(ports.AddMapping("COM7=" + unit.SlavePath(), error)) << error;
    // Mapping a name does not open its device: this path is accepted here and fails only when
    // OpenSwitch tries it below.
    ASSERT_TRUE(ports.AddMapping("COM8=/dev/tarvo-nessuno", error)) << error;
    InstrumentReferences references(ports);
    std::unique_ptr<ScpiSwitch> switchUnit = references.OpenSwitch(*procedure.Switch(), error);
    ASSERT_NE(switchUnit, nullptr) << error;
    std::unique_ptr<CurrentReference> multimeter =
        references.Open(*procedure.FindInstrument("multimetro"), error);
    ASSERT_NE(multimeter, nullptr) << error;

    const struct {
        const char* slot;
        double loopMa;
    } slots[] = {{"COM3", 4}, {"COM4", 20}};
    for (const auto& slot : slots) {
        SCOPED_TRACE(slot.slot);
        // Opening everything first matters from the second slot on: (@101) would otherwise stay
        // closed beside (@102), the state that gives no reading further down.
        ASSERT_TRUE(switchUnit->OpenAll(error, kAnswerMs)) << error;
        const SwitchChannel* channel = procedure.Switch()->ChannelFor(slot.slot);
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(switchUnit->CloseChannel(channel->channel, error, kAnswerMs)) << error;
        double amperes = 0;
        ASSERT_EQ(multimeter->ReadAmperes("", amperes, error), CurrentReference::Result::Read)
            << error;
        // The reading is in amperes: 0.004 A times 1000 is compared with 4 mA, within 0.0001 mA.
        EXPECT_NEAR(amperes * 1000, slot.loopMa, 1e-4);
    }
    // Both slots' channels closed: no reading passes for a current.
    ASSERT_TRUE(switchUnit->CloseChannel("(@101)", error, kAnswerMs)) << error;
    // (@102) is still closed from the last pass of the loop, so closing (@101) joins the two.
    double amperes = 0;
    EXPECT_EQ(multimeter->ReadAmperes("", amperes, error), CurrentReference::Result::Failed);
    EXPECT_NE(error.find("multimetro: risposta non numerica"), std::string::npos) << error;

    // What cannot be opened as a switch unit.
    EXPECT_EQ(references.OpenSwitch(*procedure.FindInstrument("multimetro"), error), nullptr);
    EXPECT_EQ(error, "lo strumento \"multimetro\" non è un commutatore");
    // A copy, so the port can be changed while the loaded procedure keeps its own.
    Instrument elsewhere = *procedure.Switch();
    elsewhere.port = "COM8";
    EXPECT_EQ(references.OpenSwitch(elsewhere, error), nullptr);
    // rfind with position 0 tests for a prefix; whatever follows the path in the message is left
    // open.
    EXPECT_EQ(error.rfind("commutatore: impossibile aprire /dev/tarvo-nessuno", 0), 0u) << error;
    elsewhere.port = "COM100";
    EXPECT_EQ(references.OpenSwitch(elsewhere, error), nullptr);
    EXPECT_EQ(error, "lo strumento \"commutatore\" non ha una porta valida (COM100)");
}

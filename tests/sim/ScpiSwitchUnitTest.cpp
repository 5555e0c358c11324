// The simulated switch unit's commands, one line after another, with the
// channels closed after each and the errors it queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeterSim.h"

namespace {

const char kNoError[] = "+0,\"No error\"";

TEST(ScpiSwitchUnitTest, RoutingCommandsInTurn) {
    const struct {
        const char* line;
        std::string answer;
        std::vector<int> closed;  // after the line
    } steps[] = {
        {"*IDN?", ScpiSwitchUnit::kIdentity, {}},
        {"ROUT:CLOS? (@101)", "0", {}},
        {"ROUT:CLOS (@101)", "", {101}},
        {"rout:clos? (@101,102)", "1,0", {101}},
        {":ROUTe:CLOSe (@102:103)", "", {101, 102, 103}},
        {"ROUTE:CLOSE? (@101:103)", "1,1,1", {101, 102, 103}},
        {"ROUT:OPEN (@101, 103)", "", {102}},
        {"SYST:ERR?", kNoError, {102}},
        // A list naming a channel the unit lacks is not carried out at all.
        {"ROUT:CLOS (@101,104)", "", {102}},
        {"SYST:ERR?", "-222,\"Data out of range\"", {102}},
        {"ROUT:CLOS? (@100)", "", {102}},
        {"SYST:ERR?", "-222,\"Data out of range\"", {102}},
        {"ROUT:OPEN", "", {102}},
        {"SYST:ERR?", "-109,\"Missing parameter\"", {102}},
        {"ROUT:OPEN 102", "", {102}},
        {"SYST:ERR?", "-104,\"Data type error\"", {102}},
        {"ROUT:OPEN (@1O2)", "", {102}},
        {"SYST:ERR?", "-104,\"Data type error\"", {102}},
        {"ROUT:OPEN (@103:101)", "", {102}},
        {"SYST:ERR?", "-104,\"Data type error\"", {102}},
        {"ROUT:SCAN (@101)", "", {102}},
        {"SYST:ERR?", "-113,\"Undefined header\"", {102}},
        {"ROUT:OPEN:ALL", "", {}},
        {"ROUT:CLOS (@103)", "", {103}},
        {"*RST", "", {}},
        // Errors queue in order; *CLS empties the queue.
        {"ROUT:CLOS (@109)", "", {}},
        {"ROUT:CLOS", "", {}},
        {"SYST:ERR?", "-222,\"Data out of range\"", {}},
        {"SYST:ERR?", "-109,\"Missing parameter\"", {}},
        {"SYST:ERR?", kNoError, {}},
        {"ROUT:CLOS", "", {}},
        {"*CLS", "", {}},
        {"SYST:ERR?", kNoError, {}},
    };
    ScpiSwitchUnit unit(3);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_EQ(unit.Answer(step.line), step.answer);
        EXPECT_EQ(unit.Closed(), step.closed);
    }
}

}  // namespace

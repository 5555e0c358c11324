// The rows of the panels as data: which field shows which command and with
// which placeholder. Qt-free, so that the command-line companion prints the
// same fields in the same order as the panels show them.
#pragma once

#include <string>

#include "CommandSet.h"

// One value read with ReadCode and shown in a field.
struct ReadRow {
    int fieldId;              // edit control that shows the value
    int labelId;              // label control beside it (kNoLabel where it has no id)
    const char* label;        // the label's text as the panel shows it
    int code;                 // read CommandCode
    const char* placeholder;  // shown before the read; nullptr: the field keeps its text
    ValueFormat format;       // reply positions shown and where the point goes
};

constexpr int kNoLabel = -1;

// Variables panel: thirteen reads in read order (T ninth, Iout last).
extern const ReadRow kReadVarRows[13];
// User variables panel: conductivity at 25 °C, temperature, loop current.
extern const ReadRow kReadUserRows[3];
// Parameter panel: the seven parameters, then the three identity values.
extern const ReadRow kReadParRows[10];

// One parameter row of the parameter panel: entry, set button and reply.
struct ParamRow {
    const char* name;  // parameter name, as the command line takes it
    int entryId;
    int setButtonId;
    int writeCode;
    int replyId;
    int helpButtonId;
};
extern const ParamRow kParamRows[7];

// One task of the task stack panel.
struct StackRow {
    int labelId;
    const char* label;
    int code;
    int sizeId;
    int usedId;
    int percentId;
};
extern const StackRow kStackRows[7];

// The used share of a task's stack, in percent, cut (not rounded) to one
// decimal with at least two digits before the point: "15.0", "01.3", "125.0".
// A size of zero or size/used bytes that are not all digits give "--.-".
std::string StackPercentText(const char* reply);

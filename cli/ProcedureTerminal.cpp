/*
 * Turns the values of a procedure's run into what a terminal session needs: printed text, an exit
 * status, today's date and the table of COM ports. The functions share no state and can be called
 * in any order. Apart from the clock and the stored ports, each result depends only on its
 * arguments.
 */
#include "ProcedureTerminal.h"

#include <cstdio>
#include <ctime>

#include "StoredPortTable.h"

using namespace procedure;

std::string Quoted(const std::string& text) {
    return "«" + text + "»";
}

std::string MeasurementLine(const Measurement& measurement) {
    std::string line = "  " + measurement.name + " = ";
    if (measurement.value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", *measurement.value);
        line += text;
    } else {
        line += measurement.text;
    }
    if (!measurement.unit.empty()) line += " " + measurement.unit;
    if (measurement.min || measurement.max) {
        // A missing limit gives an empty text, so a minimum of 2 without a maximum prints as "[2 …
        // ]".
        auto limit = [](const std::optional<double>& value) {
            char text[32] = "";
            if (value) std::snprintf(text, sizeof text, "%g", *value);
            return std::string(text);
        };
        line += " [" + limit(measurement.min) + " … " + limit(measurement.max) + "]";
    }
    if (measurement.judged) line += std::string(" ") + OutcomeText(measurement.outcome);
    if (measurement.marginal) line += " (marginale)";
    return line;
}

Date Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int ExitStatus(Outcome outcome) {
    switch (outcome) {
        case Outcome::Conforme:
            return kExitOk;
        case Outcome::NonConforme:
            return kExitNotConforming;
        case Outcome::Errore:
            return kExitError;
        case Outcome::Interrotto:
            return kExitInterrupted;
    }
    // Reached only by a value outside the enumerators, which then counts as a station fault.
    return kExitError;
}

// The COM names of this run: --port mappings over the stored COM table.
PortMap RunPorts(const CliArguments& args) {
    PortMap map = args.ports;
    StoredPortTable ports;
    ports.Refresh();
    ports.Apply(map);
    return map;
}

// tarvo_cli's command line: one subcommand with its operands, and options that
// may stand before or after it.
#pragma once

#include <string>
#include <vector>

#include "PortMap.h"

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a read, a write, the port or the data file failed
constexpr int kExitUsage = 2;   // the command line is not valid

// The acceptance test's tick, as the panel's timer.
constexpr int kAcceptanceTickMs = 988;

// Which commands an option belongs to.
enum OptionGroup : unsigned {
    kConnectionOptions = 1u,   // --device, --port COMn, --baud
    kPortMapOption = 2u,       // --port COMn=PATH
    kSeriesOptions = 4u,       // -n, -s, -o, --tick-ms
    kPlotOptions = 8u,         // -o, --width, --height
    kCriteriaOptions = 16u,    // --ref, --tol, --max-sd, --temp, --max-failed
    kRecordsOptions = 32u,     // --matricola, --since, --verdict, --data, --pdf, --station,
                               // --modello, --esito, --dal, --al, --stazione, --lotto, --json
    kArchiveOption = 64u,      // --db: the archive's server (or file, for records)
    kProcedureOptions = 128u,  // --verifica, --matricola, --operatore, --risposte, --json, --pdf,
                               // --slot, --json-dir
};

// Exit status of an acceptance series judged NON CONFORME.
constexpr int kExitNotConforming = 3;
// Exit status of a series with criteria but none on the measured values.
constexpr int kExitNotJudged = 4;
// Exit status of a series stopped by Ctrl+C or SIGTERM before its end.
constexpr int kExitInterrupted = 5;

// The smallest picture `plot` draws: smaller, its labels no longer fit.
constexpr int kLeastPlotWidth = 480;
constexpr int kLeastPlotHeight = 300;

struct CliArguments {
    std::string command;                // empty when none was given
    std::vector<std::string> operands;  // the words after the command, in order
    PortMap ports;                      // --port COMn=PATH
    std::string device;                 // --device PATH; empty when not given
    int portChoice = -1;                // --port COMn: 0 ... 98; -1 when not given
    int baudChoice = 1;                 // --baud: 0 for 9600, 1 for 115200
    bool verbose = false;               // -v: also the connection's success messages
    bool help = false;                  // -h, --help
    bool version = false;               // --version
    // acceptance
    std::string acquisitions = "300";  // -n, the panel's initial text
    std::string seconds = "1";         // -s, the panel's initial text
    std::string dataFile;              // -o
    int tickMs = kAcceptanceTickMs;    // --tick-ms: shorter ticks for tests only
    // plot (-o is the picture's file)
    int width = 1000;  // --width, pixels, at least kLeastPlotWidth
    int height = 600;  // --height, pixels, at least kLeastPlotHeight
    // acceptance criteria, as typed; checked by the command
    std::string reference;    // --ref
    std::string tolerance;    // --tol
    std::string maxSd;        // --max-sd
    std::string temperature;  // --temp MIN:MAX
    std::string maxFailed;    // --max-failed
    bool criteriaGiven = false;
    // records
    std::string matricola;  // --matricola
    std::string since;      // --since YYYY-MM-DD
    std::string verdict;    // --verdict conforme|non-conforme
    std::string dataOut;    // --data FILE
    std::string pdfOut;     // --pdf FILE: a certificate (a series', or a procedure's unit)
    std::string station;    // --station S
    std::string db;         // --db CONNINFO|FILE
    // records unita list (--matricola and --stazione as above, --dal as --since)
    std::string model;    // --modello X
    std::string outcome;  // --esito conforme|non-conforme|errore|interrotto|incompleta
    std::string until;    // --al GIORNO
    std::string batch;    // --lotto B
    // procedura (--matricola as records)
    bool check = false;        // --verifica: check the file, run nothing
    std::string operatorName;  // --operatore NOME
    std::string answers;       // --risposte FILE: the prompts' answers, one per line
    std::string jsonOut;       // --json FILE: the unit's record (records unita export too)
    // --slot COMn=MATRICOLA or PATH=MATRICOLA, one per slot, as typed; checked
    // by the command
    std::vector<std::string> benchSlots;
    std::string jsonDir;  // --json-dir DIR: one DIR/<matricola>.json per slot

    struct Given {
        std::string option;  // as typed, for messages
        OptionGroup group;
    };
    std::vector<Given> given;  // every option that belongs to a group
};

// Reads argv[1 ... argc-1]. Returns false with an Italian message in `error`
// for an unknown option, an option without its value or a value that is not
// valid. Which options and how many operands a command takes is checked later,
// against the command's description.
bool ParseArguments(int argc, const char* const* argv, CliArguments& args, std::string& error);

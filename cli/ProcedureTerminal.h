// What tarvo_cli procedura shares between one unit and several slots: the
// operator on the terminal (or a file of answers), Ctrl+C and SIGTERM turned
// into a stop, the lines it prints and its exit statuses.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <istream>
#include <string>
#include <thread>

#include "CliArguments.h"
#include "Commands.h"
#include "PortMap.h"
#include "Procedure.h"
#include "Runner.h"

// Exit status of a unit whose test met a station fault (ERRORE).
constexpr int kExitError = 4;

// «text», as the steps' names are printed.
std::string Quoted(const std::string& text);

// "  name = value unit [min … max] OUTCOME (marginale)".
std::string MeasurementLine(const procedure::Measurement& measurement);

// 0 CONFORME, 3 NON CONFORME, 4 ERRORE, 5 INTERROTTO.
int ExitStatus(procedure::Outcome outcome);

// tarvo_cli procedura FILE --slot COMn=M [--slot ...]: several units at once,
// one slot each (StationCommand.cpp).
int RunProcedureSlots(const CliArguments& args);

// Today's date on the local calendar, for the start checks.
procedure::Date Today();

// The COM names of this run: --port mappings over the stored COM table.
PortMap RunPorts(const CliArguments& args);

// Prompts on stdout; answers one line each from the file of answers or, when
// there is none, from the standard input. The end of the answers stops the
// test, and so does Ctrl+C while a prompt waits.
class TerminalOperator : public procedure::OperatorInterface {
public:
    // `answers`: the open file of answers, or nullptr for the standard input.
    explicit TerminalOperator(std::istream* answers) : m_answers(answers) {}

    // Ends a prompt that waits for the standard input (any thread).
    void Interrupt() { m_interrupted = true; }

    void Show(const std::string& text) override { PrintLine(stdout, text); }

    Answer Confirm(const std::string& text, const std::string& image) override {
        for (;;) {
            std::string answer;
            if (!Ask(text, image, "[Invio: OK, i: interrompi]", answer)) return Answer::Stop;
            if (answer.empty()) return Answer::Ok;
            if (answer == "i") return Answer::Stop;
            Invalid(answer);
        }
    }

    Answer AskYesNo(const std::string& text, const std::string& image) override {
        for (;;) {
            std::string answer;
            if (!Ask(text, image, "[s: sì, n: no, i: interrompi]", answer)) return Answer::Stop;
            if (answer == "s" || answer == "si" || answer == "sì") return Answer::Yes;
            if (answer == "n" || answer == "no") return Answer::No;
            if (answer == "i") return Answer::Stop;
            Invalid(answer);
        }
    }

    bool AskMilliamperes(const std::string& text, double& value) override {
        for (;;) {
            std::string answer;
            if (!Ask(text, "", "[mA, i: interrompi]", answer)) return false;
            if (answer == "i") return false;
            std::string number = answer;
            for (char& c : number)
                if (c == ',') c = '.';
            char* end = nullptr;
            value = std::strtod(number.c_str(), &end);
            if (!number.empty() && end != nullptr && *end == '\0') return true;
            Invalid(answer);
        }
    }

private:
    bool Ask(const std::string& text, const std::string& image, const std::string& choices,
             std::string& answer) {
        std::string line = text;
        if (!image.empty()) line += " (immagine: " + image + ")";
        PrintLine(stdout, line + " " + choices);
        std::fflush(stdout);
        if (!ReadLine(answer)) {
            PrintLine(stdout, m_interrupted ? "Collaudo interrotto."
                                            : "Nessuna risposta (fine dell'ingresso): collaudo "
                                              "interrotto.");
            return false;
        }
        while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' '))
            answer.pop_back();
        while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
        return true;
    }

    void Invalid(const std::string& answer) {
        PrintLine(stdout, "Risposta non valida: \"" + answer + "\".");
    }

    // One line, without its line feed; false at the end of the input or
    // when interrupted. The standard input is polled so that an interrupt
    // is seen while the operator has not answered.
    bool ReadLine(std::string& line) {
        if (m_answers != nullptr) return static_cast<bool>(std::getline(*m_answers, line));
        for (;;) {
            const std::string::size_type end = m_pending.find('\n');
            if (end != std::string::npos) {
                line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return true;
            }
            if (m_interrupted || m_inputEnded) return false;
            pollfd ready{STDIN_FILENO, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                m_pending.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                m_inputEnded = true;
                // A last line without its line feed still counts.
                if (!m_pending.empty()) {
                    line = m_pending;
                    m_pending.clear();
                    return true;
                }
            }
        }
    }

    std::istream* m_answers;
    std::string m_pending;
    bool m_inputEnded = false;
    std::atomic<bool> m_interrupted{false};
};

// Leaves Ctrl+C and SIGTERM to StopOnSignal's thread: every thread started
// after this call inherits a mask that keeps them out of its way (a signal
// taken by one of them would end the program at once, the output left
// forced). Called before the archive's threads start.
inline void BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

// Ctrl+C or SIGTERM stop the run at its next wait or prompt, so that a
// forced output is set back to Normal before the program ends.
class StopOnSignal {
public:
    // `stop` is called on the watching thread for each signal.
    explicit StopOnSignal(std::function<void()> stop) {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_thread = std::thread([this, stop = std::move(stop)] {
            const timespec slice{0, 100 * 1000 * 1000};
            while (!m_done) {
                if (sigtimedwait(&m_signals, nullptr, &slice) > 0) stop();
            }
        });
    }
    ~StopOnSignal() {
        m_done = true;
        m_thread.join();
        pthread_sigmask(SIG_UNBLOCK, &m_signals, nullptr);
    }

private:
    sigset_t m_signals;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

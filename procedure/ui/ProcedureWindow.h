// "Procedura di collaudo": runs a procedure file on one unit after another.
// The operator picks the file (remembered), the COM name and the operator's
// name, scans or types the matricola and presses Enter; the steps are listed
// with their state, the running one with its live value (a stability wait
// with the plot of its window and the allowed band), the prompts appear in
// the window with their picture, and the unit's outcome is shown large at
// the end with its record ready to save as JSON or as a certificate (PDF).
//
// The runner works on a thread of its own with its own MeterLink: the
// window never waits on the meter. When the serial panel has the chosen port
// open, the run borrows the panel's connection (MeterLink::Lend) and gives it
// back when it ends, whatever way; meanwhile the panels find no usable port.
// Otherwise the window opens the port itself and closes it at the end. A
// prompt crosses threads (the runner asks, the window shows it, the runner
// waits for the answer); Interrompi or closing the window answers Stop. Each
// unit goes to the archive as its run goes, through the writer the window's
// owner hands in.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "Runner.h"

class ArchiveWriter;
class Prompter;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;

namespace procedure {

class ProcedureRun;
class StabilityPlot;

// The state a step shows in the list.
enum class StepState { Waiting, Running, Conforme, NonConforme, Errore, Interrotto };
// "in attesa", "in corso", "CONFORME", ...
QString StepStateText(StepState state);

class ProcedureWindow : public QDialog {
public:
    // `archive`: the writer that records every unit in the archive (the
    // program's RecordsSession's); nullptr: units are not archived.
    explicit ProcedureWindow(Prompter& prompter, ArchiveWriter* archive = nullptr,
                             QWidget* parent = nullptr);
    ~ProcedureWindow() override;

    // Checks the file, the dates, the matricola and the port, then starts the
    // unit's test; a refusal is said in a box and nothing is sent.
    void Start();
    // Stops the running unit: a prompt waiting is answered Stop.
    void Stop();
    // Clears the unit's fields (not the file, COM or operator) for the next.
    void NextUnit();
    // Asks where and writes the last unit's record as JSON.
    void SaveRecord();
    // Asks where and writes the last unit's certificate (PDF), headed from
    // the settings, on a thread of its own; a failure is said in a box.
    void SaveCertificate();
    bool WritingCertificate() const { return m_certificateWriter != nullptr; }

    bool Running() const;
    // The last unit's record, once its run ended.
    const std::optional<UnitRecord>& LastRecord() const { return m_record; }
    StepState State(int step) const;
    int StepCount() const;

    // Settings group of the window.
    static constexpr const char* kSettingsGroup = "Procedura";

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class ProcedureRun;

    enum class PromptKind { Confirm, YesNo, Milliamperes };

    void Browse();
    void FillPorts();
    void ShowSteps(const Procedure& procedure);
    void SetState(int step, StepState state, const QString& note = QString());
    void UpdateProgress();
    void EnableFields();
    // Clears the live value and hides its plot.
    void ClearLive();
    // Called on the window's thread by the run.
    void OnStepStarted(int step, int attempt);
    void OnStepEnded(int step, Outcome outcome, const QString& note);
    void OnSampled(const StabilityWindow& window);
    void OnNotice(const QString& text);
    void OnPrompt(PromptKind kind, const QString& text, const QString& image);
    void OnFinished(const UnitRecord& record);
    void OnOutputLeftForced(const QString& reason);
    void Answer(OperatorInterface::Answer answer);
    void HidePrompt();
    // Waits (bounded) for the run's thread to end.
    void EndRun();

    Prompter& m_prompter;
    ArchiveWriter* const m_archive;
    QLineEdit* m_file = nullptr;
    QPushButton* m_browse = nullptr;
    QComboBox* m_port = nullptr;
    QLineEdit* m_serial = nullptr;
    QLineEdit* m_operator = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_title = nullptr;
    QTableWidget* m_steps = nullptr;
    QLabel* m_live = nullptr;
    StabilityPlot* m_plot = nullptr;
    QProgressBar* m_progress = nullptr;
    QGroupBox* m_prompt = nullptr;
    QLabel* m_promptText = nullptr;
    QLabel* m_promptImage = nullptr;
    QLineEdit* m_promptValue = nullptr;
    QLabel* m_promptError = nullptr;
    QPushButton* m_promptOk = nullptr;
    QPushButton* m_promptYes = nullptr;
    QPushButton* m_promptNo = nullptr;
    QPushButton* m_promptStop = nullptr;
    QLabel* m_outcome = nullptr;
    QLabel* m_failed = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_certificate = nullptr;
    QPushButton* m_next = nullptr;

    PromptKind m_promptKind = PromptKind::Confirm;
    std::vector<StepState> m_states;
    int m_running = -1;
    std::shared_ptr<ProcedureRun> m_run;
    std::optional<UnitRecord> m_record;
    QThread* m_certificateWriter = nullptr;  // while a certificate is written
};

}  // namespace procedure

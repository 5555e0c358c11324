// "Banco multiplo": one procedure file run on several meters at once, a row
// per slot (2 to 8, each a COM name from the port table; the set is
// remembered): the device it opens and whether it is present, the matricola
// (a scan and Enter in a row's field starts that row), the state, the running
// step, the progress, the live value, the outcome large and coloured,
// "Certificato..." once the row's unit ended, and "Interrompi". "Avvia tutti"
// starts every row with a matricola, in one batch. The prompts of all rows
// queue and are shown one at a time, each naming its slot. Every unit goes
// to the archive as its run goes, with its slot's COM name and the batch.
//
// Thin over station/Station: each slot runs on its own thread with its own
// MeterLink; the window reads the slots' status when told they changed and
// never waits on a meter.
#pragma once

#include <QDialog>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Station.h"

class ArchiveWriter;
class Prompter;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QGridLayout;
class QThread;

namespace station {

class StationWindow : public QDialog {
public:
    // `archive`: the writer that records every unit (the program's own);
    // nullptr: the units are not archived.
    explicit StationWindow(Prompter& prompter, ArchiveWriter* archive = nullptr,
                           QWidget* parent = nullptr);
    ~StationWindow() override;

    // Starts the row's unit with the matricola in its field; a refusal is
    // said in a box and nothing is sent.
    void StartSlot(int slot);
    // Starts every row that has a matricola and is not running, in one batch.
    void StartAll();
    // Asks the row's unit to stop; returns at once.
    void StopSlot(int slot);
    // Asks where to save the certificate of the row's last unit and writes it
    // on a thread of its own.
    void SaveCertificate(int slot);
    bool WritingCertificate() const { return !m_certificateWriters.empty(); }
    int SlotCount() const { return static_cast<int>(m_rows.size()); }
    bool AnyRunning() const;
    // The slot's status as its row shows it; idle before any start.
    SlotStatus Status(int slot) const;
    // The record of the slot's last unit, once it ended.
    std::optional<procedure::UnitRecord> Record(int slot) const;

    // Settings group of the window.
    static constexpr const char* kSettingsGroup = "BancoMultiplo";

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row;
    struct Bench;
    class Relay;

    void SetRowCount(int count);
    void FillPorts(QComboBox* combo, int wanted);
    void ShowDevice(int slot);
    void SaveSettings();
    // A station for the file and ports chosen now, unless one still runs.
    bool Prepare(std::vector<std::pair<int, std::string>>& units);
    void Refresh(int slot);
    void RefreshPrompt();
    void Answer(procedure::OperatorInterface::Answer answer);
    void EnableFields();
    // Stops every slot and lets go of the station (bounded wait).
    void EndBench();

    Prompter& m_prompter;
    ArchiveWriter* const m_archive;
    QLineEdit* m_file = nullptr;
    QLineEdit* m_operator = nullptr;
    QSpinBox* m_count = nullptr;
    QPushButton* m_startAll = nullptr;
    QGridLayout* m_grid = nullptr;
    std::vector<std::unique_ptr<Row>> m_rows;
    QGroupBox* m_prompt = nullptr;
    QLabel* m_promptText = nullptr;
    QLineEdit* m_promptValue = nullptr;
    QPushButton* m_promptOk = nullptr;
    QPushButton* m_promptYes = nullptr;
    QPushButton* m_promptNo = nullptr;
    QPushButton* m_promptStop = nullptr;
    std::optional<Prompt> m_shown;
    std::shared_ptr<Bench> m_bench;
    std::map<int, QThread*> m_certificateWriters;  // by slot, while one is written
};

}  // namespace station

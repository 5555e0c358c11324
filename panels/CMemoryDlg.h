// Acceptance test panel: a timed series of acquisitions written to a data file.
// The series itself (AcceptanceTest) outlives the panel; the panel holds the
// timer that drives it and shows the countdown. The recorder listening to the
// series, when the program has one, is handed in to show its outcome.
#pragma once

#include <QString>
#include <memory>

#include "Dialog.h"

class AcceptancePanelRecords;
class SeriesRecorder;
struct StepResult;

class CMemoryDlg : public Dialog {
public:
    // Without a recorder: the series runs and writes its file, and the
    // records' band stays idle.
    explicit CMemoryDlg(QWidget* parent = nullptr);
    CMemoryDlg(SeriesRecorder* recorder, QWidget* parent);
    ~CMemoryDlg() override;

    static constexpr int kTimerId = 102;
    static constexpr int kTickMs = 988;

    // While the ticks drive a series, closing the panel (close box, Esc,
    // Enter) first asks whether to leave the series without acquisitions.
    void done(int result) override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(DataExchange& dx) override;
    void OnTimer(int id) override;

private:
    void OnStart();        // 1200 "Start misure continue!"
    void OnStop();         // 1203 "Stop misure continue!"
    void OnMeasureOnce();  // 1086 "Misura una volta!"
    // One acquisition of the series, from a tick or by hand.
    void RunAcquisitionStep();
    // No series: no timer, the countdown shows 0.
    void ShowNoSeries();
    // Start did not open a new file: a running series goes on as it was
    // (file, countdown, timer); without one, ShowNoSeries.
    void KeepRunningSeries();
    // Asks before the data file made from `chosen` (".txt" added) replaces an
    // existing file the save dialog did not ask about. True: go on.
    bool MayReplaceDataFile(const QString& chosen);
    void ShowError(const std::string& text, const QString& caption);
    // Acquisitions taken of the series' total, and when it should end.
    void ShowSeriesProgress();

    QString m_acquisitions;  // 1198
    QString m_seconds;       // 1199
    QString m_h;             // 1201, never set by the panel
    QString m_sigma;         // 1202, never set by the panel
    int m_remaining = 0;     // 1204
    QString m_temperature;   // 1206, never set by the panel
    // Criteria, certificate and verdict, in the panel's free band.
    std::unique_ptr<AcceptancePanelRecords> m_records;
};

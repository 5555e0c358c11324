// "Archivio collaudi": the archived series, newest first, filtered by
// matricola, date range, verdict and station; one series opens with its
// figures, verdict and plot; its data file (byte for byte) or its certificate
// can be exported; data files can be imported. Every archive access runs on a
// pool thread with a connection of its own, so the window never waits on the
// disk.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "Archive.h"

class ServerAddress;
class QTimer;

class Prompter;
class QCalendarWidget;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class SeriesTableModel;

// Control ids of the archive window.
constexpr int kArchiveMatricolaId = 1330;
constexpr int kArchiveSinceId = 1331;
constexpr int kArchiveUntilId = 1332;
constexpr int kArchiveVerdictId = 1333;
constexpr int kArchiveStationId = 1334;
constexpr int kArchiveTableId = 1335;
constexpr int kArchiveStatusId = 1336;

// The most rows the window lists at once (the newest that pass the filters).
constexpr int kArchiveWindowRows = 2000;

class ArchiveWindow : public QDialog {
public:
    // `currentCriteria`: the criteria an imported series is judged with (by
    // default those of "Criteri di collaudo" in the settings).
    ArchiveWindow(Prompter& prompter, QWidget* parent = nullptr,
                  const QString& archivePath = Archive::DefaultPath(),
                  std::function<Criteria()> currentCriteria = nullptr);
    ~ArchiveWindow() override;

    // Lists the series that pass the filters (in the background).
    void Search();
    // Imports data files (in the background), then lists again.
    void ImportFiles(const QStringList& paths);
    // The selected series: its window, its data file, its certificate.
    void OpenSelected();
    void ExportSelectedData();
    void ExportSelectedCertificate();
    // Judges the selected series, imported and never judged, with the
    // current criteria once the operator agrees; `judged` gets it as stored
    // then (the series window shows it).
    void JudgeSelected(std::function<void(const StoredSeries&)> judged = nullptr);

    // True while an archive access is under way (tests wait for it).
    bool Busy() const { return m_pending > 0; }
    int RowCount() const;
    const SeriesRow* Row(int index) const;
    void SelectRow(int index);
    QLineEdit* MatricolaFilter() const { return m_matricola; }
    QLineEdit* SinceFilter() const { return m_since; }
    QLineEdit* UntilFilter() const { return m_until; }
    QComboBox* VerdictFilter() const { return m_verdict; }
    QComboBox* StationFilter() const { return m_station; }
    // The calendars beside the date fields.
    QCalendarWidget* SinceCalendar() const { return m_sinceCalendar; }
    QCalendarWidget* UntilCalendar() const { return m_untilCalendar; }
    QString StatusText() const;

private:
    // Runs `work` on a pool thread with its own archive connection; the
    // function it returns runs back on the window's thread, if the window is
    // still there.
    // `local`: the bench's own file even when the window shows a server.
    void Background(std::function<std::function<void()>(Archive&, QString& error)> work,
                    bool local = false);
    void WithSelected(std::function<void(const StoredSeries&)> use);
    void Report(const QString& text, bool error);
    // A calendar button after `field` in `filters`: a day picked is typed in.
    QCalendarWidget* AddCalendar(QLineEdit* field, QHBoxLayout* filters);

    Prompter& m_prompter;
    QString m_path;
    std::function<Criteria()> m_currentCriteria;
    // The plant's server when one is set (every station's series); the window
    // falls back to m_path, saying so, while it cannot be reached.
    std::shared_ptr<const ServerAddress> m_server;
    QString m_serverProblem;  // a server setting that could not be used
    QTimer* m_refresh = nullptr;
    QLineEdit* m_matricola;
    QLineEdit* m_since;
    QLineEdit* m_until;
    QCalendarWidget* m_sinceCalendar = nullptr;
    QCalendarWidget* m_untilCalendar = nullptr;
    QComboBox* m_verdict;
    QComboBox* m_station;
    QTableView* m_table;
    SeriesTableModel* m_model;
    QLabel* m_status;
    int m_pending = 0;
};

// Saves `series`' data file or certificate where the operator chooses.
void ExportDataFile(const StoredSeries& series, Prompter& prompter, QWidget* owner);
void ExportCertificate(const StoredSeries& series, Prompter& prompter, QWidget* owner);

// "Archivio collaudi": the archived series, newest first, filtered by
// matricola, date range, verdict and station; one series opens with its
// figures, verdict and plot; its data file (byte for byte) or its certificate
// can be exported; data files can be imported. A second page lists the units
// tested by a procedure (UnitArchiveView.h). Every archive access runs on a
// pool thread with a connection of its own, so the window never waits on the
// disk.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Archive.h"
#include "UnitArchiveView.h"

class ServerAddress;
class QTimer;

class Prompter;
class QCalendarWidget;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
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
    // The pages "Serie" and "Unità", and the units' page.
    QTabWidget* Pages() const { return m_pages; }
    UnitArchiveView* Units() const { return m_units; }

private:
    // Runs `work` on a pool thread with its own archive connection; the
    // function it returns runs back on the window's thread, if the window is
    // still there.
    // `local`: the bench's own file even when the window shows a server.
    // `status`: where an error and a fallback to the local file are said
    // (the series' status line when nullptr).
    void Background(ArchiveWork work, bool local = false, QLabel* status = nullptr);
    void WithSelected(std::function<void(const StoredSeries&)> use);
    void Report(const QString& text, bool error, QLabel* status = nullptr);
    // The units' page, beside the series'.
    void AddUnitsPage();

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
    QTabWidget* m_pages = nullptr;
    UnitArchiveView* m_units = nullptr;
    bool m_unitsListed = false;  // the units' page lists when first shown
    int m_pending = 0;
};

// Saves `series`' data file or certificate where the operator chooses.
void ExportDataFile(const StoredSeries& series, Prompter& prompter, QWidget* owner);
void ExportCertificate(const StoredSeries& series, Prompter& prompter, QWidget* owner);

// What the archive's pages share.
// A calendar button after `field` in `filters`: a day picked is typed in.
QCalendarWidget* AddDayCalendar(QWidget* owner, QLineEdit* field, QHBoxLayout* filters);
// "<matricola>_<AAAAMMGG><suffix>" for a save dialog, the matricola kept to
// what a file name on any system takes (`none` when there is none); `day`
// "AAAA-MM-GG", or empty.
QString SuggestedExportName(QString matricola, const QString& none, QString day,
                            const QString& suffix);
// The file an export writes: the save dialog with `suggested`, the name
// chosen with `suffix` added as `needsSuffix` says; when that makes it the
// name of a file that exists, the dialog asked about another name, so the
// question is asked here. Nothing when the operator cancels.
std::optional<QString> ChooseExportPath(const QString& suggested, const QString& suffix,
                                        const std::function<bool(const QString&)>& needsSuffix,
                                        Prompter& prompter, QWidget* owner);

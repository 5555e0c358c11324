// The units' page of "Archivio collaudi": the units a procedure tested,
// newest first, filtered by matricola, model, outcome, date range and batch
// (the units a bench started together); one
// unit opens with its steps, attempts and measurements, outcomes coloured;
// its record can be exported as JSON. The archive is read through the window
// that holds the page (on pool threads, never on the window's thread).
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "Archive.h"

class Prompter;
class QCalendarWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class UnitTableModel;
namespace procedure {
struct UnitRecord;
}

// Control ids of the units' page.
constexpr int kUnitsMatricolaId = 1340;
constexpr int kUnitsModelId = 1341;
constexpr int kUnitsOutcomeId = 1342;
constexpr int kUnitsSinceId = 1343;
constexpr int kUnitsUntilId = 1344;
constexpr int kUnitsTableId = 1345;
constexpr int kUnitsStatusId = 1346;
constexpr int kUnitsBatchId = 1347;

// Work on an archive connection of a pool thread; the function it returns
// runs back on the window's thread.
using ArchiveWork = std::function<std::function<void()>(Archive&, QString& error)>;
// Runs `work` as the window does; an error is said in `status` and a box.
using ArchiveRunner = std::function<void(ArchiveWork work, QLabel* status)>;

class UnitArchiveView : public QWidget {
public:
    // `close`: what "Chiudi" does (closes the window).
    UnitArchiveView(Prompter& prompter, ArchiveRunner run, std::function<void()> close,
                    QWidget* parent);

    // Lists the units that pass the filters (in the background).
    void Search();
    // The selected unit: its window, its record as JSON, its certificate.
    void OpenSelected();
    void ExportSelectedJson();
    void ExportSelectedCertificate();

    int RowCount() const;
    const UnitRow* Row(int index) const;
    void SelectRow(int index);
    QLineEdit* MatricolaFilter() const { return m_matricola; }
    QComboBox* ModelFilter() const { return m_model; }
    QComboBox* OutcomeFilter() const { return m_outcome; }
    QLineEdit* SinceFilter() const { return m_since; }
    QLineEdit* UntilFilter() const { return m_until; }
    QLineEdit* BatchFilter() const { return m_batch; }
    QString StatusText() const;

private:
    void WithSelected(std::function<void(const procedure::UnitRecord&)> use);
    void Report(const QString& text, bool error);

    Prompter& m_prompter;
    ArchiveRunner m_run;
    QLineEdit* m_matricola;
    QComboBox* m_model;
    QComboBox* m_outcome;
    QLineEdit* m_since;
    QLineEdit* m_until;
    QLineEdit* m_batch;
    QTableView* m_table;
    UnitTableModel* m_rows;
    QLabel* m_status;
};

// Saves `unit`'s record as JSON where the operator chooses.
void ExportUnitJson(const procedure::UnitRecord& unit, Prompter& prompter, QWidget* owner);
// The unit's certificate (PDF) where the operator says; a failure said in a box.
void ExportUnitCertificate(const procedure::UnitRecord& unit, Prompter& prompter, QWidget* owner);

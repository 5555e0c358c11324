/*
 * Searches the archive for tested units, lists them, and opens or exports the selected one.
 * Search() turns the filter fields into a UnitFilter and fills UnitTableModel with summary rows;
 * WithSelected() takes the id of the selected row and loads the full UnitRecord for UnitDialog or
 * an export. Both hand m_run a function in two stages: the outer one reads the archive and touches
 * no widget, and the one it returns updates the window. The two export functions serve the list's
 * buttons and the dialog's alike.
 */
#include "UnitArchiveView.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <tuple>

#include "ArchiveWindow.h"
#include "Certificate.h"
#include "ExportFile.h"
#include "OutcomeColours.h"
#include "Prompter.h"
#include "RecordJson.h"
#include "Runner.h"
#include "SettingsStore.h"
#include "UnitCertificate.h"
#include "UnitDetails.h"

using procedure::Outcome;
using procedure::UnitRecord;

namespace {

const QString kCaption = QStringLiteral("Archivio collaudi");

// The colour of an outcome as a list shows it ("CONFORME", "INCOMPLETA").
QColor ListedOutcomeColour(const UnitRow& row) {
    // Tested before parsing because Outcome has no value for a run that never ended.
    if (row.outcome == kUnitIncomplete) return kIncompleteCellColour;
    procedure::Outcome outcome;
    // A text that names no outcome gives an invalid colour, which data() turns into no background
    // at all.
    if (!procedure::ParseOutcome(row.outcome.toStdString(), outcome)) return QColor();
    return OutcomeCellColour(outcome, row.marginal);
}

// "2026-12-14 21:30:05" of a stored "2026-12-14T21:30:05+01:00": the bench's
// own time when the unit began.
QString ListedTime(const QString& iso) {
    // Nineteen characters reach exactly to the seconds, so the offset "+01:00" falls away and the
    // hour is not converted to the viewer's zone.
    QString text = iso.left(19);
    // The length is checked before index 10 is read: an empty text or a bare "2026-12-14" comes
    // back unchanged.
    if (text.size() > 10 && text[10] == QLatin1Char('T')) text[10] = QLatin1Char(' ');
    return text;
}

}  // namespace

// A read-only table of summary rows, nine columns wide. The column numbers in data(), the headings
// in headerData() and the coloured column 3 have to agree.
class UnitTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the whole list inside a model reset. The reset drops the view's selection and
    // current index, and pointers got from Row() no longer hold, so Search() notes the selected id
    // beforehand.
    void SetRows(std::vector<UnitRow> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<UnitRow>& Rows() const { return m_rows; }

    // A valid parent means a child of a cell; a flat table has none, hence 0 rows and 0 columns
    // there.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 9; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const UnitRow& row = m_rows[static_cast<std::size_t>(index.row())];
        // Only the outcome cell is coloured; the other columns keep the view's own background.
        if (role == Qt::BackgroundRole && index.column() == 3) {
            const QColor colour = ListedOutcomeColour(row);
            return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
        }
        if (role != Qt::DisplayRole) return {};
        // A unit that never ended has no outcome to print and no first-pass answer: column 3 says
        // "incompleta" and column 4 a dash, whatever `firstPass` holds.
        const bool ended = row.outcome != kUnitIncomplete;
        const auto orDash = [](const QString& text) {
            return text.isEmpty() ? QStringLiteral("—") : text;
        };
        switch (index.column()) {
            case 0:
                return ListedTime(row.startedAt);
            case 1:
                return orDash(row.matricola);
            case 2:
                return orDash(row.model);
            case 3:
                if (!ended) return QStringLiteral("incompleta");
                return row.marginal ? row.outcome + QStringLiteral(" (marginale)") : row.outcome;
            case 4:
                return !ended ? QStringLiteral("—")
                              : (row.firstPass ? QStringLiteral("sì") : QStringLiteral("no"));
            case 5:
                return orDash(row.station);
            case 6:
                // Both texts go in through one arg() call, which replaces in a single pass: a
                // procedure name that itself contains "%2" is shown as it is.
                return QStringLiteral("«%1» v. %2").arg(row.procedureName, row.procedureVersion);
            case 7:
                return orDash(row.batch);
            default:
                return row.id;
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
        // In the order of the cases in data(). The texts are UTF-8, hence fromUtf8 below.
        static const char* const kHeads[] = {"Inizio",    "Matricola",       "Modello",
                                             "Esito",     "Primo passaggio", "Postazione",
                                             "Procedura", "Lotto",           "Identificativo"};
        return QString::fromUtf8(kHeads[section]);
    }

private:
    std::vector<UnitRow> m_rows;
};

namespace {

// One unit: its outcome large and coloured, its heading, and every step with
// each attempt and its measurements, outcomes coloured. Fits a 1280 x 800
// screen: the heading and the steps scroll.
class UnitDialog : public QDialog {
public:
    // The record is copied into m_unit, so the export buttons do not depend on the caller's
    // object. `prompter` is captured by reference and must outlive the dialog.
    UnitDialog(const UnitRecord& unit, Prompter& prompter, QWidget* parent)
        : QDialog(parent), m_unit(unit) {
        setObjectName(QStringLiteral("unita"));
        setWindowTitle(QStringLiteral("Unità collaudata ") +
                       QString::fromStdString(unit.serialNumber));
        auto* layout = new QVBoxLayout(this);
        auto* outcome = new QLabel(UnitOutcomeLine(unit), this);
        outcome->setObjectName(QStringLiteral("esito"));
        outcome->setWordWrap(true);
        outcome->setMargin(8);
        QFont big = outcome->font();
        big.setBold(true);
        big.setPointSizeF(big.pointSizeF() * 1.4);
        outcome->setFont(big);
        // `incomplete` decides before `outcome`, as in the list, so an unfinished run never takes
        // the colour of a verdict.
        const QColor colour = unit.incomplete ? kIncompleteCellColour
                                              : OutcomeCellColour(unit.outcome, unit.marginal);
        outcome->setStyleSheet(QStringLiteral("background-color: %1;").arg(colour.name()));
        layout->addWidget(outcome);

        auto* split = new QSplitter(Qt::Vertical, this);
        auto* heading = new QTextBrowser(split);
        heading->setObjectName(QStringLiteral("dettagli"));
        // Long identifiers without spaces may break anywhere, so they wrap instead of widening the
        // page.
        heading->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        heading->setHtml(HeadingHtml(unit));
        auto* steps = new QTreeWidget(split);
        steps->setObjectName(QStringLiteral("passi"));
        FillSteps(*steps, unit);
        split->addWidget(heading);
        split->addWidget(steps);
        // Spare height is shared one part to the heading and two to the steps.
        split->setStretchFactor(0, 1);
        split->setStretchFactor(1, 2);
        layout->addWidget(split, 1);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* exportJson = new QPushButton(QStringLiteral("Esporta JSON..."), this);
        auto* certificate = new QPushButton(QStringLiteral("Certificato..."), this);
        certificate->setObjectName(QStringLiteral("certificato_unita"));
        auto* close = new QPushButton(QStringLiteral("Chiudi"), this);
        buttons->addWidget(exportJson);
        buttons->addWidget(certificate);
        buttons->addWidget(close);
        layout->addLayout(buttons);
        resize(1000, 680);
        connect(exportJson, &QPushButton::clicked, this,
                [this, &prompter] { ExportUnitJson(m_unit, prompter, this); });
        connect(certificate, &QPushButton::clicked, this,
                [this, &prompter] { ExportUnitCertificate(m_unit, prompter, this); });
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
    }

private:
    // Labels and values are escaped because the text is read as HTML: a value such as "<5" would
    // otherwise be taken for markup and vanish from the page.
    static QString HeadingHtml(const UnitRecord& unit) {
        QString text = QStringLiteral("<table>");
        for (const UnitDetailLine& line : UnitHeadingLines(unit))
            text += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                        .arg(line.label.toHtmlEscaped(), line.value.toHtmlEscaped());
        return text + QStringLiteral("</table>");
    }

    // Column 3 is "Esito". An invalid colour leaves the tree's default background.
    static void Colour(QTreeWidgetItem* item, const QColor& colour) {
        if (colour.isValid()) item->setBackground(3, colour);
    }

    // Steps, each with its attempts, each attempt with its measurements.
    static void FillSteps(QTreeWidget& tree, const UnitRecord& unit) {
        tree.setColumnCount(4);
        tree.setHeaderLabels({QStringLiteral("Passo, tentativo, misura"), QStringLiteral("Valore"),
                              QStringLiteral("Limiti"), QStringLiteral("Esito")});
        int number = 0;
        for (const procedure::StepRecord& step : unit.steps) {
            // The first arg() puts in the number and leaves "1. %2 (%3)"; the second fills both
            // remaining places in one pass, so a "%" in the step's name is not taken for a
            // placeholder. The item belongs to the tree, which deletes it.
            auto* stepItem = new QTreeWidgetItem(
                &tree,
                {QStringLiteral("%1. %2 (%3)")
                     .arg(++number)
                     .arg(QString::fromStdString(step.name),
                          QString::fromUtf8(procedure::StepTypeName(step.type))),
                 QString(), QString(), QString::fromUtf8(procedure::OutcomeText(step.outcome))});
            Colour(stepItem, OutcomeCellColour(step.outcome));
            for (const procedure::Attempt& attempt : step.attempts) {
                QString name = AttemptText(attempt);
                // An attempt linked to a recorded series shows that series' id after its text; the
                // others show the attempt's text alone.
                if (!attempt.seriesId.empty())
                    name +=
                        QStringLiteral(", serie %1").arg(QString::fromStdString(attempt.seriesId));
                auto* attemptItem = new QTreeWidgetItem(
                    stepItem, {name, QString(), QString(), AttemptOutcomeText(attempt)});
                Colour(attemptItem, OutcomeCellColour(attempt.outcome));
                for (const procedure::Measurement& m : attempt.measurements) {
                    auto* item = new QTreeWidgetItem(
                        attemptItem, {QString::fromStdString(m.name), MeasurementValueText(m),
                                      MeasurementLimitsText(m), MeasurementOutcomeText(m)});
                    // A measurement that was not judged stays uncoloured, since its `outcome`
                    // field is no verdict.
                    if (m.judged) Colour(item, OutcomeCellColour(m.outcome, m.marginal));
                }
            }
        }
        // The steps recorded before the run broke off may all be green, so a last row says that
        // the following ones are missing.
        if (unit.incomplete)
            new QTreeWidgetItem(&tree, {QStringLiteral("Il collaudo non è arrivato alla fine: "
                                                       "mancano i passi seguenti"),
                                        QString(), QString(), QStringLiteral("incompleta")});
        // Comes after the filling because it expands just the items that exist at the time of the
        // call.
        tree.expandAll();
        tree.header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        tree.header()->setStretchLastSection(true);
    }

    UnitRecord m_unit;
};

}  // namespace

// Shows a message only when writing fails. Both the list page and the unit's dialog call it, each
// passing itself as `owner` so that the windows open over it.
void ExportUnitJson(const UnitRecord& unit, Prompter& prompter, QWidget* owner) {
    // ".json" for a name without a suffix of its own, as the data file's ".txt".
    const QString suffix = QStringLiteral(".json");
    // The first ten characters of the start time are its day: serial number "A17" begun on
    // 2026-12-14 suggests "A17_20261214.json". Any suffix the operator types is respected:
    // "rapporto" becomes "rapporto.json", while "rapporto.txt" stays.
    const std::optional<QString> path = ChooseExportPath(
        SuggestedExportName(QString::fromStdString(unit.serialNumber), QStringLiteral("unita"),
                            QString::fromStdString(procedure::IsoTime(unit.start)).left(10),
                            suffix),
        suffix, [](const QString& chosen) { return QFileInfo(chosen).suffix().isEmpty(); },
        prompter, owner);
    // Cancelling is not an error and ends without a message.
    if (!path) return;
    QString error;
    if (!WriteExportFile(*path, QByteArray::fromStdString(procedure::UnitRecordJson(unit)), error))
        prompter.MessageBox(
            owner,
            QStringLiteral("Impossibile scrivere il rapporto JSON\n%1\n%2").arg(*path, error),
            kCaption, MsgIcon::Error);
}

// Follows the steps of ExportUnitJson, but with a stricter rule for the suffix and with the
// company's heading added from the settings.
void ExportUnitCertificate(const UnitRecord& unit, Prompter& prompter, QWidget* owner) {
    const QString suffix = QStringLiteral(".pdf");
    const std::optional<QString> path = ChooseExportPath(
        SuggestedExportName(
            QString::fromStdString(unit.serialNumber), QStringLiteral("certificato"),
            QString::fromStdString(procedure::IsoTime(unit.start)).left(10), suffix),
        suffix,
        [](const QString& chosen) {
            // Here a different suffix is not enough: "unita.v2" becomes "unita.v2.pdf", whereas
            // "unita.PDF" is kept because case is ignored.
            return !chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
        },
        prompter, owner);
    if (!path) return;
    QString error;
    // The heading is loaded at each export, so a change made in the settings shows in the next
    // certificate. The temporary settings object lives until the whole condition has been
    // evaluated.
    if (!WriteUnitCertificate(unit, LoadCertificateHeading(*OpenSettingsStore()), *path, error))
        prompter.MessageBox(
            owner, QStringLiteral("Impossibile scrivere il certificato\n%1\n%2").arg(*path, error),
            kCaption, MsgIcon::Error);
}

// `run` and `close` must both hold a function, as they are called without a test. `prompter` is
// kept by reference and must outlive the view.
UnitArchiveView::UnitArchiveView(Prompter& prompter, ArchiveRunner run, std::function<void()> close,
                                 QWidget* parent)
    : QWidget(parent), m_prompter(prompter), m_run(std::move(run)) {
    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    // Appends a label and its field to the row, so the order of the calls below is the order on
    // screen.
    auto addFilter = [&](const QString& label, QWidget* field, int id) {
        field->setObjectName(QStringLiteral("id%1").arg(id));
        filters->addWidget(new QLabel(label, this));
        filters->addWidget(field);
    };
    m_matricola = new QLineEdit(this);
    m_matricola->setPlaceholderText(QStringLiteral("tutta o una parte"));
    m_model = new QComboBox(this);
    // Editable, so a model can be typed before any search has filled the list, or one that is not
    // in it.
    m_model->setEditable(true);
    m_model->setMinimumWidth(120);
    m_outcome = new QComboBox(this);
    // "Tutti" has to stay at index 0: Search() sets an outcome filter only for a higher index.
    m_outcome->addItem(QStringLiteral("Tutti"));
    m_outcome->addItems(UnitOutcomes());
    m_since = new QLineEdit(this);
    m_until = new QLineEdit(this);
    m_batch = new QLineEdit(this);
    m_batch->setPlaceholderText(QStringLiteral("tutto o l'inizio"));
    addFilter(QStringLiteral("Matricola"), m_matricola, kUnitsMatricolaId);
    addFilter(QStringLiteral("Modello"), m_model, kUnitsModelId);
    addFilter(QStringLiteral("Esito"), m_outcome, kUnitsOutcomeId);
    addFilter(QStringLiteral("Dal"), m_since, kUnitsSinceId);
    // Called right after its field is added, so that the button lands beside it in the row.
    AddDayCalendar(this, m_since, filters);
    addFilter(QStringLiteral("Al"), m_until, kUnitsUntilId);
    AddDayCalendar(this, m_until, filters);
    addFilter(QStringLiteral("Lotto"), m_batch, kUnitsBatchId);
    auto* search = new QPushButton(QStringLiteral("Cerca"), this);
    filters->addWidget(search);
    layout->addLayout(filters);

    m_rows = new UnitTableModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("id%1").arg(kUnitsTableId));
    m_table->setModel(m_rows);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto* actions = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("id%1").arg(kUnitsStatusId));
    m_status->setWordWrap(true);
    actions->addWidget(m_status, 1);
    auto* open = new QPushButton(QStringLiteral("Apri..."), this);
    auto* exportJson = new QPushButton(QStringLiteral("Esporta JSON..."), this);
    auto* certificate = new QPushButton(QStringLiteral("Certificato..."), this);
    certificate->setObjectName(QStringLiteral("certificato_unita"));
    auto* closeButton = new QPushButton(QStringLiteral("Chiudi"), this);
    for (QPushButton* button : {open, exportJson, certificate, closeButton})
        actions->addWidget(button);
    layout->addLayout(actions);

    connect(search, &QPushButton::clicked, this, [this] { Search(); });
    // Enter in a text field searches at once. The model and outcome boxes are not connected: a
    // choice there counts from the next search.
    for (QLineEdit* field : {m_matricola, m_since, m_until, m_batch})
        connect(field, &QLineEdit::returnPressed, this, [this] { Search(); });
    connect(m_table, &QTableView::doubleClicked, this, [this] { OpenSelected(); });
    connect(open, &QPushButton::clicked, this, [this] { OpenSelected(); });
    connect(exportJson, &QPushButton::clicked, this, [this] { ExportSelectedJson(); });
    connect(certificate, &QPushButton::clicked, this, [this] { ExportSelectedCertificate(); });
    connect(closeButton, &QPushButton::clicked, this, [close] { close(); });
}

// Ordinary news goes to the status line alone. An error is written there first and then shown in a
// box, so its text remains after the box is closed.
void UnitArchiveView::Report(const QString& text, bool error) {
    m_status->setText(text);
    if (error) m_prompter.MessageBox(this, text, kCaption, MsgIcon::Error);
}

// Reads the fields here, on the window's thread, and passes the filter by value, so the background
// part needs no widget.
void UnitArchiveView::Search() {
    UnitFilter filter;
    filter.matricola = m_matricola->text().trimmed();
    filter.model = m_model->currentText().trimmed();
    // Index 0 is "Tutti" and leaves the outcome filter unset.
    if (m_outcome->currentIndex() > 0) filter.outcome = m_outcome->currentText();
    filter.batch = m_batch->text().trimmed();
    // Pairs each date field with the member of `filter` it fills and the label used in the
    // message. An empty field leaves its date as UnitFilter sets it by default.
    for (auto [field, date, name] :
         {std::tuple{m_since, &filter.since, "Dal"}, std::tuple{m_until, &filter.until, "Al"}}) {
        const QString text = field->text().trimmed();
        if (text.isEmpty()) continue;
        *date = ParseFilterDate(text);
        // A bad date ends the search before the archive is asked, and the rows already listed
        // stay. With two bad dates, only "Dal" is reported.
        if (!date->isValid()) {
            Report(QStringLiteral("%1: data non valida \"%2\" (forma GG/MM/AAAA oppure "
                                  "AAAA-MM-GG).")
                       .arg(QLatin1String(name), text),
                   true);
            return;
        }
    }
    // The newest, and one more to know whether there are others.
    filter.limit = kArchiveWindowRows + 1;
    // The view can be destroyed while the query runs. The QPointer turns null then; it is merely
    // copied in the background and tested on the window's thread, where widgets are destroyed.
    QPointer<UnitArchiveView> self(this);
    m_run(
        [self, filter](Archive& archive, QString& error) -> std::function<void()> {
            // Shared because std::function needs copyable captures: the background part fills the
            // vector and the returned function empties it, without copying the rows between them.
            auto rows = std::make_shared<std::vector<UnitRow>>();
            // On failure an empty function goes back and `error` carries the reason; list and
            // fields are left alone.
            if (!archive.ListUnits(filter, *rows, error)) return {};
            const QStringList models = archive.UnitModels(error);
            // An empty list of models may be genuine, so the error text, not the list, tells
            // whether the call failed.
            if (!error.isEmpty()) return {};
            return [self, rows, models] {
                if (!self) return;
                // Taken before SetRows(), which invalidates both the current index and the row
                // pointer; hence the id is copied into a QString. With no current row the index is
                // -1 and Row() gives nullptr.
                const UnitRow* selected = self->Row(self->m_table->currentIndex().row());
                const QString selectedId = selected != nullptr ? selected->id : QString();
                // With the limit at 2001, 2001 rows back mean that more exist, and the list is cut
                // to 2000; exactly 2000 back mean the list is complete.
                const bool more = rows->size() > static_cast<std::size_t>(kArchiveWindowRows);
                if (more) rows->resize(kArchiveWindowRows);
                // `rows` is moved from here on, so later counts come from RowCount().
                self->m_rows->SetRows(std::move(*rows));
                // Finds the selected unit again by id, not by position: a newly tested unit at the
                // top moves the old row 0 to row 1. A unit that no longer passes the filters is
                // left unselected.
                for (int i = 0; !selectedId.isEmpty() && i < self->RowCount(); ++i)
                    if (self->Row(i)->id == selectedId) self->SelectRow(i);
                // clear() also wipes the text in the editable box, so it is saved and put back
                // after the refill. What the operator typed meanwhile survives, even when it
                // matches no listed model.
                const QString typed = self->m_model->currentText();
                self->m_model->clear();
                // The blank first entry lets the operator go back to an empty model text from the
                // list.
                self->m_model->addItem(QString());
                self->m_model->addItems(models);
                self->m_model->setCurrentText(typed);
                // One arg() fills both "%1", as it replaces all occurrences of the lowest-numbered
                // place.
                self->m_status->setText(
                    more ? QStringLiteral("Più di %1 unità: mostrate le %1 più recenti; "
                                          "restringere i filtri per vedere le altre.")
                               .arg(kArchiveWindowRows)
                         : QStringLiteral("Unità trovate: %1").arg(self->RowCount()));
            };
        },
        m_status);
}

int UnitArchiveView::RowCount() const {
    return static_cast<int>(m_rows->Rows().size());
}

// Accepts any index, including the -1 of an invalid QModelIndex, and answers nullptr outside the
// list. The pointer holds only until the next SetRows().
const UnitRow* UnitArchiveView::Row(int index) const {
    if (index < 0 || index >= RowCount()) return nullptr;
    return &m_rows->Rows()[static_cast<std::size_t>(index)];
}

void UnitArchiveView::SelectRow(int index) {
    m_table->selectRow(index);
}

QString UnitArchiveView::StatusText() const {
    return m_status->text();
}

// The list holds summaries, so the full record is loaded by id before `use` gets it. Without a
// selection it leaves a hint in the status line and asks the archive nothing. A failed load
// returns an empty function, and `use` is not called.
void UnitArchiveView::WithSelected(std::function<void(const UnitRecord&)> use) {
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        Report(QStringLiteral("Scegliere prima un'unità nell'elenco."), false);
        return;
    }
    // Row() cannot be null here, the index coming from a selected row. The id is copied because
    // another search may replace the rows before the load runs.
    const QString id = Row(selected.front().row())->id;
    m_run(
        [id, use](Archive& archive, QString& error) -> std::function<void()> {
            auto unit = std::make_shared<UnitRecord>();
            if (!archive.LoadUnit(id, *unit, error)) return {};
            // The shared record stays alive while `use` runs, even through a modal dialog. The
            // callers' functions capture the view without a test of their own, so the runner must
            // call back only while the view exists.
            return [unit, use] { use(*unit); };
        },
        m_status);
}

void UnitArchiveView::OpenSelected() {
    // exec() returns when the dialog closes, so the dialog can live on the stack and borrow
    // m_prompter.
    WithSelected([this](const UnitRecord& unit) {
        UnitDialog dialog(unit, m_prompter, this);
        dialog.exec();
    });
}

// Loads the record anew instead of relying on an open dialog, so a unit can be exported straight
// from the list.
void UnitArchiveView::ExportSelectedJson() {
    WithSelected([this](const UnitRecord& unit) { ExportUnitJson(unit, m_prompter, this); });
}

void UnitArchiveView::ExportSelectedCertificate() {
    WithSelected([this](const UnitRecord& unit) { ExportUnitCertificate(unit, m_prompter, this); });
}

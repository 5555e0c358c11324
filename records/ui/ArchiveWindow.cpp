/*
 * Lists the archive's series by filter and opens, exports, imports and judges them, with a second
 * page for the units. The window's requests go through Background(), which opens an Archive on a
 * pool thread, runs the work there and brings the closure the work returns back to the window's
 * thread; widgets are touched only in that closure. Reading goes to the plant's server when one is
 * set and falls back to the bench's local file, while imports and judgements go to the local file.
 * The table holds summary rows, so opening or exporting a series first loads it whole by its id.
 * The export functions and the day calendar take what they need as arguments and keep no state of
 * the window.
 */
#include "ArchiveWindow.h"

#include <QAbstractTableModel>
#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <memory>

#include "ArchiveConnection.h"
#include "Certificate.h"
#include "CriteriaDialog.h"
#include "ExportFile.h"
#include "Prompter.h"
#include "RecordsSession.h"
#include "SeriesRecorder.h"
#include "Verdict.h"

// The table of the series page, a flat list of seven columns. Their order is written three times,
// in columnCount(), data() and headerData(): a column added or moved has to change in all three.
class SeriesTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The reset makes the view forget its selection and current row, and replaces the rows that
    // Row() points into. A caller that wants either afterwards has to copy the series' id first,
    // as Search() does.
    void SetRows(std::vector<SeriesRow> rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const std::vector<SeriesRow>& Rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent) const override {
        // A valid parent is a cell, and cells have no children: answering 0 for it keeps the model
        // a table and not a tree.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 7; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        const SeriesRow& row = m_rows[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
            case 0:
                return row.startedAt;
            case 1:
                return row.matricola.isEmpty() ? QStringLiteral("—") : row.matricola;
            case 2:
                // Taken of asked for: a series cut short shows how far it went.
                return row.planned ? QStringLiteral("%1 di %2").arg(row.taken).arg(*row.planned)
                                   : QString::number(row.taken);
            case 3:
                // Given as text like the other columns, so the view aligns the counts as it does
                // the words.
                return QString::number(row.failed);
            case 4:
                return row.Outcome();
            case 5:
                return row.station;
            default:
                return row.id;
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
        static const char* const kHeads[] = {"Inizio",        "Matricola", "Acquisizioni",
                                             "Non riuscite",  "Esito",     "Postazione",
                                             "Identificativo"};
        // The section is used as an index without a check, so kHeads needs one entry for each of
        // columnCount()'s columns. The source is UTF-8, hence fromUtf8 for any accented heading.
        return QString::fromUtf8(kHeads[section]);
    }

private:
    std::vector<SeriesRow> m_rows;
};

namespace {

// The s_25_med and T plot of one series.
class PlotView : public QWidget {
public:
    // Keeps a reference and no copy, so the series has to outlive the view's painting.
    // SeriesDialog passes its own member, and a judgement assigned to that member is therefore
    // what the next painting draws.
    PlotView(const StoredSeries& series, QWidget* parent) : QWidget(parent), m_series(series) {
        setMinimumSize(480, 300);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setRenderHint(QPainter::Antialiasing);
        // A margin of 8 pixels on each side: at the smallest size, 480 x 300, the plot gets 464 x
        // 284.
        DrawSeriesPlot(painter, QRectF(rect()).adjusted(8, 8, -8, -8), m_series);
    }

private:
    const StoredSeries& m_series;
};

// One series: identity, criteria, verdict, statistics, plot. The figures
// scroll and wrap (a SHA-256 anywhere) so that the window fits a 1280 x 800
// screen whatever their length.
class SeriesDialog : public QDialog {
public:
    // `judge`: judges the series with the current criteria and hands it back
    // as stored then.
    using Judge = std::function<void(std::function<void(const StoredSeries&)> judged)>;

    // The dialog copies the series, since a judgement may replace it while the dialog is open. The
    // prompter is held by reference in the export handlers and has to outlive the dialog.
    SeriesDialog(const StoredSeries& series, Prompter& prompter, const Judge& judge,
                 QWidget* parent)
        : QDialog(parent), m_series(series) {
        setWindowTitle(QStringLiteral("Serie di collaudo ") +
                       QString::fromLatin1(series.start.identity.serialNumber.c_str()));
        auto* layout = new QHBoxLayout(this);
        auto* left = new QVBoxLayout;
        auto* details = new QTextBrowser(this);
        details->setObjectName(QStringLiteral("dettagli"));
        details->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        details->setMinimumWidth(360);
        details->setHtml(DetailsHtml(m_series));
        left->addWidget(details, 1);
        // An imported series was never judged: it may be, with today's criteria.
        if (m_series.start.imported && m_series.verdict.isEmpty()) {
            auto* judgeButton =
                new QPushButton(QStringLiteral("Giudica con i criteri correnti..."), this);
            judgeButton->setObjectName(QStringLiteral("giudica"));
            left->addWidget(judgeButton);
            // The judgement comes back later, from a pool thread through the event loop, and the
            // dialog may be closed by then. The pointer turns null in that case; the button and
            // the details are the dialog's children, so testing the dialog covers them too. The
            // judge function is copied into the handler because the constructor's argument may be
            // gone at the click.
            QPointer<SeriesDialog> self(this);
            connect(judgeButton, &QPushButton::clicked, this, [self, judge, judgeButton, details] {
                judge([self, judgeButton, details](const StoredSeries& judged) {
                    if (!self) return;
                    // The member is replaced as well as the text shown, so that an export or a
                    // certificate made afterwards carries the verdict.
                    self->m_series = judged;
                    details->setHtml(DetailsHtml(judged));
                    judgeButton->hide();
                });
            });
        }
        auto* exportData = new QPushButton(QStringLiteral("Esporta file dei dati..."), this);
        auto* certificate = new QPushButton(QStringLiteral("Certificato..."), this);
        auto* close = new QPushButton(QStringLiteral("Chiudi"), this);
        left->addWidget(exportData);
        left->addWidget(certificate);
        left->addWidget(close);
        layout->addLayout(left, 2);
        layout->addWidget(new PlotView(m_series, this), 3);
        resize(1100, 700);
        connect(exportData, &QPushButton::clicked, this,
                [this, &prompter] { ExportDataFile(m_series, prompter, this); });
        connect(certificate, &QPushButton::clicked, this,
                [this, &prompter] { ExportCertificate(m_series, prompter, this); });
        connect(close, &QPushButton::clicked, this, &QDialog::accept);
    }

    // Labels, values and statistics are escaped, so a serial number such as "A<1" stays text and
    // cannot break the table. Label and value go into one arg() call: a "%2" inside a label is
    // then left alone, where two chained calls would replace it.
    static QString DetailsHtml(const StoredSeries& series) {
        QString text = QStringLiteral("<table>");
        for (const CertificateLine& line : CertificateLines(series))
            text += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                        .arg(line.label.toHtmlEscaped(), line.value.toHtmlEscaped());
        return text + QStringLiteral("</table><pre>") +
               QString::fromStdString(StatisticsText(series)).toHtmlEscaped() +
               QStringLiteral("</pre>");
    }

private:
    StoredSeries m_series;
};

// What a save dialog suggests for `series`: "<matricola>_<AAAAMMGG><suffix>".
QString SuggestedName(const StoredSeries& series, const QString& suffix) {
    // The first ten characters of a start written "AAAA-MM-GG HH:MM:SS" are its day.
    return SuggestedExportName(QString::fromLatin1(series.start.identity.serialNumber.c_str()),
                               QStringLiteral("serie"), series.start.startedAt.left(10), suffix);
}

// The file an export of `series` writes (see ChooseExportPath).
std::optional<QString> ExportPath(const StoredSeries& series, const QString& suffix,
                                  const std::function<bool(const QString&)>& needsSuffix,
                                  Prompter& prompter, QWidget* owner) {
    return ChooseExportPath(SuggestedName(series, suffix), suffix, needsSuffix, prompter, owner);
}

}  // namespace

// Builds a name that can serve as a file name whatever the serial number holds: a character other
// than an unaccented letter, a digit, "-" or "_" becomes "_". "A 12/3" with a day and ".pdf" gives
// "A_12_3_AAAAMMGG.pdf", the day without its hyphens; with no day it gives "A_12_3.pdf".
QString SuggestedExportName(QString matricola, const QString& none, QString day,
                            const QString& suffix) {
    for (QChar& c : matricola) {
        const bool plain = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!plain) c = QLatin1Char('_');
    }
    // Filled in after the replacement, so the word for a missing serial number is used as the
    // caller wrote it.
    if (matricola.isEmpty()) matricola = none;
    day.remove(QLatin1Char('-'));
    return day.isEmpty() ? matricola + suffix : matricola + QLatin1Char('_') + day + suffix;
}

// Gives the path to write, or nothing when the user gives up at either question. A name that needs
// no suffix is returned as chosen.
std::optional<QString> ChooseExportPath(const QString& suggested, const QString& suffix,
                                        const std::function<bool(const QString&)>& needsSuffix,
                                        Prompter& prompter, QWidget* owner) {
    const std::optional<QString> chosen = prompter.SaveFileNameSuggesting(owner, suggested);
    if (!chosen || !needsSuffix(*chosen)) return chosen;
    const QString path = *chosen + suffix;
    // The save dialog was answered for the name without the suffix. "prova" may be free while
    // "prova.pdf" exists, so replacing the longer name is asked here.
    if (QFileInfo::exists(path) &&
        !prompter.Question(owner, ReplaceQuestionText(QFileInfo(path).fileName()),
                           ReplaceQuestionCaption()))
        return std::nullopt;
    return path;
}

// A series whose rows do not give back what was recorded is not exported:
// says so and gives false.
bool Whole(const StoredSeries& series, Prompter& prompter, QWidget* owner) {
    QString problem;
    // Runs before a path is asked for, so that nobody picks a file that will not be written.
    if (series.CheckWhole(problem)) return true;
    prompter.MessageBox(
        owner, QStringLiteral("Serie %1 non esportata:\n%2.").arg(series.start.id, problem),
        QStringLiteral("Archivio collaudi"), MsgIcon::Error);
    return false;
}

// A suffix of the user's own is kept here: "prova.dat" stays, "prova" becomes "prova.txt". Giving
// up at the save dialog ends the export without a message; a failed write shows the path and the
// reason.
void ExportDataFile(const StoredSeries& series, Prompter& prompter, QWidget* owner) {
    if (!Whole(series, prompter, owner)) return;
    // ".txt" for a name without a suffix of its own, as the acceptance panel does.
    const std::optional<QString> path = ExportPath(
        series, QStringLiteral(".txt"),
        [](const QString& chosen) { return QFileInfo(chosen).suffix().isEmpty(); }, prompter,
        owner);
    if (!path) return;
    QString error;
    if (!WriteExportFile(*path, series.DataFileBytes(), error))
        prompter.MessageBox(
            owner,
            QStringLiteral("Impossibile scrivere il file dei dati\n%1\n%2").arg(*path, error),
            QStringLiteral("Archivio collaudi"), MsgIcon::Error);
}

// Stricter about the suffix than the data file: "prova.v2" becomes "prova.v2.pdf", and just an
// ending of ".pdf", in capitals or not, is left alone.
void ExportCertificate(const StoredSeries& series, Prompter& prompter, QWidget* owner) {
    if (!Whole(series, prompter, owner)) return;
    const std::optional<QString> path = ExportPath(
        series, QStringLiteral(".pdf"),
        [](const QString& chosen) {
            return !chosen.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
        },
        prompter, owner);
    if (!path) return;
    QString error;
    if (!WriteCertificate(series, LoadCertificateHeading(*OpenSettingsStore()), *path, error))
        prompter.MessageBox(
            owner, QStringLiteral("Impossibile scrivere il certificato\n%1\n%2").arg(*path, error),
            QStringLiteral("Archivio collaudi"), MsgIcon::Error);
}

// `archivePath` is the bench's local file, used when there is no server or it cannot be reached,
// and for importing and judging. Without a function for the criteria, the saved ones are read when
// a series is judged.
ArchiveWindow::ArchiveWindow(Prompter& prompter, QWidget* parent, const QString& archivePath,
                             std::function<Criteria()> currentCriteria)
    : QDialog(parent),
      m_prompter(prompter),
      m_path(archivePath),
      m_currentCriteria(currentCriteria ? std::move(currentCriteria) : SavedCriteria) {
    setWindowTitle(QStringLiteral("Archivio collaudi"));
    resize(900, 520);
    // Two pages: the series as they always were, and the units.
    m_pages = new QTabWidget(this);
    (new QVBoxLayout(this))->addWidget(m_pages);
    auto* seriesPage = new QWidget(m_pages);
    m_pages->addTab(seriesPage, QStringLiteral("Serie"));
    auto* layout = new QVBoxLayout(seriesPage);
    auto* filters = new QHBoxLayout;
    auto addFilter = [&](const QString& label, QWidget* field, int id) {
        field->setObjectName(QStringLiteral("id%1").arg(id));
        filters->addWidget(new QLabel(label, this));
        filters->addWidget(field);
    };
    m_matricola = new QLineEdit(this);
    m_matricola->setPlaceholderText(QStringLiteral("tutta o una parte"));
    m_since = new QLineEdit(this);
    m_until = new QLineEdit(this);
    m_verdict = new QComboBox(this);
    // Has to stay the first entry: Search() takes index 0 as no filter on the outcome and passes
    // any later entry on by its text.
    m_verdict->addItem(QStringLiteral("Tutti"));
    m_verdict->addItems(SeriesOutcomes());
    m_station = new QComboBox(this);
    m_station->setEditable(true);
    m_station->setMinimumWidth(120);
    addFilter(QStringLiteral("Matricola"), m_matricola, kArchiveMatricolaId);
    addFilter(QStringLiteral("Dal"), m_since, kArchiveSinceId);
    m_sinceCalendar = AddDayCalendar(this, m_since, filters);
    addFilter(QStringLiteral("Al"), m_until, kArchiveUntilId);
    m_untilCalendar = AddDayCalendar(this, m_until, filters);
    addFilter(QStringLiteral("Esito"), m_verdict, kArchiveVerdictId);
    addFilter(QStringLiteral("Postazione"), m_station, kArchiveStationId);
    auto* search = new QPushButton(QStringLiteral("Cerca"), this);
    filters->addWidget(search);
    layout->addLayout(filters);

    m_model = new SeriesTableModel(this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("id%1").arg(kArchiveTableId));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    // The columns take their contents' width, the last one the rest of the
    // window's, after every listing too.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto* actions = new QHBoxLayout;
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("id%1").arg(kArchiveStatusId));
    m_status->setWordWrap(true);
    actions->addWidget(m_status, 1);
    auto* open = new QPushButton(QStringLiteral("Apri..."), this);
    auto* exportData = new QPushButton(QStringLiteral("Esporta file dei dati..."), this);
    auto* certificate = new QPushButton(QStringLiteral("Certificato..."), this);
    auto* import = new QPushButton(QStringLiteral("Importa file..."), this);
    auto* close = new QPushButton(QStringLiteral("Chiudi"), this);
    for (QPushButton* button : {open, exportData, certificate, import, close})
        actions->addWidget(button);
    layout->addLayout(actions);

    connect(search, &QPushButton::clicked, this, [this] { Search(); });
    for (QLineEdit* field : {m_matricola, m_since, m_until})
        connect(field, &QLineEdit::returnPressed, this, [this] { Search(); });
    connect(m_table, &QTableView::doubleClicked, this, [this] { OpenSelected(); });
    connect(open, &QPushButton::clicked, this, [this] { OpenSelected(); });
    connect(exportData, &QPushButton::clicked, this, [this] { ExportSelectedData(); });
    connect(certificate, &QPushButton::clicked, this, [this] { ExportSelectedCertificate(); });
    connect(import, &QPushButton::clicked, this, [this] {
        const QStringList paths = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Importa file dei dati"), QString(),
            QStringLiteral("File dei dati (*.txt);;Tutti i file (*)"));
        // A cancelled file dialog gives an empty list, and nothing is started.
        if (!paths.isEmpty()) ImportFiles(paths);
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    // With the plant's server, the window shows every station's series and
    // lists again now and then, so that a series under way on another bench
    // appears and grows while it runs.
    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    const ArchiveChoice choice = ChooseArchive(QString(), settings.get(), m_path);
    m_server = choice.server;
    if (m_server) {
        m_refresh = new QTimer(this);
        // Every 5 seconds, on the page in view. A tick is skipped while the window is hidden or
        // busy, so that listings do not pile up behind a slow server. The handler uses m_units,
        // which is set further on; that holds because a timer fires from the event loop, after the
        // constructor.
        m_refresh->setInterval(5000);
        connect(m_refresh, &QTimer::timeout, this, [this] {
            if (Busy() || !isVisible()) return;
            if (m_pages->currentWidget() == m_units)
                m_units->Search();
            else
                Search();
        });
        m_refresh->start();
    }

    // Set, like m_server, before the first Search(), because Background() copies both when it
    // starts a work.
    m_serverProblem = choice.problem;
    Search();
    AddUnitsPage();
}

// Does not wait for works still in the pool. They run to their end on their own copies, and their
// result is dropped when it finds the window gone.
ArchiveWindow::~ArchiveWindow() = default;

// The units page does its reading through this window's Background(), with `local` false and a
// status label of its own, so it gets the same choice of server or local file and the same
// fallback.
void ArchiveWindow::AddUnitsPage() {
    m_units = new UnitArchiveView(
        m_prompter,
        [this](ArchiveWork work, QLabel* status) { Background(std::move(work), false, status); },
        [this] { accept(); }, m_pages);
    m_pages->addTab(m_units, QStringLiteral("Unità"));
    // Listed when first shown: most openings of the window are for a series.
    connect(m_pages, &QTabWidget::currentChanged, this, [this] {
        if (m_pages->currentWidget() != m_units || m_unitsListed) return;
        // Marked before the search, so that coming back to the page does not list again. On a
        // bench with a server the timer refreshes it from then on.
        m_unitsListed = true;
        m_units->Search();
    });
}

// Puts a button with a drop-down calendar after `field` in the filter row. The menu belongs to the
// button and the calendar to the menu's action, so both go with the button. Picking a day just
// fills the field: the search waits for "Cerca" or Enter.
QCalendarWidget* AddDayCalendar(QWidget* owner, QLineEdit* field, QHBoxLayout* filters) {
    field->setPlaceholderText(QStringLiteral("GG/MM/AAAA"));
    auto* button = new QToolButton(owner);
    button->setText(QStringLiteral("..."));
    button->setToolTip(QStringLiteral("Scegli dal calendario"));
    button->setAccessibleName(QStringLiteral("Calendario"));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    auto* calendar = new QCalendarWidget(menu);
    calendar->setLocale(QLocale(QLocale::Italian, QLocale::Italy));
    calendar->setGridVisible(true);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(calendar);
    menu->addAction(action);
    button->setMenu(menu);
    filters->addWidget(button);
    // Opens on the day typed, else today; a day picked is written as the
    // data files write it.
    QObject::connect(menu, &QMenu::aboutToShow, owner, [field, calendar] {
        const QDate typed = ParseFilterDate(field->text());
        calendar->setSelectedDate(typed.isValid() ? typed : QDate::currentDate());
    });
    // Sent for Enter or a double click on a day, while clicked, below, is sent for a single mouse
    // click. Both are handled so that keyboard and mouse each fill the field and close the menu,
    // which does not close by itself for a click inside the calendar.
    QObject::connect(calendar, &QCalendarWidget::activated, owner, [field, menu](QDate date) {
        field->setText(date.toString(QStringLiteral("dd/MM/yyyy")));
        menu->hide();
    });
    QObject::connect(calendar, &QCalendarWidget::clicked, owner, [field, menu](QDate date) {
        field->setText(date.toString(QStringLiteral("dd/MM/yyyy")));
        menu->hide();
    });
    return calendar;
}

// Runs `work` on a pool thread with an open archive. The work may not touch widgets: it returns a
// closure that does, or an empty one after filling `error`. `local` leaves the server out and
// opens the bench's file for writing; `status` is the label that gets errors and notes, the series
// page's when null.
void ArchiveWindow::Background(ArchiveWork work, bool local, QLabel* status) {
    ++m_pending;
    if (status == nullptr) status = m_status;
    QPointer<QLabel> said(status);
    QPointer<ArchiveWindow> self(this);
    // Members are copied here, on the window's thread, because the pool thread may still be
    // running when the window is gone.
    const QString path = m_path;
    const std::shared_ptr<const ServerAddress> server = local ? nullptr : m_server;
    const QString problem = m_serverProblem;
    QThreadPool::globalInstance()->start([self, said, work, path, server, problem, local] {
        std::function<void()> done;
        QString error;
        // The server could not be reached, or its setting not used: the local file instead.
        QString note =
            problem.isEmpty()
                ? QString()
                : problem + QStringLiteral(".\nSi mostra l'archivio locale di questo banco.");
        {
            std::unique_ptr<Archive> archive;
            if (server) {
                archive = std::make_unique<Archive>(*server);
                if (!archive->OpenToRead(error)) {
                    note = ServerUnreachableText(*server, error) +
                           QStringLiteral(".\nSi mostra l'archivio locale di questo banco.");
                    // The reason is already in the note. Left in `error`, it would make a good
                    // reading of the local file end as a failure.
                    error.clear();
                    archive.reset();
                }
            }
            if (!archive) {
                // Read-only, but to import into it (`local`); a bench
                // without any series yet gets its (empty) archive made, as
                // its first series would.
                archive = std::make_unique<Archive>(path);
                // Reading is enough for a listing of an existing file. Open() is used when the
                // work has to write, and when the file is not there yet, since opening to read
                // would have nothing to open.
                const bool opened = !local && QFileInfo::exists(path) ? archive->OpenToRead(error)
                                                                      : archive->Open(error);
                if (!opened) archive.reset();
            }
            // The archive is closed at the end of this block, on the thread that opened it and
            // before the server's per-thread state is released below.
            if (archive) done = work(*archive, error);
        }
        // The pool's threads outlive this window; what the server's connection
        // left on this one is released now, not at the program's end.
        if (server) ReleaseServerThreadState();
        // Posted to the application object and not to the window, which may be destroyed
        // meanwhile. Whether it still exists is tested inside, on the thread that would destroy
        // it, so it cannot vanish between the test and the use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, said, done, error, note] {
                if (!self) return;
                // Counted down before done() runs, as done() may stay inside a dialog for minutes.
                // The count goes up and down on the window's thread alone and needs no lock.
                --self->m_pending;
                // An error wins over a closure: a work that returns one but leaves text in `error`
                // has its result dropped.
                if (!error.isEmpty()) {
                    self->Report(QStringLiteral("Archivio dei collaudi: ") + error, true, said);
                } else if (done) {
                    done();
                    // Added after done(), which writes the label's text and would overwrite the
                    // note. The label is tested again because it may have gone while done() ran.
                    if (!note.isEmpty() && said)
                        said->setText(said->text() + QLatin1Char('\n') +
                                      QStringLiteral("Attenzione: ") + note);
                }
            },
            Qt::QueuedConnection);
    });
}

// An error is shown in a message box as well as in the label; a plain hint, such as asking for a
// row to be chosen, stays in the label.
void ArchiveWindow::Report(const QString& text, bool error, QLabel* status) {
    (status != nullptr ? status : m_status)->setText(text);
    if (error)
        m_prompter.MessageBox(this, text, QStringLiteral("Archivio collaudi"), MsgIcon::Error);
}

// Reads the filters on the window's thread, then lists in the background. The two days get the
// same check, and the first one that is not valid ends the search before anything is started; an
// empty field leaves its end of the period open.
void ArchiveWindow::Search() {
    SeriesFilter filter;
    filter.matricola = m_matricola->text().trimmed();
    for (auto [field, date, name] :
         {std::tuple{m_since, &filter.since, "Dal"}, std::tuple{m_until, &filter.until, "Al"}}) {
        const QString text = field->text().trimmed();
        if (text.isEmpty()) continue;
        *date = ParseFilterDate(text);
        if (!date->isValid()) {
            // The filters stay as typed, to be mended.
            Report(QStringLiteral("%1: data non valida \"%2\" (forma GG/MM/AAAA oppure "
                                  "AAAA-MM-GG).")
                       .arg(QLatin1String(name), text),
                   true);
            return;
        }
    }
    if (m_verdict->currentIndex() > 0) filter.verdict = m_verdict->currentText();
    filter.station = m_station->currentText().trimmed();
    // The newest rows only, one more to know whether there are others: a
    // window of 100,000 rows helps nobody and costs a third of a second.
    filter.limit = kArchiveWindowRows + 1;
    QPointer<ArchiveWindow> self(this);
    Background([self, filter](Archive& archive, QString& error) -> std::function<void()> {
        // Shared because a std::function has to be copyable: copies of the closure then share one
        // list, and the rows can be moved into the model at the end. The closure uses `self`
        // without a test, since Background() calls it only while the window exists.
        auto rows = std::make_shared<std::vector<SeriesRow>>();
        if (!archive.List(filter, *rows, error)) return {};
        const QStringList stations = archive.Stations(error);
        return [self, rows, stations] {
            // The current series is remembered by its id, copied before SetRows() replaces the
            // rows. Its row number would not do: a new series at the top moves the others down.
            // With no current row the index is -1, Row() gives null and nothing is selected again.
            const SeriesRow* selected = self->Row(self->m_table->currentIndex().row());
            const QString selectedId = selected != nullptr ? selected->id : QString();
            // The limit asked for one row more than is shown. When that row comes back there are
            // others, and it is cut off; exactly kArchiveWindowRows rows mean that the listing is
            // complete.
            const bool more = rows->size() > static_cast<std::size_t>(kArchiveWindowRows);
            if (more) rows->resize(kArchiveWindowRows);
            self->m_model->SetRows(std::move(*rows));
            for (int i = 0; !selectedId.isEmpty() && i < self->RowCount(); ++i)
                if (self->Row(i)->id == selectedId) self->SelectRow(i);
            // Refilling the list would lose what the user has typed, perhaps halfway through a
            // name while the timer lists again, so the text is put back. The empty entry at the
            // top allows the filter to be cleared from the list.
            const QString typed = self->m_station->currentText();
            self->m_station->clear();
            self->m_station->addItem(QString());
            self->m_station->addItems(stations);
            self->m_station->setCurrentText(typed);
            self->m_status->setText(
                more ? QStringLiteral("Più di %1 serie: mostrate le %1 più recenti; restringere "
                                      "i filtri per vedere le altre.")
                           .arg(kArchiveWindowRows)
                     : QStringLiteral("Serie trovate: %1").arg(self->RowCount()));
        };
    });
}

// Works on the bench's own file even when the window shows the server's archive, hence the `true`
// at the end.
void ArchiveWindow::ImportFiles(const QStringList& paths) {
    QPointer<ArchiveWindow> self(this);
    Background(
        [self, paths](Archive& archive, QString& error) -> std::function<void()> {
            Archive::ImportResult result;
            if (!archive.ImportFiles(paths, StationName(), OperatorName(), result, error)) {
                // Files are stored one by one once all are checked: those
                // before a failure to write are in.
                error =
                    (result.imported > 0 ? QStringLiteral("file importati prima dell'errore: %1.\n")
                                               .arg(result.imported)
                                         : QStringLiteral("nessun file importato.\n")) +
                    error;
                return {};
            }
            return [self, result] {
                // Just queues a new listing, so the message below does not wait for it.
                self->Search();
                self->m_prompter.MessageBox(
                    self,
                    QStringLiteral("File importati: %1; già presenti nell'archivio: %2.")
                        .arg(result.imported)
                        .arg(result.skipped),
                    QStringLiteral("Archivio collaudi"), MsgIcon::Information);
            };
        },
        true);
}

int ArchiveWindow::RowCount() const {
    return static_cast<int>(m_model->Rows().size());
}

// Null for an index outside the rows, -1 included. The pointer goes into the model's list and
// holds until the next SetRows().
const SeriesRow* ArchiveWindow::Row(int index) const {
    if (index < 0 || index >= RowCount()) return nullptr;
    return &m_model->Rows()[static_cast<std::size_t>(index)];
}

void ArchiveWindow::SelectRow(int index) {
    m_table->selectRow(index);
}

QString ArchiveWindow::StatusText() const {
    return m_status->text();
}

// Loads the selected series whole, then hands it to `use` on the window's thread. The callers'
// functions may capture the window itself, because Background() drops the result once the window
// is gone.
void ArchiveWindow::WithSelected(std::function<void(const StoredSeries&)> use) {
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        Report(QStringLiteral("Scegliere prima una serie nell'elenco."), false);
        return;
    }
    // The selection belongs to the rows now in the model, so Row() is not null here. The id is
    // copied because a refresh may replace the rows before the loading ends.
    const QString id = Row(selected.front().row())->id;
    QPointer<ArchiveWindow> self(this);
    Background([self, id, use](Archive& archive, QString& error) -> std::function<void()> {
        auto series = std::make_shared<StoredSeries>();
        if (!archive.Load(id, *series, error)) return {};
        // The closure holds the series for as long as `use` runs, however long the user keeps a
        // dialog open on it.
        return [series, use] { use(*series); };
    });
}

void ArchiveWindow::OpenSelected() {
    WithSelected([this](const StoredSeries& series) {
        SeriesDialog dialog(
            series, m_prompter,
            [this](std::function<void(const StoredSeries&)> judged) { JudgeSelected(judged); },
            this);
        // Runs an event loop of its own inside the closure. The result of a judgement asked for in
        // the dialog is delivered through that loop, which is how the open dialog comes to show
        // it.
        dialog.exec();
    });
}

// Judges the selected series with the current criteria after a confirmation, and gives it back as
// read from the archive. `judged` is not called when the user declines, when the criteria set
// nothing on the measured values or when the archive refuses.
void ArchiveWindow::JudgeSelected(std::function<void(const StoredSeries&)> judged) {
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        Report(QStringLiteral("Scegliere prima una serie nell'elenco."), false);
        return;
    }
    const SeriesRow& row = *Row(selected.front().row());
    // Copied out of the row, which a refresh may replace while the question is open.
    const QString id = row.id;
    // Read once: the criteria listed in the question are the very ones stored with the verdict,
    // even if the settings change while the question waits.
    const Criteria criteria = m_currentCriteria();
    const QString caption = QStringLiteral("Archivio collaudi");
    if (!criteria.AnyOnValues()) {
        m_prompter.MessageBox(this,
                              QStringLiteral("Nessun criterio sui valori misurati: impostarli in "
                                             "\"Criteri di collaudo\" prima di giudicare la "
                                             "serie."),
                              caption, MsgIcon::Warning);
        return;
    }
    QString question =
        QStringLiteral(
            "La serie importata %1 (matricola %2) non è mai stata giudicata.\n"
            "Giudicarla ora con i criteri correnti?\n\n")
            .arg(row.startedAt, row.matricola.isEmpty() ? QStringLiteral("—") : row.matricola);
    for (const std::string& line : CriteriaLines(criteria))
        question += QString::fromStdString(line) + QLatin1Char('\n');
    question += QStringLiteral(
        "\nL'esito, i criteri usati e la data del giudizio restano nell'archivio e compaiono "
        "sul certificato.");
    if (!m_prompter.Question(this, question, caption)) return;
    // Taken after the answer, so that the time stored is that of the decision and not of the
    // question.
    const QString judgedAt = LocalNowIso();
    const bool onServer = m_server != nullptr;
    QPointer<ArchiveWindow> self(this);
    // In the bench's own file, whence the sender takes the judgement to the
    // server, if any.
    Background(
        [self, id, criteria, judgedAt, judged, onServer](Archive& archive,
                                                         QString& error) -> std::function<void()> {
            auto series = std::make_shared<StoredSeries>();
            // The series is read back after the judgement, so that the dialog shows what the
            // archive holds. If the judgement fails the loading is not tried, and `error` keeps
            // the first reason.
            if (!archive.JudgeImported(id, criteria, judgedAt, error) ||
                !archive.Load(id, *series, error)) {
                // With a server the list also shows series imported on other benches. Their ids
                // are not in this bench's file, so the plain error would leave the user without
                // the reason.
                if (onServer)
                    error += QStringLiteral(
                        ".\nUna serie si giudica sul banco che l'ha importata: qui si giudicano "
                        "le serie importate in questo banco");
                return {};
            }
            return [self, series, judged] {
                // The dialog gets its series before the new listing is started; the table behind
                // it follows when the rows arrive.
                if (judged) judged(*series);
                self->Search();
            };
        },
        true);
}

// Exports the series as loaded afresh from the archive, not from the table's row, which lacks the
// acquisitions.
void ArchiveWindow::ExportSelectedData() {
    WithSelected([this](const StoredSeries& series) { ExportDataFile(series, m_prompter, this); });
}

void ArchiveWindow::ExportSelectedCertificate() {
    WithSelected(
        [this](const StoredSeries& series) { ExportCertificate(series, m_prompter, this); });
}

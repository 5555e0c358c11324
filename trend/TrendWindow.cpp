/*
 * Runs a window whose single chart view shows either the live session or one data file, and
 * exports what it shows as an image or CSV. m_filePlot decides which: while it is set, Chart(),
 * the quantity list and the exports use the file, and live samples go on updating the live chart
 * out of sight. Arriving samples reach that chart through OnArrived and a short timer. Reading a
 * file and writing an export run on worker threads, and two watchers bring the results back to the
 * window. TrendView turns mouse and wheel input into calls on the chart it holds.
 */
#include "TrendWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRubberBand>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include "LiveFeed.h"
#include "Quantities.h"

namespace trend {

namespace {

// Live repaints at most this often, however fast the samples come.
constexpr int kRefreshMs = 50;
// At most this many units (value axes) at a time in the live trend.
constexpr std::size_t kMostLiveUnits = 2;
// The time span left after one wheel step forward, as a fraction of the span before it.
constexpr double kWheelZoom = 0.8;

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

// A quantity without a unit counts as a unit of its own, named after its label; the "#" keeps it
// apart from real unit names. Two such quantities with different labels therefore use up both
// places in the live trend.
QString UnitOf(int code) {
    const measure::Quantity* quantity = measure::FindQuantity(code);
    if (quantity == nullptr) return QString();
    return quantity->unit[0] != '\0' ? QString::fromUtf8(quantity->unit)
                                     : QStringLiteral("#") + QString::fromUtf8(quantity->label);
}

}  // namespace

// ---- TrendView ----

TrendView::TrendView(TrendChart* chart, QWidget* parent)
    : QChartView(chart, parent), m_chart(chart) {
    setRenderHint(QPainter::Antialiasing, true);
    // Without tracking, Qt sends move events only while a button is held, and the reading cursor
    // would not follow the bare pointer.
    setMouseTracking(true);
    // The chart view's own rubber band zoom stays off, because the right button handlers below
    // draw and apply their own.
    setRubberBand(QChartView::NoRubberBand);
    setMinimumSize(480, 320);
}

// m_chart must change together with the view's chart, since the mouse handlers act on m_chart. The
// earlier chart must still exist during this call, because the view has to let go of it.
void TrendView::SetChart(TrendChart* chart) {
    m_chart = chart;
    setChart(chart);
}

void TrendView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 units for a usual wheel notch. Two notches forward give 0.8 squared, so 0.64
    // of the span remains; one notch back gives 1 / 0.8, a span of 1.25.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    m_chart->ZoomTime(std::pow(kWheelZoom, steps), mapToScene(event->position().toPoint()).x());
    event->accept();
}

void TrendView::mousePressEvent(QMouseEvent* event) {
    // Both positions are in viewport pixels: m_dragStart stays fixed for the zoom rectangle,
    // m_lastPos moves along with a pan.
    m_dragStart = m_lastPos = event->pos();
    m_dragging = event->button();
    if (m_dragging == Qt::RightButton) {
        // Made at the first right press and used again afterwards. As a child of the viewport it
        // shares the coordinates of the mouse events and is deleted with the viewport.
        if (m_band == nullptr) m_band = new QRubberBand(QRubberBand::Rectangle, viewport());
        m_band->setGeometry(QRect(m_dragStart, QSize()));
        m_band->show();
    }
    event->accept();
}

void TrendView::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging == Qt::LeftButton) {
        // Passes on just the step since the last event: a drag from 100 to 104 and then to 110
        // pans by 4 and by 6, not by 4 and by 10.
        m_chart->PanBy(event->pos() - m_lastPos);
        m_lastPos = event->pos();
    } else if (m_dragging == Qt::RightButton && m_band != nullptr) {
        // Normalized, so the band can also be drawn upwards or to the left.
        m_band->setGeometry(QRect(m_dragStart, event->pos()).normalized());
    }
    const QPointF scenePos = mapToScene(event->pos());
    // The scene position is used as a chart position, which holds while the chart sits at the
    // scene's origin. The cursor keeps following the pointer during a drag too.
    if (m_chart->plotArea().contains(scenePos)) {
        const double time = m_chart->TimeAt(scenePos.x());
        m_chart->SetCursorTime(time);
        emit ReadingChanged(m_chart->ReadingText(time));
    } else {
        // The cursor line goes, but no ReadingChanged is sent, so the label keeps the last
        // reading.
        m_chart->SetCursorTime(std::nullopt);
    }
    event->accept();
}

void TrendView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging == Qt::RightButton && m_band != nullptr) {
        m_band->hide();
        const QRectF rect(mapToScene(m_dragStart), mapToScene(event->pos()));
        m_chart->ZoomToRect(rect);
    }
    m_dragging = Qt::NoButton;
    event->accept();
}

void TrendView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The way back from a zoom or a pan, both of which turn autoscale off.
    m_chart->SetAutoscale(true);
    event->accept();
}

void TrendView::leaveEvent(QEvent* event) {
    m_chart->SetCursorTime(std::nullopt);
    QChartView::leaveEvent(event);
}

// ---- TrendWindow ----

TrendWindow::TrendWindow(LiveFeed& feed, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_feed(feed),
      m_liveChart(std::make_unique<TrendChart>()),
      m_fileWatcher(new QFutureWatcher<DataFileContents>(this)),
      m_writeWatcher(new QFutureWatcher<QString>(this)) {
    setWindowTitle(QStringLiteral("Andamento"));
    // Closing the window merely hides it: the charts and the chosen quantities stay, and
    // ShowInFront brings it back.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* buttons = new QHBoxLayout;
    auto addButton = [&](const char* name, const QString& text, auto slot) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QLatin1String(name));
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
        return button;
    };
    // This button is kept in a member because SetPaused changes its text.
    m_pause = addButton(kPauseButton, QStringLiteral("Pausa"), [this] { SetPaused(!m_paused); });
    addButton(kClearButton, QStringLiteral("Cancella"), [this] { ClearSession(); });
    addButton(kFitButton, QStringLiteral("Adatta"), [this] { Chart().SetAutoscale(true); });
    buttons->addSpacing(12);
    addButton(kOpenButton, QStringLiteral("Apri file dati..."), [this] { ChooseAndOpen(); });
    addButton(kLiveButton, QStringLiteral("Sessione corrente"), [this] { ShowLive(); });
    buttons->addSpacing(12);
    addButton(kImageButton, QStringLiteral("Esporta immagine..."),
              [this] { ChooseAndExportImage(); });
    addButton(kCsvButton, QStringLiteral("Esporta CSV..."), [this] { ChooseAndExportCsv(); });
    buttons->addStretch(1);

    m_quantities = new QListWidget(this);
    m_quantities->setObjectName(QStringLiteral("grandezze"));
    m_quantities->setMaximumWidth(220);
    m_view = new TrendView(m_liveChart.get(), this);
    // m_reading is created a few lines further down. That works because the lambda reads the
    // member when a signal arrives, not when it is connected.
    connect(m_view, &TrendView::ReadingChanged, this,
            [this](const QString& text) { m_reading->setText(text); });

    m_reading = new QLabel(this);
    m_reading->setObjectName(QStringLiteral("lettura"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("stato"));
    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("problemi"));
    m_problems->setWordWrap(true);
    m_problems->setStyleSheet(QStringLiteral("color: #a00000"));
    m_problems->hide();

    auto* middle = new QHBoxLayout;
    middle->addWidget(m_quantities);
    middle->addWidget(m_view, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(middle, 1);
    layout->addWidget(m_reading);
    layout->addWidget(m_problems);
    layout->addWidget(m_status);

    // Must be set before the next two calls, which take the ticks and the traces from it.
    m_liveCodes = {measure::kSigma25MeanCode, measure::kTemperatureCode};
    BuildQuantityList();
    ApplyLiveTraces();
    connect(&m_feed, &LiveFeed::Arrived, this, [this] { OnArrived(); });
    connect(m_fileWatcher, &QFutureWatcher<DataFileContents>::finished, this,
            [this] { OnFileRead(); });
    connect(m_writeWatcher, &QFutureWatcher<QString>::finished, this, [this] {
        // An empty string from the worker means that the file was written.
        const QString error = m_writeWatcher->result();
        ShowStatus(error.isEmpty() ? QStringLiteral("Esportazione completata.") : error);
        emit ExportFinished(error.isEmpty(), error);
    });
    resize(960, 560);
    RefreshLive();
}

TrendWindow::~TrendWindow() {
    // Closing down waits for a running read or write, so an export under way is finished before
    // the window is gone.
    m_fileWatcher->waitForFinished();
    m_writeWatcher->waitForFinished();
    // The charts belong to this window, not to the view's scene.
    m_view->scene()->removeItem(&Chart());
}

// The chart on screen. This holds because OnFileRead and ShowLive change m_filePlot and the view's
// chart together.
TrendChart& TrendWindow::Chart() const {
    return m_filePlot ? *m_filePlot->chart : *m_liveChart;
}

void TrendWindow::ShowInFront() {
    // Comes first because windowHandle() is null until the window has been created natively, and
    // the hand-over below needs it.
    show();
    raise();
    activateWindow();
    // A panel running modally would block this window; as the panel's
    // companion it stays usable while the panel runs.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal != this && modal->windowHandle() != nullptr && windowHandle() != nullptr)
            windowHandle()->setTransientParent(modal->windowHandle());
    }
}

// Fills the list for the current mode: a plain colour key for a file, tick boxes for the live
// session. Signals are blocked meanwhile, so that filling the list is not taken for a choice by
// the user.
void TrendWindow::BuildQuantityList() {
    m_quantities->blockSignals(true);
    m_quantities->clear();
    if (m_filePlot) {
        for (const Trace& trace : m_filePlot->chart->Traces()) {
            auto* item = new QListWidgetItem(Utf8(measure::QuantityTitle(*trace.quantity)));
            item->setForeground(trace.colour);
            item->setFlags(Qt::ItemIsEnabled);
            m_quantities->addItem(item);
        }
    } else {
        for (int i = 0; i < measure::QuantityCount(); ++i) {
            const measure::Quantity& quantity = measure::Quantities()[i];
            auto* item = new QListWidgetItem(Utf8(measure::QuantityTitle(quantity)));
            // The code travels with the row; the itemChanged handler and ShowQuantity read it back
            // from there.
            item->setData(Qt::UserRole, quantity.code);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(m_liveCodes.count(quantity.code) ? Qt::Checked : Qt::Unchecked);
            item->setForeground(QuantityColour(quantity));
            m_quantities->addItem(item);
        }
    }
    m_quantities->blockSignals(false);
    // The list is rebuilt on each change of mode. Without this, the connections would pile up and
    // one tick would run the handler several times.
    disconnect(m_quantities, &QListWidget::itemChanged, this, nullptr);
    if (!m_filePlot)
        connect(m_quantities, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
            const int code = item->data(Qt::UserRole).toInt();
            const bool wanted = item->checkState() == Qt::Checked;
            if (!ShowQuantity(code, wanted)) {
                // A refused tick is put back. With signals on, that would count as another change
                // and call ShowQuantity again.
                m_quantities->blockSignals(true);
                item->setCheckState(wanted ? Qt::Unchecked : Qt::Checked);
                m_quantities->blockSignals(false);
            }
        });
}

// Adds or removes a quantity of the live trend, also while a file is on view. Returns false, with
// nothing changed, for a code outside the table or one that would bring in a third unit. Asking
// again for a quantity already shown succeeds.
bool TrendWindow::ShowQuantity(int code, bool shown) {
    if (measure::FindQuantity(code) == nullptr) return false;
    if (!shown) {
        m_liveCodes.erase(code);
    } else if (m_liveCodes.count(code) == 0) {
        // Counts the units as they would be with the new quantity. With µS/cm and °C shown,
        // another °C quantity leaves two and is accepted; one in a further unit makes three and is
        // refused.
        std::set<QString> units;
        for (const int c : m_liveCodes) units.insert(UnitOf(c));
        units.insert(UnitOf(code));
        if (units.size() > kMostLiveUnits) {
            ShowStatus(
                QStringLiteral("Al massimo due unità di misura alla volta: togliere prima una "
                               "grandezza con un'altra unità."));
            return false;
        }
        m_liveCodes.insert(code);
    }
    // Brings the ticks into line when the call did not come from the list. A file's rows carry no
    // code and are left alone; ShowLive builds the ticks again from m_liveCodes.
    if (!m_filePlot) {
        for (int row = 0; row < m_quantities->count(); ++row) {
            QListWidgetItem* item = m_quantities->item(row);
            m_quantities->blockSignals(true);
            item->setCheckState(
                m_liveCodes.count(item->data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
            m_quantities->blockSignals(false);
        }
    }
    ApplyLiveTraces();
    return true;
}

// Walks the table and not m_liveCodes, so the legend follows the table's order.
void TrendWindow::ApplyLiveTraces() {
    // Static because a Trace keeps just a pointer to its points, which has to outlive this call.
    static const Series kNoPoints;
    std::vector<Trace> traces;
    for (int i = 0; i < measure::QuantityCount(); ++i) {
        const measure::Quantity& quantity = measure::Quantities()[i];
        if (m_liveCodes.count(quantity.code) == 0) continue;
        const Series* series = m_feed.GetSession().Find(quantity.code);
        traces.push_back(
            {&quantity, series != nullptr ? series : &kNoPoints, QuantityColour(quantity)});
    }
    m_liveChart->SetTraces(traces);
    // New traces start without a limit on the points drawn, so a paused view has to be frozen
    // again after each SetTraces.
    if (m_paused) m_liveChart->SetFrozen(true);
}

void TrendWindow::OnArrived() {
    // One waiting timer serves all samples that come before it fires: ten samples within 50 ms
    // cause one repaint. Those skipped during a pause are drawn when SetPaused refreshes the
    // chart.
    if (m_paused || m_refreshPending) return;
    // Samples that come together are drawn together, at most every kRefreshMs.
    m_refreshPending = true;
    QTimer::singleShot(kRefreshMs, this, [this] {
        m_refreshPending = false;
        // The pause button may have been pressed while the timer was running.
        if (!m_paused) RefreshLive();
    });
}

void TrendWindow::RefreshLive() {
    // A quantity whose first sample has just come gets its points now.
    bool missing = false;
    for (const Trace& trace : m_liveChart->Traces())
        if (trace.series->Size() == 0 && m_feed.GetSession().Find(trace.quantity->code) != nullptr)
            missing = true;
    if (missing)
        ApplyLiveTraces();
    else
        m_liveChart->Refresh();
    // While a file is shown, the status line belongs to the file.
    if (!m_filePlot)
        ShowStatus(QStringLiteral("%1 campioni nella sessione%2")
                       .arg(m_feed.GetSession().Size())
                       .arg(m_paused ? QStringLiteral(" (in pausa)") : QString()));
}

// A pause stops the drawing, not the collecting: the session goes on growing, and its samples
// appear on resuming. The chart is unfrozen before the refresh so that the refresh takes them in.
void TrendWindow::SetPaused(bool paused) {
    m_paused = paused;
    m_pause->setText(paused ? QStringLiteral("Riprendi") : QStringLiteral("Pausa"));
    m_liveChart->SetFrozen(paused);
    RefreshLive();
}

void TrendWindow::ClearSession() {
    m_feed.Clear();
    // Session::Clear destroys the series that the traces point to, so the traces have to be made
    // again before the chart is refreshed.
    ApplyLiveTraces();
    RefreshLive();
}

void TrendWindow::ShowStatus(const QString& text) {
    m_status->setText(text);
}

QString TrendWindow::StatusText() const {
    return m_status->text();
}

QString TrendWindow::ProblemsText() const {
    // isHidden tells whether the label itself was hidden; isVisible would also be false whenever
    // the window is not on screen. Text left over from an earlier file is not reported once the
    // label is hidden.
    return m_problems->isHidden() ? QString() : m_problems->text();
}

QString TrendWindow::ReadingText() const {
    return m_reading->text();
}

// Starts the read and returns; OnFileRead takes over when it ends. A call during a running read is
// ignored, which also keeps m_filePath matched to the file being read.
void TrendWindow::OpenDataFile(const QString& path) {
    if (m_fileWatcher->isRunning()) return;
    m_filePath = path;
    ShowStatus(QStringLiteral("Lettura di %1 ...").arg(path));
    // The name is encoded here and captured by value, so the worker uses no member of the window.
    const std::string name = QFile::encodeName(path).toStdString();
    m_fileWatcher->setFuture(QtConcurrent::run([name] {
        std::string error;
        DataFileContents contents = ReadDataFile(name, error);
        // A failure of the whole read is put first in the list with line number 0, the mark by
        // which OnFileRead recognises it.
        if (!error.empty()) contents.problems.insert(contents.problems.begin(), {0, error});
        return contents;
    }));
}

void TrendWindow::OnFileRead() {
    const DataFileContents contents = m_fileWatcher->result();
    const bool unreadable = !contents.problems.empty() && contents.problems.front().line == 0;
    // The plot shown before stays as it was, with its list and title.
    if (unreadable) {
        m_problems->setText(Utf8(contents.problems.front().text));
        m_problems->show();
        ShowStatus(QStringLiteral("Il file non è stato aperto."));
        emit FileLoaded(false);
        return;
    }
    // The order matters: the view must take the new chart first, because assigning m_filePlot
    // destroys the earlier plot together with its chart. The list comes after both, as it reads
    // m_filePlot.
    std::unique_ptr<FilePlot> plot = MakeFilePlot(contents, FilePlotTitle(m_filePath, contents));
    m_view->SetChart(plot->chart.get());  // the view gives an earlier file's chart back
    m_filePlot = std::move(plot);
    BuildQuantityList();
    // The namespace is spelled out because the member function of the same name would hide the
    // free one.
    const std::string problems = trend::ProblemsText(contents);
    m_problems->setText(problems.empty()
                            ? QString()
                            : QStringLiteral("Problemi nel file:\n") + Utf8(problems).trimmed());
    m_problems->setVisible(!problems.empty());
    ShowStatus(QStringLiteral("%1: %2 acquisizioni lette su %3 righe")
                   .arg(m_filePath)
                   .arg(contents.rows.size())
                   .arg(contents.lines));
    setWindowTitle(QStringLiteral("Andamento - %1").arg(QFileInfo(m_filePath).fileName()));
    // A file without a single acquisition is still shown, with its problems, but reported as not
    // loaded.
    emit FileLoaded(!contents.rows.empty());
}

void TrendWindow::ShowLive() {
    if (!m_filePlot) return;
    m_view->SetChart(m_liveChart.get());
    // The view has given the file's chart back; it goes with its plot.
    m_filePlot.reset();
    m_problems->hide();
    setWindowTitle(QStringLiteral("Andamento"));
    BuildQuantityList();
    // Runs after m_filePlot is reset, otherwise the status line would not return to the session's
    // count.
    RefreshLive();
}

void TrendWindow::ExportImage(const QString& path) {
    QByteArray bytes;
    QString error;
    // What the view shows, at its size, drawn as every picture of a plot is.
    const QSize size = m_view->viewport()->size();
    // The picture is made here, from the live widgets; just the finished bytes go to the worker.
    if (!ChartFileBytes(Chart(), size, path, bytes, error)) {
        ShowStatus(error);
        emit ExportFinished(false, error);
        return;
    }
    WriteInBackground(path, std::move(bytes));
}

void TrendWindow::ExportCsv(const QString& path) {
    const Session& session = m_filePlot ? m_filePlot->session : m_feed.GetSession();
    // Exports every code in the session, not only the ticked ones, and during a pause also the
    // samples not yet drawn. The text is complete before the worker starts, so samples arriving
    // later cannot change it.
    const std::string text = CsvText(session.Samples(), session.Codes());
    WriteInBackground(path, QByteArray::fromStdString(text));
}

void TrendWindow::WriteInBackground(const QString& path, QByteArray bytes) {
    // The watcher follows one write at a time, so a second export waits here, holding up the
    // window, until the first is done.
    if (m_writeWatcher->isRunning()) m_writeWatcher->waitForFinished();
    ShowStatus(QStringLiteral("Scrittura di %1 ...").arg(path));
    // The worker owns copies of the path and the bytes, so neither depends on the caller any
    // longer.
    m_writeWatcher->setFuture(QtConcurrent::run([path, bytes] {
        QString error;
        WriteFileBytes(path, bytes, error);
        return error;
    }));
}

void TrendWindow::ChooseAndOpen() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Apri file dati del collaudo"), QString(),
                                     QStringLiteral("File dati (*.txt);;Tutti i file (*)"), nullptr,
                                     QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty()) OpenDataFile(path);
}

void TrendWindow::ChooseAndExportImage() {
    QString filter;
    QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Esporta immagine"), QString(),
                                     QStringLiteral("Immagine PNG (*.png);;Immagine SVG (*.svg)"),
                                     &filter, QFileDialog::DontUseNativeDialog);
    // An empty path means that the dialog was cancelled.
    if (path.isEmpty()) return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Any other ending gets the chosen filter's suffix added, not exchanged: "prova.1" with the
    // SVG filter becomes "prova.1.svg", while "prova.PNG" stays as it is.
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg"))
        path +=
            filter.contains(QLatin1String("svg")) ? QStringLiteral(".svg") : QStringLiteral(".png");
    ExportImage(path);
}

void TrendWindow::ChooseAndExportCsv() {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Esporta CSV"), QString(),
                                                QStringLiteral("CSV (*.csv)"), nullptr,
                                                QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    // Unlike the image export, an ending already typed is kept: "dati" becomes "dati.csv",
    // "dati.txt" stays.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    ExportCsv(path);
}

}  // namespace trend

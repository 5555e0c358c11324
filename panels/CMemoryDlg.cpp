/*
 * Drives a timed series of acquisitions from a dialog. Starting parses the two typed counts, has a
 * data file chosen and opened, and sets a timer; each tick then takes one step of the series, the
 * same step the single-measurement button takes. The series state lives in the shared
 * AcceptanceTest object, while the dialog holds only the field texts and the timer. Showing the
 * fields with UpdateData(false) also redraws the progress bar and estimated end, which go blank
 * when the timer is not running, so the timer has to be set or killed before progress is shown.
 */
#include "CMemoryDlg.h"

#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <climits>

#include "AcceptancePanelRecords.h"
#include "AcceptanceTest.h"
#include "Fonts.h"
#include "PanelExchanges.h"
#include "SeriesProgress.h"
#include "Templates.h"

namespace {

// Captions of the boxes that refuse a series or report that its file failed.
const QString kCountsCaption = QStringLiteral("ERROR  MESSAGE     8#EM21");
const QString kFileCaption = QStringLiteral("ERROR  MESSAGE     8#EM22");

constexpr int kProgressBar = 1301;
constexpr int kEstimatedEnd = 1302;

}  // namespace

CMemoryDlg::CMemoryDlg(QWidget* parent) : CMemoryDlg(nullptr, parent) {}

// The recorder may be null, as the one-argument constructor passes it. It is only handed on to
// m_records, which this dialog owns.
CMemoryDlg::CMemoryDlg(SeriesRecorder* recorder, QWidget* parent)
    : Dialog(DialogTemplateById(IDD_MEMORY), parent) {
    SetColouredControls({1198, 1199, 1201, 1202, 1204, 1206});
    OnCommand(1200, [this] { OnStart(); });
    OnCommand(1203, [this] { OnStop(); });
    OnCommand(1086, [this] { OnMeasureOnce(); });
    OnCommand(kTrendButton, [this] { OpenTrendWindow(*this); });
    m_records = std::make_unique<AcceptancePanelRecords>(*this, recorder);
}

// Defined here because the header only forward-declares AcceptancePanelRecords, and unique_ptr
// needs the complete type to delete it.
CMemoryDlg::~CMemoryDlg() = default;

bool CMemoryDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id :
         {1200, 1086, 1203, 1194, 1195, 1196, 1197, 1205, 1207, 1198, 1199, 1201, 1202, 1206, 1204})
        SetControlFont(id, *PanelFont);
    SetControlFont(kTrendButton, *PanelFont);  // looks like the panel's own buttons
    // Defaults go into the members first; UpdateData(false) then puts them in the controls.
    m_acquisitions = QStringLiteral("300");
    m_seconds = QStringLiteral("1");
    UpdateData(false);
    return true;
}

void CMemoryDlg::DoDataExchange(DataExchange& dx) {
    dx.Text(1198, m_acquisitions);
    dx.Text(1199, m_seconds);
    dx.MaxChars(1199, m_acquisitions, 10);
    dx.Text(1201, m_h);
    dx.Text(1202, m_sigma);
    dx.Text(1204, m_remaining);
    dx.Text(1206, m_temperature);
    if (!dx.Saving()) ShowSeriesProgress();
}

// The progress bar and the estimated end follow every showing of the fields.
// They speak only of a series whose ticks run: a series left without them
// (the panel was closed) has no end to foresee, and no series none at all.
void CMemoryDlg::ShowSeriesProgress() {
    SeriesProgress progress =
        ProgressOf(AcceptanceTest.remaining, AcceptanceTest.interval, AcceptanceTest.lineNumber);
    // An empty SeriesProgress replaces the computed one, so the bar and the estimated end below
    // need no separate idle case.
    if (!TimerRunning(kTimerId)) progress = SeriesProgress{};
    if (auto* bar = Item<QProgressBar>(kProgressBar)) {
        // QProgressBar takes int, so larger unsigned counts are capped at INT_MAX instead of
        // turning negative.
        const int total = static_cast<int>(std::min<uint32_t>(progress.total, INT_MAX));
        // Qt shows a range of 0 to 0 as a busy indicator, so an idle bar gets 0 to 1 and stays
        // empty. With 300 acquisitions and 45 taken, the range is 0 to 300 and the value 45, which
        // is 15%.
        bar->setRange(0, std::max(total, 1));
        bar->setValue(static_cast<int>(std::min<uint32_t>(progress.taken, INT_MAX)));
        bar->setToolTip(
            progress.running
                ? QStringLiteral("Acquisizioni: %1 di %2").arg(progress.taken).arg(progress.total)
                : QString());
    }
    SetControlText(kEstimatedEnd, QString::fromStdString(EstimatedEndText(
                                      progress, std::chrono::system_clock::now(), kTickMs)));
}

void CMemoryDlg::OnStart() {
    UpdateData(true);
    SeriesCounts counts;
    std::string error;
    // Refused counts return before BeginSeries, the data file and the timer are reached.
    if (!ParseSeriesCounts(m_acquisitions.toStdString(), m_seconds.toStdString(), counts, error)) {
        ShowError(error, kCountsCaption);
        return;
    }
    if (!BeginSeries(counts, error)) ShowError(error, kFileCaption);
    if (counts.Series()) {
        // A running series goes on while the dialog is open; it gives way
        // only once the new data file is open.
        const std::optional<QString> chosen = GetPrompter().SaveFileName(this);
        if (!chosen || !MayReplaceDataFile(*chosen)) {
            KeepRunningSeries();
            return;
        }
        // Takes the controls again so that the UpdateData(false) below writes back what they hold
        // now; the series still uses the counts parsed before the file was chosen.
        UpdateData(true);
        const bool opened = OpenDataFile(QFile::encodeName(*chosen).toStdString(), counts, error);
        UpdateData(false);
        if (!opened) {
            KeepRunningSeries();
            ShowError(error, kFileCaption);
            return;
        }
        // OpenDataFile can succeed and still leave a message; it is shown, and the start carries
        // on.
        if (!error.empty()) ShowError(error, kFileCaption);
    }
    SetTimer(kTimerId, kTickMs);
    // The UpdateData(false) above may have run with no timer and drawn an empty bar; only after
    // SetTimer does the new series show.
    ShowSeriesProgress();
    m_records->Refresh();
}

bool CMemoryDlg::MayReplaceDataFile(const QString& chosen) {
    // The dialog asked about the name typed; ".txt" may make it another file.
    const std::string path = QFile::encodeName(chosen).toStdString();
    if (!DataFileNeedsReplaceQuestion(path)) return true;
    // The question names the file that would really be replaced, without its folder: for "prova"
    // it asks about "prova.txt".
    const QString name = QFileInfo(QFile::decodeName(DataFileName(path).c_str())).fileName();
    return GetPrompter().Question(this, ReplaceQuestionText(name), ReplaceQuestionCaption());
}

void CMemoryDlg::KeepRunningSeries() {
    if (AcceptanceTest.remaining == 0) ShowNoSeries();
}

void CMemoryDlg::OnStop() {
    KillTimer(kTimerId);
    std::string error;
    if (!StopSeries(error)) ShowError(error, kFileCaption);
    ShowSeriesProgress();
    m_records->Refresh();
}

void CMemoryDlg::done(int result) {
    // Both conditions are needed: a suspended series has no ticks left to lose, and a timer with
    // nothing remaining has no acquisitions left to take. Either case closes without a question.
    if (TimerRunning(kTimerId) && AcceptanceTest.remaining > 0) {
        const bool close = GetPrompter().Question(
            this,
            QStringLiteral("È in corso una serie di misure.\n"
                           "Se il pannello si chiude, la serie smette di prendere acquisizioni: "
                           "resta sospesa finché non viene fermata o sostituita da una nuova "
                           "serie.\n\nChiudere il pannello?"),
            windowTitle());
        // Leaving without calling Dialog::done keeps the panel open and the timer running.
        if (!close) return;
        m_records->PanelClosedDuringSeries();
    }
    Dialog::done(result);
}

void CMemoryDlg::OnMeasureOnce() {
    RunAcquisitionStep();
}

void CMemoryDlg::OnTimer(int id) {
    RunAcquisitionStep();
    Dialog::OnTimer(id);
}

void CMemoryDlg::RunAcquisitionStep() {
    const StepResult step = AcquisitionStep(LocalTimeNow());
    if (step.counted) m_remaining = static_cast<int>(AcceptanceTest.remaining);
    if (step.writeFailed) {
        // The timer stops and the fields are updated before the box opens, so no tick arrives
        // while it waits and the countdown behind it is current. The end of the series below keeps
        // the same order.
        KillTimer(kTimerId);
        UpdateData(false);
        ShowError(step.error, kFileCaption);
    } else if (step.seriesEnded) {
        KillTimer(kTimerId);
        UpdateData(false);
        MessageBox(QStringLiteral("SCRITTURA NEL FILE TERMINATA"),
                   QStringLiteral("INFORMATION MESSAGE     8#EM%1").arg(step.syncStatus),
                   MsgIcon::Error);
    }
    // An ordinary step, with neither failure nor end, has its new countdown shown only here.
    UpdateData(false);
    m_records->Refresh();  // the verdict, after the end box
}

void CMemoryDlg::ShowNoSeries() {
    KillTimer(kTimerId);
    m_remaining = 0;
    UpdateData(false);
}

void CMemoryDlg::ShowError(const std::string& text, const QString& caption) {
    MessageBox(QString::fromStdString(text), caption, MsgIcon::Error);
}

/*
 * Brings menu entries, key shortcuts and the CommandEvents of panels together in one dispatcher,
 * OnCommand, which searches the panel table first and then a switch of the window's own commands.
 * Panels run modally and are gone when their handler returns, while the archive, procedure and
 * station windows stay open beside the main window, held by pointers that clear themselves.
 * Opening and saving reach the recent-file list only after the document has accepted the path.
 * Messages go through the current prompter, which each panel also receives before it runs.
 */
#include "CMainFrame.h"

#include <QAction>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <cerrno>
#include <iterator>

#include "ArchiveWindow.h"
#include "CAboutDlg.h"
#include "CImposta_Param_ComDlg.h"
#include "CMemoryDlg.h"
#include "CPorteSerialiDlg.h"
#include "CReadVarDlg.h"
#include "CReadstackDlg.h"
#include "CReaduserDlg.h"
#include "CSetCurDlg.h"
#include "CWriteParDlg.h"
#include "CertificateHeadingDialog.h"
#include "CommandEvent.h"
#include "CreadparDlg.h"
#include "CriteriaDialog.h"
#include "Ctarvo_prova3View.h"
#include "Images.h"
#include "KeyboardLocks.h"
#include "LiveFeed.h"
#include "ProcedureWindow.h"
#include "Prompter.h"
#include "RecentFileList.h"
#include "StationWindow.h"
#include "Strings.h"
#include "TrendWindow.h"

namespace {

// The prompter has to be in place before DoModal, which keeps control until the panel closes;
// leaving the function then destroys the panel.
template <class Panel>
void RunPanel(CMainFrame& frame) {
    Panel panel(&frame);
    panel.SetPrompter(&frame.GetPrompter());
    panel.DoModal();
}

// The acceptance panel is handed the recorder of its series.
template <>
void RunPanel<CMemoryDlg>(CMainFrame& frame) {
    // The recorder may be null, when the main window was built without one.
    CMemoryDlg panel(frame.Recorder(), &frame);
    panel.SetPrompter(&frame.GetPrompter());
    panel.DoModal();
}

template <class Panel>
std::unique_ptr<Dialog> MakePanel(QWidget* parent) {
    return std::make_unique<Panel>(parent);
}

// Binds both function pointers to the same class, so a row cannot run one panel and make another.
// The name string is not tied to the type and has to be kept in step by hand.
template <class Panel>
constexpr PanelCommand Row(int command, const char* className) {
    return {command, className, &RunPanel<Panel>, &MakePanel<Panel>};
}

// OnCommand runs the first row whose number matches and never reaches its switch for that number,
// so a command belongs either here, once, or in the switch.
const PanelCommand kPanelCommands[] = {
    Row<CImposta_Param_ComDlg>(ID_SET_COM_E_BAUD, "CImposta_Param_ComDlg"),
    Row<CReaduserDlg>(ID_READ_USER, "CReaduserDlg"),
    Row<CreadparDlg>(ID_READ_PAR, "CreadparDlg"),
    Row<CReadVarDlg>(ID_READ_VAR, "CReadVarDlg"),
    Row<CReadstackDlg>(ID_READ_STACK, "CReadstackDlg"),
    Row<CWriteParDlg>(ID_CALIBRAZIONE, "CWriteParDlg"),
    Row<CSetCurDlg>(ID_SET_CURR, "CSetCurDlg"),
    Row<CMemoryDlg>(ID_MEMORY, "CMemoryDlg"),
    Row<CPorteSerialiDlg>(ID_PORTE_SERIALI, "CPorteSerialiDlg"),
    Row<CAboutDlg>(ID_APP_ABOUT, "CAboutDlg"),
};

// The status bar's indicator panes, left to right.
constexpr int kIndicatorIds[] = {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
// How often the lock keys are looked at while the window system tells them.
constexpr int kLockPollMs = 250;

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Why a document file could not be read or written, for the operator; empty
// for the rarer errors, which keep only their number.
QString FileErrorReason(int error) {
    switch (error) {
        case ENOENT:
            return QStringLiteral("Il file o la cartella non esiste.");
        case EACCES:
        case EPERM:
            return QStringLiteral("Permesso negato.");
        case EISDIR:
            return QStringLiteral("È una cartella, non un file.");
        case ENOTDIR:
            return QStringLiteral("Una parte del percorso non è una cartella.");
        case EROFS:
            return QStringLiteral("Il disco è di sola lettura.");
        case ENOSPC:
            return QStringLiteral("Il disco è pieno.");
        case Ctarvo_prova3Doc::kNotAFileError:
            return QStringLiteral("Non è un file ordinario (pipe, dispositivo o socket).");
        default:
            return QString();
    }
}

}  // namespace

CMainFrame::CMainFrame(RecentFileList& recentFiles, SeriesRecorder* recorder,
                       ArchiveWriter* archive, QWidget* parent)
    : QMainWindow(parent),
      m_recentFiles(recentFiles),
      m_recorder(recorder),
      m_archiveWriter(archive),
      m_prompter(&QtPrompter::Instance()),
      m_trendFeed(std::make_unique<trend::LiveFeed>()) {
    setWindowIcon(ProgramIcon());
    // The view keeps the address of m_document, so the document has to stay in place as a member.
    // As central widget the view is owned by the window and needs no delete.
    m_view = new Ctarvo_prova3View(&m_document, this);
    setCentralWidget(m_view);
    BuildMenu();
    BuildKeys();
    BuildStatusBar();
    m_document.OnNewDocument();
    // A new window takes three quarters of the screen, as top-level windows
    // placed by the system do.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(screen->availableGeometry().size() * 3 / 4);
}

// Defaulted here, where LiveFeed and TrendWindow are complete types, as their unique_ptr members
// require. Members go in reverse order of declaration, so the trend window is destroyed before the
// feed it refers to.
CMainFrame::~CMainFrame() = default;

trend::TrendWindow& CMainFrame::TrendWindow() {
    if (!m_trendWindow) m_trendWindow = std::make_unique<trend::TrendWindow>(*m_trendFeed, this);
    return *m_trendWindow;
}

bool CMainFrame::event(QEvent* event) {
    // The type check is what makes the static_cast valid; events of other types go on to
    // QMainWindow.
    if (event->type() == CommandEvent::EventType()) {
        OnCommand(static_cast<CommandEvent*>(event)->Command());
        event->accept();
        return true;
    }
    return QMainWindow::event(event);
}

Table<PanelCommand> CMainFrame::PanelCommands() {
    return {kPanelCommands, std::size(kPanelCommands)};
}

QString CMainFrame::PaneName(int id) {
    return QStringLiteral("pane%1").arg(id);
}

// Keeps m_prompter from ever being null, so it is used without checks. The archive, procedure and
// station windows are given the prompter current at their creation; a later change here is not
// passed on to them.
void CMainFrame::SetPrompter(Prompter* prompter) {
    m_prompter = prompter != nullptr ? prompter : &QtPrompter::Instance();
}

void CMainFrame::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);  // in the window, on every desktop
    QMenu* popup = nullptr;
    for (const MenuEntry& entry : MainMenu()) {
        QAction* action = nullptr;
        if (entry.popup == nullptr) {
            action = bar->addAction(Text(entry.text));
        } else {
            // Only neighbouring entries share a popup, since the title is compared with the last
            // popup made: titles A, A, B, A would give three menus, two of them called A. Entries
            // of one popup must therefore stand together in MainMenu().
            if (popup == nullptr || popup->title() != Text(entry.popup))
                popup = bar->addMenu(Text(entry.popup));
            action = popup->addAction(Text(entry.text));
        }
        // Copied to a local so that the lambda holds the number itself, not a reference to a table
        // entry.
        const int command = entry.command;
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
}

void CMainFrame::BuildKeys() {
    for (const KeyCommand& key : KeyTable()) {
        // The table's other keys (undo, cut, copy, paste, panes) have no
        // handler in the main window and do nothing.
        if (!key.handled) continue;
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(QString::fromLatin1(key.keys)));
        const int command = key.command;
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        // These actions appear in no menu; a shortcut works only once its action is added to a
        // widget, here the window.
        addAction(action);
    }
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    auto* message = new QLabel(Text(LoadString(IDS_IDLE_MESSAGE)), bar);
    message->setObjectName(PaneName(0));
    // The stretch of 1 gives the message the spare width; the indicators, being permanent widgets,
    // stay at the right.
    bar->addWidget(message, 1);
    for (std::size_t i = 0; i < std::size(kIndicatorIds); ++i) {
        const QString text = Text(LoadString(kIndicatorIds[i]));
        auto* pane = new QLabel(bar);
        pane->setObjectName(PaneName(kIndicatorIds[i]));
        pane->setAlignment(Qt::AlignCenter);
        pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Wide enough for its text while dark.
        pane->setMinimumWidth(QFontMetrics(pane->font()).horizontalAdvance(text) + 12);
        bar->addPermanentWidget(pane);
        // Index i ties each pane to kIndicatorIds[i], and ShowKeyboardLocks relies on that order;
        // m_indicators has exactly three places.
        m_indicators[i] = pane;
    }
    // The panes stay dark where the window system does not tell the lock keys.
    if (ReadKeyboardLocks()) {
        connect(&m_lockPoll, &QTimer::timeout, this, [this] { PollKeyboardLocks(); });
        m_lockPoll.start(kLockPollMs);
        // Shows the state at once instead of after the first 250 ms interval.
        PollKeyboardLocks();
    }
}

// When a reading fails, the panes keep what they last showed.
void CMainFrame::PollKeyboardLocks() {
    if (const auto locks = ReadKeyboardLocks()) ShowKeyboardLocks(*locks);
}

void CMainFrame::ShowKeyboardLocks(const KeyboardLocks& locks) {
    // Same order as kIndicatorIds: with only Caps Lock on this is {true, false, false}, so the
    // first pane shows its text and the other two are emptied.
    const bool lit[] = {locks.caps, locks.num, locks.scroll};
    for (std::size_t i = 0; i < std::size(kIndicatorIds); ++i)
        m_indicators[i]->setText(lit[i] ? Text(LoadString(kIndicatorIds[i])) : QString());
}

void CMainFrame::OnCommand(int command) {
    for (const PanelCommand& panel : PanelCommands()) {
        if (panel.command == command) {
            // Returns only after the panel has closed, since the panel runs modally.
            panel.run(*this);
            return;
        }
    }
    switch (command) {
        case ID_FILE_NEW:
            OnFileNew();
            break;
        case ID_FILE_OPEN:
            OnFileOpen();
            break;
        case ID_FILE_SAVE:
            OnFileSave();
            break;
        case ID_FILE_PRINT:
            OnFilePrint();
            break;
        case ID_ANDAMENTO:
            TrendWindow().ShowInFront();
            break;
        case ID_ARCHIVIO_COLLAUDI:
            OnArchive();
            break;
        case ID_PROCEDURA_COLLAUDO:
            OnProcedure();
            break;
        case ID_BANCO_MULTIPLO:
            OnStation();
            break;
        case ID_INTESTAZIONE_CERTIFICATO: {
            const std::unique_ptr<QSettings> settings = OpenSettingsStore();
            EditCertificateHeading(*settings, *m_prompter, this);
            break;
        }
        // Numbers without a handler are ignored silently.
        default:
            break;
    }
}

void CMainFrame::OnArchive() {
    // One window, beside the main window and the panels; opened again it
    // comes to the front.
    if (m_archive == nullptr) {
        m_archive = new ArchiveWindow(*m_prompter, this);
        m_archive->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_archive->show();
    m_archive->raise();
    m_archive->activateWindow();
}

void CMainFrame::OnProcedure() {
    // One window, like the archive's; opened again it comes to the front.
    if (m_procedure == nullptr) {
        // The writer may be null, when the main window was built without an archive.
        m_procedure = new procedure::ProcedureWindow(*m_prompter, m_archiveWriter, this);
        m_procedure->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_procedure->show();
    m_procedure->raise();
    m_procedure->activateWindow();
}

void CMainFrame::OnStation() {
    // One window, like the procedure's; opened again it comes to the front.
    if (m_station == nullptr) {
        m_station = new station::StationWindow(*m_prompter, m_archiveWriter, this);
        m_station->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_station->show();
    m_station->raise();
    m_station->activateWindow();
}

void CMainFrame::OnFileNew() {
    m_document.OnNewDocument();
    m_view->update();
}

void CMainFrame::OnFileOpen() {
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), QString(),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    // An empty path means the dialog was cancelled; the document is left alone.
    if (!path.isEmpty()) OpenDocumentFile(path);
}

// Serves both the open command and the document named on the command line. The document changes
// its path only on success, so the early return leaves it, the view and the recent files as they
// were.
bool CMainFrame::OpenDocumentFile(const QString& path) {
    const int error = m_document.OnOpenDocument(path);
    if (error != 0) {
        ReportFileError("Impossibile aprire il documento", path, error);
        return false;
    }
    m_recentFiles.Add(path);
    m_view->update();
    return true;
}

void CMainFrame::OnFileSave() {
    // The document writes an empty file: it saves without asking only over a
    // file it wrote itself. A file that was opened goes through the save
    // dialog, which asks before replacing it.
    if (m_document.PathName().isEmpty() || !m_document.WrittenHere())
        OnFileSaveAs();
    else
        SaveDocument(m_document.PathName());
}

void CMainFrame::OnFileSaveAs() {
    // No value means that the operator cancelled, and nothing is written.
    if (const auto path = m_prompter->SaveFileName(this)) SaveDocument(*path);
}

void CMainFrame::SaveDocument(const QString& path) {
    const int error = m_document.OnSaveDocument(path);
    if (error != 0) {
        ReportFileError("Impossibile salvare il documento", path, error);
        return;
    }
    m_recentFiles.Add(path);
}

// Only a failure is reported; a cancelled dialog ends as quietly as a printed page.
void CMainFrame::OnFilePrint() {
    if (m_view->OnFilePrint() == Ctarvo_prova3View::PrintResult::Failed)
        m_prompter->MessageBox(this, QStringLiteral("Impossibile avviare la stampa."),
                               ApplicationTitle(), MsgIcon::Warning);
}

// Builds the message line by line: for ENOENT, 2 on Linux, it is the heading, the path, the reason
// and "Errore #2". An error without a known reason, such as EIO, skips the third line. The number
// is filled in on its own string, so a "%1" inside the path is not replaced.
void CMainFrame::ReportFileError(const char* what, const QString& path, int error) {
    QString text = Text(what) + QLatin1Char('\n') + path + QLatin1Char('\n');
    const QString reason = FileErrorReason(error);
    if (!reason.isEmpty()) text += reason + QLatin1Char('\n');
    text += QStringLiteral("Errore #%1").arg(error);
    m_prompter->MessageBox(this, text, ApplicationTitle(), MsgIcon::Warning);
}

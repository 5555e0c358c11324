// The main window: the menu that opens the panels, the framework's keys for
// the document and printing, a status bar, and the picture view over the
// document.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "Ctarvo_prova3Doc.h"
#include "Table.h"

class ArchiveWindow;
namespace procedure {
class ProcedureWindow;
}
namespace station {
class StationWindow;
}
class CMainFrame;
class Ctarvo_prova3View;
class Dialog;
class Prompter;
class QLabel;
class RecentFileList;
class SeriesRecorder;
class ArchiveWriter;
struct KeyboardLocks;
namespace trend {
class LiveFeed;
class TrendWindow;
}  // namespace trend

// A menu command that opens a panel.
struct PanelCommand {
    int command;
    const char* className;
    // The menu handler: the panel as a local object over the main window,
    // run modally, then destroyed; nothing passed in, the result ignored.
    void (*run)(CMainFrame& frame);
    // A panel object of this class (for pictures of the panels).
    std::unique_ptr<Dialog> (*make)(QWidget* parent);
};

class CMainFrame : public QMainWindow {
public:
    // `recorder`: the one listening to the acceptance panel's series, for the
    // panel to show its outcome; nullptr: none. `archive`: the writer the
    // procedure window records its units with; nullptr: none.
    explicit CMainFrame(RecentFileList& recentFiles, SeriesRecorder* recorder = nullptr,
                        ArchiveWriter* archive = nullptr, QWidget* parent = nullptr);
    ~CMainFrame() override;

    SeriesRecorder* Recorder() const { return m_recorder; }

    // The menu commands that open panels, in menu order.
    static Table<PanelCommand> PanelCommands();

    // Runs command `command` as its menu entry or key would.
    void OnCommand(int command);

    // Takes `path` as the document. When the file cannot be read the operator
    // is told and the document stays as it was.
    bool OpenDocumentFile(const QString& path);

    // Message boxes and the save dialog of the main window and of the panels
    // it opens: QtPrompter by default, replaceable by tests (nullptr goes
    // back to QtPrompter).
    void SetPrompter(Prompter* prompter);
    Prompter& GetPrompter() const { return *m_prompter; }

    // "Andamento...": the trend window, made at its first opening. The
    // session's samples are gathered from the start, window open or not.
    trend::TrendWindow& TrendWindow();
    trend::LiveFeed& TrendFeed() const { return *m_trendFeed; }

    Ctarvo_prova3Doc& Document() { return m_document; }
    Ctarvo_prova3View& View() const { return *m_view; }

    // Object names of the status bar's panes: the message pane, then the
    // indicators by their string numbers.
    static QString PaneName(int id);

protected:
    // A panel's CommandEvent runs as the menu command would.
    bool event(QEvent* event) override;

private:
    void BuildMenu();
    void BuildKeys();
    void BuildStatusBar();
    void ShowKeyboardLocks(const KeyboardLocks& locks);
    void PollKeyboardLocks();

    void OnArchive();    // "Strumenti" > "Archivio collaudi..."
    void OnProcedure();  // "Strumenti" > "Procedura di collaudo..."
    void OnStation();    // "Strumenti" > "Banco multiplo..."
    void OnFileNew();
    void OnFileOpen();
    void OnFileSave();
    void OnFileSaveAs();
    void SaveDocument(const QString& path);
    void OnFilePrint();
    void ReportFileError(const char* what, const QString& path, int error);

    RecentFileList& m_recentFiles;
    SeriesRecorder* const m_recorder;
    ArchiveWriter* const m_archiveWriter;
    Ctarvo_prova3Doc m_document;
    Ctarvo_prova3View* m_view;
    Prompter* m_prompter;
    QLabel* m_indicators[3];  // CAP, NUM, SCRL
    QTimer m_lockPoll;
    std::unique_ptr<trend::LiveFeed> m_trendFeed;
    std::unique_ptr<trend::TrendWindow> m_trendWindow;
    QPointer<ArchiveWindow> m_archive;
    QPointer<procedure::ProcedureWindow> m_procedure;
    QPointer<station::StationWindow> m_station;
};

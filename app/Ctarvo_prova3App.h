// The application object: start-up makes the shared fonts, sets the serial
// link's defaults, takes the command line and builds the main window with its
// document and picture view. The QApplication must exist first.
#pragma once

#include <memory>

class CMainFrame;
class Prompter;
class QSettings;
class RecentFileList;
class RecordsSession;
class SeriesRecorder;

class Ctarvo_prova3App {
public:
    enum class StartUp { Started, BadCommandLine };

    // Names the application "tarvo_prova3" and gives it its icon.
    Ctarvo_prova3App();
    ~Ctarvo_prova3App();

    // The main window's prompter (before InitInstance); nullptr: QtPrompter.
    void SetPrompter(Prompter* prompter) { m_prompter = prompter; }

    // Start-up. On Started the main window is shown and the caller runs the
    // event loop; on BadCommandLine the message is already on stderr.
    StartUp InitInstance(int& argc, char** argv);

    CMainFrame* MainFrame() const { return m_mainFrame.get(); }
    // The recorder of the acceptance panel's series (after InitInstance).
    SeriesRecorder* Recorder() const;
    const RecentFileList& RecentFiles() const { return *m_recentFiles; }

    // How many recent files the settings store keeps.
    static constexpr int kRecentFileCount = 4;

private:
    Prompter* m_prompter = nullptr;
    std::unique_ptr<QSettings> m_settings;
    // The archive writer, the series recorder and the server's sender; the
    // writer's thread keeps the disk away from the panel's ticks.
    std::unique_ptr<RecordsSession> m_records;
    std::unique_ptr<RecentFileList> m_recentFiles;
    std::unique_ptr<CMainFrame> m_mainFrame;
};

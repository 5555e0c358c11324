#include "Ctarvo_prova3App.h"

#include <QApplication>
#include <QSettings>
#include <cstdio>

#include "AcceptanceTest.h"
#include "CMainFrame.h"
#include "CommandLine.h"
#include "CriteriaDialog.h"
#include "Fonts.h"
#include "Images.h"
#include "RecentFileList.h"
#include "RecordsSession.h"
#include "SerialLink.h"
#include "SeriesRecorder.h"
#include "StoredPortTable.h"
#include "Strings.h"

Ctarvo_prova3App::Ctarvo_prova3App() {
    QCoreApplication::setApplicationName(QString::fromUtf8(LoadString(IDS_APP_TITLE)));
    QApplication::setWindowIcon(ProgramIcon());
}

Ctarvo_prova3App::~Ctarvo_prova3App() {
    // The main window and its panels go first, then the panel's series stops
    // telling the recorder before the recorder goes.
    m_mainFrame.reset();
    SetAcceptanceObserver(nullptr);
}

SeriesRecorder* Ctarvo_prova3App::Recorder() const {
    return m_records ? &m_records->Recorder() : nullptr;
}

Ctarvo_prova3App::StartUp Ctarvo_prova3App::InitInstance(int& argc, char** argv) {
    // Common controls, OLE and the ActiveX control container need no setting
    // up under Qt.

    CreateSharedFonts();

    // The settings store holds the recent-file list and the groups of the
    // tools: "Porte" for the COM table and the last connection
    // (ports/StoredPortTable.h), "Criteri" for the acceptance criteria.
    m_settings = OpenSettingsStore();
    m_recentFiles = std::make_unique<RecentFileList>(*m_settings, kRecentFileCount);

    // Every acceptance series goes to the archive, and to the plant's server
    // when the settings (or TARVO_DB) name one.
    m_records = std::make_unique<RecordsSession>(ChooseArchive(QString(), m_settings.get()),
                                                 RecordsSession::ServerWarnings::kThroughRecorder);
    m_records->Recorder().SetCriteria(SavedCriteria());
    SetAcceptanceObserver(&m_records->Recorder());

    CommandLineInfo commandLine;
    std::string error;
    if (!ParseCommandLine(argc, argv, commandLine, error)) {
        std::fprintf(stderr, "tarvo_prova3: %s\n%s\n", error.c_str(), kUsage);
        return StartUp::BadCommandLine;
    }

    // A run starts at the port and rate of the last successful connection
    // (COM1 and 115200 baud the first time), with the COM names of the table;
    // --port mappings stand above them for this run.
    {
        StoredPortTable ports;
        ports.Refresh();
        ports.Apply(SerialLink.portMap);
        SerialLink.portChoice = ports.Last().portChoice;
        SerialLink.baudChoice = ports.Last().baudChoice;
    }

    // The main window with its empty document and view; a document named on
    // the command line is opened into it. One that cannot be read is
    // reported, and the program goes on with the empty document.
    // The procedure window records its units through the same writer.
    m_mainFrame =
        std::make_unique<CMainFrame>(*m_recentFiles, &m_records->Recorder(), &m_records->Writer());
    m_mainFrame->SetPrompter(m_prompter);
    if (!commandLine.fileName.isEmpty()) m_mainFrame->OpenDocumentFile(commandLine.fileName);

    m_mainFrame->show();
    m_mainFrame->setWindowTitle(QString::fromUtf8(kMainWindowCaption));
    return StartUp::Started;
}

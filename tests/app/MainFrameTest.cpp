// Start-up (which completes a series a dead program left running), the main
// window's menu, keys and status bar, and the dispatch of every menu command
// to its panel, on real widgets.
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QUuid>
#include <QWindow>

#include "AppFixture.h"
#include "Archive.h"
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
#include "CreadparDlg.h"
#include "CriteriaDialog.h"
#include "Ctarvo_prova3View.h"
#include "Fonts.h"
#include "ProcedureWindow.h"
#include "QtWaits.h"
#include "RunningSeries.h"
#include "SeriesRecorder.h"
#include "StationWindow.h"
#include "TrendWindow.h"

namespace {

// Both choices are spoiled first, so the defaults checked below can only come from Start. The
// numbers are positions in lists: the panel at the end shows 0 as COM1 and 1 as 115200.
TEST_F(AppTest, StartUpSetsTheLinkDefaultsAndShowsTheMainWindow) {
    // Whatever an earlier run chose, every run starts at COM1 and 115200.
    SerialLink.portChoice = 7;
    SerialLink.baudChoice = 0;
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);

    EXPECT_EQ(SerialLink.portChoice, 0);
    EXPECT_EQ(SerialLink.baudChoice, 1);
    EXPECT_NE(PanelFont, nullptr);
    EXPECT_NE(ConsoleFont, nullptr);
    EXPECT_EQ(QCoreApplication::applicationName(), "tarvo_prova3");

    CMainFrame& frame = Frame();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.windowTitle(), QString::fromUtf8(kMainWindowCaption));
    EXPECT_EQ(frame.centralWidget(), &frame.View());
    EXPECT_TRUE(frame.Document().PathName().isEmpty());
    EXPECT_TRUE(prompter.boxes.empty());

    // The serial panel shows the start-up choices.
    QString port, baud;
    // ModalAnswer has to exist before Trigger, which does not return while the panel runs modally;
    // its timer fires inside the panel's own event loop. The texts are copied out there, before
    // reject() ends the panel.
    ModalAnswer answer([&](QDialog& dialog) {
        auto& panel = dynamic_cast<CImposta_Param_ComDlg&>(dialog);
        port = panel.ControlText(1004);
        baud = panel.ControlText(1005);
        dialog.reject();
    });
    Trigger(ID_SET_COM_E_BAUD);
    EXPECT_EQ(port, "COM1");
    EXPECT_EQ(baud, "115200");
}

TEST_F(AppTest, StatusBarShowsProntoAndThreeIndicatorPanes) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    QApplication::processEvents();  // lays the status bar out
    QStatusBar* bar = Frame().statusBar();
    auto* message = bar->findChild<QLabel*>(CMainFrame::PaneName(0));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), "Pronto");

    // Left to right after the message pane; dark, since the offscreen
    // platform does not tell the lock keys.
    int left = message->geometry().right();
    // Order is checked by comparing each pane with the one before it: the first must start beyond
    // the message pane's right edge, the next two beyond the previous pane's left edge. The width
    // must hold the indicator's text even while the pane is empty, so there is room for it once
    // lit.
    for (int id : {59137, 59138, 59139}) {
        SCOPED_TRACE(id);
        auto* pane = bar->findChild<QLabel*>(CMainFrame::PaneName(id));
        ASSERT_NE(pane, nullptr);
        EXPECT_GT(pane->geometry().left(), left);
        left = pane->geometry().left();
        EXPECT_EQ(pane->text(), "");
        EXPECT_GE(pane->width(), pane->fontMetrics().horizontalAdvance(LoadString(id)));
    }
}

TEST_F(AppTest, MenuHasEightCommandsOnTheBarThenStrumentiAndTheQuestionMarkDropDown) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    struct Entry {
        const char* text;
        int command;
    };
    // Plain numbers pin the command values themselves: an entry whose constant moved would still
    // match its own name but not this table.
    const Entry bar[] = {
        {"Set_com_e_baud", 32780}, {"ReadUser", 32772},  {"Read/Wirte Par", 32774},
        {"ReadVar", 32778},        {"ReadStack", 32777}, {"Calibrazione", 32779},
        {"SetCurr", 32775},        {"Memory", 32773},
    };
    const QList<QAction*> actions = Frame().menuBar()->actions();
    // Eight commands and two drop-downs. This is an ASSERT because the lines below index up to 9
    // and would read past the end of a shorter list.
    ASSERT_EQ(actions.size(), 10);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(bar[i].text);
        EXPECT_EQ(actions[i]->text(), bar[i].text);
        EXPECT_EQ(actions[i]->data().toInt(), bar[i].command);
        EXPECT_EQ(actions[i]->menu(), nullptr);
    }
    QMenu* tools = actions[8]->menu();
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->title(), "&Strumenti");  // Alt+S opens it
    const Entry toolEntries[] = {
        {"Porte seriali...", ID_PORTE_SERIALI},
        {"Andamento...", ID_ANDAMENTO},
        {"Archivio collaudi...", ID_ARCHIVIO_COLLAUDI},
        {"Intestazione del certificato...", ID_INTESTAZIONE_CERTIFICATO},
        {"Procedura di collaudo...", ID_PROCEDURA_COLLAUDO},
        {"Banco multiplo...", ID_BANCO_MULTIPLO},
    };
    ASSERT_EQ(tools->actions().size(), static_cast<int>(std::size(toolEntries)));
    for (size_t i = 0; i < std::size(toolEntries); ++i) {
        EXPECT_EQ(tools->actions()[static_cast<int>(i)]->text(), toolEntries[i].text);
        EXPECT_EQ(tools->actions()[static_cast<int>(i)]->data().toInt(), toolEntries[i].command);
    }
    QMenu* help = actions[9]->menu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->title(), "&?");
    ASSERT_EQ(help->actions().size(), 1);
    EXPECT_EQ(help->actions()[0]->text(), "&Informazioni su tarvo ZELK...");
    EXPECT_EQ(help->actions()[0]->data().toInt(), 57664);
}

// Each row is run start to finish: the command opens the panel, the answer notes its prompter and
// rejects it, and Trigger returns only then. The checks after Trigger therefore use what was
// recorded while the panel lived, because the panel itself is gone.
TEST_F(AppTest, EveryMenuCommandRunsItsPanelModallyOverTheMainWindow) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    struct Case {
        int command;
        const std::type_info& type;
        const char* caption;
    };
    const Case cases[] = {
        {32780, typeid(CImposta_Param_ComDlg), "Impostazioni seriale"},
        {32772, typeid(CReaduserDlg), "Lettura variabili user"},
        {32774, typeid(CreadparDlg), "Lettura/scrittura parametri"},
        {32778, typeid(CReadVarDlg), "Lettura variabili"},
        {32777, typeid(CReadstackDlg), "Lettura Stack"},
        {32779, typeid(CWriteParDlg), "Calibrazione"},
        {32775, typeid(CSetCurDlg), "Set della corrente"},
        {32773, typeid(CMemoryDlg), "Collaudo del conducimetro"},
        {32800, typeid(CPorteSerialiDlg), "Porte seriali"},
        {57664, typeid(CAboutDlg), "Informazioni su tarvo_ZELK versione 10.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const Prompter* panelPrompter = nullptr;
        ModalAnswer answer([&](QDialog& dialog) {
            panelPrompter = &dynamic_cast<Dialog&>(dialog).GetPrompter();
            dialog.reject();
        });
        Trigger(c.command);
        ASSERT_EQ(answer.seen.size(), 1u);
        // The types are compared exactly: `seen` holds the typeid of the object itself, so a class
        // derived from the expected one would not pass.
        EXPECT_TRUE(*answer.seen[0].type == c.type) << answer.seen[0].type->name();
        EXPECT_EQ(answer.seen[0].title, c.caption);
        EXPECT_EQ(answer.seen[0].parent, &Frame());
        EXPECT_EQ(panelPrompter, &prompter);
        // Destroyed when it closed: nothing is left over the main window.
        EXPECT_TRUE(Frame().findChildren<Dialog*>().isEmpty());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Strumenti, "Intestazione del certificato...": a logo that is no picture is
// refused with a word and the window stays; OK keeps the heading in the
// settings, where the certificates take it from; the window shows it again.
// The application's recorder reaches the acceptance panel the menu opens: the
// panel speaks of the series that recorder last heard of.
TEST_F(AppTest, AcceptancePanelFromTheMenuShowsTheApplicationsLastSeries) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    SeriesRecorder* recorder = app->Recorder();
    ASSERT_NE(recorder, nullptr);
    const MeterIdentity identity{"0001234", "0005678", "0000042", "0,085"};
    // The series is begun, closed and flushed before the menu opens the panel, because the answer
    // reads the label and the button once, on finding the panel, and does not wait for a later
    // change. The test creates no file at the path given here.
    recorder->SeriesBegun(TempPath(QStringLiteral("menu.txt")).toStdString(),
                          FormatHeaderLine(identity), identity, SeriesCounts{1, 1});
    recorder->SeriesClosed();
    recorder->Flush();

    QString seriesName;
    bool certificateEnabled = false;
    ModalAnswer answer([&](QDialog& dialog) {
        // Controls are found by object name, "id" followed by the number. A missing one leaves the
        // text empty or the flag false, so the expectations after Trigger fail instead of a null
        // pointer being used.
        if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("id%1").arg(kSeriesNameId)))
            seriesName = label->text();
        if (auto* button =
                dialog.findChild<QPushButton*>(QStringLiteral("id%1").arg(kCertificateButtonId)))
            certificateEnabled = button->isEnabled();
        dialog.reject();
    });
    Trigger(ID_MEMORY);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_TRUE(seriesName.startsWith(QStringLiteral("Ultima serie: 0000042")))
        << seriesName.toStdString();
    EXPECT_TRUE(certificateEnabled);
}

TEST_F(AppTest, CertificateHeadingIsSetFromStrumentiAndRemembered) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    const QString logo = TempPath(QStringLiteral("logo.png"));
    // A real picture of 40 by 20 pixels, saved as PNG by its suffix: the second logo path must be
    // one the window accepts.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(picture.save(logo));
    bool stayedOpen = false;
    ModalAnswer answer([&](QDialog& dialog) {
        auto& heading = dynamic_cast<CertificateHeadingDialog&>(dialog);
        heading.CompanyField()->setText(QStringLiteral("Misure Elettrochimiche S.p.A."));
        heading.PlaceField()->setText(QStringLiteral("Bologna"));
        // The test never creates manca.png, so the first accept() has to be refused. Whether the
        // window stayed is noted between the two accept() calls, since the second one, with the
        // real logo, is meant to close it.
        heading.LogoField()->setText(TempPath(QStringLiteral("manca.png")));
        heading.accept();
        stayedOpen = heading.isVisible() && heading.result() != QDialog::Accepted;
        heading.LogoField()->setText(logo);
        heading.accept();
    });
    Trigger(ID_INTESTAZIONE_CERTIFICATO);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].title, "Intestazione del certificato");
    EXPECT_EQ(answer.seen[0].parent, &Frame());
    EXPECT_TRUE(stayedOpen);
    // Exactly one box for two accept() calls: the refused logo raised it and the good one raised
    // none.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(prompter.boxes[0].text.contains(QStringLiteral("non è un'immagine leggibile")));
    // Read back through a newly opened store, not from the window, so this shows what was really
    // kept. The logo is the second path, not the refused one.
    const CertificateHeading saved = LoadCertificateHeading(*Settings());
    EXPECT_EQ(saved.company, QStringLiteral("Misure Elettrochimiche S.p.A."));
    EXPECT_EQ(saved.logoPath, logo);
    EXPECT_EQ(saved.place, QStringLiteral("Bologna"));

    QString shown;
    ModalAnswer again([&](QDialog& dialog) {
        shown = dynamic_cast<CertificateHeadingDialog&>(dialog).CompanyField()->text();
        dialog.reject();
    });
    Trigger(ID_INTESTAZIONE_CERTIFICATO);
    EXPECT_EQ(shown, saved.company);
}

TEST_F(AppTest, ArchiveWindowOpensOnceBesideTheMainWindow) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    // This window is not modal, so Trigger returns with it open and no ModalAnswer is needed. The
    // second Trigger comes while it is still open and must leave a single window.
    Trigger(ID_ARCHIVIO_COLLAUDI);
    const QList<ArchiveWindow*> windows = Frame().findChildren<ArchiveWindow*>();
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows[0]->isVisible());
    EXPECT_FALSE(windows[0]->isModal());
    EXPECT_EQ(windows[0]->windowTitle(), "Archivio collaudi");
    Trigger(ID_ARCHIVIO_COLLAUDI);
    EXPECT_EQ(Frame().findChildren<ArchiveWindow*>().size(), 1);
    // Its first listing comes from a pool thread; let it land before the
    // window goes.
    EXPECT_TRUE(WaitProcessingEvents([&] { return !windows[0]->Busy(); }));
    windows[0]->close();
}

// The tool windows of one kind that `frame` holds.
template <class Window>
QList<QDialog*> ToolWindows(QWidget& frame) {
    QList<QDialog*> found;
    // Neither class has a meta-object of its own: told apart by their types.
    for (QDialog* dialog : frame.findChildren<QDialog*>())
        if (dynamic_cast<Window*>(dialog) != nullptr) found.push_back(dialog);
    return found;
}

TEST_F(AppTest, ProcedureAndStationWindowsOpenOnceBesideTheMainWindow) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    struct Case {
        int command;
        const char* title;
        // A function pointer per row fixes the window's class: ToolWindows is instantiated for it
        // in the table, and the loop can then search without knowing the type.
        QList<QDialog*> (*find)(QWidget&);
    };
    const Case cases[] = {
        {ID_PROCEDURA_COLLAUDO, "Procedura di collaudo", &ToolWindows<procedure::ProcedureWindow>},
        {ID_BANCO_MULTIPLO, "Banco multiplo", &ToolWindows<station::StationWindow>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Trigger(c.command);
        const QList<QDialog*> windows = c.find(Frame());
        ASSERT_EQ(windows.size(), 1);
        EXPECT_TRUE(windows[0]->isVisible());
        EXPECT_FALSE(windows[0]->isModal());
        EXPECT_EQ(windows[0]->windowTitle(), c.title);
        Trigger(c.command);
        EXPECT_EQ(c.find(Frame()).size(), 1);
        windows[0]->close();
    }
}

TEST_F(AppTest, AboutBoxClosesWithOkOrEsc) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    struct Case {
        const char* name;
        std::function<void(CAboutDlg&)> close;
    };
    const Case cases[] = {
        {"OK", [](CAboutDlg& about) { about.PressButton(IDOK); }},
        {"Esc",
         [](CAboutDlg& about) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             // sendEvent delivers the key before it returns, unlike a posted event, so visibility
             // can be read right after close().
             QApplication::sendEvent(&about, &esc);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        ModalAnswer answer([&](QDialog& dialog) {
            c.close(dynamic_cast<CAboutDlg&>(dialog));
            closed = !dialog.isVisible();
            // If the button or key did nothing, the box is closed here. ModalAnswer calls the act
            // just once for a window and would otherwise hold the loop for 20000 ms before
            // rejecting it.
            if (!closed) dialog.reject();
        });
        Trigger(ID_APP_ABOUT);
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_TRUE(closed);
    }
}

TEST_F(AppTest, FrameworkKeysAreBoundAndTheRestOfTheKeyTableIsNot) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    struct Key {
        const char* keys;
        int command;
    };
    for (const Key& key :
         {Key{"Ctrl+N", 57600}, Key{"Ctrl+O", 57601}, Key{"Ctrl+S", 57603}, Key{"Ctrl+P", 57607}}) {
        SCOPED_TRACE(key.keys);
        QAction* action = Action(key.command);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), QKeySequence(key.keys));
    }
    // Action searches the menu bar, its drop-downs and the frame's own actions, so a null result
    // means the number is bound in none of these places.
    for (int inert : {57643, 57635, 57634, 57637, 57680, 57681}) EXPECT_EQ(Action(inert), nullptr);
}

}  // namespace

// "Andamento..." from the menu opens the trend window beside the main window;
// from a panel's button it opens while the panel runs modally, and takes
// input as the panel's companion. The session gathered meanwhile is kept.
TEST_F(AppTest, TheTrendWindowOpensFromTheMenuAndFromThePanels) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    Trigger(ID_ANDAMENTO);
    trend::TrendWindow& trend = Frame().TrendWindow();
    EXPECT_TRUE(trend.isVisible());
    EXPECT_FALSE(trend.isModal());
    EXPECT_EQ(trend.windowTitle(), "Andamento");
    // Hidden again so that a true isVisible() inside the loop below is the work of the panel's
    // button; each round ends the same way for the next one.
    trend.hide();

    for (const int command : {ID_READ_VAR, ID_READ_USER, ID_MEMORY}) {
        SCOPED_TRACE(command);
        bool shown = false;
        bool companion = false;
        ModalAnswer answer([&](QDialog& dialog) {
            dynamic_cast<Dialog&>(dialog).PressButton(1300);
            shown = trend.isVisible();
            // The handle exists only once the native window has been created, hence the null
            // check. The comparison has to run while the panel is modal: Qt lets a window whose
            // transient parent is the modal one keep taking input, while unrelated windows are
            // blocked.
            companion = trend.windowHandle() != nullptr &&
                        trend.windowHandle()->transientParent() == dialog.windowHandle();
            dialog.reject();
        });
        Trigger(command);
        ASSERT_EQ(answer.seen.size(), 1u);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(companion);
        EXPECT_TRUE(trend.isVisible());  // stays open after the panel closed
        trend.hide();
    }
}

TEST_F(AppTest, StartUpCompletesASeriesADeadProgramLeftRunning) {
    // This bench's archive, where the program looks for it, holds a series
    // left "in corso" by a program that died: the file has a line more.
    QCoreApplication::setApplicationName(QStringLiteral("tarvo_prova3"));
    // The path is asked for after the application name is set by hand: Start sets the same name,
    // but must not run until the unfinished series is in place.
    const QString archivePath = Archive::DefaultPath();
    // The identity in this header repeats start.identity below, down to k-cella=0,085, which is
    // split over two literals. The archive and the data file both get this same text.
    const std::string header =
        "data\tora\tn\ts_25_med\tH\tT\tHW-PN=0001234\tSW-PN=0005678\tN-MAT=0000042\tk-cella=0,"
        "085\t\r\n";
    // Builds one tab-separated row: line(3) gives the time 09:00:03 and the number 3. The digit
    // follows a fixed 0, so n must stay between 0 and 9 for a valid time.
    const auto line = [](int n) {
        return "14/12/2026\t09:00:0" + std::to_string(n) + "\t" + std::to_string(n) +
               "\t001413,0\t000050,0\t000025,0\r\n";
    };
    SeriesStart start;
    // A fresh id keeps this series apart from others the archive may hold, and lets the test load
    // exactly this one afterwards.
    start.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    start.station = StationName();
    start.operatorName = QStringLiteral("mario");
    start.dataFile = QStringLiteral("morta.txt");
    start.identity = {"0001234", "0005678", "0000042", "0,085"};
    start.startedAt = QStringLiteral("2026-12-14 09:00:00");
    start.state = SeriesState::kRunning;
    start.header = QByteArray::fromStdString(header);
    const QString dataFile = TempPath(QStringLiteral("morta.txt"));
    {
        // This inner scope has to end before Start. Leaving it destroys the objects in reverse
        // order: the mark is let go, the file is closed so that its buffered bytes are written,
        // and the archive goes last. Start-up then finds everything on disk and nobody holding it.
        Archive archive(archivePath);
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        ASSERT_TRUE(archive.BeginSeries(start, error)) << error.toStdString();
        // Two rows go into the archive while the file below gets three, so row 3 is the one
        // start-up has to add.
        for (int n = 1; n <= 2; ++n) {
            AcquisitionRecord a;
            a.line = QByteArray::fromStdString(line(n));
            std::string reason;
            ParseDataLine(line(n), a.fields, reason);
            ASSERT_TRUE(archive.AddAcquisition(start.id, start.station, a, error));
        }
        QFile file(dataFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(header + line(1) + line(2) + line(3)));
        RunningSeriesMark mark(archivePath, start.id, dataFile);  // let go at the end
    }

    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    ASSERT_NE(app->Recorder(), nullptr);
    // The recorder is flushed before a second Archive reads the same path, so the checks do not
    // run ahead of its work.
    app->Recorder()->Flush();
    Archive archive(archivePath);
    QString error;
    ASSERT_TRUE(archive.Open(error)) << error.toStdString();
    StoredSeries series;
    ASSERT_TRUE(archive.Load(start.id, series, error)) << error.toStdString();
    EXPECT_EQ(series.start.state, SeriesState::kStopped);
    // Two archived rows plus the third taken from the data file.
    EXPECT_EQ(series.taken, 3);
    QFile file(dataFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Both sides are raw bytes, as the file is opened without the Text flag, so the header, the
    // three rows and their line endings must match exactly.
    EXPECT_EQ(series.DataFileBytes(), file.readAll());
}

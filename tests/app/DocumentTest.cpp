// The document behind the main window: new, open and save through the keys
// and the command line, and the recent-file list in the settings store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <atomic>
#include <chrono>
#include <thread>

#include "AppFixture.h"
#include "Files.h"
#include "RecentFileList.h"
#include "Waits.h"

namespace {

void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST_F(AppTest, DocumentOnTheCommandLineIsOpenedOrReportedButNeverStopsTheProgram) {
    const QString readable = TempPath("misura.txt");
    WriteFile(readable, "contenuto");
    struct Case {
        const char* name;
        QString path;
        const char* error;  // the end of the box's text; nullptr: opens
    };
    const Case cases[] = {
        {"readable file", readable, nullptr},
        {"missing file", TempPath("manca.txt"), "Il file o la cartella non esiste.\nErrore #2"},
        {"folder", dir.path(), "È una cartella, non un file.\nErrore #21"},
        {"device", "/dev/null",
         "Non è un file ordinario (pipe, dispositivo o socket).\nErrore #19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings()->clear();
        prompter.boxes.clear();
        ASSERT_EQ(Start({c.path.toStdString()}), Ctarvo_prova3App::StartUp::Started);
        EXPECT_TRUE(Frame().isVisible());
        if (c.error == nullptr) {
            EXPECT_TRUE(prompter.boxes.empty());
            EXPECT_EQ(Frame().Document().PathName(), c.path);
            EXPECT_EQ(app->RecentFiles().Files(), QStringList{c.path});
            EXPECT_EQ(FileBytes(c.path, "<unreadable>"),
                      "contenuto");  // read nothing, changed nothing
        } else {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].caption, "tarvo_prova3");
            EXPECT_TRUE(prompter.boxes[0].text.contains(c.path));
            EXPECT_TRUE(prompter.boxes[0].text.endsWith(QString::fromUtf8(c.error)))
                << prompter.boxes[0].text.toStdString();
            EXPECT_TRUE(Frame().Document().PathName().isEmpty());
            EXPECT_TRUE(app->RecentFiles().Files().isEmpty());
        }
    }
}

TEST_F(AppTest, NewOpenAndSaveThroughTheKeys) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    Ctarvo_prova3Doc& document = Frame().Document();
    const QString saved = TempPath("vuoto.doc");
    const QString opened = TempPath("altrui.txt");
    WriteFile(opened, "dati altrui");

    // Ctrl+S the first time asks for a name and writes an empty file.
    prompter.answers = {saved, std::nullopt};
    Trigger(ID_FILE_SAVE);
    EXPECT_EQ(prompter.saveDialogs, 1);
    EXPECT_EQ(document.PathName(), saved);
    EXPECT_EQ(FileBytes(saved, "<unreadable>"), "");

    // Again: no dialog, the file is written (emptied) again.
    WriteFile(saved, "x");
    Trigger(ID_FILE_SAVE);
    EXPECT_EQ(prompter.saveDialogs, 1);
    EXPECT_EQ(FileBytes(saved, "<unreadable>"), "");

    Trigger(ID_FILE_NEW);
    EXPECT_TRUE(document.PathName().isEmpty());

    // Ctrl+O: the chosen file becomes the document, which reads nothing.
    ModalAnswer answer([&](QDialog& dialog) {
        auto& files = dynamic_cast<QFileDialog&>(dialog);
        files.selectFile(opened);
        dialog.accept();  // QFileDialog::accept takes the selection
    });
    Trigger(ID_FILE_OPEN);
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(document.PathName(), opened);
    EXPECT_EQ(app->RecentFiles().Files(), (QStringList{opened, saved}));

    // Saving over a file the program did not write goes through the save
    // dialog; cancelling it keeps the file as it was.
    Trigger(ID_FILE_SAVE);
    EXPECT_EQ(prompter.saveDialogs, 2);
    EXPECT_EQ(FileBytes(opened, "<unreadable>"), "dati altrui");
    EXPECT_EQ(document.PathName(), opened);
    EXPECT_TRUE(prompter.boxes.empty());
}

// Opens the other end of a named pipe after a long while, unless the test
// is done by then, so that a program that waits in open() for it goes on and
// the test can tell that it waited.
class PipeRescue {
public:
    explicit PipeRescue(const QString& path)
        : m_thread([this, name = QFile::encodeName(path)] {
              if (WaitFor([this] { return m_done.load(); }, kProcessWait)) return;
              const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
              m_rescued = true;
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
              if (fd >= 0) ::close(fd);
          }) {}
    ~PipeRescue() {
        m_done = true;
        m_thread.join();
    }
    // True once it had to open the other end.
    bool Rescued() const { return m_rescued; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_rescued{false};
    std::thread m_thread;
};

// A named pipe as the document, from the command line, Ctrl+O and Ctrl+S: the
// program refuses it with the box at once and never waits for the other end.
TEST_F(AppTest, NamedPipeAsTheDocumentIsRefusedWithoutWaiting) {
    const QString fifo = TempPath("tubo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const char* kRefused = "Non è un file ordinario (pipe, dispositivo o socket).\nErrore #19";
    for (const char* way : {"command line", "Ctrl+O", "Ctrl+S"}) {
        SCOPED_TRACE(way);
        const std::string how = way;
        prompter = ScriptedPrompter{};
        {
            PipeRescue rescue(fifo);
            ASSERT_EQ(Start(how == "command line" ? std::vector<std::string>{fifo.toStdString()}
                                                  : std::vector<std::string>{}),
                      Ctarvo_prova3App::StartUp::Started);
            if (how == "Ctrl+O") Frame().OpenDocumentFile(fifo);
            if (how == "Ctrl+S") {
                prompter.answers = {fifo};
                Trigger(ID_FILE_SAVE);
            }
            EXPECT_FALSE(rescue.Rescued()) << "the program waited for the pipe's other end";
        }
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_TRUE(prompter.boxes[0].text.contains(fifo));
        EXPECT_TRUE(prompter.boxes[0].text.endsWith(QString::fromUtf8(kRefused)))
            << prompter.boxes[0].text.toStdString();
        EXPECT_TRUE(Frame().Document().PathName().isEmpty());
    }
}

TEST_F(AppTest, SaveThatFailsIsReportedAndKeepsTheDocument) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    prompter.answers = {TempPath("no-such-folder/vuoto.doc")};
    Trigger(ID_FILE_SAVE);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(prompter.boxes[0].text.endsWith("Errore #2"));
    EXPECT_TRUE(Frame().Document().PathName().isEmpty());
    EXPECT_TRUE(app->RecentFiles().Files().isEmpty());
}

TEST_F(AppTest, RecentFileListKeepsFourMostRecentFirstAndNothingElse) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    QStringList paths;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        paths << TempPath(name);
        WriteFile(paths.back(), "");
        ASSERT_TRUE(Frame().OpenDocumentFile(paths.back()));
    }
    ASSERT_TRUE(Frame().OpenDocumentFile(paths[2]));  // "c" again moves to the top
    const QStringList expected{paths[2], paths[4], paths[3], paths[1]};
    EXPECT_EQ(app->RecentFiles().Files(), expected);

    // The next run finds the same list; the store holds nothing else.
    app.reset();
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    EXPECT_EQ(app->RecentFiles().Files(), expected);
    const QStringList keys = Settings()->allKeys();
    EXPECT_EQ(keys.size(), 4);
    for (const QString& key : keys)
        EXPECT_TRUE(key.startsWith("Recent File List/")) << key.toStdString();
}

}  // namespace

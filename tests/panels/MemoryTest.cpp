// The acceptance test panel on real widgets: Start with the save dialog, ticks
// delivered by hand, the end message, Stop, "Misura una volta!", and a series
// that outlives the panel.
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "AcceptanceTest.h"
#include "CMemoryDlg.h"
#include "Files.h"
#include "Flow.h"
#include "PanelFixture.h"

namespace {

constexpr int kTimer = CMemoryDlg::kTimerId;
const QString kCountsCaption = QStringLiteral("ERROR  MESSAGE     8#EM21");
const QString kFileCaption = QStringLiteral("ERROR  MESSAGE     8#EM22");

// The number field (third) of a data line.
std::string LineNumber(const std::string& line) {
    // The fields are split by tabs: date, time, number, values. In "dd/MM/yyyy\thh:mm:ss\t2\t..."
    // the tabs sit at 10, 19 and 21, so the result is the one character at 20. The line must hold
    // at least two tabs; callers skip element 0, the header.
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    return line.substr(second + 1, line.find('\t', second + 1) - second - 1);
}

}  // namespace

// The running series lives in the global AcceptanceTest, not in the panel, so tests look there for
// the ticks left and the open file, and at the controls for what the user sees. Ticks are
// delivered by hand, which makes a series of any length run at once and in a fixed order. The
// scripted prompter takes queued answers for the dialogs and records each box it is shown.
class MemoryTest : public PanelTest {
protected:
    // The global is reset before each test, or a series left by the test before would decide what
    // Start and the ticks do here.
    void SetUp() override {
        PanelTest::SetUp();
        ResetAcceptanceTest();
        ASSERT_TRUE(dir.isValid());
    }
    // Several tests end with a series still under way, MeasureOnceCountsAsATick for one, so the
    // global is put back here too.
    void TearDown() override {
        ResetAcceptanceTest();
        PanelTest::TearDown();
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Types the two counts and presses "Start misure continue!", answering the
    // save dialog with Path(name) when one is asked.
    void StartSeries(CMemoryDlg& panel, const QString& n, const QString& s, const QString& name) {
        // The first count is the number of acquisitions, the second the seconds between them;
        // their product is the number of ticks, so "3" and "5" give 15. The answer is queued
        // before the press because the save dialog is asked inside PressButton. An answer that is
        // not asked for stays in the queue.
        panel.SetControlText(1198, n);
        panel.SetControlText(1199, s);
        prompter.answers.push_back(Path(name));
        panel.PressButton(1200);
    }

    // entryList sorts by name by default, so the result can be compared with a fixed list.
    QStringList FilesInDir() const { return QDir(dir.path()).entryList(QDir::Files); }

    // Each test has its own directory, removed with the fixture. The cases of a loop inside one
    // test share it, so they must delete files that would disturb the next case.
    QTemporaryDir dir;
};

TEST_F(MemoryTest, OpensWithDefaultsAndTouchesNothing) {
    AcceptanceTest.remaining = 7;  // a series left running by an earlier opening
    auto panel = Open<CMemoryDlg>();
    EXPECT_EQ(Shown(*panel, 1198), "300");
    EXPECT_EQ(Shown(*panel, 1199), "1");
    EXPECT_EQ(Shown(*panel, 1204), "0");
    for (int id : {1201, 1202, 1206}) EXPECT_EQ(Shown(*panel, id), "") << id;
    EXPECT_FALSE(panel->TimerRunning(kTimer));
    // Opening neither resumes nor clears the earlier series: its 7 ticks stay in the global while
    // the countdown shows "0".
    EXPECT_EQ(AcceptanceTest.remaining, 7u);
    EXPECT_TRUE(Requests().empty());
    // Typing is limited in the seconds field only.
    EXPECT_EQ(panel->Item<QLineEdit>(1199)->maxLength(), 10);
    // The first count must accept more than 10 characters, since the refusal of an 11-digit count
    // is tested further down.
    EXPECT_GT(panel->Item<QLineEdit>(1198)->maxLength(), 10);
}

TEST_F(MemoryTest, ShortSeriesFromStartToEndMessage) {
    Connect();
    auto panel = Open<CMemoryDlg>();
    StartSeries(*panel, "2", "1", "prova");
    EXPECT_EQ(prompter.saveDialogs, 1);
    EXPECT_TRUE(panel->TimerRunning(kTimer));
    // The timer period is 988 ms per counted second. A wider spacing takes more ticks, not a
    // longer period.
    EXPECT_EQ(panel->TimerPeriod(kTimer), 988);
    // The whole list is compared, so one more exchange at Start, such as a first reading, would
    // fail here. Readings begin with the first tick.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"$R210000000!", "$R220000000!", "$R230000000!",
                                                    "$R170000000!"}));
    // Start writes the header at once and adds ".txt" to the name typed. From here on a file has
    // one line more than the acquisitions taken.
    ASSERT_EQ(FileLines(Path("prova.txt")).size(), 1u);

    const QDateTime before = QDateTime::currentDateTime();
    panel->DeliverTimer(kTimer);
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(Shown(*panel, 1204), "1");
    auto lines = FileLines(Path("prova.txt"));
    ASSERT_EQ(lines.size(), 2u);
    // The time of the tick, taken as it began: within the tick's span, to the
    // second (a loaded machine may take seconds over the exchanges).
    const QDateTime stamp = QDateTime::fromString(QString::fromStdString(lines[1].substr(0, 19)),
                                                  QStringLiteral("dd/MM/yyyy\thh:mm:ss"));
    ASSERT_TRUE(stamp.isValid()) << lines[1];
    EXPECT_GE(stamp.toSecsSinceEpoch(), before.toSecsSinceEpoch()) << lines[1];
    EXPECT_LE(stamp.toSecsSinceEpoch(), after.toSecsSinceEpoch()) << lines[1];
    std::string h;
    {
        auto lock = meter->Lock();
        h = meter->Model().ValueText(8);
    }
    // The meter's text has no decimal comma; the file puts one after the sixth digit, so "0014130"
    // would be written as "001413,0". The text must have at least six characters, or substr
    // throws.
    EXPECT_EQ(lines[1].substr(19),
              "\t1\t001413,0\t" + h.substr(0, 6) + "," + h.substr(6) + "\t000025,3");

    bool timerStoppedAndFileClosed = false;
    // This runs while the end message is open. Checking after DeliverTimer returns could not tell
    // whether the timer was stopped and the file closed before the box or only after it was
    // dismissed.
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) {
        timerStoppedAndFileClosed = !panel->TimerRunning(kTimer) && AcceptanceTest.dataFile == -1 &&
                                    Shown(*panel, 1204) == "0";
    };
    panel->DeliverTimer(kTimer);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "SCRITTURA NEL FILE TERMINATA");
    EXPECT_EQ(prompter.boxes[0].caption, "INFORMATION MESSAGE     8#EM1");
    EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(prompter.boxes[0].owner, panel.get());
    EXPECT_TRUE(timerStoppedAndFileClosed);
    lines = FileLines(Path("prova.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(LineNumber(lines[2]), "2");
    for (int id : {1201, 1202, 1206}) EXPECT_EQ(Shown(*panel, id), "") << id;
}

// No link: every exchange fails at once and the countdown is what is seen.
TEST_F(MemoryTest, CountdownOfThreeAcquisitionsFiveSecondsApart) {
    auto panel = Open<CMemoryDlg>();
    StartSeries(*panel, "3", "5", "cinque");
    std::vector<std::string> shown;
    std::vector<int> lineTicks;
    for (int tick = 1; tick <= 15; ++tick) {
        // The lines are counted on both sides of the tick, which tells the ticks that write from
        // those that only count down.
        const std::size_t linesBefore = FileLines(Path("cinque.txt")).size();
        panel->DeliverTimer(kTimer);
        shown.push_back(Shown(*panel, 1204).toStdString());
        if (FileLines(Path("cinque.txt")).size() > linesBefore) lineTicks.push_back(tick);
        EXPECT_EQ(prompter.boxes.size(), tick == 15 ? 1u : 0u) << "tick " << tick;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"14", "13", "12", "11", "10", "9", "8", "7", "6",
                                               "5", "4", "3", "2", "1", "0"}));
    // A line is written when the ticks left before the tick are a multiple of 5: 15 at tick 1, 10
    // at tick 6, 5 at tick 11. The last line thus comes at tick 11, but the series ends and the
    // message opens at tick 15.
    EXPECT_EQ(lineTicks, (std::vector<int>{1, 6, 11}));
    // Without a link the caption ends in 8#EM10; the connected series above ends in 8#EM1.
    EXPECT_EQ(Captions(), std::vector<QString>{"INFORMATION MESSAGE     8#EM10"});
    EXPECT_FALSE(panel->TimerRunning(kTimer));
}

// The progress bar counts the acquisitions taken of the series' total and the
// estimated end follows the ticks left, beside the countdown; each tick's
// three reads are published to the measurement flow.
TEST_F(MemoryTest, ProgressBarAndEstimatedEndFollowTheSeries) {
    Connect();
    // The subscription is made before the series starts, so the samples of the first tick are in
    // what Take() returns.
    auto flow = measure::Measurements().Subscribe({});
    auto panel = Open<CMemoryDlg>();
    auto* bar = panel->Item<QProgressBar>(1301);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(Shown(*panel, 1302), "");
    StartSeries(*panel, "3", "5", "avanzamento");
    EXPECT_EQ(bar->maximum(), 3);
    std::vector<int> taken;
    for (int tick = 1; tick <= 15; ++tick) {
        panel->DeliverTimer(kTimer);
        taken.push_back(bar->value());
        if (tick < 15) {
            EXPECT_EQ(bar->maximum(), 3);
            // "Fine prevista: hh:mm:ss (tra 1 min)": the ticks left at 988 ms.
            const QString end = Shown(*panel, 1302);
            EXPECT_TRUE(end.startsWith("Fine prevista: ")) << end.toStdString();
            // "Fine prevista: " is 15 characters long, so the time starts at index 15 and takes 8.
            const QTime at = QTime::fromString(end.mid(15, 8), "HH:mm:ss");
            ASSERT_TRUE(at.isValid()) << end.toStdString();
            // After tick 1 there are 14 ticks left, 14 x 988 = 13832 ms. The tolerance of 1500 ms
            // leaves room for a text that shows whole seconds only and for the time the test
            // itself takes.
            const int expectedMs = (15 - tick) * 988;
            const int ahead = QTime::currentTime().msecsTo(at);
            EXPECT_NEAR(ahead, expectedMs, 1500) << tick;
        }
    }
    // The last tick ends the series: no series runs, nothing to show.
    EXPECT_EQ(taken, (std::vector<int>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 0}));
    EXPECT_EQ(Shown(*panel, 1302), "");   // the series is over
    EXPECT_EQ(Shown(*panel, 1204), "0");  // the countdown as before

    // H, Sigma_25_med and T of every tick, with the meter's values.
    const auto samples = flow->Take();
    // 15 ticks of three reads each. The meter is read at every tick, even at the twelve that write
    // no line.
    ASSERT_EQ(samples.size(), 45u);
    EXPECT_EQ(samples[0].code, 8);
    EXPECT_EQ(samples[1].code, 11);
    EXPECT_EQ(samples[2].code, 19);
    for (const auto& sample : samples) {
        EXPECT_EQ(sample.status, kTxDone);
        EXPECT_TRUE(sample.value.has_value());
    }
    EXPECT_EQ(samples[0].wallClock, samples[2].wallClock);  // one time per acquisition
}

// A read that fails during a series is published without a value and with
// its status: a gap for the trend, never a zero.
TEST_F(MemoryTest, FailedReadsArePublishedAsGapsWithTheirStatus) {
    Connect();
    // The fault is set after Connect, so the link is up and it is the reads that go unanswered.
    MeterFaults silent;
    silent.silent = true;
    SetFaults(silent);
    auto flow = measure::Measurements().Subscribe({});
    auto panel = Open<CMemoryDlg>();
    panel->PressButton(1086);  // Misura una volta!
    const auto samples = flow->Take();
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& sample : samples) {
        EXPECT_EQ(sample.status, kTxNoReply);
        EXPECT_FALSE(sample.value.has_value());
    }
}

TEST_F(MemoryTest, CancelledSaveDialogStartsNothing) {
    auto panel = Open<CMemoryDlg>();
    // An empty answer stands for Cancel in the save dialog.
    prompter.answers.push_back(std::nullopt);
    panel->SetControlText(1198, "3");
    panel->PressButton(1200);
    EXPECT_EQ(prompter.saveDialogs, 1);
    EXPECT_FALSE(panel->TimerRunning(kTimer));
    EXPECT_EQ(Shown(*panel, 1204), "0");
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    EXPECT_TRUE(FilesInDir().isEmpty());
    EXPECT_TRUE(prompter.boxes.empty());
}

// One mis-click on Start during a series: the save dialog opens while the
// series goes on, and Cancel (or a file that cannot be made) leaves it as it
// was, every tick's line in its file.
TEST_F(MemoryTest, StartThenCancelDuringASeriesKeepsEveryLine) {
    struct Case {
        const char* name;
        std::optional<QString> answer;
        bool errorBox;
    };
    // The second name lies in a directory that does not exist, so creating the file fails after
    // the dialog has been accepted.
    const Case cases[] = {
        {"cancel", std::nullopt, false},
        {"file that cannot be made", QString("mancante/altra"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAcceptanceTest();
        // A new prompter sets its counters and boxes back to zero, so the 2 save dialogs expected
        // below are the two presses of this case.
        prompter = ScriptedPrompter{};
        auto panel = Open<CMemoryDlg>();
        StartSeries(*panel, "6", "1", "prima");
        panel->DeliverTimer(kTimer);
        // The descriptor is kept to show that the series goes on writing to the very same file
        // after the failed Start.
        const int file = AcceptanceTest.dataFile;

        panel->SetControlText(1198, "3");
        prompter.answers.push_back(c.answer ? std::optional<QString>(Path(*c.answer)) : c.answer);
        // The tick comes while the dialog is open and must count: of 6 ticks, one went before and
        // one goes here, which leaves the 4 checked below. The 3 typed in the field must not reach
        // the running series.
        prompter.whileSaveDialogOpen = [&] { panel->DeliverTimer(kTimer); };
        panel->PressButton(1200);
        prompter.whileSaveDialogOpen = nullptr;

        EXPECT_EQ(prompter.saveDialogs, 2);
        EXPECT_EQ(prompter.boxes.size(), c.errorBox ? 1u : 0u);
        EXPECT_TRUE(panel->TimerRunning(kTimer));
        EXPECT_EQ(AcceptanceTest.dataFile, file);
        EXPECT_EQ(AcceptanceTest.remaining, 4u);
        EXPECT_EQ(Shown(*panel, 1204), "4");
        for (int tick = 0; tick < 4; ++tick) panel->DeliverTimer(kTimer);
        EXPECT_FALSE(panel->TimerRunning(kTimer));  // the series ran to its end

        const auto lines = FileLines(Path("prima.txt"));
        ASSERT_EQ(lines.size(), 7u);
        for (int i = 1; i <= 6; ++i) EXPECT_EQ(LineNumber(lines[i]), std::to_string(i));
        EXPECT_EQ(FilesInDir(), QStringList{"prima.txt"});
        // In the second case the file error comes first in the list, so the end message is looked
        // for at the back.
        EXPECT_EQ(prompter.boxes.back().text, "SCRITTURA NEL FILE TERMINATA");
        // Left in place, the file would make the next case's first Start ask whether to replace
        // it.
        std::remove(QFile::encodeName(Path("prima.txt")).constData());
    }
}

// The save dialog asks about the name typed; when ".txt" makes it the name of
// an existing file, the panel asks before that file is emptied.
TEST_F(MemoryTest, AsksBeforeEmptyingTheTxtFileOfTheNameTyped) {
    struct Case {
        const char* name;
        QString typed;
        bool exists;    // "collaudo.txt" holds an earlier series
        int questions;  // replace questions asked
        bool yes;       // the answer
        bool started;
    };
    const Case cases[] = {
        {"existing, no", "collaudo", true, 1, false, false},
        {"existing, yes", "collaudo", true, 1, true, true},
        {"new file", "collaudo", false, 0, false, true},
        {"typed with .txt: the dialog asked", "collaudo.txt", true, 0, false, true},
    };
    const std::string earlier = "earlier series\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetAcceptanceTest();
        prompter = ScriptedPrompter{};
        const QString txt = Path("collaudo.txt");
        // The cases share the directory, and the "new file" case needs the file of the one before
        // to be gone.
        QFile::remove(txt);
        if (c.exists) {
            // The block ends the life of the QFile, which writes out and closes it before the
            // panel looks at it.
            QFile file(txt);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(earlier.data(), static_cast<qint64>(earlier.size()));
        }
        // The answer is queued in every case; where no question is expected it has no effect.
        prompter.questionAnswers.push_back(c.yes);
        auto panel = Open<CMemoryDlg>();
        StartSeries(*panel, "2", "1", c.typed);

        EXPECT_EQ(prompter.questions, c.questions);
        if (c.questions > 0) {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].text,
                      QString::fromUtf8("collaudo.txt esiste già.\nVuoi sostituirlo?"));
            EXPECT_EQ(prompter.boxes[0].caption, "Salva come");
            EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Warning);
            EXPECT_EQ(prompter.boxes[0].owner, panel.get());
        }
        EXPECT_EQ(panel->TimerRunning(kTimer), c.started);
        EXPECT_EQ(AcceptanceTest.remaining, c.started ? 2u : 0u);
        const auto lines = FileLines(txt);
        if (c.started) {
            EXPECT_EQ(lines.size(), 1u);  // the header of the new series
        } else {
            // The old content is intact after a "no": the file may be emptied only once the
            // question has been answered. FileLines gives the line without its CR LF.
            EXPECT_EQ(lines, std::vector<std::string>{"earlier series"});
            EXPECT_EQ(AcceptanceTest.dataFile, -1);
        }
    }
}

TEST_F(MemoryTest, DataFileThatCannotBeCreated) {
    auto panel = Open<CMemoryDlg>();
    StartSeries(*panel, "2", "1", "mancante/prova");
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, kFileCaption);
    EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);
    EXPECT_TRUE(prompter.boxes[0].text.contains(std::strerror(ENOENT)))
        << prompter.boxes[0].text.toStdString();
    // The message names the file the panel tried to create, with the ".txt" it added, not the name
    // typed.
    EXPECT_TRUE(prompter.boxes[0].text.contains(Path("mancante/prova.txt")));
    EXPECT_FALSE(panel->TimerRunning(kTimer));
    EXPECT_EQ(Shown(*panel, 1204), "0");
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
}

TEST_F(MemoryTest, CountsThatAreNotDecimalDigitsAreRefused) {
    struct Case {
        QString n;
        QString s;
        std::vector<QString> captions;
    };
    // Letters, spaces, signs and decimal commas are refused, not skipped over. 65536 x 65536 is
    // 2^32, which in 32 bits would wrap to 0 and pass for a zero count.
    const Case cases[] = {
        {"12a", "1", {kCountsCaption}},
        {"3", " 1", {kCountsCaption}},
        {"-3", "1", {kCountsCaption}},
        {"3,5", "1", {kCountsCaption}},
        {"65536", "65536", {kCountsCaption}},  // 2^32 ticks
        // Longer than 10 characters: the framework's warning comes first.
        {"12345678901", "1", {ApplicationTitle(), kCountsCaption}},
    };
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.n + " / " + c.s).toStdString());
        auto panel = Open<CMemoryDlg>();
        // The prompter is shared by the cases, so the boxes of the one before are dropped. The
        // save dialog counter is not reset and must stay 0 throughout.
        prompter.boxes.clear();
        panel->SetControlText(1198, c.n);
        panel->SetControlText(1199, c.s);
        panel->PressButton(1200);
        EXPECT_EQ(Captions(), c.captions);
        EXPECT_EQ(prompter.boxes.back().icon, MsgIcon::Error);
        EXPECT_EQ(prompter.saveDialogs, 0);
        EXPECT_FALSE(panel->TimerRunning(kTimer));
        // The meter is connected, so an empty list shows that the counts are checked before
        // anything is sent.
        EXPECT_TRUE(Requests().empty());
    }
    EXPECT_TRUE(FilesInDir().isEmpty());
}

TEST_F(MemoryTest, EmptyOrZeroCountsOnlyRead) {
    // One zero is enough to make the number of ticks zero, and an empty field counts as zero. The
    // timer then starts with no dialog and no file, and ticks go on reading for the display.
    const std::pair<QString, QString> cases[] = {{"0", "1"}, {"", "1"}, {"300", "0"}, {"", ""}};
    Connect();
    for (const auto& [n, s] : cases) {
        SCOPED_TRACE((n + " / " + s).toStdString());
        auto panel = Open<CMemoryDlg>();
        panel->SetControlText(1198, n);
        panel->SetControlText(1199, s);
        panel->PressButton(1200);
        EXPECT_EQ(prompter.saveDialogs, 0);
        EXPECT_TRUE(panel->TimerRunning(kTimer));
        // Drops what Start sent, so the list below holds the requests of one tick alone.
        meter->ClearRequests();
        panel->DeliverTimer(7);  // the timer id is not looked at
        EXPECT_EQ(Requests(), (std::vector<std::string>{"#", "$R080000000!", "#", "$R110000000!",
                                                        "#", "$R190000000!"}));
        EXPECT_EQ(Shown(*panel, 1204), "0");
        meter->ClearRequests();
    }
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(FilesInDir().isEmpty());
}

TEST_F(MemoryTest, SeriesOutlivesThePanel) {
    {
        // The inner block destroys the panel while the series has 2 of its 3 ticks left; neither
        // the count nor the open file goes with it.
        auto panel = Open<CMemoryDlg>();
        StartSeries(*panel, "3", "1", "lunga");
        panel->DeliverTimer(kTimer);
    }  // closed with the series running
    EXPECT_EQ(AcceptanceTest.remaining, 2u);
    EXPECT_NE(AcceptanceTest.dataFile, -1);

    auto panel = Open<CMemoryDlg>();
    EXPECT_EQ(Shown(*panel, 1204), "0");
    EXPECT_FALSE(panel->TimerRunning(kTimer));
    // The new panel started no timer, but the button takes a tick from the series in the global: 2
    // becomes 1, and the second press ends it with the usual message and the third line.
    panel->PressButton(1086);
    EXPECT_EQ(Shown(*panel, 1204), "1");
    EXPECT_TRUE(prompter.boxes.empty());
    panel->PressButton(1086);
    EXPECT_EQ(Captions(), std::vector<QString>{"INFORMATION MESSAGE     8#EM10"});
    const auto lines = FileLines(Path("lunga.txt"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(LineNumber(lines[3]), "3");
}

TEST_F(MemoryTest, MeasureOnceCountsAsATick) {
    auto panel = Open<CMemoryDlg>();
    // 2 acquisitions 2 seconds apart make 4 ticks. The press uses the first, so 3 are left and the
    // first data line is in the file beside the header.
    StartSeries(*panel, "2", "2", "mano");
    panel->PressButton(1086);
    EXPECT_EQ(Shown(*panel, 1204), "3");
    EXPECT_EQ(FileLines(Path("mano.txt")).size(), 2u);
}

TEST_F(MemoryTest, StopClosesTheFileAndLeavesTheCountdown) {
    auto panel = Open<CMemoryDlg>();
    StartSeries(*panel, "5", "1", "fermata");
    panel->DeliverTimer(kTimer);
    panel->DeliverTimer(kTimer);
    panel->PressButton(1203);
    EXPECT_FALSE(panel->TimerRunning(kTimer));
    // Stop clears the ticks left in the global but not the number on the panel: 5 less 2 ticks
    // stays shown as 3. It gives no end message.
    EXPECT_EQ(Shown(*panel, 1204), "3");
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    EXPECT_EQ(AcceptanceTest.remaining, 0u);
    EXPECT_TRUE(prompter.boxes.empty());
    panel->PressButton(1086);  // no series: reads only
    // Header and two data lines; the press after Stop added none.
    EXPECT_EQ(FileLines(Path("fermata.txt")).size(), 3u);
    EXPECT_EQ(AcceptanceTest.lineNumber, 3u);

    // With no data file open, Stop only stops the timer.
    panel->SetControlText(1198, "0");
    panel->PressButton(1200);
    ASSERT_TRUE(panel->TimerRunning(kTimer));
    panel->PressButton(1203);
    EXPECT_FALSE(panel->TimerRunning(kTimer));
    EXPECT_TRUE(prompter.boxes.empty());
    // The path is kept as typed, without the ".txt", and neither Stop nor the Start with a zero
    // count has changed it.
    EXPECT_EQ(AcceptanceTest.chosenPath, QFile::encodeName(Path("fermata")).toStdString());
}

TEST_F(MemoryTest, StartDuringASeriesClosesTheEarlierFile) {
    auto panel = Open<CMemoryDlg>();
    StartSeries(*panel, "5", "1", "prima");
    panel->DeliverTimer(kTimer);
    panel->DeliverTimer(kTimer);
    // The descriptor is noted now because the second Start replaces it in the global.
    const int earlier = AcceptanceTest.dataFile;
    StartSeries(*panel, "2", "1", "seconda.txt");
    EXPECT_NE(AcceptanceTest.dataFile, -1);
    EXPECT_EQ(AcceptanceTest.remaining, 2u);
    panel->DeliverTimer(kTimer);
    panel->DeliverTimer(kTimer);
    // The series cut short gives no end message; the one box belongs to the second series.
    EXPECT_EQ(Captions(), std::vector<QString>{"INFORMATION MESSAGE     8#EM10"});
    EXPECT_EQ(FileLines(Path("prima.txt")).size(), 3u);
    EXPECT_EQ(FileLines(Path("seconda.txt")).size(), 3u);
    // fcntl fails on a closed descriptor. The check waits for the end of the second series, since
    // the system may give the new file the same number, which would then be open while that series
    // runs.
    EXPECT_EQ(::fcntl(earlier, F_GETFD), -1);  // closed, not abandoned
    EXPECT_EQ(FilesInDir(), (QStringList{"prima.txt", "seconda.txt"}));
}

TEST_F(MemoryTest, FullDiskStopsTheSeriesWithAnError) {
    auto panel = Open<CMemoryDlg>();
    StartSeries(*panel, "5", "1", "piena");
    panel->DeliverTimer(kTimer);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // Every write to /dev/full fails with ENOSPC. dup2 puts it behind the descriptor number the
    // series already holds, so the next line fails as on a full disk without the panel being told
    // of any change. The tick before the swap went to the real file.
    ASSERT_GE(::dup2(full, AcceptanceTest.dataFile), 0);
    ::close(full);

    bool timerStopped = false;
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) {
        // The timer must be stopped before the box opens, or ticks arriving while it waits could
        // act on the failed series.
        timerStopped = !panel->TimerRunning(kTimer);
    };
    panel->DeliverTimer(kTimer);
    ASSERT_EQ(Captions(), std::vector<QString>{kFileCaption});
    EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);
    EXPECT_TRUE(prompter.boxes[0].text.contains(std::strerror(ENOSPC)))
        << prompter.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Errore nella scrittura del file dei dati"));
    EXPECT_TRUE(timerStopped);
    // Unlike Stop, a write error also sets the countdown back to "0".
    EXPECT_EQ(Shown(*panel, 1204), "0");
    EXPECT_EQ(AcceptanceTest.dataFile, -1);
    panel->DeliverTimer(kTimer);
    EXPECT_EQ(prompter.boxes.size(), 1u);  // nothing more, no end message
}

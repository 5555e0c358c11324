// The "Archivio collaudi" window on real widgets over an archive in a
// temporary folder: listing and filters, export of a series' data file and
// certificate (never onto a special file, never of a series whose rows do not
// add up), import with its messages. The window's archive work runs on
// pool threads; the tests wait for it as the operator would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCalendarWidget>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>

#include "ArchiveWindow.h"
#include "Files.h"
#include "ModalWatch.h"
#include "Prompter.h"
#include "QtWaits.h"

namespace {

// Each test starts from an archive with two imported series and drives an ArchiveWindow as the
// operator would: set filters or select a row, call the action, wait with WaitIdle, then read the
// list, the files written and the boxes kept by the scripted prompter. Since the list is newest
// first, row 0 is the series of 6 June 2020 with matricola 0000777 and row 1 the older file of 5
// June with none, and the tests use these row numbers directly. Answers must be in the prompter
// before the action that asks. Dialogs are reached through a ModalWatch set up before they open,
// whose callback also closes them.
const QString kOlderFile = QStringLiteral(TARVO_RECORDS_TEST_DATA "/older_with_failures.txt");

// Criteria on everything, which the imported series do not all meet.
Criteria EveryCriterion() {
    Criteria criteria;
    // 0.001 % of 1234.7 is about 0.012 either way, so narrow that a mean has to fall almost on the
    // reference to pass.
    criteria.reference = 1234.7;
    criteria.tolerancePercent = 0.001;
    criteria.maxRelativeSdPercent = 0.0001;
    criteria.temperatureMin = 25.35;
    criteria.temperatureMax = 30;
    criteria.maxFailed = 0;
    return criteria;
}

}  // namespace

// Fixture that writes the archive before each test in a folder of its own, so a test may delete
// rows, judge or import without another seeing it.
class ArchiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Two imported series: the older file, and the same a day later
        // with another matricola.
        QByteArray other = QByteArray::fromStdString(FileBytes(kOlderFile));
        // Replaced in the raw bytes, which leaves line ends and the rest of the file as they are.
        // The new date makes it another series: the same file imported again would be counted as
        // already present and the list would have one row.
        other.replace("05/06/2020", "06/06/2020");
        // The older file has nothing after "N-MAT=", so the number is simply put in behind it.
        other.replace("N-MAT=", "N-MAT=0000777");
        second = dir.filePath(QStringLiteral("secondo.txt"));
        WriteFileBytes(second, other.toStdString());
        Archive archive(ArchivePath());
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        Archive::ImportResult result;
        // The station and the operator given here come back in the tests: "banco-1" in the station
        // filter, "mario" in the details of an imported series.
        ASSERT_TRUE(archive.ImportFiles({kOlderFile, second}, QStringLiteral("banco-1"),
                                        QStringLiteral("mario"), result, error))
            << error.toStdString();
    }

    QString ArchivePath() const { return dir.filePath(QStringLiteral("archivio.sqlite")); }

    // A timeout fails the test but returns just from here, so the lines after the call still run.
    // The extra processEvents handles events that were queued as the work ended.
    static void WaitIdle(const ArchiveWindow& window) {
        ASSERT_TRUE(WaitProcessingEvents([&window] { return !window.Busy(); }, kProcessWait));
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    QString second;
    // Outlives each window, as windows are locals of the tests. Tests empty it by assigning a new
    // ScriptedPrompter to it, which keeps the object the window was given.
    ScriptedPrompter prompter;
};

TEST_F(ArchiveWindowTest, ListsNewestFirstAndFilters) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 2);
    EXPECT_EQ(window.Row(0)->matricola, "0000777");
    EXPECT_EQ(window.Row(1)->startedAt, "2020-06-05 09:03:07");
    EXPECT_EQ(window.StatusText(), "Serie trovate: 2");
    // The older file names no matricola: not known, shown as such; an
    // imported series shows that it was imported, never a verdict.
    const QAbstractItemModel* table =
        window.findChild<QTableView*>(QStringLiteral("id%1").arg(kArchiveTableId))->model();
    // Row 1 is the older file; column 1 holds the matricola and column 4 the outcome.
    EXPECT_EQ(table->index(1, 1).data().toString(), "—");
    EXPECT_EQ(table->index(1, 4).data().toString(), "importata");
    // Acquisitions taken of those asked for (an imported file: its lines).
    EXPECT_EQ(table->headerData(2, Qt::Horizontal).toString(), "Acquisizioni");
    // Five acquisition lines were read from the file, and for an imported series that number
    // stands on both sides.
    EXPECT_EQ(table->index(1, 2).data().toString(), "5 di 5");

    struct Case {
        const char* name;
        const char* matricola;
        const char* since;
        const char* until;
        int verdict;  // combo position: 0 every verdict
        const char* station;
        int rows;
    };
    // Verdict numbers are positions in the list checked below: 1 is CONFORME, 7 is "importata". As
    // a LIKE pattern "0%7" would match 0000777, so 0 rows show that it is taken literally. Until
    // 2020-06-05 must still find the series begun that day at 09:03:07, so the last day counts to
    // its end and not from midnight.
    const Case cases[] = {
        {"matricola, whole", "0000777", "", "", 0, "", 1},
        {"matricola, any part", "77", "", "", 0, "", 1},
        {"matricola, a wildcard is a plain character", "0%7", "", "", 0, "", 0},
        {"since", "", "2020-06-06", "", 0, "", 1},
        {"since, as the data files write days", "", "06/06/2020", "", 0, "", 1},
        {"until", "", "", "2020-06-05", 0, "", 1},
        {"until, as the data files write days", "", "", "05/06/2020", 0, "", 1},
        {"a day with nothing", "", "04/06/2020", "04/06/2020", 0, "", 0},
        {"station", "", "", "", 0, "banco-1", 2},
        {"other station", "", "", "", 0, "banco-9", 0},
        {"verdict: imported series are not judged", "", "", "", 1, "", 0},
        {"outcome: imported", "", "", "", 7, "", 2},
    };
    // Every outcome a series can come to can be looked for.
    QStringList outcomes;
    // Starts at 1 because the first entry means every verdict.
    for (int i = 1; i < window.VerdictFilter()->count(); ++i)
        outcomes << window.VerdictFilter()->itemText(i);
    EXPECT_EQ(outcomes, (QStringList{"CONFORME", "NON CONFORME", "INTERROTTA", "NON GIUDICATA",
                                     "in corso", "sospesa", "importata"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round sets all the fields, so the order of the cases does not matter.
        window.MatricolaFilter()->setText(QString::fromLatin1(c.matricola));
        window.SinceFilter()->setText(QString::fromLatin1(c.since));
        window.UntilFilter()->setText(QString::fromLatin1(c.until));
        window.VerdictFilter()->setCurrentIndex(c.verdict);
        // "banco-9" is no known station; the case needs a field that takes typed text, since a
        // combo box that cannot be edited would ignore it and keep its entry.
        window.StationFilter()->setCurrentText(QString::fromLatin1(c.station));
        window.Search();
        WaitIdle(window);
        EXPECT_EQ(window.RowCount(), c.rows);
    }
    // A date that is not one: said at once, nothing looked up, the filters
    // and the list left as they were.
    window.MatricolaFilter()->setText(QStringLiteral("777"));
    window.Search();
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 1);
    // Three ways to be wrong: words, a day that February does not have, and a day and month
    // without their leading zeros.
    for (const char* bad : {"5 giugno", "31/02/2020", "5/6/2020"}) {
        SCOPED_TRACE(bad);
        // Emptied each round, so that the single box checked below is this round's.
        prompter.boxes.clear();
        window.SinceFilter()->setText(QString::fromLatin1(bad));
        window.Search();
        // No wait before this: a lookup under way would show here.
        EXPECT_FALSE(window.Busy());
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text,
                  QStringLiteral("Dal: data non valida \"%1\" (forma GG/MM/AAAA oppure "
                                 "AAAA-MM-GG).")
                      .arg(QString::fromLatin1(bad)));
        EXPECT_EQ(window.SinceFilter()->text(), QString::fromLatin1(bad));
        EXPECT_EQ(window.MatricolaFilter()->text(), "777");
        EXPECT_EQ(window.RowCount(), 1);
    }
}

TEST_F(ArchiveWindowTest, CalendarsTypeTheDayPickedAndOpenOnTheDayTyped) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    // The same steps for both fields, each with its own calendar.
    for (auto [field, calendar] : {std::pair{window.SinceFilter(), window.SinceCalendar()},
                                   std::pair{window.UntilFilter(), window.UntilCalendar()}}) {
        ASSERT_NE(calendar, nullptr);
        field->setText(QStringLiteral("2020-06-05"));
        // The calendar sits inside the drop-down menu of its button, so the menu is its parent.
        auto* menu = qobject_cast<QMenu*>(calendar->parentWidget());
        ASSERT_NE(menu, nullptr);
        // Emitted by hand in place of opening the menu, which would hold the test up. The calendar
        // takes the typed day at this moment, so without the signal it would not be on 5 June.
        emit menu->aboutToShow();
        EXPECT_EQ(calendar->selectedDate(), QDate(2020, 6, 5));
        emit calendar->clicked(QDate(2020, 6, 6));
        // The field was typed as AAAA-MM-GG and comes back as GG/MM/AAAA: a picked day replaces
        // the text with the form the data files use.
        EXPECT_EQ(field->text(), "06/06/2020");
    }
    // Both fields now say 06/06/2020, a range of one day, which leaves just the later series.
    window.Search();
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 1);
    EXPECT_EQ(window.Row(0)->matricola, "0000777");
}

TEST_F(ArchiveWindowTest, TableFillsTheWindowAfterEverySearch) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    window.resize(1200, 600);
    // The window has to be shown for the header and the viewport to get their real widths.
    window.show();
    WaitIdle(window);
    auto* table = window.findChild<QTableView*>(QStringLiteral("id%1").arg(kArchiveTableId));
    // The header's length is the sum of its columns. Shorter than the viewport would leave an
    // empty strip, longer would make the table scroll sideways.
    const auto fills = [&] {
        return table->horizontalHeader()->length() == table->viewport()->width();
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Rounds 0 and 2 list both series and round 1 just one, so the columns are checked after
        // the list shrinks and after it grows again.
        window.MatricolaFilter()->setText(round == 1 ? QStringLiteral("777") : QString());
        window.Search();
        WaitIdle(window);
        // Polled, because widths can settle some events after the rows arrive.
        EXPECT_TRUE(WaitProcessingEvents(fills, kProcessWait))
            << table->horizontalHeader()->length() << " " << table->viewport()->width();
    }
    // No search follows this one: the columns must follow the new size by themselves.
    window.resize(1260, 700);
    EXPECT_TRUE(WaitProcessingEvents(fills, kProcessWait));
}

TEST_F(ArchiveWindowTest, ExportsTheDataFileByteForByteAndTheCertificate) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 2);
    // Row 1 is the older file unchanged, so the export can be compared with the file that was
    // imported.
    window.SelectRow(1);
    const QString exported = dir.filePath(QStringLiteral("esportato.txt"));
    prompter.answers.push_back(exported);
    window.ExportSelectedData();
    WaitIdle(window);
    EXPECT_EQ(FileBytes(exported), FileBytes(kOlderFile));

    // Typed without a suffix; the file is looked for below as "certificato.pdf".
    prompter.answers.push_back(dir.filePath(QStringLiteral("certificato")));
    window.ExportSelectedCertificate();
    WaitIdle(window);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("certificato.pdf"))));
    // Covers both exports: neither had an error or a question to show.
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ArchiveWindowTest, ExportsSuggestANameAndAddTheSuffixLikeThePanel) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 2);
    // Row 0: matricola 0000777 of 6 June 2020; row 1: no matricola known.
    struct Case {
        const char* name;
        int row;
        bool certificate;
        const char* typed;  // the name the operator keeps or types
        bool exists;        // a file of the name with the suffix is there
        bool replace;       // the answer to the question then asked
        const char* suggested;
        const char* written;  // "": nothing written
    };
    // The suggestion is the matricola and the day, or "serie" and the day when the matricola is
    // not known. A name with a suffix is kept, so "dati.csv" stays, while "export1" becomes
    // "export1.txt".
    const Case cases[] = {
        {"data, no suffix: .txt", 0, false, "export1", false, false, "0000777_20200606.txt",
         "export1.txt"},
        {"data, a suffix of its own", 0, false, "dati.csv", false, false, "0000777_20200606.txt",
         "dati.csv"},
        {"data, the name suggested", 1, false, "serie_20200605.txt", false, false,
         "serie_20200605.txt", "serie_20200605.txt"},
        {"data, .txt names a file: kept", 0, false, "tenuto", true, false, "0000777_20200606.txt",
         ""},
        {"data, .txt names a file: replaced", 0, false, "sostituito", true, true,
         "0000777_20200606.txt", "sostituito.txt"},
        {"certificate, no suffix: .pdf", 0, true, "cert", false, false, "0000777_20200606.pdf",
         "cert.pdf"},
        {"certificate, .pdf names a file: kept", 1, true, "vecchio", true, false,
         "serie_20200605.pdf", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned, not replaced by another object, so the window sees the empty lists too.
        // Leftover answers from the round before would otherwise be given to this one.
        prompter = ScriptedPrompter{};
        const QString typed = dir.filePath(QString::fromLatin1(c.typed));
        // The dot is looked for in the typed name alone, since one in the temporary folder's path
        // would count as a suffix.
        const QString suffixed = QString::fromLatin1(c.typed).contains(QLatin1Char('.'))
                                     ? typed
                                     : typed + (c.certificate ? ".pdf" : ".txt");
        // Known contents, so that a file kept can be told from a file replaced.
        if (c.exists) WriteFileBytes(suffixed, "prima");
        prompter.answers.push_back(typed);
        // Given even when no question is expected; the count of questions below catches one asked
        // without reason.
        prompter.questionAnswers.push_back(c.replace);
        window.SelectRow(c.row);
        c.certificate ? window.ExportSelectedCertificate() : window.ExportSelectedData();
        WaitIdle(window);
        ASSERT_EQ(prompter.suggestedNames.size(), 1u);
        EXPECT_EQ(prompter.suggestedNames[0], QString::fromLatin1(c.suggested));
        EXPECT_EQ(prompter.questions, c.exists ? 1 : 0);
        if (c.exists) {
            ASSERT_FALSE(prompter.boxes.empty());
            // The operator typed "tenuto", but the file at risk is "tenuto.txt", so the question
            // has to name the file with its suffix.
            EXPECT_EQ(prompter.boxes[0].text, ReplaceQuestionText(QFileInfo(suffixed).fileName()));
        }
        const QString written = QString::fromLatin1(c.written);
        if (written.isEmpty()) {
            EXPECT_EQ(FileBytes(suffixed), "prima");
        } else {
            EXPECT_EQ(suffixed, dir.filePath(written));
            EXPECT_NE(FileBytes(suffixed), "prima");
            // Nothing may be left under the name without its suffix besides the file actually
            // written.
            EXPECT_FALSE(QFile::exists(typed) && typed != suffixed);
        }
    }
}

TEST_F(ArchiveWindowTest, ImportSaysWhatCameInAndNamesTheBadLine) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    const QString third = dir.filePath(QStringLiteral("terzo.txt"));
    QByteArray bytes = QByteArray::fromStdString(FileBytes(kOlderFile));
    // Another date makes it a series the archive does not have, whereas the older file passed with
    // it is already there: one imported, one present.
    bytes.replace("05/06/2020", "07/06/2020");
    WriteFileBytes(third, bytes.toStdString());
    window.ImportFiles({third, kOlderFile});
    WaitIdle(window);
    WaitIdle(window);  // the listing that follows
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "File importati: 1; già presenti nell'archivio: 1.");
    EXPECT_EQ(window.RowCount(), 3);

    const QString bad = dir.filePath(QStringLiteral("rotto.txt"));
    // The older file has six lines, so the line put at its end is the seventh, the one the message
    // must name.
    WriteFileBytes(bad, FileBytes(kOlderFile) + "xx\r\n");
    window.ImportFiles({bad});
    WaitIdle(window);
    // The boxes were not emptied, so this is the message of the first import and that of the
    // second.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_TRUE(prompter.boxes[1].text.contains(QStringLiteral("nessun file importato")));
    EXPECT_TRUE(prompter.boxes[1].text.contains(QStringLiteral("rotto.txt: riga 7:")))
        << prompter.boxes[1].text.toStdString();
    EXPECT_EQ(prompter.boxes[1].icon, MsgIcon::Error);
}

TEST_F(ArchiveWindowTest, ExportRefusesSpecialFilesAndSeriesThatDoNotAddUp) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 2);
    window.SelectRow(1);
    const QString fifo = dir.filePath(QStringLiteral("pipe.pdf"));
    // Opening a pipe to write blocks until somebody reads from it, so an export that opened it
    // before checking what it is would hang. The name ends in .pdf, so no suffix is added for
    // either export.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // Both exports onto `path`: each refused with one error box saying `why`.
    const auto refused = [&](const QString& path, const QString& why, bool certificate) {
        SCOPED_TRACE(certificate ? "certificate" : "data file");
        prompter.boxes.clear();
        // Stays unused when the export is refused before asking for a file, as happens with the
        // damaged series further down.
        prompter.answers.push_back(path);
        certificate ? window.ExportSelectedCertificate() : window.ExportSelectedData();
        WaitIdle(window);
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_TRUE(prompter.boxes[0].text.contains(why)) << prompter.boxes[0].text.toStdString();
        EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);
    };
    for (const bool certificate : {false, true}) {
        refused(fifo, QStringLiteral("non è un file normale"), certificate);
        struct stat status {};
        // Still a pipe after the refusal: it was not removed or replaced by a regular file.
        ASSERT_EQ(stat(QFile::encodeName(fifo).constData(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
    }

    // A row of the series lost: neither export is made.
    {
        // A second connection to the file the open window uses. The block ends it, and the query
        // before it, ahead of the exports that follow.
        Archive archive(ArchivePath());
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        QSqlQuery remove(archive.Database());
        // The condition names no series, so each one loses its third line. The selected row goes
        // from five acquisitions to four, while the window still lists it from before.
        ASSERT_TRUE(remove.exec(QStringLiteral("DELETE FROM acquisition WHERE line_no = 3")));
    }
    const QString exported = dir.filePath(QStringLiteral("corto.txt"));
    for (const bool certificate : {false, true}) {
        refused(exported, QStringLiteral("non è integra"), certificate);
        // Refused before anything is created, so not even an empty file is left.
        EXPECT_FALSE(QFile::exists(exported));
    }
    // The two are those for the pipe.
    EXPECT_EQ(prompter.saveDialogs, 2);  // no file asked for a series not exported
}

// Every archive window fits a 1280 x 800 screen: what it asks for at least,
// what it would like (a window manager opens it so), and what it opens with.
TEST_F(ArchiveWindowTest, EveryArchiveWindowFitsA1280By800Screen) {
    const QSize screen(1280, 800);
    const auto fits = [&](QWidget* window) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        // The larger of the two in each direction: a window cannot be made smaller than its hint
        // or than a minimum set on it, whichever is greater.
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_LE(least.width(), screen.width());
        EXPECT_LE(least.height(), screen.height());
        EXPECT_LE(window->sizeHint().width(), screen.width());
        EXPECT_LE(window->sizeHint().height(), screen.height());
        EXPECT_LE(window->width(), screen.width());
        EXPECT_LE(window->height(), screen.height());
    };
    // The widest series there is: judged on every criterion, so that its
    // figures carry every line of criteria, the rule and a long outcome.
    {
        Archive archive(ArchivePath());
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        std::vector<SeriesRow> rows;
        ASSERT_TRUE(archive.List(SeriesFilter{}, rows, error));
        // Just the first series is judged; the other stays as imported, so the loop below measures
        // the window of each kind. Done before the window is made, so its list already has the
        // judgement.
        ASSERT_TRUE(archive.JudgeImported(rows[0].id, EveryCriterion(), LocalNowIso(), error))
            << error.toStdString();
    }
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    window.show();
    WaitIdle(window);
    fits(&window);
    for (int row = 0; row < window.RowCount(); ++row) {
        window.SelectRow(row);
        // A new watch for each row: Seen has to start from false, or the wait below could end
        // before this row's dialog had opened.
        ModalWatch<QDialog> watch([&](QDialog* series) {
            fits(series);
            series->accept();
        });
        window.OpenSelected();
        ASSERT_TRUE(
            WaitProcessingEvents([&] { return watch.Seen() && !window.Busy(); }, kProcessWait));
    }
}

// An imported series is judged from its window with the criteria of the day,
// once the operator agrees; then the window, the list and the certificate say
// so, and nothing more is offered.
TEST_F(ArchiveWindowTest, AnImportedSeriesIsJudgedFromItsWindowWhenTheOperatorAgrees) {
    Criteria current;
    // Captured by reference by the function given to the window, so the changes made to it later
    // in the test reach the window without building another.
    current.maxFailed = 2;  // nothing on the values yet
    ArchiveWindow window(prompter, nullptr, ArchivePath(), [&current] { return current; });
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 2);
    window.SelectRow(1);
    // Opens the selected series, presses the button if it is there, and returns the details as
    // they read just before the dialog closes.
    const auto judgeFromWindow = [&](bool expectButton) {
        QString shown;
        bool button = false;
        ModalWatch<QDialog> watch([&](QDialog* series) {
            auto* judge = series->findChild<QPushButton*>(QStringLiteral("giudica"));
            // Missing and hidden both count as not offered. isVisibleTo asks whether the button
            // would show inside this dialog, whatever the state of the dialog itself.
            button = judge != nullptr && judge->isVisibleTo(series);
            if (button) {
                judge->click();
                // Waited for with the dialog still open, because the text taken next has to be the
                // one after the judgement.
                WaitProcessingEvents([&] { return !window.Busy(); }, kProcessWait);
                QCoreApplication::processEvents();
            }
            shown = series->findChild<QTextBrowser*>(QStringLiteral("dettagli"))->toPlainText();
            series->accept();
        });
        window.OpenSelected();
        // EXPECT and not ASSERT: the lambda returns a QString, and a fatal assertion compiles only
        // in a function returning void.
        EXPECT_TRUE(
            WaitProcessingEvents([&] { return watch.Seen() && !window.Busy(); }, kProcessWait));
        // Lets the list settle after the dialog has closed, so the rows read by the caller are
        // current.
        WaitIdle(window);
        EXPECT_EQ(button, expectButton);
        return shown;
    };

    // No criterion on the values: said, nothing asked.
    judgeFromWindow(true);
    // The button was there and was pressed, but a limit on failures alone gives no value to judge,
    // so it ends with a message.
    EXPECT_EQ(prompter.questions, 0);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(
        prompter.boxes[0].text.startsWith(QStringLiteral("Nessun criterio sui valori misurati")));

    // Asked, and No: nothing changes.
    current.reference = 1234.7;
    // 1 % of 1234.7 is 12.347, so a mean from 1222.353 to 1247.047 passes.
    current.tolerancePercent = 1;
    prompter = ScriptedPrompter{};
    prompter.questionAnswers = {false};
    judgeFromWindow(true);
    ASSERT_EQ(prompter.questions, 1);
    // The question is kept among the boxes like a message, and it spells out the criteria the
    // operator is agreeing to.
    EXPECT_TRUE(
        prompter.boxes[0].text.contains(QStringLiteral("s_25_med medio: 1234,7 µS/cm ± 1 %")))
        << prompter.boxes[0].text.toStdString();
    EXPECT_EQ(window.Row(1)->Outcome(), "importata");

    // Yes: judged, shown at once and in the list.
    prompter = ScriptedPrompter{};
    prompter.questionAnswers = {true};
    const QString shown = judgeFromWindow(true);
    EXPECT_TRUE(shown.contains(QStringLiteral("con i criteri correnti dopo l'importazione")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("importata da mario il"))) << shown.toStdString();
    // The one box is the question; a failure while judging would have added another.
    EXPECT_TRUE(prompter.boxes.size() == 1u) << prompter.boxes.back().text.toStdString();
    ASSERT_EQ(window.RowCount(), 2);
    EXPECT_EQ(window.Row(1)->Outcome(), "CONFORME");

    // Judged once: no more offered.
    judgeFromWindow(false);
}

// The units' page of "Archivio collaudi" on real widgets over an archive in a
// temporary folder, written as procedures write it: listing and filters, a
// unit opened with its steps and measurements coloured by outcome (one that
// never ended shown as such), its record exported as JSON from the list and
// from its window. The page reads on pool threads; the tests wait for it as
// the operator would.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "ArchiveWindow.h"
#include "Files.h"
#include "ModalWatch.h"
#include "Prompter.h"
#include "QtWaits.h"
#include "RecordJson.h"
#include "UnitQueryCases.h"

namespace {

// Each test opens an ArchiveWindow over the archive that SetUp filled, brings up the units' page
// with ShowUnits and works it through its filters, selection and export calls. Answers go into the
// prompter before the action that asks for them, and what the operator would have been told is
// read from it afterwards. Work on the window has to be waited for before its result is read:
// WaitIdle does so for the page, and OpenUnit for a unit's dialog, which it hands to a callback
// while open. Units are looked up by id with RowOf, so kRetested must be the id that RetestedUnit
// carries.
const QString kRetested = QStringLiteral("7c1d2e3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f");

class ArchiveUnitsWindowTest : public ::testing::Test {
protected:
    // The archive object is local, so it is gone before a test opens its window on the same file.
    // A fatal failure here keeps the test body from running. The retested unit is added to the
    // samples, and the 7 rows expected below are both together.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        Archive archive(ArchivePath());
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        unitcases::WriteSamples(archive);
        unitcases::WriteUnit(archive, unitcases::RetestedUnit());
    }

    QString ArchivePath() const { return dir.filePath(QStringLiteral("archivio.sqlite")); }

    // An ASSERT leaves just the function it stands in: on a timeout this records the failure and
    // returns, and the test goes on with its next line. The last processEvents delivers what was
    // still queued when Busy turned false.
    static void WaitIdle(const ArchiveWindow& window) {
        ASSERT_TRUE(WaitProcessingEvents([&window] { return !window.Busy(); }, kProcessWait));
        QCoreApplication::processEvents();
    }

    // The window on its units' page, listed.
    void ShowUnits(ArchiveWindow& window) {
        // Two waits: one for whatever the window began when it was built, one for what the change
        // of page sets off. Without the second the rows could be counted before they are there.
        WaitIdle(window);
        window.Pages()->setCurrentWidget(window.Units());
        WaitIdle(window);
    }

    // Gives -1 for an id not listed, so a caller about to select the row has to check it first.
    int RowOf(const UnitArchiveView& units, const QString& id) {
        for (int i = 0; i < units.RowCount(); ++i)
            if (units.Row(i)->id == id) return i;
        return -1;
    }

    // Opens the unit `id` and runs `act` on its window, which is then closed.
    void OpenUnit(ArchiveWindow& window, const QString& id, std::function<void(QDialog*)> act) {
        UnitArchiveView& units = *window.Units();
        const int row = RowOf(units, id);
        // Stops before a row of -1 is selected. `act` is then never run, and what a test meant to
        // collect in it stays empty.
        ASSERT_GE(row, 0);
        units.SelectRow(row);
        // The watch has to exist before the unit is opened, or the dialog could come up with
        // nobody to close it. An ASSERT failing inside `act` returns from `act` alone, so accept()
        // still runs and the dialog does not stay open.
        ModalWatch<QDialog> watch([&](QDialog* unit) {
            act(unit);
            unit->accept();
        });
        units.OpenSelected();
        // Seen by itself is not enough: `act` may have started an export, and the file is complete
        // once the window is no longer busy.
        ASSERT_TRUE(
            WaitProcessingEvents([&] { return watch.Seen() && !window.Busy(); }, kProcessWait));
    }

    // Made anew for each test and removed with the fixture. The windows are locals of the test
    // bodies, so they are gone before the folder and the prompter they were given.
    QTemporaryDir dir;
    ScriptedPrompter prompter;
};

// The items of a tree, depth first: "name|value|limits|outcome".
std::vector<QTreeWidgetItem*> Items(QTreeWidget& tree) {
    std::vector<QTreeWidgetItem*> items;
    // A std::function because the lambda calls itself by name. Each item is taken before its
    // children, which gives the order the rows have on screen when the tree is fully open.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        items.push_back(item);
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
    };
    for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(tree.topLevelItem(i));
    return items;
}

// Empty cells keep their bars, so a step with just a name and an outcome reads "1. Identità
// (identita)|||CONFORME" and a value in the wrong column shows up as a difference.
QString Row(const QTreeWidgetItem* item) {
    return item->text(0) + "|" + item->text(1) + "|" + item->text(2) + "|" + item->text(3);
}

}  // namespace

TEST_F(ArchiveUnitsWindowTest, ListsTheUnitsBesideTheSeriesAndFilters) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    ASSERT_EQ(window.Pages()->count(), 2);
    EXPECT_EQ(window.Pages()->tabText(0), "Serie");
    EXPECT_EQ(window.Pages()->tabText(1), "Unità");
    ShowUnits(window);
    UnitArchiveView& units = *window.Units();
    ASSERT_EQ(units.RowCount(), 7);
    EXPECT_EQ(units.StatusText(), "Unità trovate: 7");
    EXPECT_EQ(units.Row(0)->id, kRetested);

    // Outcomes as words and colours; a unit that never ended is "incompleta".
    const QAbstractItemModel* table =
        window.findChild<QTableView*>(QStringLiteral("id%1").arg(kUnitsTableId))->model();
    // Cells below are read by column number: 0 the time, 3 the outcome, 4 the first pass. Checking
    // this heading ties number 3 to its meaning if columns are ever moved.
    EXPECT_EQ(table->headerData(3, Qt::Horizontal).toString(), "Esito");
    struct Shown {
        int sample;
        const char* outcome;
        const char* firstPass;
        QColor colour;
    };
    // First pass is told apart from the outcome: sample 5 ends CONFORME and still shows "no",
    // while sample 4, with no end, shows a dash and neither yes nor no.
    for (const Shown& shown : {Shown{5, "CONFORME (marginale)", "no", QColor(0xf4, 0xec, 0xa8)},
                               Shown{4, "incompleta", "—", QColor(0xd8, 0xd8, 0xd8)},
                               Shown{1, "NON CONFORME", "no", QColor(0xf4, 0xb8, 0xb8)},
                               Shown{0, "CONFORME", "sì", QColor(0xc4, 0xec, 0xc4)}}) {
        SCOPED_TRACE(shown.outcome);
        const int row = RowOf(units, QString::fromStdString(unitcases::SampleId(shown.sample)));
        ASSERT_GE(row, 0);
        // fromUtf8 because the expected words hold "—" and "sì", which Latin-1 decoding would
        // garble.
        EXPECT_EQ(table->index(row, 3).data().toString(), QString::fromUtf8(shown.outcome));
        EXPECT_EQ(table->index(row, 3).data(Qt::BackgroundRole).value<QBrush>().color(),
                  shown.colour);
        EXPECT_EQ(table->index(row, 4).data().toString(), QString::fromUtf8(shown.firstPass));
    }
    EXPECT_EQ(table->index(RowOf(units, QString::fromStdString(unitcases::SampleId(4))), 0)
                  .data()
                  .toString(),
              "2026-12-14 12:00:00");

    // The models there are, for the filter; every outcome can be looked for.
    QStringList models, outcomes;
    // Counts from 0, so the blank entry that stands for every model is part of the expected list.
    // The outcomes start from 1 and leave their first entry out.
    for (int i = 0; i < units.ModelFilter()->count(); ++i)
        models << units.ModelFilter()->itemText(i);
    for (int i = 1; i < units.OutcomeFilter()->count(); ++i)
        outcomes << units.OutcomeFilter()->itemText(i);
    EXPECT_EQ(models, (QStringList{"", "TC-100", "TC-200"}));
    EXPECT_EQ(outcomes,
              (QStringList{"CONFORME", "NON CONFORME", "ERRORE", "INTERROTTO", "INCOMPLETA"}));

    struct Case {
        const char* name;
        const char* matricola;
        const char* model;
        int outcome;  // combo position: 0 every outcome
        const char* since;
        const char* until;
        const char* batch;
        int rows;
    };
    // Outcome numbers are positions in the list just checked: 1 is CONFORME, 5 is INCOMPLETA.
    // "B_1" would match any character in the middle if it reached a LIKE pattern unescaped. In
    // "together" the first and last day are the same, 14/12/2026, and two units are still found,
    // so both ends count as whole days.
    const Case cases[] = {
        {"matricola, any part", "tc00012", "", 0, "", "", "", 3},
        {"matricola, a wildcard is a plain character", "B_1", "", 0, "", "", "", 1},
        {"model", "", "TC-200", 0, "", "", "", 2},
        {"outcome", "", "", 1, "", "", "", 3},
        {"incomplete", "", "", 5, "", "", "", 1},
        {"days as the data files write them", "", "", 0, "12/12/2026", "13/12/2026", "", 2},
        {"since", "", "", 0, "2026-12-14", "", "", 3},
        {"nothing", "", "TC-300", 0, "", "", "", 0},
        {"together", "TC", "TC-100", 1, "14/12/2026", "14/12/2026", "", 2},
        {"batch by its first characters", "", "", 0, "", "", "l1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All six filters are set in each round, so no case inherits a value from the one before.
        // fromLatin1 fits while these texts stay plain ASCII.
        units.MatricolaFilter()->setText(QString::fromLatin1(c.matricola));
        // "TC-300" is not among the entries. On a combo box that cannot be edited setCurrentText
        // would ignore it, the blank entry would stay and the "nothing" case would list every
        // unit; the case relies on a field that takes typed text.
        units.ModelFilter()->setCurrentText(QString::fromLatin1(c.model));
        units.OutcomeFilter()->setCurrentIndex(c.outcome);
        units.SinceFilter()->setText(QString::fromLatin1(c.since));
        units.UntilFilter()->setText(QString::fromLatin1(c.until));
        units.BatchFilter()->setText(QString::fromLatin1(c.batch));
        units.Search();
        WaitIdle(window);
        EXPECT_EQ(units.RowCount(), c.rows);
    }

    // A date that is not one: said at once, the list left as it was.
    units.SinceFilter()->setText(QStringLiteral("31/02/2026"));
    units.Search();
    // Looked at straight after Search, with no wait in between: a lookup that had started would
    // show as busy here.
    EXPECT_FALSE(window.Busy());
    // One box in the whole test so far, so none of the filter cases raised one either.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text,
              "Dal: data non valida \"31/02/2026\" (forma GG/MM/AAAA oppure AAAA-MM-GG).");
    // 2 is what the last case, the batch filter, left in the list. Adding a case after it changes
    // this number.
    EXPECT_EQ(units.RowCount(), 2);
    // The series' page is as it was.
    EXPECT_EQ(window.RowCount(), 0);
    // SetUp imports no series, so 0 is right for that page, and the searches on the units' page
    // must not have touched it.
    EXPECT_EQ(window.StatusText(), "Serie trovate: 0");
}

TEST_F(ArchiveUnitsWindowTest, AUnitOpensWithItsStepsAndMeasurementsColouredByOutcome) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    ShowUnits(window);
    QStringList rows;
    QString outcome;
    OpenUnit(window, kRetested, [&](QDialog* unit) {
        // Copied out while the dialog exists; after OpenUnit returns its widgets can no longer be
        // relied on.
        outcome = unit->findChild<QLabel*>(QStringLiteral("esito"))->text();
        auto* tree = unit->findChild<QTreeWidget*>(QStringLiteral("passi"));
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->topLevelItemCount(), 3);
        for (QTreeWidgetItem* item : Items(*tree)) {
            rows << Row(item);
            // Judged outcomes are coloured; a value recorded for its own sake is not.
            const QString said = item->text(3);
            const QColor colour = item->background(3).color();
            // An attempt carries its reason after the outcome, as in "NON CONFORME (errore_4mA
            // fuori dai limiti)". Comparing with the bare words alone would send it to the last
            // branch, which wants no colour.
            if (said == "NON CONFORME" || said.startsWith("NON CONFORME ("))
                EXPECT_EQ(colour, QColor(0xf4, 0xb8, 0xb8)) << said.toStdString();
            else if (said == "CONFORME (marginale)")
                EXPECT_EQ(colour, QColor(0xf4, 0xec, 0xa8));
            else if (said == "CONFORME")
                EXPECT_EQ(colour, QColor(0xc4, 0xec, 0xc4));
            else
                EXPECT_EQ(item->background(3).style(), Qt::NoBrush) << said.toStdString();
        }
        // Read as a property by name, so the test does not depend on which text widget shows the
        // details.
        const QString heading =
            unit->findChild<QWidget*>(QStringLiteral("dettagli"))->property("plainText").toString();
        EXPECT_TRUE(heading.contains("KCl 1413: 1413 µS/cm, lotto L2026-118, scadenza 30/06/2027"))
            << heading.toStdString();
    });
    EXPECT_EQ(outcome, "CONFORME (marginale)");
    // Steps, attempts and measurements follow one another as nested. In step 2 the first attempt's
    // errore_4mA of 3,125 % is outside -0,1 to 0,1 and fails; the second's 0,095 % is inside but
    // close to the limit, hence marginal. The step takes its last attempt's outcome and reads
    // CONFORME, while the label of the whole unit keeps "(marginale)". Values with no limits are
    // "non giudicata", and a missing value is a dash.
    EXPECT_EQ(rows, (QStringList{
                        "1. Identità (identita)|||CONFORME",
                        "Tentativo 1, 15:00:01 - 15:00:02|||CONFORME",
                        "hardware|0000101||CONFORME",
                        "2. Uscita 4-20 mA (uscita)|||CONFORME",
                        "Tentativo 1, 15:00:10 - 15:00:20|||NON CONFORME (errore_4mA fuori dai "
                        "limiti)",
                        "riferimento_4mA|4,5 mA||non giudicata",
                        "errore_4mA|3,125 %|da -0,1 a 0,1|NON CONFORME",
                        "iout_4mA|—||non giudicata",
                        "Tentativo 2, 15:00:30 - 15:00:40|||CONFORME",
                        "errore_4mA|0,095 %|da -0,1 a 0,1|CONFORME (marginale)",
                        "3. Serie (serie)|||CONFORME",
                        "Tentativo 1, 15:00:50 - 15:04:50, serie "
                        "0b7e6f1c-1111-4222-8333-444455556666|||CONFORME",
                    }));

    // A unit whose program died: incomplete, said as such, never an outcome.
    OpenUnit(window, QString::fromStdString(unitcases::SampleId(4)), [&](QDialog* unit) {
        outcome = unit->findChild<QLabel*>(QStringLiteral("esito"))->text();
        auto* tree = unit->findChild<QTreeWidget*>(QStringLiteral("passi"));
        ASSERT_NE(tree, nullptr);
        // Has to stop here on another count, since topLevelItem(1) is null when there is no second
        // step. That second step is the one the run never finished.
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_EQ(tree->topLevelItem(1)->text(3), "incompleta");
    });
    EXPECT_TRUE(outcome.startsWith("incompleta: il collaudo non è arrivato alla fine"))
        << outcome.toStdString();
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ArchiveUnitsWindowTest, TheRecordIsExportedAsJsonFromTheListAndFromTheUnitsWindow) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    ShowUnits(window);
    UnitArchiveView& units = *window.Units();
    // Made from the record in memory, not from the archive, so equal bytes show that storing,
    // reading back and exporting lose nothing.
    const std::string json = procedure::UnitRecordJson(unitcases::RetestedUnit());

    // From the list: the name suggested, ".json" added to a name without a suffix.
    units.SelectRow(RowOf(units, kRetested));
    // The answer has to be waiting before the export asks for a file name.
    prompter.answers.push_back(dir.filePath(QStringLiteral("esportata")));
    units.ExportSelectedJson();
    WaitIdle(window);
    ASSERT_EQ(prompter.suggestedNames.size(), 1u);
    EXPECT_EQ(prompter.suggestedNames[0], "TC000777_20261214.json");
    EXPECT_EQ(FileBytes(dir.filePath(QStringLiteral("esportata.json"))), json);

    // From the unit's window.
    const QString fromWindow = dir.filePath(QStringLiteral("dalla-finestra.json"));
    prompter.answers.push_back(fromWindow);
    OpenUnit(window, kRetested, [&](QDialog* unit) {
        // The button is found by its label. If the label changes nothing is clicked, and the test
        // fails further down where the file is read.
        for (QPushButton* button : unit->findChildren<QPushButton*>())
            if (button->text() == "Esporta JSON...") button->click();
    });
    EXPECT_EQ(FileBytes(fromWindow), json);

    // Onto something that is not a regular file: refused, said, nothing written.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("cartella.json")));
    prompter.answers.push_back(dir.filePath(QStringLiteral("cartella.json")));
    units.ExportSelectedJson();
    WaitIdle(window);
    // Just this one box, so the two exports before it ended without a message.
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Impossibile scrivere il rapporto JSON"))
        << prompter.boxes[0].text.toStdString();
    EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);

    // Nothing selected: said, nothing asked.
    ArchiveWindow other(prompter, nullptr, ArchivePath());
    ShowUnits(other);
    other.Units()->ExportSelectedJson();
    EXPECT_EQ(other.Units()->StatusText(), "Scegliere prima un'unità nell'elenco.");
    // One dialog each for the list, the unit's window and the folder; the export with nothing
    // selected must not have added a fourth.
    EXPECT_EQ(prompter.saveDialogs, 3);
}

// The certificate of a unit from the list and from its window: the PDF where
// the operator says, the unit and its standard in its words.
TEST_F(ArchiveUnitsWindowTest, TheCertificateIsWrittenFromTheListAndFromTheUnitsWindow) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    ShowUnits(window);
    UnitArchiveView& units = *window.Units();
    units.SelectRow(RowOf(units, kRetested));
    const QString fromList = dir.filePath(QStringLiteral("dalla-lista.pdf"));
    prompter.answers.push_back(fromList);
    units.ExportSelectedCertificate();
    WaitIdle(window);
    ASSERT_EQ(prompter.suggestedNames.size(), 1u);
    EXPECT_EQ(prompter.suggestedNames[0], "TC000777_20261214.pdf");

    const QString fromWindow = dir.filePath(QStringLiteral("dalla-finestra.pdf"));
    prompter.answers.push_back(fromWindow);
    OpenUnit(window, kRetested, [&](QDialog* unit) {
        for (QPushButton* button : unit->findChildren<QPushButton*>())
            if (button->text() == "Certificato...") button->click();
    });
    // A failed export would have left a box here, which says more than a PDF that cannot be read
    // below.
    EXPECT_TRUE(prompter.boxes.empty());
    for (const QString& pdf : {fromList, fromWindow}) {
        QProcess pdftotext;
        // "-" sends the text to standard output. The program pdftotext has to be installed where
        // the tests run: if it cannot start, waitForFinished gives false and the test fails.
        pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_TRUE(pdftotext.waitForFinished(static_cast<int>(kProcessWait.count())));
        const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
        for (const char* expected : {"TC000777", "L2026-118"})
            EXPECT_TRUE(text.contains(QLatin1String(expected)))
                << pdf.toStdString() << ": " << expected << "\n"
                << text.toStdString();
    }
}

TEST_F(ArchiveUnitsWindowTest, TheUnitsPageAndAUnitsWindowFitA1280By800Screen) {
    const QSize screen(1280, 800);
    const auto fits = [&](QWidget* window) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        // Takes the larger of hint and set minimum for width and height separately: a hint of 900
        // x 500 with a minimum of 1000 x 400 gives 1000 x 500, the least the window can be made.
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_LE(least.width(), screen.width());
        EXPECT_LE(least.height(), screen.height());
        EXPECT_LE(window->sizeHint().width(), screen.width());
        EXPECT_LE(window->sizeHint().height(), screen.height());
        EXPECT_LE(window->width(), screen.width());
        EXPECT_LE(window->height(), screen.height());
    };
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    window.show();
    ShowUnits(window);
    fits(&window);
    // Two units with different contents: one retested, with failed and marginal values, and one
    // that never ended, with its longer outcome text.
    for (const QString& id : {kRetested, QString::fromStdString(unitcases::SampleId(4))})
        OpenUnit(window, id, [&](QDialog* unit) { fits(unit); });
}

// The "Archivio collaudi" window on real widgets over an archive in a
// temporary folder: listing and filters, export of a series' data file and
// certificate (never onto a special file, never of a series whose rows do not
// add up), import with its messages. The window's archive work runs on
// pool threads; the tests wait for it as the operator would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>

#include "ArchiveWindow.h"
#include "Prompter.h"
#include "QtWaits.h"

namespace {

const QString kOlderFile = QStringLiteral(TARVO_RECORDS_TEST_DATA "/older_with_failures.txt");

QByteArray Bytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

}  // namespace

class ArchiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Two imported series: the older file, and the same a day later
        // with another matricola.
        QByteArray other = Bytes(kOlderFile);
        other.replace("05/06/2020", "06/06/2020");
        other.replace("N-MAT=", "N-MAT=0000777");
        second = dir.filePath(QStringLiteral("secondo.txt"));
        Write(second, other);
        Archive archive(ArchivePath());
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        Archive::ImportResult result;
        ASSERT_TRUE(archive.ImportFiles({kOlderFile, second}, QStringLiteral("banco-1"),
                                        QStringLiteral("mario"), result, error))
            << error.toStdString();
    }

    QString ArchivePath() const { return dir.filePath(QStringLiteral("archivio.sqlite")); }

    static void WaitIdle(const ArchiveWindow& window) {
        ASSERT_TRUE(WaitProcessingEvents([&window] { return !window.Busy(); }, kProcessWait));
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    QString second;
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
    EXPECT_EQ(table->index(1, 1).data().toString(), "—");
    EXPECT_EQ(table->index(1, 4).data().toString(), "importata");

    struct Case {
        const char* name;
        const char* matricola;
        const char* since;
        const char* until;
        int verdict;  // combo position: 0 every verdict
        const char* station;
        int rows;
    };
    const Case cases[] = {
        {"matricola", "0000777", "", "", 0, "", 1},
        {"since", "", "2020-06-06", "", 0, "", 1},
        {"until", "", "", "2020-06-05", 0, "", 1},
        {"station", "", "", "", 0, "banco-1", 2},
        {"other station", "", "", "", 0, "banco-9", 0},
        {"verdict: imported series are not judged", "", "", "", 1, "", 0},
        {"outcome: imported", "", "", "", 7, "", 2},
    };
    // Every outcome a series can come to can be looked for.
    QStringList outcomes;
    for (int i = 1; i < window.VerdictFilter()->count(); ++i)
        outcomes << window.VerdictFilter()->itemText(i);
    EXPECT_EQ(outcomes, (QStringList{"CONFORME", "NON CONFORME", "INTERROTTA", "NON GIUDICATA",
                                     "in corso", "sospesa", "importata"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.MatricolaFilter()->setText(QString::fromLatin1(c.matricola));
        window.SinceFilter()->setText(QString::fromLatin1(c.since));
        window.UntilFilter()->setText(QString::fromLatin1(c.until));
        window.VerdictFilter()->setCurrentIndex(c.verdict);
        window.StationFilter()->setCurrentText(QString::fromLatin1(c.station));
        window.Search();
        WaitIdle(window);
        EXPECT_EQ(window.RowCount(), c.rows);
    }
    // A date that is not one: said at once, nothing looked up.
    window.SinceFilter()->setText(QStringLiteral("5 giugno"));
    window.Search();
    EXPECT_FALSE(window.Busy());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Dal: data non valida \"5 giugno\" (forma AAAA-MM-GG).");
}

TEST_F(ArchiveWindowTest, ExportsTheDataFileByteForByteAndTheCertificate) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    ASSERT_EQ(window.RowCount(), 2);
    window.SelectRow(1);
    const QString exported = dir.filePath(QStringLiteral("esportato.txt"));
    prompter.answers.push_back(exported);
    window.ExportSelectedData();
    WaitIdle(window);
    EXPECT_EQ(Bytes(exported), Bytes(kOlderFile));

    prompter.answers.push_back(dir.filePath(QStringLiteral("certificato")));
    window.ExportSelectedCertificate();
    WaitIdle(window);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("certificato.pdf"))));
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(ArchiveWindowTest, ImportSaysWhatCameInAndNamesTheBadLine) {
    ArchiveWindow window(prompter, nullptr, ArchivePath());
    WaitIdle(window);
    const QString third = dir.filePath(QStringLiteral("terzo.txt"));
    QByteArray bytes = Bytes(kOlderFile);
    bytes.replace("05/06/2020", "07/06/2020");
    Write(third, bytes);
    window.ImportFiles({third, kOlderFile});
    WaitIdle(window);
    WaitIdle(window);  // the listing that follows
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "File importati: 1; già presenti nell'archivio: 1.");
    EXPECT_EQ(window.RowCount(), 3);

    const QString bad = dir.filePath(QStringLiteral("rotto.txt"));
    Write(bad, Bytes(kOlderFile) + "xx\r\n");
    window.ImportFiles({bad});
    WaitIdle(window);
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
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // Both exports onto `path`: each refused with one error box saying `why`.
    const auto refused = [&](const QString& path, const QString& why, bool certificate) {
        SCOPED_TRACE(certificate ? "certificate" : "data file");
        prompter.boxes.clear();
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
        ASSERT_EQ(stat(QFile::encodeName(fifo).constData(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
    }

    // A row of the series lost: neither export is made.
    {
        Archive archive(ArchivePath());
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        QSqlQuery remove(archive.Database());
        ASSERT_TRUE(remove.exec(QStringLiteral("DELETE FROM acquisition WHERE line_no = 3")));
    }
    const QString exported = dir.filePath(QStringLiteral("corto.txt"));
    for (const bool certificate : {false, true}) {
        refused(exported, QStringLiteral("non è integra"), certificate);
        EXPECT_FALSE(QFile::exists(exported));
    }
    EXPECT_EQ(prompter.saveDialogs, 2);  // no file asked for a series not exported
}

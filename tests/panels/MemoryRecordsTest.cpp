// What the records add to the acceptance test panel, on real widgets: the two
// buttons and the outcome in the free band, covering none of the panel's own
// controls; the outcome after the end box, named by its series, and the same
// outcome on the certificate, in the archive and in `tarvo_cli records list`
// for every way a series ends; the question before the panel closes on a
// running series; the archive's one warning; the criteria window and the
// settings it keeps.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "AcceptancePanelRecords.h"
#include "AcceptanceTest.h"
#include "Archive.h"
#include "ArchiveWriter.h"
#include "CMemoryDlg.h"
#include "CriteriaDialog.h"
#include "PanelFixture.h"
#include "SeriesRecorder.h"
#include "Templates.h"

class MemoryRecordsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        ResetAcceptanceTest();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        SetAcceptanceObserver(nullptr);
        recorder.reset();
        writer.reset();
        ResetAcceptanceTest();
        PanelTest::TearDown();
    }

    void Record(const QString& archivePath, const Criteria& criteria) {
        writer = std::make_unique<ArchiveWriter>(archivePath);
        recorder = std::make_unique<SeriesRecorder>(writer.get());
        recorder->SetCriteria(criteria);
        SetAcceptanceObserver(recorder.get());
    }

    // The panel as the main frame opens it, handed the recorder.
    std::unique_ptr<CMemoryDlg> OpenPanel() {
        auto panel = std::make_unique<CMemoryDlg>(recorder.get(), nullptr);
        panel->SetPrompter(&prompter);
        panel->Create();
        return panel;
    }

    // A series of `n` acquisitions one tick apart, run to its end box.
    void RunSeries(CMemoryDlg& panel, int n) {
        panel.SetControlText(1198, QString::number(n));
        panel.SetControlText(1199, QStringLiteral("1"));
        prompter.answers.push_back(dir.filePath(QStringLiteral("serie")));
        panel.PressButton(1200);
        for (int i = 0; i < n; ++i) panel.DeliverTimer(CMemoryDlg::kTimerId);
    }

    static QLabel* Label(const Dialog& panel, int id) {
        return panel.findChild<QLabel*>(QStringLiteral("id%1").arg(id));
    }
    static QString VerdictText(const Dialog& panel) { return Label(panel, kVerdictTextId)->text(); }
    static QString OutcomeWord(const Dialog& panel) { return Label(panel, kOutcomeWordId)->text(); }
    static QString SeriesName(const Dialog& panel) { return Label(panel, kSeriesNameId)->text(); }
    // The progress bar's value and the estimated end's text.
    static std::pair<int, QString> Progress(const Dialog& panel) {
        return {panel.Item<QProgressBar>(1301)->value(), panel.ControlText(1302)};
    }

    // The archive's rows, newest first.
    std::vector<SeriesRow> ArchiveRows() {
        writer->Flush();
        Archive archive(archivePath);
        QString error;
        std::vector<SeriesRow> rows;
        EXPECT_TRUE(archive.Open(error)) << error.toStdString();
        EXPECT_TRUE(archive.List(SeriesFilter{}, rows, error)) << error.toStdString();
        return rows;
    }
    // The outcome column of `tarvo_cli records list` for the newest series,
    // and its matricola column.
    std::pair<QString, QString> RecordsListed() {
        writer->Flush();
        QProcess cli;
        cli.start(QStringLiteral(TARVO_CLI_PATH),
                  {QStringLiteral("records"), QStringLiteral("list"), QStringLiteral("--db"),
                   archivePath});
        EXPECT_TRUE(cli.waitForFinished(60000));
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        const QStringList lines =
            QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'));
        const QStringList fields = lines.value(0).split(QLatin1Char('\t'));
        return {fields.value(5), fields.value(2)};
    }
    // The value of the certificate's "Esito" line, and the whole text.
    std::pair<QString, QString> CertificateOutcome(CMemoryDlg& panel, const QString& name) {
        prompter.answers.push_back(dir.filePath(name));
        Button(panel, kCertificateButtonId)->click();
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"),
                        {QStringLiteral("-layout"), dir.filePath(name + QStringLiteral(".pdf")),
                         QStringLiteral("-")});
        EXPECT_TRUE(pdftotext.waitForFinished(60000));
        const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
        const QRegularExpressionMatch line =
            QRegularExpression(QStringLiteral("^\\s*Esito\\s+(.*\\S)\\s*$"),
                               QRegularExpression::MultilineOption)
                .match(text);
        return {line.captured(1), text};
    }
    static QPushButton* Button(const Dialog& panel, int id) {
        return panel.findChild<QPushButton*>(QStringLiteral("id%1").arg(id));
    }

    // A fresh simulated meter, connected: a silence set for one case does
    // not reach the next.
    void NewMeterConnected() {
        ReleasePort();
        const int timeoutMs = SerialLink.readTimeoutMs;
        SerialLink = SerialLinkState{};
        SerialLink.readTimeoutMs = timeoutMs;
        StartQuietMeter();
        Connect();
    }
    // The meter answers `frames` requests, then nothing.
    static MeterFaults Silent(int frames) {
        MeterFaults faults;
        faults.silentAfterFrames = frames;
        return faults;
    }

    QTemporaryDir dir;
    QString archivePath = dir.filePath(QStringLiteral("archivio.sqlite"));
    std::unique_ptr<ArchiveWriter> writer;
    std::unique_ptr<SeriesRecorder> recorder;
};

TEST_F(MemoryRecordsTest, NewControlsSitInTheFreeBandAndCoverNothing) {
    auto panel = OpenPanel();
    const DialogTemplate& tpl = DialogTemplateById(IDD_MEMORY);
    struct Added {
        int id;
        const char* text;
        int x, y, cx, cy;  // dialog units
    };
    const Added added[] = {{kCriteriaButtonId, "Criteri di collaudo...", 305, 114, 130, 18},
                           {kCertificateButtonId, "Certificato...", 305, 138, 130, 18},
                           {kOutcomeWordId, "", 24, 122, 118, 16},
                           {kSeriesNameId, "", 24, 122, 270, 16},  // no word beside it
                           {kVerdictTextId, "", 24, 139, 270, 36}};
    for (const Added& a : added) {
        SCOPED_TRACE(a.id);
        QWidget* widget = panel->findChild<QWidget*>(QStringLiteral("id%1").arg(a.id));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(),
                  QRect(Dialog::DluToPixelsX(a.x), Dialog::DluToPixelsY(a.y),
                        Dialog::DluToPixelsX(a.cx), Dialog::DluToPixelsY(a.cy)));
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), a.text);
            // The panel's own buttons' font, not the small dialog font.
            EXPECT_EQ(button->font(), panel->GetDlgItem(1200)->font());
        }
        // Inside the band the panel leaves free, over none of its controls.
        EXPECT_GE(a.y, 88);
        EXPECT_LE(a.y + a.cy, 175);
        for (std::size_t i = 0; i < tpl.count; ++i) {
            const ControlTemplate& c = tpl.controls[i];
            if (c.style & kHidden) continue;
            const QRect theirs(c.x, c.y, c.cx, c.cy);
            EXPECT_FALSE(theirs.intersects(QRect(a.x, a.y, a.cx, a.cy))) << c.id;
        }
    }
    // The panel's own controls are where they always were.
    for (std::size_t i = 0; i < tpl.count; ++i) {
        const ControlTemplate& c = tpl.controls[i];
        if (c.id == kNoId) continue;
        EXPECT_EQ(panel->GetDlgItem(c.id)->geometry().topLeft(),
                  QPoint(Dialog::DluToPixelsX(c.x), Dialog::DluToPixelsY(c.y)))
            << c.id;
    }
    // "Andamento..." too looks like the panel's buttons.
    EXPECT_EQ(panel->GetDlgItem(1300)->font(), panel->GetDlgItem(1200)->font());
    // No series yet: no certificate.
    EXPECT_FALSE(Button(*panel, kCertificateButtonId)->isEnabled());
}

TEST_F(MemoryRecordsTest, VerdictFollowsTheEndBoxAndTheCertificateCarriesIt) {
    Criteria criteria;
    criteria.reference = 1413;
    criteria.tolerancePercent = 1;
    criteria.maxFailed = 0;
    Record(dir.filePath(QStringLiteral("archivio.sqlite")), criteria);
    Connect();
    auto panel = OpenPanel();
    QString duringBox = QStringLiteral("(none)");
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) { duringBox = VerdictText(*panel); };
    RunSeries(*panel, 2);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "SCRITTURA NEL FILE TERMINATA");
    EXPECT_EQ(duringBox, "");  // the end box first, as it always was
    EXPECT_EQ(OutcomeWord(*panel), "CONFORME");
    EXPECT_EQ(VerdictText(*panel), "");
    ASSERT_TRUE(Button(*panel, kCertificateButtonId)->isEnabled());

    prompter.answers.push_back(dir.filePath(QStringLiteral("certificato")));
    Button(*panel, kCertificateButtonId)->click();
    const QString pdf = dir.filePath(QStringLiteral("certificato.pdf"));
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(static_cast<int>(kProcessWait.count())));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("CONFORME")));
    EXPECT_TRUE(text.contains(QStringLiteral("s_25_med medio: 1413 µS/cm ± 1 %")));
    EXPECT_TRUE(
        text.contains(QString::fromLatin1(recorder->Last()->start.identity.serialNumber.c_str())));

    // Stopped early, the verdict says so.
    panel->SetControlText(1198, QStringLiteral("5"));
    prompter.answers.push_back(dir.filePath(QStringLiteral("serie2")));
    panel->PressButton(1200);
    EXPECT_EQ(OutcomeWord(*panel), "");
    EXPECT_TRUE(SeriesName(*panel).startsWith(QStringLiteral("Serie in corso: ")));
    panel->DeliverTimer(CMemoryDlg::kTimerId);
    panel->PressButton(1203);
    EXPECT_EQ(OutcomeWord(*panel), "INTERROTTA");
    EXPECT_EQ(VerdictText(*panel), "serie fermata dopo 1 di 5 acquisizioni");
}

TEST_F(MemoryRecordsTest, AnArchiveThatCannotBeWrittenShowsOneWarningAndTheSeriesRuns) {
    const QString blocked = dir.filePath(QStringLiteral("archivio.sqlite"));
    QDir().mkpath(blocked);  // a folder where the file should be
    Criteria criteria;
    criteria.temperatureMin = 0;
    criteria.temperatureMax = 100;
    criteria.maxFailed = 0;
    Record(blocked, criteria);
    Connect();
    auto panel = OpenPanel();
    RunSeries(*panel, 3);
    writer->Flush();
    panel->PressButton(1203);  // shows what the writer said
    EXPECT_EQ(OutcomeWord(*panel), "CONFORME");
    EXPECT_TRUE(VerdictText(*panel).startsWith(
        QStringLiteral("Attenzione: l'archivio dei collaudi non si può scrivere")))
        << VerdictText(*panel).toStdString();
    EXPECT_EQ(VerdictText(*panel).count(QStringLiteral("Attenzione")), 1);
    // One box only: the end of the series.
    EXPECT_EQ(prompter.boxes.size(), 1u);
    QFile data(dir.filePath(QStringLiteral("serie.txt")));
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll().count("\r\n"), 4);
}

TEST_F(MemoryRecordsTest, CriteriaWindowChecksItsFieldsAndKeepsThemInTheSettings) {
    Record(dir.filePath(QStringLiteral("archivio.sqlite")), Criteria{});
    struct Case {
        const char* name;
        CriteriaTexts texts;
        bool accepted;
        const char* message;  // the start of the box's text
    };
    auto texts = [](const char* ref, const char* tol, const char* sd, const char* tmin,
                    const char* tmax, const char* failed) {
        return CriteriaTexts{QString::fromUtf8(ref),  QString::fromUtf8(tol),
                             QString::fromUtf8(sd),   QString::fromUtf8(tmin),
                             QString::fromUtf8(tmax), QString::fromUtf8(failed)};
    };
    const Case cases[] = {
        {"all set", texts("1413", "2,5", "0,5", "20", "30", "1"), true, nullptr},
        {"all empty", texts("", "", "", "", "", ""), true, nullptr},
        {"not a number", texts("mille", "2", "", "", "", "0"), false, "Riferimento: \"mille\""},
        {"reference alone", texts("1413", "", "", "", "", "0"), false, "Riferimento e tolleranza"},
        {"negative count", texts("", "", "", "", "", "-1"), false, "Acquisizioni non riuscite"},
        {"minimum above maximum", texts("", "", "", "30", "20", "0"), false,
         "La temperatura minima"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        CriteriaDialog dialog(CriteriaTexts{}, prompter);
        const QString values[] = {c.texts.reference,      c.texts.tolerance,
                                  c.texts.maxSd,          c.texts.temperatureMin,
                                  c.texts.temperatureMax, c.texts.maxFailed};
        for (int i = 0; i < 6; ++i) dialog.Field(i)->setText(values[i]);
        dialog.show();
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(prompter.boxes.empty());
        } else {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_TRUE(prompter.boxes[0].text.startsWith(QString::fromUtf8(c.message)))
                << prompter.boxes[0].text.toStdString();
        }
    }
    // Kept in the program's settings, group "Criteri", and read back.
    {
        const auto settings = OpenSettingsStore();
        SaveCriteriaTexts(*settings, texts("1413", "2,5", "", "20", "30", "0"));
    }
    const auto settings = OpenSettingsStore();
    EXPECT_EQ(settings->value(QStringLiteral("Criteri/riferimento")).toString(), "1413");
    const Criteria saved = SavedCriteria();
    EXPECT_EQ(saved.reference, 1413.0);
    EXPECT_EQ(saved.tolerancePercent, 2.5);
    EXPECT_FALSE(saved.maxRelativeSdPercent);
    EXPECT_EQ(saved.temperatureMax, 30.0);
    EXPECT_EQ(saved.maxFailed, 0u);
}

// Every way a series ends, and every place its outcome shows: the panel (the
// large coloured word, the series it belongs to, why), the certificate, the
// archive's list and `tarvo_cli records list`.
TEST_F(MemoryRecordsTest, EachEndingShowsOneOutcomeEverywhere) {
    enum Ending { kRanToTheEnd, kStopped, kPanelClosed, kFailedReads, kNeverAnswered };
    struct Case {
        const char* name;
        Ending ending;
        bool valueCriterion;  // T between 0 and 100 °C; always: no failed acquisition
        const char* word;
        const char* reason;   // under the word, and after it on the certificate
        const char* colour;   // of the word
        bool matricolaKnown;  // the meter said who it is
    };
    const Case cases[] = {
        {"ran to the end", kRanToTheEnd, true, "CONFORME", "", "#1a7f1a", true},
        {"stopped", kStopped, true, "INTERROTTA", "serie fermata dopo 1 di 3 acquisizioni",
         "#b86e00", true},
        {"panel closed with Sì, then stopped", kPanelClosed, true, "INTERROTTA",
         "serie fermata dopo 1 di 3 acquisizioni", "#b86e00", true},
        {"failed reads", kFailedReads, true, "NON CONFORME",
         "2 acquisizioni non riuscite; ammesse al massimo 0", "#c41414", true},
        {"no criterion on the values", kRanToTheEnd, false, "NON GIUDICATA",
         "nessun criterio sui valori misurati (s_25_med, T)", "#b86e00", true},
        {"meter never answered", kNeverAnswered, false, "NON CONFORME",
         "3 acquisizioni non riuscite; ammesse al massimo 0", "#c41414", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        archivePath = dir.filePath(QStringLiteral("archivio%1.sqlite").arg(round));
        Criteria criteria;
        criteria.maxFailed = 0;
        if (c.valueCriterion) {
            criteria.temperatureMin = 0;
            criteria.temperatureMax = 100;
        }
        recorder.reset();
        writer.reset();
        Record(archivePath, criteria);
        NewMeterConnected();
        if (c.ending == kNeverAnswered) SetFaults(Silent(0));
        if (c.ending == kFailedReads) SetFaults(Silent(4 + 6));  // identity and one tick
        prompter = ScriptedPrompter{};
        auto panel = OpenPanel();
        panel->show();
        panel->SetControlText(1198, QStringLiteral("3"));
        panel->SetControlText(1199, QStringLiteral("1"));
        const QString dataName = QStringLiteral("serie%1").arg(round);
        prompter.answers.push_back(dir.filePath(dataName));
        panel->PressButton(1200);
        switch (c.ending) {
            case kStopped:
                panel->DeliverTimer(CMemoryDlg::kTimerId);
                panel->PressButton(1203);
                break;
            case kPanelClosed: {
                panel->DeliverTimer(CMemoryDlg::kTimerId);
                prompter.questionAnswers = {true};
                QTest::keyClick(panel.get(), Qt::Key_Escape);
                ASSERT_FALSE(panel->isVisible());
                // Closed, the series is suspended: in the archive and on the
                // panel opened again, with no progress and no end foreseen.
                ASSERT_EQ(ArchiveRows().size(), 1u);
                EXPECT_EQ(ArchiveRows()[0].Outcome(), SeriesState::kSuspended);
                EXPECT_EQ(RecordsListed().first, SeriesState::kSuspended);
                panel = OpenPanel();
                EXPECT_TRUE(SeriesName(*panel).startsWith(QStringLiteral("Serie sospesa: ")));
                EXPECT_EQ(OutcomeWord(*panel), "");
                EXPECT_EQ(Progress(*panel), std::make_pair(0, QString()));
                panel->PressButton(1203);
                break;
            }
            default:
                for (int i = 0; i < 3; ++i) panel->DeliverTimer(CMemoryDlg::kTimerId);
                break;
        }
        // The panel.
        const QString matricola =
            QString::fromLatin1(recorder->Last()->start.identity.serialNumber.c_str());
        EXPECT_EQ(!matricola.isEmpty(), c.matricolaKnown) << matricola.toStdString();
        const QString shownMatricola = c.matricolaKnown ? matricola : QStringLiteral("—");
        EXPECT_EQ(OutcomeWord(*panel), c.word);
        EXPECT_EQ(VerdictText(*panel), c.reason);
        EXPECT_EQ(SeriesName(*panel), QStringLiteral("Ultima serie: ") + shownMatricola +
                                          QStringLiteral(", ") +
                                          recorder->Last()->start.startedAt.mid(11, 5));
        QLabel* word = Label(*panel, kOutcomeWordId);
        EXPECT_EQ(OutcomeColour(word->text()), c.colour);
        EXPECT_TRUE(word->styleSheet().contains(QString::fromLatin1(c.colour)));
        EXPECT_TRUE(word->font().bold());
        EXPECT_GE(word->font().pixelSize(), 2 * Label(*panel, kVerdictTextId)->font().pixelSize() -
                                                4);  // large beside the text under it
        EXPECT_EQ(Progress(*panel), std::make_pair(0, QString()));
        EXPECT_FALSE(word->geometry().intersects(Label(*panel, kSeriesNameId)->geometry()));
        // The certificate.
        const QString text =
            QString::fromUtf8(c.word) +
            (*c.reason ? QStringLiteral(": ") + QString::fromUtf8(c.reason) : QString());
        const auto [certificateOutcome, certificate] =
            CertificateOutcome(*panel, QStringLiteral("certificato%1").arg(round));
        EXPECT_EQ(certificateOutcome, text) << certificate.toStdString();
        if (!c.valueCriterion) {
            EXPECT_TRUE(certificate.contains(QStringLiteral("intervallo di temperatura T")))
                << certificate.toStdString();
        }
        // The archive's list and tarvo_cli's.
        const std::vector<SeriesRow> rows = ArchiveRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Outcome(), c.word);
        EXPECT_EQ(rows[0].matricola, matricola);
        EXPECT_EQ(RecordsListed(), std::make_pair(QString::fromUtf8(c.word), shownMatricola));
        // The data file's header keeps the meter's own marker.
        QFile data(dir.filePath(dataName + QStringLiteral(".txt")));
        ASSERT_TRUE(data.open(QIODevice::ReadOnly));
        EXPECT_EQ(data.readLine().contains("N-MAT=kkkkkkk\t"), !c.matricolaKnown);
    }
}

// Closing the panel while its ticks drive a series asks first, whichever way
// it is closed; "No" leaves it open and running, "Sì" closes it.
TEST_F(MemoryRecordsTest, ClosingDuringASeriesAsksFirst) {
    Record(archivePath, Criteria{});
    Connect();
    enum Way { kEsc, kEnterInAField, kCloseBox };
    for (const Way way : {kEsc, kEnterInAField, kCloseBox}) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::to_string(way) + (yes ? " Sì" : " No"));
            prompter = ScriptedPrompter{};
            auto panel = OpenPanel();
            panel->show();
            panel->SetControlText(1198, QStringLiteral("100"));
            prompter.answers.push_back(
                dir.filePath(QStringLiteral("chiusura%1%2").arg(way).arg(yes)));
            panel->PressButton(1200);
            panel->DeliverTimer(CMemoryDlg::kTimerId);
            prompter.questionAnswers = {yes};
            switch (way) {
                case kEsc:
                    QTest::keyClick(panel.get(), Qt::Key_Escape);
                    break;
                case kEnterInAField:
                    QTest::keyClick(panel->GetDlgItem(1198), Qt::Key_Return);
                    break;
                case kCloseBox:
                    panel->close();
                    break;
            }
            ASSERT_EQ(prompter.questions, 1);
            EXPECT_TRUE(prompter.boxes.back().text.contains(
                QStringLiteral("la serie smette di prendere acquisizioni")));
            EXPECT_EQ(panel->isVisible(), !yes);
            EXPECT_EQ(panel->TimerRunning(CMemoryDlg::kTimerId), !yes);
            EXPECT_GT(AcceptanceTest.remaining, 0u);  // the series itself goes on
            EXPECT_EQ(recorder->Suspended(), yes);
            if (!yes) {
                // Still running: progress and end foreseen, and no question
                // once it is stopped.
                EXPECT_TRUE(Progress(*panel).second.startsWith(QStringLiteral("Fine prevista")));
                panel->PressButton(1203);
                EXPECT_EQ(Progress(*panel), std::make_pair(0, QString()));
                QTest::keyClick(panel.get(), Qt::Key_Escape);
                EXPECT_FALSE(panel->isVisible());
                EXPECT_EQ(prompter.questions, 1);
            } else {
                // A new series replaces the suspended one, which ends interrotta.
                auto next = OpenPanel();
                prompter.answers.push_back(dir.filePath(QStringLiteral("dopo%1").arg(way)));
                next->PressButton(1200);
                int running = 0, suspended = 0;
                for (const SeriesRow& row : ArchiveRows()) {
                    running += row.Outcome() == SeriesState::kRunning;
                    suspended += row.Outcome() == SeriesState::kSuspended;
                }
                EXPECT_EQ(running, 1);
                EXPECT_EQ(suspended, 0);
                EXPECT_FALSE(recorder->Suspended());
                next->PressButton(1203);
            }
        }
    }
}

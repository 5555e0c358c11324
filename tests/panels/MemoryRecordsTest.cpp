// What the records add to the acceptance test panel, on real widgets: the two
// buttons and the verdict text in the free band, covering none of the panel's
// own controls; the verdict after the end box; the certificate; the archive's
// one warning; the criteria window and the settings it keeps.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "AcceptanceTest.h"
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
        recorder.reset();
        writer.reset();
        ResetAcceptanceTest();
        PanelTest::TearDown();
    }

    void Record(const QString& archivePath, const Criteria& criteria) {
        writer = std::make_unique<ArchiveWriter>(archivePath);
        recorder = std::make_unique<SeriesRecorder>(writer.get());
        recorder->SetCriteria(criteria);
        recorder->Install();
    }

    // A series of `n` acquisitions one tick apart, run to its end box.
    void RunSeries(CMemoryDlg& panel, int n) {
        panel.SetControlText(1198, QString::number(n));
        panel.SetControlText(1199, QStringLiteral("1"));
        prompter.answers.push_back(dir.filePath(QStringLiteral("serie")));
        panel.PressButton(1200);
        for (int i = 0; i < n; ++i) panel.DeliverTimer(CMemoryDlg::kTimerId);
    }

    static QString VerdictText(const Dialog& panel) {
        return panel.findChild<QLabel*>(QStringLiteral("id%1").arg(kVerdictTextId))->text();
    }
    static QPushButton* Button(const Dialog& panel, int id) {
        return panel.findChild<QPushButton*>(QStringLiteral("id%1").arg(id));
    }

    QTemporaryDir dir;
    std::unique_ptr<ArchiveWriter> writer;
    std::unique_ptr<SeriesRecorder> recorder;
};

TEST_F(MemoryRecordsTest, NewControlsSitInTheFreeBandAndCoverNothing) {
    auto panel = Open<CMemoryDlg>();
    const DialogTemplate& tpl = DialogTemplateById(IDD_MEMORY);
    struct Added {
        int id;
        const char* text;
        int x, y, cx, cy;  // dialog units
    };
    const Added added[] = {{kCriteriaButtonId, "Criteri di collaudo...", 305, 114, 130, 18},
                           {kCertificateButtonId, "Certificato...", 305, 138, 130, 18},
                           {kVerdictTextId, "", 24, 124, 270, 44}};
    for (const Added& a : added) {
        SCOPED_TRACE(a.id);
        QWidget* widget = panel->findChild<QWidget*>(QStringLiteral("id%1").arg(a.id));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(),
                  QRect(Dialog::DluToPixelsX(a.x), Dialog::DluToPixelsY(a.y),
                        Dialog::DluToPixelsX(a.cx), Dialog::DluToPixelsY(a.cy)));
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), a.text);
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
    auto panel = Open<CMemoryDlg>();
    QString duringBox = QStringLiteral("(none)");
    prompter.whileOpen = [&](const ScriptedPrompter::Box&) { duringBox = VerdictText(*panel); };
    RunSeries(*panel, 2);
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "SCRITTURA NEL FILE TERMINATA");
    EXPECT_EQ(duringBox, "");  // the end box first, as it always was
    EXPECT_EQ(VerdictText(*panel), "Esito: CONFORME");
    ASSERT_TRUE(Button(*panel, kCertificateButtonId)->isEnabled());

    prompter.answers.push_back(dir.filePath(QStringLiteral("certificato")));
    Button(*panel, kCertificateButtonId)->click();
    const QString pdf = dir.filePath(QStringLiteral("certificato.pdf"));
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("CONFORME")));
    EXPECT_TRUE(text.contains(QStringLiteral("s_25_med medio: 1413 µS/cm ± 1 %")));
    EXPECT_TRUE(
        text.contains(QString::fromLatin1(recorder->Last()->start.identity.serialNumber.c_str())));

    // Stopped early, the verdict says so.
    panel->SetControlText(1198, QStringLiteral("5"));
    prompter.answers.push_back(dir.filePath(QStringLiteral("serie2")));
    panel->PressButton(1200);
    EXPECT_EQ(VerdictText(*panel), "");
    panel->DeliverTimer(CMemoryDlg::kTimerId);
    panel->PressButton(1203);
    EXPECT_EQ(VerdictText(*panel), "Esito: CONFORME (serie interrotta)");
}

TEST_F(MemoryRecordsTest, AnArchiveThatCannotBeWrittenShowsOneWarningAndTheSeriesRuns) {
    const QString blocked = dir.filePath(QStringLiteral("archivio.sqlite"));
    QDir().mkpath(blocked);  // a folder where the file should be
    Criteria criteria;
    criteria.maxFailed = 0;
    Record(blocked, criteria);
    Connect();
    auto panel = Open<CMemoryDlg>();
    RunSeries(*panel, 3);
    writer->Flush();
    panel->PressButton(1203);  // shows what the writer said
    EXPECT_TRUE(
        VerdictText(*panel).startsWith(QStringLiteral("Esito: CONFORME\nAttenzione: "
                                                      "l'archivio dei collaudi non si può "
                                                      "scrivere")))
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
        const auto settings = ProgramSettings();
        SaveCriteriaTexts(*settings, texts("1413", "2,5", "", "20", "30", "0"));
    }
    const auto settings = ProgramSettings();
    EXPECT_EQ(settings->value(QStringLiteral("Criteri/riferimento")).toString(), "1413");
    const Criteria saved = SavedCriteria();
    EXPECT_EQ(saved.reference, 1413.0);
    EXPECT_EQ(saved.tolerancePercent, 2.5);
    EXPECT_FALSE(saved.maxRelativeSdPercent);
    EXPECT_EQ(saved.temperatureMax, 30.0);
    EXPECT_EQ(saved.maxFailed, 0u);
}

// The archive's series window draws its plot as the certificate does: an
// imported data file with failed acquisitions and a pause shows two gaps in
// the line of the window's pixels, and red marks at the failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "ArchiveWindow.h"
#include "PausedSeriesFile.h"
#include "PlotPainter.h"
#include "PlotPixels.h"
#include "Prompter.h"
#include "QtWaits.h"
#include "Quantities.h"

TEST(SeriesPlotViewTest, ImportedFileWithFailuresAndAPauseIsDrawnWithGaps) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 60 acquisitions 10 s apart, 21 and 22 failed, then half an hour of
    // pause before the last 20.
    const QByteArray text = QByteArray::fromStdString(PausedSeriesFileText());
    const QString file = dir.filePath(QStringLiteral("pausa.txt"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    const QString archivePath = dir.filePath(QStringLiteral("archivio.sqlite"));
    {
        Archive archive(archivePath);
        QString error;
        ASSERT_TRUE(archive.Open(error)) << error.toStdString();
        Archive::ImportResult result;
        ASSERT_TRUE(archive.ImportFiles({file}, QStringLiteral("banco-1"), QStringLiteral("mario"),
                                        result, error))
            << error.toStdString();
    }

    ScriptedPrompter prompter;
    ArchiveWindow window(prompter, nullptr, archivePath);
    ASSERT_TRUE(WaitProcessingEvents([&] { return !window.Busy(); }, kProcessWait));
    ASSERT_EQ(window.RowCount(), 1);
    window.SelectRow(0);
    QImage image;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog == &window || !dialog->isVisible()) return;
        // The plot: the window's widget kept at least 480 x 300.
        for (QWidget* child : dialog->findChildren<QWidget*>())
            if (child->minimumSize() == QSize(480, 300)) image = child->grab().toImage();
        dialog->reject();
    });
    poll.start(10);
    window.OpenSelected();
    ASSERT_TRUE(WaitProcessingEvents([&] { return !image.isNull(); }, kProcessWait));
    poll.stop();

    const QColor sigma = plot::QuantityColour(*measure::FindQuantity(measure::kSigma25MeanCode));
    // The conductivity's frame: under its heading, in the upper half.
    const QRect upper(0, image.height() / 10, image.width(), image.height() * 4 / 10);
    const std::vector<std::pair<int, int>> gaps = Gaps(image, upper, sigma);
    ASSERT_EQ(gaps.size(), 2u);
    // 30 s of failures, 1810 s of pause.
    const int failureWidth = gaps[0].second - gaps[0].first + 1;
    const int pauseWidth = gaps[1].second - gaps[1].first + 1;
    EXPECT_GT(failureWidth, 1);
    EXPECT_GT(pauseWidth, failureWidth * 20);
    const std::vector<bool> red = ColumnsWith(
        image, QRect(gaps[0].first, 0, failureWidth, image.height() / 2), plot::FailureColour());
    EXPECT_NE(std::find(red.begin(), red.end(), true), red.end());
}

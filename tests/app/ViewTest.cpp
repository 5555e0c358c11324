// The picture view: on the screen with its 10-pixel margin, without the
// picture, and on a printed page.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "AppFixture.h"
#include "Ctarvo_prova3Doc.h"
#include "Ctarvo_prova3View.h"

namespace {

// The tests match this colour exactly, so a blended or smoothed edge pixel would not count as
// picture.
const QColor kPictureColour(112, 146, 190);

// Where `colour` is in `image`, and how many pixels have it.
struct Found {
    QRect bounds;
    long count = 0;
};
// Scans every pixel. A colour that is absent leaves `bounds` null and `count` 0. `bounds` alone
// can't show a gap inside the area, so callers compare `count` with the area as well.
Found FindColour(const QImage& picture, const QColor& colour) {
    // RGB32 makes every pixel opaque; QColor's comparison includes alpha, so a differing alpha
    // would otherwise prevent a match.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    Found found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                // Uniting with a null QRect yields the other rectangle, so the first match needs
                // no special case.
                found.bounds |= QRect(x, y, 1, 1);
                ++found.count;
            }
        }
    }
    return found;
}

TEST(PictureView, FillsTheViewLessTenPixelsOnEverySideAtAnySize) {
    Ctarvo_prova3Doc document;
    Ctarvo_prova3View view(&document);
    for (const QSize size : {QSize(400, 300), QSize(987, 529), QSize(60, 45)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        const QImage image = view.grab().toImage();
        // The grab is in device pixels: with a scale factor other than 1 the rectangles below
        // would not apply, so the test stops here.
        ASSERT_EQ(image.size(), size);
        const QRect inside(10, 10, size.width() - 20, size.height() - 20);
        const Found picture = FindColour(image, kPictureColour);
        EXPECT_EQ(picture.bounds, inside);
        EXPECT_EQ(picture.count, long(inside.width()) * inside.height());
        // The margin is the view's background.
        const QColor background = view.palette().color(QPalette::Base);
        // Together with the picture this must account for the whole view, leaving no third colour:
        // at 60 x 45, 2700 - 40 * 25 = 1700 pixels.
        EXPECT_EQ(FindColour(image, background).count,
                  long(size.width()) * size.height() - picture.count);
    }
}

TEST(PictureView, WithoutThePictureAnOutlinedWhiteRectangleShows) {
    QImage image(100, 60, QImage::Format_RGB32);
    // Green marks the pixels that DrawPicture leaves alone.
    image.fill(Qt::green);
    {
        QPainter painter(&image);
        Ctarvo_prova3View::DrawPicture(painter, image.rect(), QImage());
    }
    const Found black = FindColour(image, Qt::black);
    const Found white = FindColour(image, Qt::white);
    EXPECT_EQ(black.bounds, QRect(10, 10, 80, 40));
    // The side columns add 38 each, as their corners are already in the 80-pixel rows: 236 in all,
    // and with 2964 white pixels that makes 80 * 40.
    EXPECT_EQ(black.count, 2 * 80 + 2 * 38);  // a one-pixel outline
    EXPECT_EQ(white.bounds, QRect(11, 11, 78, 38));
    EXPECT_EQ(white.count, 78 * 38);
    EXPECT_EQ(FindColour(image, Qt::green).count, 100 * 60 - 80 * 40);
}

TEST(PictureView, PrintedPictureTakesTheViewsPixelSizeTenUnitsFromTheCorner) {
    Ctarvo_prova3Doc document;
    Ctarvo_prova3View view(&document);
    view.resize(300, 200);

    // A larger device stands for the page: the picture keeps the view's size.
    QImage page(1200, 900, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        view.OnDraw(painter);
    }
    // 300 - 20 by 200 - 20; fitting the page instead would give 1180 x 880.
    EXPECT_EQ(FindColour(page, kPictureColour).bounds, QRect(10, 10, 280, 180));

    // And on a real printer, here one that writes PDF.
    const QString path = QDir::temp().filePath(
        QStringLiteral("tarvo-print-%1.pdf").arg(QCoreApplication::applicationPid()));
    // A leftover file of the same name must not satisfy the checks below.
    QFile::remove(path);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    EXPECT_EQ(view.PrintPage(printer), Ctarvo_prova3View::PrintResult::Printed);
    QFile pdf(path);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_GT(pdf.size(), 0);
    EXPECT_TRUE(pdf.read(5) == "%PDF-");
    pdf.remove();
}

TEST_F(AppTest, CancelledPrintDialogPrintsNothing) {
    ASSERT_EQ(Start(), Ctarvo_prova3App::StartUp::Started);
    bool printDialog = false;
    // Set up before the trigger, since the handler has to be ready when the dialog opens.
    ModalAnswer answer([&](QDialog& dialog) {
        printDialog = qobject_cast<QPrintDialog*>(&dialog) != nullptr;
        dialog.reject();
    });
    Trigger(ID_FILE_PRINT);
    // Exactly one dialog; without it `printDialog` would say nothing.
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_TRUE(printDialog);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(Frame().isVisible());
}

}  // namespace

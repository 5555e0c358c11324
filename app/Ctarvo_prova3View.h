// The main window's view: paints the program's picture, stretched over the
// view with a 10-pixel margin, on the screen and on a printed page.
#pragma once

#include <QWidget>

class Ctarvo_prova3Doc;
class QPainter;
class QPrinter;

class Ctarvo_prova3View : public QWidget {
public:
    // The margin around the picture, in device units.
    static constexpr int kMargin = 10;

    enum class PrintResult { Printed, Cancelled, Failed };

    Ctarvo_prova3View(Ctarvo_prova3Doc* document, QWidget* parent = nullptr);

    // Paints the view on `painter`: the screen, or a printer. The picture
    // takes the view's on-screen size in the painter's device units.
    void OnDraw(QPainter& painter);
    // Draws the outlined white rectangle `client` less the margin, and the
    // whole `picture` stretched over it; a null picture leaves the rectangle.
    static void DrawPicture(QPainter& painter, const QRect& client, const QImage& picture);

    // The print command: the print dialog, then one page. A cancelled dialog
    // prints nothing.
    PrintResult OnFilePrint();
    // Prints one page on `printer` without a dialog.
    PrintResult PrintPage(QPrinter& printer);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ctarvo_prova3Doc* m_document;
};

#include "Ctarvo_prova3View.h"

#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "Images.h"

Ctarvo_prova3View::Ctarvo_prova3View(Ctarvo_prova3Doc* document, QWidget* parent)
    : QWidget(parent), m_document(document) {
    // A view's background is the window colour, white.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void Ctarvo_prova3View::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    OnDraw(painter);
}

void Ctarvo_prova3View::OnDraw(QPainter& painter) {
    if (m_document == nullptr) return;
    // Loaded afresh on every paint, and let go at once.
    const QImage picture(QString::fromLatin1(kPicturePath));
    DrawPicture(painter, rect(), picture);
}

void Ctarvo_prova3View::DrawPicture(QPainter& painter, const QRect& client, const QImage& picture) {
    const QRect area = client.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    if (area.isEmpty()) return;
    painter.save();
    painter.setPen(QPen(Qt::black, 0));  // one device pixel
    painter.setBrush(Qt::white);
    painter.drawRect(area.adjusted(0, 0, -1, -1));  // the outline stays inside the area
    // The whole picture over the whole area, proportions not kept.
    if (!picture.isNull()) painter.drawImage(area, picture);
    painter.restore();
}

Ctarvo_prova3View::PrintResult Ctarvo_prova3View::OnFilePrint() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return PrintResult::Cancelled;
    return PrintPage(printer);
}

Ctarvo_prova3View::PrintResult Ctarvo_prova3View::PrintPage(QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) return PrintResult::Failed;
    OnDraw(painter);
    return painter.end() ? PrintResult::Printed : PrintResult::Failed;
}

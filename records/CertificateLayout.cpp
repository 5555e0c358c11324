/*
 * Turns the content a caller adds into a PDF in two passes. WritePdf has PaintPdf run the caller's
 * `build`, which fills a Layout with pieces, each a measured height and a function that paints it;
 * Paginate then gives them pages and rectangles, and Layout::Paint runs the functions. Painting
 * waits for the first pass because the footer needs the number of pages. Measuring and painting
 * use the same painter on the PDF, which keeps the heights true to what is drawn.
 */
#include "CertificateLayout.h"

#include <QBuffer>
#include <QDate>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>

#include "ExportFile.h"

namespace certificate {

namespace {

// The share of the width the labels of "label: value" lines take.
constexpr double kLabelShare = 0.34;

// The rectangle is made far taller than a page so that only the width limits the text. The result
// is at least one line of the font, so an empty value still takes a line's room.
double TextHeight(QPainter& painter, const QFont& font, double width, const QString& text) {
    painter.save();
    painter.setFont(font);
    const QRectF used = painter.boundingRect(QRectF(0, 0, width, 1e9), text, Wrapping());
    painter.restore();
    return std::max(used.height(), QFontMetricsF(font, painter.device()).height());
}

// The top of every page: the company's name, its logo on the right, a rule.
class PageHeader {
public:
    PageHeader(QPainter& painter, const CertificateHeading& heading, const QFont& font,
               double width, double mm)
        : m_heading(heading), m_font(font), m_mm(mm) {
        if (!heading.logoPath.isEmpty()) m_logo.load(heading.logoPath);
        // A logo that failed to load stays null and counts as absent. Otherwise it is fitted into
        // 50 x 15 mm with its proportions kept: 1000 x 500 pixels become 30 x 15 mm, and a page
        // 174 mm wide leaves 140 mm for the company's name.
        if (!m_logo.isNull())
            m_logoSize =
                QSizeF(m_logo.size()).scaled(QSizeF(50 * mm, 15 * mm), Qt::KeepAspectRatio);
        m_companyWidth = width - (m_logo.isNull() ? 0 : m_logoSize.width() + 4 * mm);
        if (!heading.company.isEmpty())
            m_companyHeight = TextHeight(painter, font, m_companyWidth, heading.company);
        // With neither name nor logo the height stays 0: Paint then draws nothing, not even the
        // rule, and the content starts at the top margin.
        if (!m_logo.isNull() || !heading.company.isEmpty())
            m_height = std::max(m_companyHeight, m_logoSize.height()) + 3 * mm;
    }
    double Height() const { return m_height; }

    void Paint(QPainter& painter, const QRectF& page) const {
        if (m_height == 0) return;
        if (!m_heading.company.isEmpty()) {
            painter.setFont(m_font);
            painter.drawText(QRectF(page.left(), page.top(), m_companyWidth, m_companyHeight),
                             m_heading.company, Wrapping());
        }
        if (!m_logo.isNull())
            painter.drawImage(
                QRectF(QPointF(page.right() - m_logoSize.width(), page.top()), m_logoSize), m_logo);
        const double ruleY = page.top() + m_height - 1.5 * m_mm;
        painter.drawLine(QPointF(page.left(), ruleY), QPointF(page.right(), ruleY));
    }

private:
    // Held by reference, so the heading must outlive this object.
    const CertificateHeading& m_heading;
    QFont m_font;
    double m_mm;
    QImage m_logo;
    QSizeF m_logoSize;
    double m_companyWidth = 0, m_companyHeight = 0, m_height = 0;
};

// The bottom of every page: what the certificate is of, and "Pagina N di M".
double FooterHeight(QPainter& painter, const QFont& font, double mm) {
    // The 3 mm hold the rule PaintFooter draws 1.5 mm above the text; Paginate must stop above
    // them or the content would run into it.
    return QFontMetricsF(font, painter.device()).height() + 3 * mm;
}

void PaintFooter(QPainter& painter, const QRectF& page, const QFont& font, double mm,
                 const QString& text, int number, int count) {
    painter.setFont(font);
    const QFontMetricsF metrics(font, painter.device());
    const QString pageText = QStringLiteral("Pagina %1 di %2").arg(number).arg(count);
    // The page number gets its full width first; the text has the rest less 6 mm and loses its
    // middle when longer.
    const double room = page.width() - metrics.horizontalAdvance(pageText) - 6 * mm;
    const QRectF footer(page.left(), page.bottom() - metrics.height(), page.width(),
                        metrics.height());
    painter.drawLine(QPointF(page.left(), footer.top() - 1.5 * mm),
                     QPointF(page.right(), footer.top() - 1.5 * mm));
    painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter, pageText);
    painter.drawText(QRectF(footer.left(), footer.top(), room, footer.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text, Qt::ElideMiddle, room));
}

bool PaintPdf(const CertificateHeading& heading, const QString& footer,
              const std::function<void(Layout&)>& build, QIODevice& device, QString& error) {
    QPdfWriter writer(&device);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter);
    writer.setResolution(300);
    writer.setTitle(QStringLiteral("Certificato di collaudo"));
    writer.setCreator(QStringLiteral("tarvo_prova3"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        error = QStringLiteral("impossibile scrivere il PDF");
        return false;
    }
    const QRectF page = painter.viewport();  // device pixels inside the margins
    const double mm = writer.resolution() / 25.4;
    const Fonts fonts;

    // Lay out first: every piece measured, then placed on its page.
    const PageHeader header(painter, heading, fonts.company, page.width(), mm);
    Layout layout(painter, fonts, page.width(), mm);
    build(layout);
    const std::vector<std::vector<Layout::Placed>> pages =
        layout.Paginate(page.left(), page.top() + header.Height(),
                        page.bottom() - FooterHeight(painter, fonts.small, mm));

    // Then paint, knowing how many pages there are.
    const int count = static_cast<int>(pages.size());
    for (int n = 0; n < count; ++n) {
        // The writer starts with a page open, so only the second and later ones are asked for.
        if (n > 0 && !writer.newPage()) {
            error = QStringLiteral("impossibile aggiungere una pagina al PDF");
            return false;
        }
        painter.setPen(Qt::black);
        header.Paint(painter, page);
        for (const Layout::Placed& placed : pages[static_cast<std::size_t>(n)])
            layout.Paint(placed);
        PaintFooter(painter, page, fonts.small, mm, footer, n + 1, count);
    }
    if (!painter.end()) {
        error = QStringLiteral("impossibile completare il PDF");
        return false;
    }
    return true;
}

}  // namespace

Fonts::Fonts() {
    body = QFont(QStringLiteral("Liberation Sans"));
    body.setPointSizeF(9.5);
    bold = body;
    bold.setBold(true);
    title = bold;
    title.setPointSizeF(16);
    company = bold;
    company.setPointSizeF(12);
    small = body;
    small.setPointSizeF(8);
    mono = QFont(QStringLiteral("Liberation Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(body.pointSizeF());
}

QTextOption Wrapping(Qt::Alignment alignment) {
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// m_gap is computed from m_line, so m_line must stay declared before it in the class: members are
// initialised in declaration order, not in the order written here.
Layout::Layout(QPainter& painter, const Fonts& fonts, double width, double mm)
    : m_painter(painter),
      m_fonts(fonts),
      m_width(width),
      m_mm(mm),
      m_line(QFontMetricsF(fonts.body, painter.device()).height() * 1.15),
      m_gap(m_line * 0.15) {}

double Layout::Height(const QFont& font, double width, const QString& text) const {
    return TextHeight(m_painter, font, width, text);
}

int Layout::Add(Piece piece) {
    m_pieces.push_back(std::move(piece));
    return static_cast<int>(m_pieces.size()) - 1;
}

void Layout::AddTitle(const QString& text) {
    // Font and text are copied into the paint function because it runs after `build` has returned;
    // the other pieces of text do the same.
    const QFont font = m_fonts.title;
    const double height = std::max(QFontMetricsF(font, m_painter.device()).height() * 1.4,
                                   Height(font, m_width, text));
    Add({height, [font, text](QPainter& p, const QRectF& r) {
             p.setFont(font);
             p.drawText(r, text, Wrapping());
         }});
}

void Layout::AddSection(const QString& text) {
    const QFont bold = m_fonts.bold;
    Piece piece;
    // The text is painted at the bottom of the piece, so the extra 0.6 of a line falls above it
    // and sets the section off from what precedes.
    piece.height = std::max(m_line * 1.6, Height(bold, m_width, text) + m_line * 0.6);
    piece.paint = [bold, text](QPainter& p, const QRectF& r) {
        p.setFont(bold);
        p.drawText(r, text, Wrapping(Qt::AlignLeft | Qt::AlignBottom));
    };
    piece.keepWithNext = true;
    Add(std::move(piece));
}

void Layout::AddLabelled(const QString& label, const QString& value, const QFont& labelFont,
                         const QFont& valueFont) {
    const double labelWidth = m_width * kLabelShare;
    const double valueWidth = m_width - labelWidth;
    // 2 mm stay free between the columns. On a width of 174 mm the label wraps at about 57 mm and
    // the value starts at about 59 mm.
    const double labelRoom = labelWidth - 2 * m_mm;
    const double height =
        std::max(Height(labelFont, labelRoom, label), Height(valueFont, valueWidth, value));
    Add({height + m_gap, [=](QPainter& p, const QRectF& r) {
             p.setFont(labelFont);
             p.drawText(QRectF(r.left(), r.top(), labelRoom, r.height()), label, Wrapping());
             p.setFont(valueFont);
             p.drawText(QRectF(r.left() + labelWidth, r.top(), valueWidth, r.height()), value,
                        Wrapping());
         }});
}

QFont Layout::HashFont(const QString& text) const {
    const double valueWidth = m_width * (1 - kLabelShare);
    QFont font = m_fonts.mono;
    // Steps of 0.25 pt from the body's 9.5 down to 7, ten at most. The width tested is that of
    // AddLabelled's value column, so both must use kLabelShare.
    while (font.pointSizeF() > 7 &&
           QFontMetricsF(font, m_painter.device()).horizontalAdvance(text) > valueWidth)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    return font;
}

void Layout::AddText(const QString& text, const QFont& font) {
    Add({Height(font, m_width, text) + m_gap * 2, [font, text](QPainter& p, const QRectF& r) {
             p.setFont(font);
             p.drawText(r, text, Wrapping());
         }});
}

void Layout::AddSpace(double height) {
    Add({height, [](QPainter&, const QRectF&) {}});
}

void Layout::BeginTable(std::vector<double> columns, const std::vector<QString>& header) {
    m_columns = std::move(columns);
    // Cleared first so that this header row does not point to the header of the table before; set
    // after AddRow, so the rows that follow carry this one's index.
    m_header = -1;
    AddRow(header, m_fonts.bold, true);
    m_pieces.back().keepWithNext = true;
    m_header = static_cast<int>(m_pieces.size()) - 1;
}

void Layout::AddRow(const std::vector<QString>& cells, const QFont& font, bool rule) {
    const std::vector<double> columns = m_columns;
    const double width = m_width;
    const double pad = 1.5 * m_mm;
    const double gap = m_gap;
    // The last entry of m_columns is only the right edge: {0, 0.5, 1} makes two columns, and a
    // third cell would be left out. BeginTable must come first.
    const std::size_t count = std::min(cells.size(), columns.size() - 1);
    double height = 0;
    for (std::size_t c = 0; c < count; ++c)
        height =
            std::max(height, Height(font, (columns[c + 1] - columns[c]) * width - pad, cells[c]));
    Piece piece;
    piece.height = height + gap * 2;
    piece.paint = [=](QPainter& p, const QRectF& r) {
        p.setFont(font);
        for (std::size_t c = 0; c < count; ++c)
            p.drawText(QRectF(r.left() + columns[c] * width, r.top(),
                              (columns[c + 1] - columns[c]) * width - pad, r.height()),
                       cells[c], Wrapping());
        if (rule)
            p.drawLine(QPointF(r.left(), r.bottom() - gap), QPointF(r.right(), r.bottom() - gap));
    };
    piece.header = m_header;
    Add(std::move(piece));
}

void Layout::AddSignatures(const QString& operatorName, const CertificateHeading& heading) {
    const QString date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    const QString placeAndDate =
        heading.place.isEmpty() ? QStringLiteral("Data: ") + date
                                : QStringLiteral("Luogo e data: %1, %2").arg(heading.place, date);
    const double width = m_width;
    const double line = m_line;
    const double columnGap = 10 * m_mm;
    const double half = (width - columnGap) / 2;
    const QFont body = m_fonts.body;
    const QFont small = m_fonts.small;
    const double placeHeight = Height(body, width, placeAndDate);
    const QString whos[] = {
        QStringLiteral("L'operatore") +
            (operatorName.isEmpty() ? QString() : QStringLiteral(": ") + operatorName),
        QStringLiteral("Il responsabile della qualità")};
    // The larger of the two heights serves both columns, so that their signature rules are level
    // even if a long operator's name wraps.
    const double whoHeight = std::max(Height(body, half, whos[0]), Height(body, half, whos[1]));
    const double signRoom = 14 * m_mm;
    const double captionHeight = QFontMetricsF(small, m_painter.device()).height();
    // The height is the sum of the steps taken below, where 0.6 and 0.8 of a line make the 1.4;
    // change both together or the block overflows. Being one piece, it is not split between pages.
    Add({line * 1.4 + placeHeight + whoHeight + signRoom + captionHeight,
         [=](QPainter& p, const QRectF& r) {
             double y = r.top() + line * 0.6;
             p.setFont(body);
             p.drawText(QRectF(r.left(), y, width, placeHeight), placeAndDate, Wrapping());
             y += placeHeight + line * 0.8;
             for (int k = 0; k < 2; ++k) {
                 const double left = r.left() + k * (half + columnGap);
                 p.setFont(body);
                 p.drawText(QRectF(left, y, half, whoHeight), whos[k], Wrapping());
                 const double ruleY = y + whoHeight + signRoom;
                 p.drawLine(QPointF(left, ruleY), QPointF(left + half, ruleY));
                 p.setFont(small);
                 p.drawText(QRectF(left, ruleY, half, captionHeight), Qt::AlignLeft | Qt::AlignTop,
                            QStringLiteral("Firma"));
             }
         }});
}

// Walks the pieces once, with `y` as the next free height on the page. Each is placed once, but
// newPage may place a header again, so a header's paint function must bear repeated runs. There is
// at least one page, even without pieces.
std::vector<std::vector<Layout::Placed>> Layout::Paginate(double left, double top,
                                                          double bottom) const {
    std::vector<std::vector<Placed>> pages(1);
    double y = top;
    auto newPage = [&](const Piece& opening, std::size_t index) {
        pages.emplace_back();
        y = top;
        // A table's rows go on under their header repeated.
        if (opening.header >= 0 && static_cast<std::size_t>(opening.header) != index) {
            const double height = m_pieces[static_cast<std::size_t>(opening.header)].height;
            pages.back().push_back(
                {static_cast<std::size_t>(opening.header), QRectF(left, y, m_width, height)});
            y += height;
        }
    };
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces[i];
        double height = piece.height;
        // `after` counts all the pieces that follow, at full height. With 800 left, 300 of it
        // needed after and a height of 600, the piece gets 500. If that falls below its minimum it
        // keeps its full height, on this page when it fits there and on a new one otherwise, and
        // the following pieces flow on.
        if (piece.stretch) {
            double after = 0;
            for (std::size_t k = i + 1; k < m_pieces.size(); ++k) after += m_pieces[k].height;
            const double room = bottom - y - after;
            if (room >= piece.minimum) {
                height = std::min(room, piece.height);
            } else if (bottom - y < piece.height) {
                newPage(piece, i);
            }
        } else if (piece.minimum > 0 && y + height > bottom && bottom - y >= piece.minimum) {
            height = bottom - y;  // a plot shrinks into the room left
        } else {
            // A title or a header goes on with the piece it heads.
            double together = height;
            // The chain is followed to its end at full heights: a title of 40, a table header of
            // 30 and a first row of 25 need 95, so with 80 left all three move.
            for (std::size_t k = i; k + 1 < m_pieces.size() && m_pieces[k].keepWithNext; ++k)
                together += m_pieces[k + 1].height;
            // At the top of a page the piece is placed even if too tall, since a new page would
            // give it no more room.
            if (y + together > bottom && y > top) newPage(piece, i);
        }
        pages.back().push_back({i, QRectF(left, y, m_width, height)});
        y += height;
    }
    return pages;
}

void Layout::Paint(const Placed& placed) const {
    // Saved and restored so that a font or pen set by one piece does not reach the next.
    m_painter.save();
    m_pieces[placed.piece].paint(m_painter, placed.rect);
    m_painter.restore();
}

bool WritePdf(const CertificateHeading& heading, const QString& footer,
              const std::function<void(Layout&)>& build, const QString& path, QString& error) {
    // Made in memory, then written as an exported file is (ExportFile.h).
    QByteArray pdf;
    {
        // The inner block closes the buffer before `pdf` is read. A failure while painting returns
        // before WriteExportFile, so `path` is not touched.
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        if (!PaintPdf(heading, footer, build, buffer, error)) return false;
    }
    return WriteExportFile(path, pdf, error);
}

}  // namespace certificate

// What the program's certificates (the series' and the unit's) share: A4
// pages with the company's heading on top and "Pagina N di M" at the bottom,
// the content laid out as pieces measured with the PDF's painter, placed on
// as many pages as they need, then painted; so nothing is cut or overlaps
// whatever the length of a text. A table's header is repeated at the top of
// every page the table goes on to, and a section's title stays with what it
// heads. Needs a QGuiApplication (fonts); no display.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <QTextOption>
#include <functional>
#include <vector>

class QPainter;

// What heads the certificate, from the settings (group "Certificato"):
// the company's name, the path of its logo (PNG, JPEG...; none or unreadable:
// no logo) and the place printed beside the date of signing.
struct CertificateHeading {
    QString company;
    QString logoPath;
    QString place;
};

namespace certificate {

struct Fonts {
    Fonts();
    QFont body, bold, title, company, small, mono;
};

// Text wrapped at word boundaries, or anywhere in a word longer than the
// line (a path, a hash): nothing is ever cut.
QTextOption Wrapping(Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);

// A piece of the certificate laid out before painting: its height on the
// page, and how to paint it into the rectangle it is given.
struct Piece {
    double height = 0;
    std::function<void(QPainter&, const QRectF&)> paint;
    // A stretching piece (the series' plot) takes the room left on its page,
    // at least `minimum` and at most `height`, leaving room for the pieces
    // after it. Another piece with a `minimum` shrinks to the room left on
    // its page, down to `minimum`, rather than go on to the next.
    bool stretch = false;
    double minimum = 0;
    // Goes to the next page unless the piece after it fits beside it (a
    // section's title, a table's header).
    bool keepWithNext = false;
    // The index of the table header painted again above this piece when it
    // opens a page; -1 for none.
    int header = -1;
};

// The certificate's pieces in reading order, `width` wide (device pixels;
// `mm` of them make a millimetre).
class Layout {
public:
    Layout(QPainter& painter, const Fonts& fonts, double width, double mm);

    QPainter& Painter() const { return m_painter; }
    const Fonts& Font() const { return m_fonts; }
    double Width() const { return m_width; }
    double Mm() const { return m_mm; }
    double Line() const { return m_line; }
    double Gap() const { return m_gap; }
    // The height `text` takes wrapped as Wrapping() wraps it, `width` wide.
    double Height(const QFont& font, double width, const QString& text) const;

    // Adds a piece; gives its index.
    int Add(Piece piece);
    // The certificate's title, large.
    void AddTitle(const QString& text);
    // A section's title in bold, kept with what follows it.
    void AddSection(const QString& text);
    // Label and value, each wrapped within its column.
    void AddLabelled(const QString& label, const QString& value, const QFont& labelFont,
                     const QFont& valueFont);
    // The fixed-width font for a hash in the value column, set smaller until
    // `text` fits one line, down to 7 pt (wrapped beyond).
    QFont HashFont(const QString& text) const;
    // A paragraph wrapped to the page's width.
    void AddText(const QString& text, const QFont& font);
    void AddSpace(double height);

    // A table whose columns start at `columns` (shares of the width, from 0,
    // ending with 1): its header, in bold over a rule, is repeated at the top
    // of each page it goes on to; then its rows, cells wrapped within their
    // columns. A table ends where the next one begins or with EndTable.
    void BeginTable(std::vector<double> columns, const std::vector<QString>& header);
    void AddRow(const std::vector<QString>& cells, const QFont& font, bool rule = false);
    void EndTable() { m_header = -1; }

    // Place and date, and the operator's and the quality manager's signature
    // lines side by side, kept together. An empty `operatorName` leaves the
    // name out.
    void AddSignatures(const QString& operatorName, const CertificateHeading& heading);

    // The pieces of each page, between `top` and `bottom`.
    struct Placed {
        std::size_t piece;
        QRectF rect;
    };
    std::vector<std::vector<Placed>> Paginate(double left, double top, double bottom) const;
    void Paint(const Placed& placed) const;

private:
    QPainter& m_painter;
    const Fonts m_fonts;
    const double m_width, m_mm, m_line, m_gap;
    std::vector<Piece> m_pieces;
    std::vector<double> m_columns;
    int m_header = -1;
};

// Writes to `path` an A4 PDF ("Certificato di collaudo") headed by `heading`
// on every page, with `footer` and "Pagina N di M" at the bottom, the content
// laid out by `build`. False with the reason.
bool WritePdf(const CertificateHeading& heading, const QString& footer,
              const std::function<void(Layout&)>& build, const QString& path, QString& error);

}  // namespace certificate

#include "DialogControls.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <algorithm>

namespace {

// QLineEdit::cursorRect() starts this far left of the cursor's x position.
constexpr int kCursorRectInset = 5;

QColor ButtonFace(const QWidget& widget) {
    return widget.palette().color(QPalette::Button);
}

}  // namespace

// ---- DlgEdit ----

DlgEdit::DlgEdit(QWidget* parent) : QLineEdit(parent) {}

void DlgEdit::SetReadOnlyLook(bool readOnly) {
    setReadOnly(readOnly);
    ApplyPalette();
}

void DlgEdit::SetColoured(bool coloured) {
    if (coloured == m_coloured) return;
    m_coloured = coloured;
    ApplyPalette();
}

void DlgEdit::ApplyPalette() {
    setPalette(QPalette());  // back to the inherited colours
    QPalette palette = this->palette();
    if (isReadOnly()) palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    if (m_coloured) {
        // The field paints its whole text area yellow; paintEvent gives back
        // everything but the text's band to the button face.
        palette.setColor(QPalette::Base, kBandColour);
        palette.setColor(QPalette::Active, QPalette::Text, kInkColour);
        palette.setColor(QPalette::Inactive, QPalette::Text, kInkColour);
    }
    setPalette(palette);
}

QRect DlgEdit::TextBand() const {
    const QString shown = displayText();
    if (shown.isEmpty()) return QRect();
    const QFontMetrics metrics(font());
    const QRect cursor = cursorRect();
    const int origin =
        cursor.x() + kCursorRectInset - metrics.horizontalAdvance(shown.left(cursorPosition()));
    return QRect(origin, cursor.y(), metrics.horizontalAdvance(shown), metrics.height());
}

void DlgEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (!m_coloured) return;

    // The base class has just placed the text (scrolling included), so the
    // band is where the text stands now.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const int frame =
        hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this) : 0;
    const QRect inside = rect().adjusted(frame, frame, -frame, -frame);
    QRegion face(inside);
    face -= TextBand();
    if (hasFocus() && !isReadOnly()) {
        const QRect cursor = cursorRect();
        const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, &option, this);
        face -=
            QRect(cursor.x() + kCursorRectInset, cursor.y(), std::max(1, width), cursor.height());
    }
    QPainter painter(this);
    painter.setClipRegion(face);
    painter.fillRect(inside, ButtonFace(*this));
}

// ---- DlgLabel ----

DlgLabel::DlgLabel(QWidget* parent) : QLabel(parent) {}

void DlgLabel::SetColoured(bool coloured) {
    if (coloured == m_coloured) return;
    m_coloured = coloured;
    update();
}

void DlgLabel::paintEvent(QPaintEvent* event) {
    if (!m_coloured || text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    // Button face behind the whole control, then per line of text a yellow
    // band as wide as the line's characters and the characters in blue.
    QPainter painter(this);
    painter.fillRect(rect(), ButtonFace(*this));
    painter.setFont(font());
    painter.setPen(kInkColour);

    const QFontMetrics metrics(font());
    QTextOption textOption(alignment() & Qt::AlignHorizontal_Mask);
    textOption.setWrapMode(wordWrap() ? QTextOption::WordWrap : QTextOption::ManualWrap);
    int y = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        layout.setTextOption(textOption);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            line.setPosition(QPointF(0, y));
            y += metrics.height();
        }
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            QRectF band = line.naturalTextRect();
            band.setHeight(metrics.height());
            painter.fillRect(band, kBandColour);
            line.draw(&painter, QPointF(0, 0));
        }
    }
}

// ---- DlgComboBox ----

DlgComboBox::DlgComboBox(QWidget* parent, int closedHeight, int droppedHeight)
    : QComboBox(parent), m_closedHeight(closedHeight), m_droppedHeight(droppedHeight) {
    // When the edit field loses the focus or takes Enter, QComboBox selects
    // the entry whose text matches what was typed. Typed text is never a
    // choice here, so the state from before that slot is put back after it:
    // one handler is connected before QComboBox connects its own, one after.
    setEditable(true);
    auto* edit = new QLineEdit(this);
    edit->setPalette(lineEdit()->palette());
    connect(edit, &QLineEdit::editingFinished, this, [this] { m_typedBeforeFinish = m_typed; });
    setLineEdit(edit);
    connect(edit, &QLineEdit::editingFinished, this, [this] {
        if (m_typedBeforeFinish) m_typed = true;
    });
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    connect(edit, &QLineEdit::textEdited, this, [this] { m_typed = true; });
    connect(this, &QComboBox::activated, this, [this] { m_typed = false; });
    connect(this, &QComboBox::currentIndexChanged, this, [this] { m_typed = false; });
    FitListToHeight();
}

void DlgComboBox::AddString(const QString& text) {
    // QComboBox selects the first entry added to an empty list; a combo box
    // of these dialogs keeps its selection and its edit text.
    const bool noSelection = currentIndex() < 0;
    const QString editText = currentText();
    const bool typed = m_typed;
    addItem(text);
    if (noSelection && currentIndex() >= 0) {
        setCurrentIndex(-1);
        setEditText(editText);
        m_typed = typed;
    }
}

void DlgComboBox::SetCurSel(int index) {
    if (index < 0 || index >= count()) index = -1;
    setCurrentIndex(index);
    setEditText(index >= 0 ? itemText(index) : QString());
    m_typed = false;
}

void DlgComboBox::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) FitListToHeight();
}

void DlgComboBox::FitListToHeight() {
    const int itemHeight = std::max(1, QFontMetrics(font()).height());
    setMaxVisibleItems(std::max(1, (m_droppedHeight - m_closedHeight) / itemHeight));
}

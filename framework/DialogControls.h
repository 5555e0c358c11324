// The widgets a Dialog builds for edit fields, static texts and combo boxes.
// They add what the dialogs need beyond plain Qt widgets: the coloured look
// (blue text on a yellow band behind the characters, over a button-face
// background), the grey background of read-only fields, and a combo box
// selection that typing clears.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRect>

inline const QColor kBandColour(255, 255, 0);  // yellow behind the text
inline const QColor kInkColour(0, 0, 255);     // blue text

class DlgEdit : public QLineEdit {
public:
    explicit DlgEdit(QWidget* parent);

    // A read-only field has a button-face background, so that it reads as a
    // display rather than an entry.
    void SetReadOnlyLook(bool readOnly);
    void SetColoured(bool coloured);
    bool Coloured() const { return m_coloured; }
    // Where the text stands in the field, in widget coordinates: the yellow
    // band of the coloured look. Valid after the field has been painted.
    QRect TextBand() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyPalette();

    bool m_coloured = false;
};

class DlgLabel : public QLabel {
public:
    explicit DlgLabel(QWidget* parent);

    void SetColoured(bool coloured);
    bool Coloured() const { return m_coloured; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_coloured = false;
};

// Editable drop-down combo box: typed text is never added to the list and is
// not completed from it.
class DlgComboBox : public QComboBox {
public:
    DlgComboBox(QWidget* parent, int closedHeight, int droppedHeight);

    void AddString(const QString& text);
    void SetCurSel(int index);
    // The selected entry, -1 when none is selected or the operator typed in
    // the edit field since the last selection.
    int CurSel() const { return m_typed ? -1 : currentIndex(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    // The dropped-down list gets as many entries as fit in the template's
    // height below the closed box.
    void FitListToHeight();

    int m_closedHeight;
    int m_droppedHeight;
    bool m_typed = false;
    bool m_typedBeforeFinish = false;  // m_typed when the edit field finished editing
};

// The shared fonts and the colour rule, checked on what the widgets paint.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "Fonts.h"
#include "TestDialog.h"

using namespace testdlg;

namespace {

// A font request and the face the system matched can differ, so this test checks both: the weight
// on the QFont itself, family and boldness through QFontInfo.
TEST(SharedFonts, ResolveToTheNamedFaceOrItsLiberationTwin) {
    CreateSharedFonts();
    // Both pointers are dereferenced in the loop below, so a null one has to end the test here.
    ASSERT_NE(PanelFont, nullptr);
    ASSERT_NE(ConsoleFont, nullptr);
    const QFont* panel = PanelFont;
    CreateSharedFonts();  // made once
    EXPECT_EQ(PanelFont, panel);

    struct Case {
        const QFont* font;
        QString face;
        QString twin;
        int cellHeight;
    };
    const Case cases[] = {
        {PanelFont, "Times New Roman", "Liberation Serif", 18},
        {ConsoleFont, "Courier", "Liberation Mono", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face.toStdString());
        const QFontInfo info(*c.font);
        // QFontInfo reports the face really in use, which is the Liberation twin on a system
        // without the named font.
        EXPECT_TRUE(info.family() == c.face || info.family() == c.twin)
            << info.family().toStdString();
        EXPECT_EQ(c.font->weight(), QFont::Black);
        EXPECT_TRUE(info.bold());
        EXPECT_FALSE(info.italic());
        const QFontMetrics metrics(*c.font);
        // Cell height is ascent plus descent without leading; with the tolerance of 1 the panel
        // font may measure 17 to 19 pixels.
        EXPECT_NEAR(metrics.ascent() + metrics.descent(), c.cellHeight, 1);
    }
}

TEST(SharedFonts, SetPerControlOrOnEveryControl) {
    CreateSharedFonts();
    TestDialog dialog;
    dialog.SetControlFont(kEdit, *ConsoleFont);
    EXPECT_EQ(dialog.GetDlgItem(kEdit)->font(), *ConsoleFont);
    // Setting the font of one control must leave its neighbours on the dialog's default font.
    EXPECT_EQ(dialog.GetDlgItem(kShown)->font(), Dialog::DialogFont());
    dialog.SetAllControlsFont(*PanelFont);
    for (QWidget* control : dialog.Controls()) EXPECT_EQ(control->font(), *PanelFont);
}

// What a painted control shows: where the yellow band and the blue text are,
// and whether button face remains.
struct Painted {
    // Both boxes start empty and grow by union with 1x1 rectangles: pixels at x 3 and x 7 in one
    // row give left 3, right 7 and width 5. A colour that never occurs leaves its box empty.
    QRect yellow;
    QRect blue;
    int faceCount = 0;
};

// Renders the widget off screen and compares each pixel exactly, so blended pixels at glyph edges
// count for none of the three colours. Coordinates are image pixels, which the tests compare with
// widget sizes; that needs a device pixel ratio of 1.
Painted Scan(QWidget& widget, const QColor& buttonFace) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    Painted painted;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour == QColor(255, 255, 0)) painted.yellow |= QRect(x, y, 1, 1);
            if (colour == QColor(0, 0, 255)) painted.blue |= QRect(x, y, 1, 1);
            if (colour == buttonFace) ++painted.faceCount;
        }
    }
    return painted;
}

TEST(ColourRule, BlueTextOnAYellowBandOverButtonFace) {
    CreateSharedFonts();
    TestDialog dialog;
    dialog.SetAllControlsFont(*PanelFont);
    dialog.SetColouredControls({kEdit, kShown, kLimited, kLabel, kAmp});
    // The template creates this field disabled; enabling it makes the centred case an ordinary
    // editable one.
    dialog.Item<QLineEdit>(kLimited)->setEnabled(true);
    const QColor face = dialog.palette().color(QPalette::Button);
    // These metrics describe the painted text only because every control was given PanelFont
    // above.
    const QFontMetrics metrics(*PanelFont);
    const QString longText = "0123456789 0123456789";

    struct Case {
        const char* name;
        int id;
        QString text;
        bool scrolled;  // text wider than the field, cursor at its end
        Qt::Alignment side;
        int lines;
    };
    const Case cases[] = {
        {"edit", kEdit, "12.5", false, Qt::AlignLeft, 1},
        {"read-only edit, right-aligned", kShown, "12.5", false, Qt::AlignRight, 1},
        {"centred edit", kLimited, "7", false, Qt::AlignHCenter, 1},
        {"scrolled edit", kEdit, longText, true, Qt::AlignLeft, 1},
        {"static text, two lines", kLabel, "ab\nabcd", false, Qt::AlignRight, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(dialog.IsColoured(c.id));
        QWidget& control = *dialog.GetDlgItem(c.id);
        dialog.SetControlText(c.id, c.text);
        // Moving the cursor to the end without selecting makes the field scroll, and leaves no
        // selection colours in the image.
        if (c.scrolled) dialog.Item<QLineEdit>(c.id)->end(false);
        const Painted painted = Scan(control, face);

        // Without both colours the geometry checks below would compare empty rectangles.
        ASSERT_FALSE(painted.yellow.isEmpty());
        ASSERT_FALSE(painted.blue.isEmpty());
        EXPECT_TRUE(painted.yellow.contains(painted.blue)) << "text outside its band";
        EXPECT_GT(painted.faceCount, 0);
        // One line height per line of text, cut off at the control's edge: two lines of 18 need
        // 36, but a control 32 high can show only 32.
        EXPECT_EQ(painted.yellow.height(), std::min(c.lines * metrics.height(), control.height()));
        if (c.scrolled) {
            // The band fills the text area from one side to the other.
            EXPECT_LE(painted.yellow.left(), 4);
            // right() is the last column inside the band, so at most five columns may stay
            // uncovered on this side. Text width says nothing about a scrolled band, hence the
            // continue.
            EXPECT_GE(painted.yellow.right(), control.width() - 6);
            continue;
        }
        // section('\n', 1) returns everything after the first line, "abcd" here. A new two-line
        // case must therefore put its widest line second.
        const QString widest = c.lines == 1 ? c.text : c.text.section('\n', 1);
        EXPECT_NEAR(painted.yellow.width(), metrics.horizontalAdvance(widest), 1);
        const int middle = painted.yellow.center().x();
        // For a band 30 wide in a control 80 wide the expected middle is 15 at the left, 65 at the
        // right and 40 when centred. The tolerance of 6 leaves room for frame and margins.
        const int expectedMiddle = c.side == Qt::AlignLeft ? painted.yellow.width() / 2
                                   : c.side == Qt::AlignRight
                                       ? control.width() - painted.yellow.width() / 2
                                       : control.width() / 2;
        EXPECT_NEAR(middle, expectedMiddle, 6);
    }

    // Push buttons keep the system look.
    EXPECT_TRUE(dialog.IsColoured(kAmp));
    // kAmp is on the coloured list and reports so, yet its painting must show no band.
    EXPECT_TRUE(Scan(*dialog.GetDlgItem(kAmp), face).yellow.isEmpty());

    // A new list replaces the old one: the edit is plain again.
    dialog.SetColouredControls({kLabel});
    // The field gets text again so that the missing blue below comes from the rule and not from an
    // empty edit.
    dialog.SetControlText(kEdit, "12.5");
    const Painted plain = Scan(*dialog.GetDlgItem(kEdit), face);
    EXPECT_FALSE(dialog.IsColoured(kEdit));
    EXPECT_TRUE(plain.yellow.isEmpty());
    EXPECT_TRUE(plain.blue.isEmpty());
}

// Base is the palette role a line edit fills its field with. No colour list is set here, so the
// grey follows from the read-only style alone.
TEST(ColourRule, ReadOnlyFieldsHaveAButtonFaceBackground) {
    TestDialog dialog;
    const QColor face = dialog.palette().color(QPalette::Button);
    EXPECT_EQ(dialog.GetDlgItem(kShown)->palette().color(QPalette::Base), face);
    EXPECT_NE(dialog.GetDlgItem(kEdit)->palette().color(QPalette::Base), face);
}

}  // namespace

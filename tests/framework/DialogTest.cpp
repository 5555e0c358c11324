// Dialogs built from a template: geometry, control kinds, data exchange, the
// length rule, keys and buttons, combo boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "TestDialog.h"
#include "Waits.h"

using namespace testdlg;

namespace {

// A length in dialog units and the pixels expected for it: x at 6 / 4 pixels a unit, y at 13 / 8.
struct DluCase {
    int dlu;
    int x;
    int y;
};

TEST(DialogUnits, ConvertWithBaseUnitsSixByThirteenRounded) {
    // Halves round away from zero: 3 units across are 4.5 pixels, so 5, and -3 units are -4.5, so
    // -5. Down, 100 units are 162.5, so 163. Plain integer division would give 4 for the first and
    // fail.
    const DluCase cases[] = {
        {0, 0, 0},    {1, 2, 2},    {2, 3, 3},    {3, 5, 5},       {4, 6, 7},    {10, 15, 16},
        {13, 20, 21}, {14, 21, 23}, {41, 62, 67}, {100, 150, 163}, {-1, -2, -2}, {-3, -5, -5},
    };
    for (const DluCase& c : cases) {
        EXPECT_EQ(Dialog::DluToPixelsX(c.dlu), c.x) << c.dlu;
        EXPECT_EQ(Dialog::DluToPixelsY(c.dlu), c.y) << c.dlu;
    }
}

TEST(DialogBuild, GeometryFollowsTheTemplate) {
    TestDialog dialog;
    // 200 by 120 dialog units: 200 * 6 / 4 = 300 and 120 * 13 / 8 = 195.
    EXPECT_EQ(dialog.size(), QSize(300, 195));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // fixed size
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Prova: à è"));

    // Position and size in pixels, after rounding. OK's 11, 163, 75, 23 come from 7, 100, 50, 14
    // units, which are 10.5, 162.5, 75 and 22.75 pixels before it.
    const std::pair<int, QRect> cases[] = {
        {kEdit, QRect(15, 16, 60, 21)},  {kShown, QRect(15, 49, 62, 21)},
        {kLabel, QRect(90, 49, 75, 33)}, {kAmp, QRect(210, 16, 75, 23)},
        {IDOK, QRect(11, 163, 75, 23)},
    };
    for (const auto& [id, rect] : cases) {
        ASSERT_NE(dialog.GetDlgItem(id), nullptr) << id;
        EXPECT_EQ(dialog.GetDlgItem(id)->geometry(), rect) << id;
    }

    // A combo box's template height is that of its dropped-down list; closed
    // it is 12 to 14 dialog units high.
    const QRect combo = dialog.GetDlgItem(kCombo)->geometry();
    EXPECT_EQ(combo.topLeft(), QPoint(90, 16));
    EXPECT_EQ(combo.width(), 105);
    // The bounds are 20 and 23 pixels, 19.5 and 22.75 rounded. The closed height may vary between
    // them, so the row count below starts from the measured one.
    EXPECT_GE(combo.height(), Dialog::DluToPixelsY(12));
    EXPECT_LE(combo.height(), Dialog::DluToPixelsY(14));
    // The list gets what the closed box leaves of the template height, in whole rows. 132 units
    // are 214.5, so 215 pixels; with a box 21 high and lines of 13, for instance, (215 - 21) / 13
    // gives 14 rows.
    const int itemHeight = QFontMetrics(dialog.GetDlgItem(kCombo)->font()).height();
    EXPECT_EQ(dialog.Item<QComboBox>(kCombo)->maxVisibleItems(),
              (Dialog::DluToPixelsY(132) - combo.height()) / itemHeight);
}

TEST(DialogBuild, KindsStylesAndStates) {
    TestDialog dialog;
    const auto* edit = dialog.Item<QLineEdit>(kEdit);
    const auto* shown = dialog.Item<QLineEdit>(kShown);
    const auto* limited = dialog.Item<QLineEdit>(kLimited);
    const auto* combo = dialog.Item<QComboBox>(kCombo);
    const auto* label = dialog.Item<QLabel>(kLabel);
    // The lines below dereference all five, so a null one has to end the test here.
    ASSERT_TRUE(edit && shown && limited && combo && label);

    EXPECT_FALSE(edit->isReadOnly());
    // alignment() carries vertical flags too; the mask leaves the horizontal part to compare.
    EXPECT_EQ(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_TRUE(shown->isReadOnly());
    EXPECT_EQ(shown->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(limited->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_FALSE(limited->isEnabled());
    EXPECT_TRUE(combo->isEditable());
    EXPECT_EQ(label->text(), "riga uno\nriga due");
    // QLabel's default format guesses from the text and would render what looks like markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    // isHidden() tells a control's own state. The dialog has not been shown, so isVisible() would
    // be false for the controls that are not hidden as well.
    EXPECT_TRUE(dialog.GetDlgItem(IDOK)->isHidden());
    // Being hidden does not cost OK its role as default button; the Enter cases in DialogKeys
    // depend on that.
    EXPECT_TRUE(dialog.Item<QPushButton>(IDOK)->isDefault());
    EXPECT_TRUE(dialog.GetDlgItem(kHiddenBtn)->isHidden());
    EXPECT_FALSE(dialog.GetDlgItem(IDCANCEL)->isHidden());
    EXPECT_FALSE(dialog.GetDlgItem(kOffBtn)->isEnabled());

    // "&" is shown as it stands.
    EXPECT_EQ(dialog.Item<QPushButton>(kAmp)->text(), QString::fromUtf8("Su && giù"));
    // Qt takes a single ampersand in a button's text as a mnemonic mark, so the button holds it
    // doubled and ControlText gives back the single one.
    EXPECT_EQ(dialog.ControlText(kAmp), QString::fromUtf8("Su & giù"));

    // Every control is built, in template order, with the dialog font; those
    // without an id cannot be found by id.
    ASSERT_EQ(dialog.Controls().size(), std::size(kControls));
    EXPECT_EQ(dialog.GetDlgItem(kNoId), nullptr);
    // No id leads to this label, so it is reached by its place in the template.
    const auto* unnumbered = qobject_cast<QLabel*>(dialog.Controls()[7]);
    ASSERT_NE(unnumbered, nullptr);
    EXPECT_EQ(unnumbered->text(), "Matricola");
    for (QWidget* control : dialog.Controls()) {
        EXPECT_EQ(control->font().family(), "Liberation Sans");
        EXPECT_EQ(control->font().pixelSize(), 11);
    }
    // The object name is "id" followed by the control's number, so findChild reaches the same
    // widget as GetDlgItem.
    EXPECT_EQ(dialog.GetDlgItem(kEdit)->objectName(), "id101");
    EXPECT_EQ(dialog.GetDlgItem(kEdit), dialog.findChild<QWidget*>("id101"));
    EXPECT_EQ(dialog.GetDlgItem(999), nullptr);
}

TEST(DialogBuild, TabOrderIsTemplateOrder) {
    TestDialog dialog;
    std::vector<QWidget*> expected;
    for (QWidget* control : dialog.Controls())
        if (control->focusPolicy() & Qt::TabFocus) expected.push_back(control);
    // Must hold before front() is called below, which needs a list that is not empty.
    ASSERT_EQ(expected.size(), 9u);  // the buttons, edits and the combo box

    std::vector<QWidget*> chain;
    QWidget* widget = expected.front();
    // The focus chain is a ring through the whole window, including widgets that are not template
    // controls, such as the dialog itself. Those are passed over, and the walk ends when it is
    // back at its first widget.
    do {
        if (std::find(expected.begin(), expected.end(), widget) != expected.end())
            chain.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != expected.front());
    EXPECT_EQ(chain, expected);
}

// The order of a dialog's children is its stacking order and the order in
// which assistive tools read its controls: template order, except that a
// control covering a later one lies above it.
constexpr ControlTemplate kOverlapping[] = {
    {201, ControlKind::Static, "sopra", 10, 10, 40, 10, kStyleNone},  // covers 203
    {202, ControlKind::PushButton, "a parte", 80, 10, 40, 14, kStyleNone},
    {203, ControlKind::Edit, "", 20, 12, 40, 13, kStyleNone},  // covers 205
    {204, ControlKind::PushButton, "lontano", 80, 40, 40, 14, kStyleNone},
    {205, ControlKind::Static, "sotto", 50, 14, 20, 10, kHidden},
    {206, ControlKind::Edit, "", 10, 60, 40, 13, kStyleNone},
};
// In units, 201 spans x 10 to 50 and y 10 to 20, and 203 spans x 20 to 60 and y 12 to 25, so they
// overlap. 205 starts at x 50: it overlaps 203 but merely touches the edge of 201. 205 is hidden
// and still counts as covered.
constexpr DialogTemplate kOverlappingTemplate{901, "Sovrapposti", 140,
                                              90,  kOverlapping,  std::size(kOverlapping)};

TEST(DialogBuild, ReadingOrderIsTemplateOrderAndOnlyCoveringControlsAreRaised) {
    TestDialog plain;  // no control covers another
    std::vector<QWidget*> children;
    // children() can also hold objects that are not widgets, and separate windows; neither belongs
    // to the reading order.
    for (QObject* child : plain.children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            children.push_back(widget);
    EXPECT_EQ(children, plain.Controls());

    Dialog dialog(kOverlappingTemplate);
    // Qt keeps child widgets in stacking order, bottom first, and raising one moves it to the end.
    // A greater index therefore means higher on the screen and later in reading order.
    auto position = [&dialog](int id) {
        const QObjectList children = dialog.children();
        return children.indexOf(dialog.GetDlgItem(id));
    };
    // Those covering nothing keep the template's order among themselves.
    EXPECT_LT(position(202), position(204));
    EXPECT_LT(position(204), position(206));
    EXPECT_LT(position(202), position(205));
    // Listed first, on top.
    EXPECT_GT(position(201), position(203));
    // The covering forms a chain, so the order of raising matters: 201 has to end above 203 even
    // though 203 is itself raised above 205. One order that meets all these checks is 202, 204,
    // 205, 206, 203, 201.
    EXPECT_GT(position(203), position(205));
    // 203 begins at pixel (30, 20), so this is (32, 22), which also lies within 201. childAt gives
    // the topmost control there.
    const QPoint shared = dialog.GetDlgItem(203)->geometry().topLeft() + QPoint(2, 2);
    EXPECT_EQ(dialog.childAt(shared), dialog.GetDlgItem(201));
}

TEST(DialogBuild, FirstControlThatTakesTheFocusGetsIt) {
    TestDialog dialog;  // OK is hidden: Cancel is the first to take the focus
    dialog.Create();
    dialog.show();
    // The application has no focus widget until the window is active, so the check has to wait for
    // that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, static_cast<int>(kReplyWait.count())));
    EXPECT_EQ(QApplication::focusWidget(), dialog.GetDlgItem(IDCANCEL));
}

TEST(DataExchange, RoundTripOfTextIntegerAndCombo) {
    TestDialog dialog;
    ScriptedPrompter prompter;
    dialog.SetPrompter(&prompter);
    dialog.ComboAddString(kCombo, "9600");
    dialog.ComboAddString(kCombo, "115200");

    // UpdateData(false) carries the members into the controls; UpdateData(true), further down,
    // takes the controls' contents back into the members.
    dialog.text = "abc";
    dialog.limited = "xyz";
    dialog.number = -42;
    dialog.combo = "1152";  // selects the first entry that starts with it
    ASSERT_TRUE(dialog.UpdateData(false));
    EXPECT_EQ(dialog.ControlText(kEdit), "abc");
    EXPECT_EQ(dialog.ControlText(kLimited), "xyz");
    EXPECT_EQ(dialog.ControlText(kShown), "-42");
    EXPECT_EQ(dialog.ComboGetCurSel(kCombo), 1);
    EXPECT_EQ(dialog.ControlText(kCombo), "115200");

    dialog.SetControlText(kEdit, "uno");
    dialog.SetControlText(kLimited, "due");
    // Blanks around the number are ignored, the leading space and the trailing tab alike.
    dialog.SetControlText(kShown, " 17\t");
    dialog.SetControlText(kCombo, "tre");
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_EQ(dialog.text, "uno");
    EXPECT_EQ(dialog.limited, "due");
    EXPECT_EQ(dialog.number, 17);
    EXPECT_EQ(dialog.combo, "tre");

    // Text no entry starts with goes into the edit field; the selection stays.
    dialog.combo = "COM";
    ASSERT_TRUE(dialog.UpdateData(false));
    EXPECT_EQ(dialog.ControlText(kCombo), "COM");
    // Asks the QComboBox itself: its index is still the 1 that "1152" selected, although the edit
    // text has since become "tre" and then "COM".
    EXPECT_EQ(dialog.Item<QComboBox>(kCombo)->currentIndex(), 1);
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST(DataExchange, IntegerFieldRefusesWhatIsNotAnInteger) {
    const std::pair<const char*, int> accepted[] = {{"0", 0}, {"+5", 5}, {"  -7 ", -7}};
    // Nothing at all, trailing letters, a fraction, a number beyond the 2147483647 that an int
    // holds, and a doubled sign.
    const char* refused[] = {"", "12a", "1.5", "99999999999", "--1"};
    for (const auto& [text, value] : accepted) {
        TestDialog dialog;
        ScriptedPrompter prompter;
        dialog.SetPrompter(&prompter);
        dialog.SetControlText(kShown, text);
        EXPECT_TRUE(dialog.UpdateData(true)) << text;
        EXPECT_EQ(dialog.number, value) << text;
        EXPECT_TRUE(prompter.boxes.empty()) << text;
    }
    for (const char* text : refused) {
        TestDialog dialog;
        ScriptedPrompter prompter;
        dialog.SetPrompter(&prompter);
        // A value none of the texts could produce, so finding it again shows that the refusal left
        // the member alone.
        dialog.number = 3;
        dialog.SetControlText(kShown, text);
        dialog.SetControlText(kCombo, "not taken");
        EXPECT_FALSE(dialog.UpdateData(true)) << text;
        EXPECT_EQ(dialog.number, 3) << text;
        EXPECT_EQ(dialog.combo, "") << text;  // the exchange stopped before it
        ASSERT_EQ(prompter.boxes.size(), 1u) << text;
        EXPECT_EQ(prompter.boxes[0].text, "Please enter an integer.");
        EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Warning);
    }
}

TEST(DataExchange, LengthRuleWarnsAndStopsWhenTaking) {
    struct Case {
        QString typed;
        bool accepted;
    };
    // The limit is ten characters: none, exactly ten, and one too many.
    const Case cases[] = {{"", true}, {"1234567890", true}, {"12345678901", false}};
    for (const Case& c : cases) {
        TestDialog dialog;
        ScriptedPrompter prompter;
        dialog.SetPrompter(&prompter);
        dialog.number = 5;
        dialog.SetControlText(kEdit, c.typed);
        // A single character, so a refusal can come from kEdit's text alone: that is what the rule
        // measures, although it stands after kLimited in the exchange.
        dialog.SetControlText(kLimited, "L");
        dialog.SetControlText(kShown, "8");

        EXPECT_EQ(dialog.UpdateData(true), c.accepted) << c.typed.toStdString();
        // The rule stands after kLimited: what comes before is taken either way.
        EXPECT_EQ(dialog.text, c.typed);
        EXPECT_EQ(dialog.limited, "L");
        // The number is exchanged after the rule. A refusal stops before it and leaves the 5 set
        // above, not the 8 in the control.
        EXPECT_EQ(dialog.number, c.accepted ? 8 : 5);
        if (c.accepted) {
            EXPECT_TRUE(prompter.boxes.empty());
        } else {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].text, "Enter no more than 10 characters.");
            EXPECT_EQ(prompter.boxes[0].caption, "tarvo_prova3");
            EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Warning);
            EXPECT_EQ(prompter.boxes[0].owner, &dialog);
        }
    }
}

TEST(DataExchange, LengthRuleLimitsTypingWhenShowing) {
    TestDialog dialog;
    ScriptedPrompter prompter;
    dialog.SetPrompter(&prompter);
    dialog.text = "a text longer than ten";  // showing never warns
    ASSERT_TRUE(dialog.UpdateData(false));
    EXPECT_TRUE(prompter.boxes.empty());
    // When showing, the limit goes to kLimited, the control exchanged just before the rule, and
    // not to kEdit, whose text the rule measures when taking.
    EXPECT_EQ(dialog.Item<QLineEdit>(kLimited)->maxLength(), kLimit);
    // Compared with a fresh QLineEdit, so the test does not depend on Qt's default length.
    EXPECT_EQ(dialog.Item<QLineEdit>(kEdit)->maxLength(), QLineEdit().maxLength());
    EXPECT_EQ(dialog.ControlText(kEdit), "a text longer than ten");

    QLineEdit* limited = dialog.Item<QLineEdit>(kLimited);
    // The template builds this field disabled, and a disabled field takes no keys.
    limited->setEnabled(true);
    limited->clear();
    // Keys go through the field's own input handling, where the maximum length applies: of 15
    // digits the first 10 stay.
    QTest::keyClicks(limited, "123456789012345");
    EXPECT_EQ(limited->text(), "1234567890");
}

// How the dialog ends after a key or the close box, with and without a
// handler of its own on OK / Cancel.
TEST(DialogKeys, EnterEscAndCloseBox) {
    enum class Action { EnterInEdit, EnterInCombo, EnterOkDisabled, EnterOnButton, Esc, CloseBox };
    struct Case {
        const char* name;
        Action action;
        int boundId;        // id with a handler of the test's own, or 0
        const char* typed;  // text in kEdit
        bool staysOpen;
        int result;  // when it closes
        int handlerCalls;
        int ampPresses;
    };
    // Without a bound handler, OK and Cancel close the dialog with their id as result. With one,
    // the handler runs instead, and as it just counts, the dialog stays open. The eleven
    // characters in the fourth row exceed the limit of ten, so OK's data exchange fails and
    // nothing closes.
    const Case cases[] = {
        {"Enter presses the hidden default OK", Action::EnterInEdit, 0, "ok", false, IDOK, 0, 0},
        {"Enter in the combo box too", Action::EnterInCombo, 0, "ok", false, IDOK, 0, 0},
        {"a disabled default is not pressed", Action::EnterOkDisabled, 0, "", true, 0, 0, 0},
        {"OK refused by the length rule", Action::EnterInEdit, 0, "12345678901", true, 0, 0, 0},
        {"Enter runs a bound OK", Action::EnterInEdit, IDOK, "ok", true, 0, 1, 0},
        {"Enter on a focused button presses it", Action::EnterOnButton, 0, "", true, 0, 0, 1},
        {"Esc cancels", Action::Esc, 0, "", false, IDCANCEL, 0, 0},
        {"Esc runs a bound Cancel", Action::Esc, IDCANCEL, "", true, 0, 1, 0},
        {"close box cancels", Action::CloseBox, 0, "", false, IDCANCEL, 0, 0},
        {"close box runs a bound Cancel", Action::CloseBox, IDCANCEL, "", true, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDialog dialog;
        ScriptedPrompter prompter;
        dialog.SetPrompter(&prompter);
        int handlerCalls = 0;
        if (c.boundId != 0) dialog.OnCommand(c.boundId, [&] { ++handlerCalls; });
        dialog.Create();
        dialog.show();
        dialog.SetControlText(kEdit, c.typed);
        switch (c.action) {
            case Action::EnterInEdit:
                QTest::keyClick(dialog.GetDlgItem(kEdit), Qt::Key_Return);
                break;
            case Action::EnterInCombo:
                // An editable combo box takes its keys in its inner line edit, so Enter is sent
                // there.
                QTest::keyClick(dialog.Item<QComboBox>(kCombo)->lineEdit(), Qt::Key_Return);
                break;
            case Action::EnterOkDisabled:
                dialog.EnableControl(IDOK, false);
                QTest::keyClick(dialog.GetDlgItem(kEdit), Qt::Key_Return);
                break;
            case Action::EnterOnButton:
                // The focused button takes precedence over the default one: kAmp counts a press
                // and OK does not close the dialog.
                QTest::keyClick(dialog.GetDlgItem(kAmp), Qt::Key_Return);
                break;
            case Action::Esc:
                QTest::keyClick(dialog.GetDlgItem(kEdit), Qt::Key_Escape);
                break;
            case Action::CloseBox:
                dialog.close();
                break;
        }
        EXPECT_EQ(dialog.isVisible(), c.staysOpen);
        // The result means something once the dialog has ended; rows that stay open carry a 0 that
        // is not compared.
        if (!c.staysOpen) {
            EXPECT_EQ(dialog.result(), c.result);
        }
        EXPECT_EQ(handlerCalls, c.handlerCalls);
        EXPECT_EQ(dialog.pressed[kAmp], c.ampPresses);
    }
}

TEST(DialogButtons, PressButtonRunsHandlersLikeAClick) {
    TestDialog dialog;
    dialog.Create();
    dialog.show();
    // A mouse could not reach this button, but PressButton looks at whether a control is enabled,
    // not whether it is visible.
    dialog.PressButton(kHiddenBtn);  // hidden: still pressed
    dialog.PressButton(kOffBtn);     // disabled: nothing
    dialog.PressButton(kAmp);
    // A real mouse event runs the same handler as PressButton, hence the count of 2 below.
    QTest::mouseClick(dialog.GetDlgItem(kAmp), Qt::LeftButton);
    EXPECT_EQ(dialog.pressed[kHiddenBtn], 1);
    EXPECT_EQ(dialog.pressed[kOffBtn], 0);
    EXPECT_EQ(dialog.pressed[kAmp], 2);
    dialog.PressButton(999);  // no such control, no handler: nothing
    EXPECT_TRUE(dialog.isVisible());

    // No handler is bound to Cancel here, so the press ends the dialog with its id as result.
    dialog.PressButton(IDCANCEL);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDCANCEL);
}

TEST(DialogButtons, DoModalReturnsHowTheDialogEnded) {
    const int results[] = {IDOK, IDCANCEL, 7};
    for (int result : results) {
        TestDialog dialog;
        // DoModal blocks until the dialog ends, so the way out is queued first and runs once its
        // event loop turns. The references stay valid because DoModal returns within the same pass
        // of the loop.
        QTimer::singleShot(0, &dialog, [&] {
            if (result == IDOK)
                dialog.PressButton(IDOK);
            else if (result == IDCANCEL)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.EndDialog(result);
        });
        EXPECT_EQ(dialog.DoModal(), result);
    }
}

TEST(DialogCombo, AddingSelectsNothingAndTypingClearsTheSelection) {
    TestDialog dialog;
    ScriptedPrompter prompter;  // Enter below reaches the dialog's OK
    dialog.SetPrompter(&prompter);
    dialog.Create();
    dialog.ComboSetCurSel(kCombo, -1);
    for (const char* entry : {"COM1", "COM2", "COM3"}) dialog.ComboAddString(kCombo, entry);
    // Adding entries selects none of them.
    EXPECT_EQ(dialog.ComboGetCurSel(kCombo), -1);
    EXPECT_EQ(dialog.ControlText(kCombo), "");

    dialog.ComboSetCurSel(kCombo, 2);
    EXPECT_EQ(dialog.ComboGetCurSel(kCombo), 2);
    EXPECT_EQ(dialog.ControlText(kCombo), "COM3");

    // Typing in the edit field leaves the list without a selection, and
    // typed text is neither completed nor added to the list.
    auto* combo = dialog.Item<QComboBox>(kCombo);
    combo->lineEdit()->clear();
    // "CO" begins all three entries, so completion would show up as a longer text. By default
    // Enter in an editable QComboBox also adds the typed text as an item, which the count of 3
    // rules out.
    QTest::keyClicks(combo->lineEdit(), "CO");
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(dialog.ComboGetCurSel(kCombo), -1);
    EXPECT_EQ(dialog.ControlText(kCombo), "CO");
    EXPECT_EQ(combo->count(), 3);

    // Selecting by index works again after typing, and -1 clears the edit text along with the
    // selection.
    dialog.ComboSetCurSel(kCombo, 0);
    EXPECT_EQ(dialog.ComboGetCurSel(kCombo), 0);
    dialog.ComboSetCurSel(kCombo, -1);
    EXPECT_EQ(dialog.ComboGetCurSel(kCombo), -1);
    EXPECT_EQ(dialog.ControlText(kCombo), "");
}

}  // namespace

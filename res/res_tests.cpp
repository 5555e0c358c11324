// Consistency of the resource tables: templates, strings, menu, keys and images.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QRegularExpression>
#include <QString>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Images.h"
#include "Strings.h"
#include "Templates.h"

namespace {

// Ascending by number, because the order test compares this list with the template table position
// by position. A new dialog needs an entry at its numeric place, or the size check there fails
// first.
const int kAllIds[] = {IDD_ABOUTBOX,          IDD_READUSER,     IDD_READPAR, IDD_READVAR,
                       IDD_READSTACK,         IDD_CALIBRAZIONE, IDD_SETCUR,  IDD_MEMORY,
                       IDD_IMPOSTA_PARAM_COM, IDD_PORTE_SERIALI};

// Rectangles are half-open, so controls that merely share an edge do not overlap. With a at y 89
// and b at y 64, height 25, the test 89 < 64 + 25 is false. The result does not depend on the
// order of the arguments.
bool Overlap(const ControlTemplate& a, const ControlTemplate& b) {
    return a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
}

// Fetches a control for a check. A missing control is reported as a failure and the caller goes on
// with a placeholder, whereas an unknown dialog number aborts in DialogTemplateById. With kNoId
// the result is the first control in template order that carries that id.
const ControlTemplate& Control(int dialog, int id) {
    const ControlTemplate* control = FindControl(DialogTemplateById(dialog), id);
    if (control == nullptr) {
        // ADD_FAILURE records the failure and continues; the ASSERT macros return void and so
        // cannot be used in a function that returns a reference.
        ADD_FAILURE() << "dialog " << dialog << " has no control " << id;
        // Static, so that the returned reference stays valid after the call.
        static const ControlTemplate kMissing{};
        return kMissing;
    }
    return *control;
}

TEST(ResDialogTemplates, EveryIdFindsItsTemplateInNumberOrder) {
    // Must be an ASSERT: the loop indexes the template table by the length of kAllIds, and a
    // shorter table would be read past its end.
    ASSERT_EQ(AllDialogTemplates().size(), std::size(kAllIds));
    for (std::size_t i = 0; i < std::size(kAllIds); ++i) {
        EXPECT_EQ(AllDialogTemplates()[i]->id, kAllIds[i]);
        // Compares addresses, so the lookup has to return the very object in the table and not an
        // equal copy.
        EXPECT_EQ(&DialogTemplateById(kAllIds[i]), AllDialogTemplates()[i]);
    }
    // 142 is the gap between 141 and 143. The query goes through FindDialogTemplate because
    // DialogTemplateById aborts on an unknown number.
    EXPECT_EQ(FindDialogTemplate(142), nullptr);
}

// Unique ids, controls inside the dialog, texts present, OK the one default button.
TEST(ResDialogTemplates, AreWellFormed) {
    for (const DialogTemplate* dialog : AllDialogTemplates()) {
        SCOPED_TRACE(dialog->id);
        ASSERT_NE(dialog->caption, nullptr);
        ASSERT_GT(dialog->count, 0u);
        // Declared inside the loop because ids need to be unique within one dialog only; 1300, for
        // example, is used in three of them.
        std::set<int> ids;
        int defaults = 0;
        for (std::size_t i = 0; i < dialog->count; ++i) {
            const ControlTemplate& c = dialog->controls[i];
            SCOPED_TRACE(c.id);
            // kNoId may be shared by several controls of a dialog, so it is left out of the
            // uniqueness check. For other ids, insert().second is false on a repeat.
            if (c.id != kNoId) {
                EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id";
            }
            // Controls without a caption carry an empty string, not a null pointer. A null ends
            // the whole test here, with the later dialogs unchecked.
            ASSERT_NE(c.text, nullptr);
            EXPECT_GE(c.x, 0);
            EXPECT_GE(c.y, 0);
            EXPECT_GT(c.cx, 0);
            EXPECT_GT(c.cy, 0);
            // The right and bottom edges may touch the border of the dialog. In the About box, OK
            // ends at 178 + 50 = 228 of 235.
            EXPECT_LE(c.x + c.cx, dialog->cx);
            EXPECT_LE(c.y + c.cy, dialog->cy);
            if (c.kind == ControlKind::DefPushButton) {
                ++defaults;
                EXPECT_EQ(c.id, IDOK);
                EXPECT_STREQ(c.text, "OK");
            }
            if (c.kind == ControlKind::Edit) {
                EXPECT_STREQ(c.text, "");
            }
        }
        // Hidden buttons count too: the OK of IDD_MEMORY has the style kHidden and is still that
        // dialog's one default button.
        EXPECT_EQ(defaults, 1);
    }
}

// Expected values of one control, compared field by field with the template. The rows are filled
// by position, so the order of the members matters.
struct Sample {
    int dialog;
    int id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy;
    unsigned style;
};

// Style of a field that displays a value and takes no typing; the grid, variable and stack tests
// use it as well.
constexpr unsigned kShown = kReadOnly | kAutoHScroll;

// Spot checks from nine dialogs. A row with kNoId describes the first control without an id in
// template order: putting another such control ahead of "Matricola" in IDD_READPAR would make that
// row fail although the label itself is unchanged.
const Sample kSamples[] = {
    {IDD_ABOUTBOX, kNoId, ControlKind::Icon, kIconPath32, 11, 17, 21, 20, 0},
    {IDD_ABOUTBOX, IDOK, ControlKind::DefPushButton, "OK", 178, 7, 50, 16, 0},
    {IDD_IMPOSTA_PARAM_COM, IDCANCEL, ControlKind::PushButton, "Annulla", 64, 219, 50, 14, 0},
    {IDD_IMPOSTA_PARAM_COM, 1004, ControlKind::ComboDropDown, "", 89, 18, 70, 132, kVScroll},
    {IDD_IMPOSTA_PARAM_COM, 1005, ControlKind::ComboDropDown, "", 89, 42, 70, 40, kVScroll},
    {IDD_IMPOSTA_PARAM_COM, 1164, ControlKind::Static, "baud", 29, 41, 47, 12, 0},
    {IDD_IMPOSTA_PARAM_COM, 1187, ControlKind::PushButton, "Disconnetti!", 117, 64, 65, 25, 0},
    {IDD_READPAR, 1163, ControlKind::Static, "Hw part number", 55, 25, 72, 15, 0},
    {IDD_READPAR, 1092, ControlKind::Edit, "", 187, 42, 72, 15, kShown},
    {IDD_READPAR, kNoId, ControlKind::Static, "Matricola", 323, 26, 98, 9, 0},
    {IDD_READPAR, 1179, ControlKind::Static, "Immettere valore desiderato per il parametro", 147,
     85, 75, 45, kAlignCentre},
    {IDD_READPAR, 1184, ControlKind::Static, "Risposta conducimetro al comando", 489, 85, 73, 38,
     kAlignCentre},
    {IDD_READPAR, 1169, ControlKind::Static, "alfa_T x 10 000", 24, 175, 70, 13, kAlignRight},
    {IDD_READPAR, 1177, ControlKind::Static, "°C^-1", 209, 175, 56, 13, 0},
    {IDD_READPAR, 1129, ControlKind::PushButton, "Imposta nuova k cella x 1 000!", 321, 198, 152,
     13, 0},
    {IDD_READPAR, 1193, ControlKind::PushButton, "?", 290, 267, 19, 13, 0},
    {IDD_READPAR, 1148, ControlKind::Edit, "", 182, 347, 90, 13, kShown},
    {IDD_READPAR, 1087, ControlKind::PushButton, "Clear!", 79, 377, 70, 32, 0},
    {IDD_CALIBRAZIONE, 1150, ControlKind::Edit, "", 118, 92, 56, 13, kAutoHScroll},
    {IDD_CALIBRAZIONE, 1152, ControlKind::Edit, "", 355, 92, 56, 13, kReadOnly | kHidden},
    {IDD_CALIBRAZIONE, kNoId, ControlKind::Static, "cm^-1", 413, 92, 35, 13, kHidden},
    {IDD_CALIBRAZIONE, 1154, ControlKind::Edit, "", 189, 129, 100, 13, kReadOnly},
    {IDD_READVAR, 1053, ControlKind::Static, "Sigma_25_med", 379, 172, 82, 13, 0},
    {IDD_READVAR, 1067, ControlKind::Static, "[mA]", 82, 229, 39, 17, 0},
    {IDD_READVAR, 1043, ControlKind::Static, "[mArms]", 201, 187, 39, 17, 0},
    {IDD_READVAR, 1088, ControlKind::PushButton, "TX continua ON", 169, 24, 134, 20, 0},
    {IDD_READVAR, IDCANCEL, ControlKind::PushButton, "Annulla", 443, 243, 50, 14, 0},
    {IDD_READUSER, 1045, ControlKind::Static, "[mA]", 391, 100, 68, 13, 0},
    {IDD_READUSER, 1084, ControlKind::PushButton, "Start tx continua", 150, 15, 112, 22, 0},
    {IDD_READSTACK, 1165, ControlKind::Static, "%", 206, 56, 19, 10, 0},
    {IDD_READSTACK, 1113, ControlKind::Edit, "", 193, 226, 29, 13, kShown | kAlignCentre},
    {IDD_SETCUR, 1215, ControlKind::Edit, "", 357, 47, 48, 13, kAutoHScroll},
    {IDD_SETCUR, 1086, ControlKind::PushButton, "Set Iout=12mA!", 35, 223, 102, 23, 0},
    {IDD_SETCUR, 1161, ControlKind::Edit, "", 179, 249, 74, 15, kShown},
    {IDD_MEMORY, 1195, ControlKind::Static, "Secondi tra due acquisizioni successive", 24, 41, 200,
     14, 0},
    {IDD_MEMORY, 1206, ControlKind::Edit, "", 135, 252, 80, 13, kShown},
    {IDD_MEMORY, IDOK, ControlKind::DefPushButton, "OK", 393, 243, 50, 14, kHidden},
    {IDD_MEMORY, 1300, ControlKind::PushButton, "Andamento...", 305, 90, 130, 18, 0},
    {IDD_MEMORY, 1301, ControlKind::ProgressBar, "", 24, 92, 257, 10, 0},
    {IDD_MEMORY, 1302, ControlKind::Static, "", 24, 106, 257, 12, 0},
    {IDD_READVAR, 1300, ControlKind::PushButton, "Andamento...", 379, 52, 110, 20, 0},
    {IDD_READUSER, 1300, ControlKind::PushButton, "Andamento...", 277, 15, 112, 22, 0},
};

// Controls added for the trend (ids 1300 ... 1319) cover no other control,
// hidden ones included.
TEST(ResDialogTemplates, TrendControlsCoverNothing) {
    for (const DialogTemplate* dialog : AllDialogTemplates()) {
        for (std::size_t i = 0; i < dialog->count; ++i) {
            const ControlTemplate& added = dialog->controls[i];
            // Both ends of the range belong to it. The other controls are passed over here but
            // still take part as the second operand below.
            if (added.id < 1300 || added.id > 1319) continue;
            for (std::size_t j = 0; j < dialog->count; ++j) {
                // A control overlaps itself, so it has to be skipped. The index is compared, not
                // the id, because kNoId does not identify a single control.
                if (j == i) continue;
                EXPECT_FALSE(Overlap(added, dialog->controls[j]))
                    << dialog->id << ": " << added.id << " covers " << dialog->controls[j].id;
            }
        }
    }
}

TEST(ResDialogTemplates, SampledControlsAreAsDescribed) {
    for (const Sample& s : kSamples) {
        // Both numbers are needed to identify a failing row, since the same control id occurs in
        // several dialogs.
        SCOPED_TRACE(std::to_string(s.dialog) + "/" + std::to_string(s.id));
        const ControlTemplate& c = Control(s.dialog, s.id);
        EXPECT_EQ(c.kind, s.kind);
        // STREQ compares the characters; EXPECT_EQ on two const char* would compare the pointers.
        EXPECT_STREQ(c.text, s.text);
        EXPECT_EQ(c.x, s.x);
        EXPECT_EQ(c.y, s.y);
        EXPECT_EQ(c.cx, s.cx);
        EXPECT_EQ(c.cy, s.cy);
        // The whole style word has to match, so an additional flag fails just as a missing one
        // does.
        EXPECT_EQ(c.style, s.style);
    }
}

TEST(ResDialogTemplates, CaptionsAndSizes) {
    struct Case {
        int id;
        const char* caption;
        int cx, cy;
    };
    const Case cases[] = {
        {IDD_ABOUTBOX, "Informazioni su tarvo_ZELK versione 10.0", 235, 69},
        {IDD_READUSER, "Lettura variabili user", 488, 156},
        {IDD_READPAR, "Lettura/scrittura parametri", 621, 444},
        {IDD_READVAR, "Lettura variabili", 500, 264},
        {IDD_READSTACK, "Lettura Stack", 286, 274},
        {IDD_CALIBRAZIONE, "Calibrazione", 524, 239},
        {IDD_SETCUR, "Set della corrente", 754, 473},
        {IDD_MEMORY, "Collaudo del conducimetro", 450, 281},
        {IDD_IMPOSTA_PARAM_COM, "Impostazioni seriale", 311, 240},
    };
    // Width and height are in dialog units, like the control coordinates, and not in pixels.
    for (const Case& c : cases) {
        const DialogTemplate& dialog = DialogTemplateById(c.id);
        EXPECT_STREQ(dialog.caption, c.caption);
        EXPECT_EQ(dialog.cx, c.cx) << c.id;
        EXPECT_EQ(dialog.cy, c.cy) << c.id;
    }
}

// The parameter rows follow one grid: y = 129 + 23 r, fixed columns.
TEST(ResDialogTemplates, ParameterRowsFollowTheirGrid) {
    // The control ids of one parameter row, named after their columns. An id of 0 means that the
    // row has no control in that column.
    struct Row {
        int name, value, entry, unit, help, set, reply;
    };
    const Row rows[] = {
        {1165, 1069, 1119, 1166, 1086, 1126, 1133}, {1167, 1070, 1140, 1168, 1188, 1127, 1134},
        {1169, 1071, 1141, 1177, 1189, 1128, 1135}, {1170, 1072, 1142, 1171, 1190, 1129, 1136},
        {1172, 1073, 1143, 0, 1191, 1130, 1137},    {1173, 1074, 1144, 1176, 1192, 1131, 1138},
        {1175, 1075, 1145, 1178, 1193, 1132, 1139},
    };
    // What the controls of one column have in common. The pointer to member selects the id from a
    // Row, so one loop can check all seven columns.
    struct Column {
        int Row::*id;
        ControlKind kind;
        int x, cx;
        unsigned style;
    };
    const Column columns[] = {
        {&Row::name, ControlKind::Static, 24, 70, kAlignRight},
        {&Row::value, ControlKind::Edit, 96, 48, kShown},
        {&Row::entry, ControlKind::Edit, 155, 48, kAutoHScroll},
        {&Row::unit, ControlKind::Static, 209, 56, 0},
        {&Row::help, ControlKind::PushButton, 290, 19, 0},
        {&Row::set, ControlKind::PushButton, 321, 152, 0},
        {&Row::reply, ControlKind::Edit, 479, 104, kShown},
    };
    for (int r = 0; r < 7; ++r) {
        for (const Column& col : columns) {
            // The member access binds tighter than .*, so col.id is read first and then applied to
            // the row. For r = 2 and the name column this gives 1169, expected at y = 129 + 23 * 2
            // = 175.
            const int id = rows[r].*col.id;
            // The fifth row has no unit label.
            if (id == 0) continue;
            SCOPED_TRACE(id);
            const ControlTemplate& c = Control(IDD_READPAR, id);
            EXPECT_EQ(c.kind, col.kind);
            EXPECT_EQ(c.x, col.x);
            EXPECT_EQ(c.cx, col.cx);
            EXPECT_EQ(c.y, 129 + 23 * r);
            EXPECT_EQ(c.cy, 13);
            EXPECT_EQ(c.style, col.style);
        }
        EXPECT_STREQ(Control(IDD_READPAR, rows[r].help).text, "?");
    }
    // Every edit outside the entry column only shows what the panel puts there.
    const std::set<int> entries = {1119, 1140, 1141, 1142, 1143, 1144, 1145};
    const DialogTemplate& dialog = DialogTemplateById(IDD_READPAR);
    for (std::size_t i = 0; i < dialog.count; ++i) {
        const ControlTemplate& c = dialog.controls[i];
        if (c.kind != ControlKind::Edit) continue;
        // Holds for every edit of the dialog, including those below the grid such as 1148: the
        // seven entry fields accept typing, the others are read-only.
        EXPECT_EQ(c.style, entries.count(c.id) ? kAutoHScroll : kShown) << c.id;
    }
}

// Each variable: name label above its field, unit label at the field's right;
// the hidden button 1009 keeps clear of every other control.
TEST(ResDialogTemplates, VariableFieldsCarryTheirLabels) {
    // One variable of the dialog: three control ids followed by the expected positions. When unit
    // is 0 there is no unit label, and unitX and unitY are not used.
    struct Var {
        int label, field, unit, x, y, labelY, labelWidth, unitX, unitY;
    };
    const Var vars[] = {
        {1033, 1007, 1034, 25, 105, 91, 46, 82, 105},
        {1035, 1010, 1036, 25, 146, 131, 46, 82, 146},
        {1037, 1011, 1038, 25, 187, 172, 46, 82, 187},
        {1039, 1012, 1040, 143, 105, 91, 46, 200, 105},
        {1041, 1013, 0, 143, 146, 131, 46, 0, 0},
        {1042, 1014, 1043, 143, 187, 172, 46, 201, 187},
        {1044, 1015, 0, 261, 105, 91, 46, 0, 0},
        {1045, 1016, 1046, 261, 146, 131, 46, 318, 146},
        {1047, 1017, 1048, 261, 187, 172, 46, 318, 187},
        {1049, 1020, 1050, 379, 105, 91, 68, 437, 105},
        {1051, 1022, 1052, 379, 146, 131, 68, 437, 146},
        {1053, 1023, 1054, 379, 187, 172, 82, 437, 187},
        {1066, 1024, 1067, 25, 228, 213, 46, 82, 229},
    };
    // In the first row the label spans y 91 to 104 and the field starts at 105; the field spans x
    // 25 to 81 and the unit label starts at 82.
    for (const Var& v : vars) {
        SCOPED_TRACE(v.field);
        const ControlTemplate& field = Control(IDD_READVAR, v.field);
        EXPECT_EQ(field.kind, ControlKind::Edit);
        EXPECT_EQ(field.style, kShown);
        EXPECT_EQ(field.x, v.x);
        EXPECT_EQ(field.y, v.y);
        EXPECT_EQ(field.cx, 56);
        EXPECT_EQ(field.cy, 15);
        const ControlTemplate& label = Control(IDD_READVAR, v.label);
        EXPECT_EQ(label.kind, ControlKind::Static);
        EXPECT_EQ(label.x, v.x);
        EXPECT_EQ(label.y, v.labelY);
        EXPECT_EQ(label.cx, v.labelWidth);
        EXPECT_EQ(label.cy, 13);
        // The field and its label have been checked by now; only the unit checks are skipped.
        if (v.unit == 0) continue;
        const ControlTemplate& unit = Control(IDD_READVAR, v.unit);
        EXPECT_EQ(unit.kind, ControlKind::Static);
        EXPECT_EQ(unit.x, v.unitX);
        EXPECT_EQ(unit.y, v.unitY);
        EXPECT_EQ(unit.cx, 39);
        EXPECT_EQ(unit.cy, 17);
    }
    const DialogTemplate& dialog = DialogTemplateById(IDD_READVAR);
    for (std::size_t i = 0; i < dialog.count; ++i) {
        // Skips the button itself, which would overlap its own rectangle.
        if (dialog.controls[i].id == 1009) continue;
        EXPECT_FALSE(Overlap(dialog.controls[i], Control(IDD_READVAR, 1009)))
            << dialog.controls[i].id;
    }
}

TEST(ResDialogTemplates, StackFieldsAreCentredInSevenRows) {
    // The ids run in consecutive blocks of seven: labels from 1166, fields from 1093, 1100 and
    // 1107. For task 6 the row is at y = 70 + 26 * 6 = 226 and the last field is 1113.
    for (int task = 0; task < 7; ++task) {
        const int y = 70 + 26 * task;
        EXPECT_EQ(Control(IDD_READSTACK, 1166 + task).y, y);
        // One side is a std::string, so EXPECT_EQ compares the text here and not pointers. Task
        // numbers are shown from 1 while the loop counts from 0.
        EXPECT_EQ(Control(IDD_READSTACK, 1166 + task).text, "Task #" + std::to_string(task + 1));
        const int fields[] = {1093 + task, 1100 + task, 1107 + task};
        const int xs[] = {76, 141, 193};
        for (int col = 0; col < 3; ++col) {
            const ControlTemplate& c = Control(IDD_READSTACK, fields[col]);
            EXPECT_EQ(c.x, xs[col]) << fields[col];
            EXPECT_EQ(c.y, y) << fields[col];
            EXPECT_EQ(c.style, kShown | kAlignCentre) << fields[col];
        }
    }
}

// Exactly these controls start hidden or disabled.
TEST(ResDialogTemplates, HiddenAndDisabledControls) {
    const std::vector<int> handGroup = {1165, 1166, 1167, 1168, 1169, 1170, 1171,
                                        1179, 1180, 1185, 1186, 1095, 1178, 1181};
    // Multisets, because kNoId can occur more than once: a second hidden label without an id would
    // go unnoticed in a plain set.
    struct Case {
        int dialog;
        std::multiset<int> hidden, disabled;
    };
    const Case cases[] = {
        {IDD_ABOUTBOX, {}, {}},
        {IDD_READUSER, {}, {}},
        {IDD_READPAR, {}, {}},
        {IDD_READVAR, {1009}, {}},
        {IDD_READSTACK, {}, {}},
        {IDD_CALIBRAZIONE, {1168, 1152, kNoId}, {}},
        {IDD_SETCUR, {}, {}},
        {IDD_MEMORY, {IDOK, IDCANCEL}, {}},
        {IDD_IMPOSTA_PARAM_COM, {handGroup.begin(), handGroup.end()}, {1178}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        const DialogTemplate& dialog = DialogTemplateById(c.dialog);
        std::multiset<int> hidden, disabled;
        for (std::size_t i = 0; i < dialog.count; ++i) {
            // Two independent flag tests, so one control can land in both sets, as 1178 does in
            // IDD_IMPOSTA_PARAM_COM.
            if (dialog.controls[i].style & kHidden) hidden.insert(dialog.controls[i].id);
            if (dialog.controls[i].style & kDisabled) disabled.insert(dialog.controls[i].id);
        }
        // Equality works both ways: a control newly hidden fails as much as a listed one that is
        // now visible.
        EXPECT_EQ(hidden, c.hidden);
        EXPECT_EQ(disabled, c.disabled);
    }
}

// The hand-command group fills the free band between the connection buttons
// and OK / Annulla without overlapping itself or them.
TEST(ResDialogTemplates, HandCommandGroupHasItsOwnPlace) {
    const int group[] = {1165, 1166, 1167, 1168, 1169, 1170, 1171,
                         1179, 1180, 1185, 1186, 1095, 1178, 1181};
    const int others[] = {IDOK, IDCANCEL, 1003, 1187, 1163, 1164};
    for (int id : group) {
        const ControlTemplate& c = Control(IDD_IMPOSTA_PARAM_COM, id);
        // The band runs from y 89, the bottom of button 1187 (64 + 25), to y 219, the top of
        // "Annulla". Touching either limit is allowed.
        EXPECT_GE(c.y, 64 + 25) << id;
        EXPECT_LE(c.y + c.cy, 219) << id;
        for (int other : group) {
            if (other != id) {
                EXPECT_FALSE(Overlap(c, Control(IDD_IMPOSTA_PARAM_COM, other)))
                    << id << " " << other;
            }
        }
        for (int other : others) {
            EXPECT_FALSE(Overlap(c, Control(IDD_IMPOSTA_PARAM_COM, other))) << id << " " << other;
        }
    }
    EXPECT_STREQ(Control(IDD_IMPOSTA_PARAM_COM, 1178).text, "Invia il comando!");
    EXPECT_STREQ(Control(IDD_IMPOSTA_PARAM_COM, 1181).text, "Clear!");
}

TEST(ResStrings, TableTexts) {
    struct Case {
        int id;
        const char* text;
    };
    // In table order, since the loop compares by position. Line breaks inside a text are compared
    // too, so the empty parts of string 128 have to be kept.
    const Case cases[] = {
        {100,
         "Inizializzazione OLE non riuscita. Assicurarsi che la versione delle librerie OLE sia "
         "corretta."},
        {128, "tarvo_prova3\n\ntarvo_prova\n\n\ntarvoprova3.Document\ntarvo_prova3.Document"},
        {57344, "tarvo_prova3"},
        {57345, "Pronto"},
        {59137, "CAP"},
        {59138, "NUM"},
        {59139, "SCRL"},
    };
    // Guards the indexing below, which runs over the expected cases.
    ASSERT_EQ(StringTable().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(StringTable()[i].id, cases[i].id);
        // The text is fetched through LoadString and not from the table entry, so the lookup by id
        // is tested along with the content.
        EXPECT_STREQ(LoadString(cases[i].id), cases[i].text);
    }
    EXPECT_EQ(LoadString(101), nullptr);
}

TEST(ResStrings, MainMenuLeftToRight) {
    // In display order. A null popup marks a command placed directly in the menu bar; entries of
    // one popup repeat its position and title, as the six at position 9 do.
    const MenuEntry expected[] = {
        {1, nullptr, 32780, "Set_com_e_baud", 143},
        {2, nullptr, 32772, "ReadUser", 135},
        {3, nullptr, 32774, "Read/Wirte Par", 136},
        {4, nullptr, 32778, "ReadVar", 137},
        {5, nullptr, 32777, "ReadStack", 138},
        {6, nullptr, 32779, "Calibrazione", 139},
        {7, nullptr, 32775, "SetCurr", 140},
        {8, nullptr, 32773, "Memory", 141},
        {9, "&Strumenti", 32800, "Porte seriali...", 160},
        {9, "&Strumenti", 32801, "Andamento...", 0},
        {9, "&Strumenti", 32802, "Archivio collaudi...", 0},
        {9, "&Strumenti", 32803, "Intestazione del certificato...", 0},
        {9, "&Strumenti", 32804, "Procedura di collaudo...", 0},
        {9, "&Strumenti", 32805, "Banco multiplo...", 0},
        {10, "&?", 57664, "&Informazioni su tarvo ZELK...", 100},
    };
    ASSERT_EQ(MainMenu().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const MenuEntry& got = MainMenu()[i];
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(got.position, expected[i].position);
        EXPECT_EQ(got.command, expected[i].command);
        EXPECT_STREQ(got.text, expected[i].text);
        EXPECT_EQ(got.dialogId, expected[i].dialogId);
        // A tool that opens a window of its own has no template.
        if (expected[i].dialogId != kNoDialog) {
            EXPECT_NE(FindDialogTemplate(got.dialogId), nullptr);
        }
        if (expected[i].popup == nullptr) {
            EXPECT_EQ(got.popup, nullptr);
        } else {
            EXPECT_STREQ(got.popup, expected[i].popup);
        }
    }
}

TEST(ResStrings, KeyTableParsesAsQtKeys) {
    // A set, so several keys bound to the same command count once.
    std::set<int> handled;
    for (const KeyCommand& key : KeyTable()) {
        const QString text = QString::fromLatin1(key.keys);
        const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
        EXPECT_EQ(sequence.count(), 1) << key.keys;
        // The round trip demands Qt's own spelling: "ctrl+p" would parse but come back as "Ctrl+P"
        // and fail.
        EXPECT_EQ(sequence.toString(QKeySequence::PortableText), text);
        if (key.handled) handled.insert(key.command);
    }
    EXPECT_EQ(handled, (std::set<int>{57600, 57601, 57603, 57607}));
    // Fixes the place of this entry in the table, so inserting a key ahead of it breaks the check.
    EXPECT_EQ(KeyTable()[3].command, ID_FILE_PRINT);
    EXPECT_STREQ(KeyTable()[3].keys, "Ctrl+P");
}

TEST(ResStrings, MainWindowCaption) {
    const QString caption = QString::fromUtf8(kMainWindowCaption);
    EXPECT_FALSE(caption.contains('\n'));
    EXPECT_TRUE(caption.contains(QRegularExpression("\\bwww\\.[a-z0-9-]+\\.it\\b")));
    EXPECT_TRUE(caption.contains("tarvo"));
    EXPECT_TRUE(caption.contains("ZELK versione 10.0"));
    EXPECT_TRUE(caption.endsWith("giugno 2020"));
}

TEST(ResImages, PictureIsOneColourAt24Bits) {
    QFile file(QString::fromLatin1(kPicturePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    // IHDR: width, height, bit depth 8, colour type 2 (RGB, no alpha), no interlace.
    ASSERT_GT(png.size(), 29);
    // Offsets count from the start of the file: 8 signature bytes, 4 length bytes, then the chunk
    // name at 12. Width and height fill bytes 16 to 23, which puts bit depth at 24, colour type at
    // 25 and interlace at 28. The raw bytes are read because the decoded image can use another
    // pixel format than the file.
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 2);
    EXPECT_EQ(png[28], 0);

    QImage image;
    ASSERT_TRUE(image.loadFromData(png, "PNG"));
    EXPECT_EQ(image.width(), 967);
    EXPECT_EQ(image.height(), 509);
    EXPECT_FALSE(image.hasAlphaChannel());
    // Gives three bytes per pixel in the order red, green, blue, whatever format the decoder
    // chose, so that rows can be compared as bytes.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const QByteArray expected = QByteArray("\x70\x92\xbe").repeated(967);
    for (int y = 0; y < rgb.height(); ++y) {
        // Compares 967 * 3 = 2901 bytes. QImage pads scan lines to a multiple of four, here 2904,
        // and the padding must stay out of the comparison. The ASSERT stops at the first differing
        // row instead of reporting hundreds.
        ASSERT_EQ(std::memcmp(rgb.constScanLine(y), expected.constData(), expected.size()), 0)
            << "row " << y;
    }
}

TEST(ResImages, IconInThreeSizes) {
    const struct {
        const char* path;
        int size;
    } cases[] = {{kIconPath48, 48}, {kIconPath32, 32}, {kIconPath16, 16}};
    for (const auto& c : cases) {
        QImage image(QString::fromLatin1(c.path));
        ASSERT_FALSE(image.isNull()) << c.path;
        EXPECT_EQ(image.size(), QSize(c.size, c.size));
    }
    // The icon as a whole has to offer the three sizes too; the loop above only proves that the
    // separate images load.
    const QList<QSize> sizes = ProgramIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(48, 48)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    // The About box's icon control names a loadable image.
    const ControlTemplate& icon = Control(IDD_ABOUTBOX, kNoId);
    // kNoId yields the first control without an id, so the icon has to come before any such label.
    // Without this kind, the text would not be an image path.
    ASSERT_EQ(icon.kind, ControlKind::Icon);
    EXPECT_FALSE(QImage(QString::fromUtf8(icon.text)).isNull());
}

}  // namespace

int main(int argc, char** argv) {
    // Has to precede the application object, which picks its platform plugin on construction. With
    // "offscreen" the tests run without a display; a value already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before the tests run, because icons and pixmaps need a live QGuiApplication. It
    // stays alive until main returns.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

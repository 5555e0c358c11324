/*
 * Describes ten dialogs as constant tables of controls and finds them by number. The helpers write
 * the rows, MakeDialog joins a table of rows to its id, caption, size and row count, and kAll
 * gathers the finished templates. The three dialog functions read kAll and nothing else, so a
 * dialog can be reached through them once it is listed there; FindControl then searches the rows
 * of one dialog. The tables are read-only and have static storage, so pointers to them stay valid
 * for the whole run.
 */
#include "Templates.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "Images.h"

namespace {

// Shorthands so that each control reads as one row: id, caption, x, y, cx, cy, style.
constexpr ControlTemplate Def(int id, const char* text, int x, int y, int cx, int cy,
                              unsigned style = kStyleNone) {
    // The eight values fill ControlTemplate in the order its fields are declared. Five of them are
    // plain ints, so swapping two fields in the struct would still compile and would put, say, a
    // height where a width belongs; the struct and these helpers must change together.
    return {id, ControlKind::DefPushButton, text, x, y, cx, cy, style};
}
constexpr ControlTemplate Btn(int id, const char* text, int x, int y, int cx, int cy,
                              unsigned style = kStyleNone) {
    // Differs from Def in the kind alone. Each table here has a single Def row, its IDOK button,
    // and the other buttons are Btn rows; keep one default button per dialog when adding more.
    return {id, ControlKind::PushButton, text, x, y, cx, cy, style};
}
constexpr ControlTemplate Txt(int id, const char* text, int x, int y, int cx, int cy,
                              unsigned style = kStyleNone) {
    // Stores the text pointer and does not copy the characters, so the text must live as long as
    // the table, as string literals do. Several labels may share kNoId, but they then cannot be
    // told apart by id.
    return {id, ControlKind::Static, text, x, y, cx, cy, style};
}
constexpr ControlTemplate Edt(int id, int x, int y, int cx, int cy, unsigned style) {
    // An edit field starts empty. The style has no default here, so a row has to say whether the
    // field is typed in or filled: in the parameters dialog 1069 is kShown and holds the current
    // value, while 1119 beside it is kScroll and takes the new one.
    return {id, ControlKind::Edit, "", x, y, cx, cy, style};
}
constexpr ControlTemplate Cmb(int id, int x, int y, int cx, int cy, unsigned style) {
    // The height covers the open list as well as the closed box. Box 1004 has y 18 and cy 132, so
    // it reaches 150 on paper, across box 1005 at y 42 and the buttons at y 64; that overlap is
    // the list's room when dropped down. Reducing cy shortens the list.
    return {id, ControlKind::ComboDropDown, "", x, y, cx, cy, style};
}

// Leaves out kReadOnly, which is what makes a field with this style an input.
constexpr unsigned kScroll = kAutoHScroll;
// The bits add up to 1 + 2 = 3.
constexpr unsigned kShown = kReadOnly | kAutoHScroll;  // a field the panel fills
// Styles are single bits joined with |, so a row can carry several: kRight | kHidden is 4 + 16 =
// 20, a right-aligned label that is not shown.
constexpr unsigned kRight = kAlignRight;
constexpr unsigned kCentre = kAlignCentre;

// About box. The icon control names the image it shows by resource path.
constexpr ControlTemplate kAbout[] = {
    {kNoId, ControlKind::Icon, kIconPath32, 11, 17, 21, 20, kStyleNone},
    Txt(kNoId, "tarvo_ZELK versione 10.0", 40, 10, 119, 8),
    Txt(kNoId, "Telecontrollo conducimetro", 40, 25, 119, 8),
    Txt(kNoId, "giugno 2020", 40, 40, 119, 8),
    Def(IDOK, "OK", 178, 7, 50, 16),
};

// User variables.
constexpr ControlTemplate kReadUser[] = {
    Edt(1078, 27, 100, 56, 13, kShown),
    Edt(1079, 180, 100, 56, 13, kShown),
    Edt(1080, 333, 100, 56, 13, kShown),
    Txt(1033, "sigma_25_med", 27, 86, 68, 13),
    Txt(1039, "T", 183, 86, 68, 13),
    Txt(1044, "Iout", 336, 86, 68, 13),
    Txt(1034, "[microS/cm]", 84, 100, 68, 13),
    Txt(1040, "[°C]", 237, 100, 68, 13),
    Txt(1045, "[mA]", 391, 100, 68, 13),
    Btn(1081, "Leggi una volta!", 23, 15, 112, 22),
    Btn(1086, "Clear!", 23, 47, 112, 22),
    Btn(1084, "Start tx continua", 150, 15, 112, 22),
    Btn(1085, "Stop tx continua", 150, 47, 112, 22),
    Def(IDOK, "OK", 431, 7, 50, 14),
    Btn(IDCANCEL, "Annulla", 431, 24, 50, 14),
    Btn(1300, "Andamento...", 277, 15, 112, 22),  // opens the trend window
};

// Parameters: identity block, column heads, seven rows (name, current value,
// entry, unit, "?", set button, reply), then the buttons below the rows.
constexpr ControlTemplate kReadPar[] = {
    Txt(1163, "Hw part number", 55, 25, 72, 15),
    Edt(1091, 55, 42, 72, 15, kShown),
    Txt(1164, "Sw part number", 193, 26, 98, 9),
    Edt(1092, 187, 42, 72, 15, kShown),
    Txt(kNoId, "Matricola", 323, 26, 98, 9),
    Edt(1183, 323, 42, 72, 15, kShown),

    Txt(1181, "Valore attuale parametro", 89, 85, 55, 34, kCentre),
    Txt(1179, "Immettere valore desiderato per il parametro", 147, 85, 75, 45, kCentre),
    Txt(1182, "Help", 281, 101, 37, 11, kCentre),
    Txt(1180, "Conferma valore scelto per il parametro", 355, 85, 79, 37, kCentre),
    Txt(1184, "Risposta conducimetro al comando", 489, 85, 73, 38, kCentre),

    Txt(1165, "Sigma_min", 24, 129, 70, 13, kRight),
    Edt(1069, 96, 129, 48, 13, kShown),
    Edt(1119, 155, 129, 48, 13, kScroll),
    Txt(1166, "microS/cm", 209, 129, 56, 13),
    Btn(1086, "?", 290, 129, 19, 13),
    Btn(1126, "Imposta nuova sigma minima!", 321, 129, 152, 13),
    Edt(1133, 479, 129, 104, 13, kShown),

    Txt(1167, "Sigma_max", 24, 152, 70, 13, kRight),
    Edt(1070, 96, 152, 48, 13, kShown),
    Edt(1140, 155, 152, 48, 13, kScroll),
    Txt(1168, "microS/cm", 209, 152, 56, 13),
    Btn(1188, "?", 290, 152, 19, 13),
    Btn(1127, "Imposta nuova sigma massima!", 321, 152, 152, 13),
    Edt(1134, 479, 152, 104, 13, kShown),

    Txt(1169, "alfa_T x 10 000", 24, 175, 70, 13, kRight),
    Edt(1071, 96, 175, 48, 13, kShown),
    Edt(1141, 155, 175, 48, 13, kScroll),
    Txt(1177, "°C^-1", 209, 175, 56, 13),
    Btn(1189, "?", 290, 175, 19, 13),
    Btn(1128, "Imposta nuova alfa T x 10 000!", 321, 175, 152, 13),
    Edt(1135, 479, 175, 104, 13, kShown),

    Txt(1170, "k_cella x 1 000", 24, 198, 70, 13, kRight),
    Edt(1072, 96, 198, 48, 13, kShown),
    Edt(1142, 155, 198, 48, 13, kScroll),
    Txt(1171, "1/cm", 209, 198, 56, 13),
    Btn(1190, "?", 290, 198, 19, 13),
    Btn(1129, "Imposta nuova k cella x 1 000!", 321, 198, 152, 13),
    Edt(1136, 479, 198, 104, 13, kShown),

    Txt(1172, "n_medie", 24, 221, 70, 13, kRight),
    Edt(1073, 96, 221, 48, 13, kShown),
    Edt(1143, 155, 221, 48, 13, kScroll),
    Btn(1191, "?", 290, 221, 19, 13),
    Btn(1130, "Imposta nuovo n-medie!", 321, 221, 152, 13),
    Edt(1137, 479, 221, 104, 13, kShown),

    Txt(1173, "soglia_pulizia", 24, 244, 70, 13, kRight),
    Edt(1074, 96, 244, 48, 13, kShown),
    Edt(1144, 155, 244, 48, 13, kScroll),
    Txt(1176, "microS/cm", 209, 244, 56, 13),
    Btn(1192, "?", 290, 244, 19, 13),
    Btn(1131, "Imposta nuova soglia pulizia!", 321, 244, 152, 13),
    Edt(1138, 479, 244, 104, 13, kShown),

    Txt(1175, "soglia_allarme", 24, 267, 70, 13, kRight),
    Edt(1075, 96, 267, 48, 13, kShown),
    Edt(1145, 155, 267, 48, 13, kScroll),
    Txt(1178, "microS/cm", 209, 267, 56, 13),
    Btn(1193, "?", 290, 267, 19, 13),
    Btn(1132, "Imposta nuova soglia allarme!", 321, 267, 152, 13),
    Edt(1139, 479, 267, 104, 13, kShown),

    Btn(1077, "Leggi una volta!", 58, 299, 113, 13),
    Btn(1118, "Save!", 58, 323, 113, 13),
    Edt(1146, 182, 323, 90, 13, kShown),
    Btn(1147, "Recovery dati default!", 58, 347, 113, 13),
    Edt(1148, 182, 347, 90, 13, kShown),
    Btn(1087, "Clear!", 79, 377, 70, 32),
    Def(IDOK, "OK", 564, 405, 50, 14),
    Btn(IDCANCEL, "Annulla", 564, 423, 50, 14),
};

// Variables: thirteen value fields in four columns (x 25, 143, 261, 379) of
// three rows (y 105, 146, 187) and "Iout" below column 1; each name label
// 14 units above its field, each unit label right of it.
constexpr ControlTemplate kReadVar[] = {
    Edt(1007, 25, 105, 56, 15, kShown),   // Ch0
    Edt(1010, 25, 146, 56, 15, kShown),   // Ch1
    Edt(1011, 25, 187, 56, 15, kShown),   // Ch2
    Edt(1012, 143, 105, 56, 15, kShown),  // Vh
    Edt(1013, 143, 146, 56, 15, kShown),  // AlfaDac
    Edt(1014, 143, 187, 56, 15, kShown),  // Ih
    Edt(1015, 261, 105, 56, 15, kShown),  // G
    Edt(1016, 261, 146, 56, 15, kShown),  // H
    Edt(1017, 261, 187, 56, 15, kShown),  // T
    Edt(1020, 379, 105, 56, 15, kShown),  // Sigma_ist
    Edt(1022, 379, 146, 56, 15, kShown),  // Sigma_25_ist
    Edt(1023, 379, 187, 56, 15, kShown),  // Sigma_25_med
    Edt(1024, 25, 228, 56, 15, kShown),   // Iout

    Txt(1033, "Ch0", 25, 91, 46, 13),
    Txt(1035, "Ch1", 25, 131, 46, 13),
    Txt(1037, "Ch2", 25, 172, 46, 13),
    Txt(1039, "Vh", 143, 91, 46, 13),
    Txt(1041, "AlfaDac", 143, 131, 46, 13),
    Txt(1042, "Ih", 143, 172, 46, 13),
    Txt(1044, "G", 261, 91, 46, 13),
    Txt(1045, "H", 261, 131, 46, 13),
    Txt(1047, "T", 261, 172, 46, 13),
    Txt(1049, "Sigma_ist", 379, 91, 68, 13),
    Txt(1051, "Sigma_25_ist", 379, 131, 68, 13),
    Txt(1053, "Sigma_25_med", 379, 172, 82, 13),
    Txt(1066, "Iout", 25, 213, 46, 13),

    Txt(1034, "[mVdc]", 82, 105, 39, 17),
    Txt(1036, "[mVdc]", 82, 146, 39, 17),
    Txt(1038, "[mVdc]", 82, 187, 39, 17),
    Txt(1040, "[mVrms]", 200, 105, 39, 17),
    Txt(1043, "[mArms]", 201, 187, 39, 17),
    Txt(1046, "[ohm]", 318, 146, 39, 17),
    Txt(1048, "[°C]", 318, 187, 39, 17),
    Txt(1050, "[uS/cm]", 437, 105, 39, 17),
    Txt(1052, "[uS/cm]", 437, 146, 39, 17),
    Txt(1054, "[uS/cm]", 437, 187, 39, 17),
    Txt(1067, "[mA]", 82, 229, 39, 17),

    Btn(1008, "Leggi!", 39, 14, 79, 30),
    Btn(1086, "Clear!", 39, 52, 79, 30),
    Btn(1088, "TX continua ON", 169, 24, 134, 20),
    Btn(1087, "TX continua OFF", 169, 52, 134, 20),
    Btn(1009, "Button1", 330, 24, 50, 14, kHidden),  // never shown
    Def(IDOK, "OK", 443, 243, 50, 14),
    Btn(IDCANCEL, "Annulla", 443, 243, 50, 14),  // same place as OK
    // Opens the trend window.
    Btn(1300, "Andamento...", 379, 52, 110, 20),
};

// Task stack: column heads, seven rows (label, size, used, %), buttons.
constexpr unsigned kStackField = kReadOnly | kAutoHScroll | kAlignCentre;
// The ids run in step with the rows. For task n the size field is 1092 + n, the used field 1099 +
// n, the percentage 1106 + n, and y is 70 + 26 * (n - 1); task 3 gives 1095, 1102, 1109 at y 122.
// Keep the three runs unbroken if code addresses the fields by row.
constexpr ControlTemplate kReadStack[] = {
    Txt(1163, "Stack size", 76, 56, 52, 10),  Txt(1164, "Stack used", 139, 56, 52, 10),
    Txt(1165, "%", 206, 56, 19, 10),

    Txt(1166, "Task #1", 28, 70, 38, 13),     Edt(1093, 76, 70, 35, 13, kStackField),
    Edt(1100, 141, 70, 35, 13, kStackField),  Edt(1107, 193, 70, 29, 13, kStackField),
    Txt(1167, "Task #2", 28, 96, 38, 13),     Edt(1094, 76, 96, 35, 13, kStackField),
    Edt(1101, 141, 96, 35, 13, kStackField),  Edt(1108, 193, 96, 29, 13, kStackField),
    Txt(1168, "Task #3", 28, 122, 38, 13),    Edt(1095, 76, 122, 35, 13, kStackField),
    Edt(1102, 141, 122, 35, 13, kStackField), Edt(1109, 193, 122, 29, 13, kStackField),
    Txt(1169, "Task #4", 28, 148, 38, 13),    Edt(1096, 76, 148, 35, 13, kStackField),
    Edt(1103, 141, 148, 35, 13, kStackField), Edt(1110, 193, 148, 29, 13, kStackField),
    Txt(1170, "Task #5", 28, 174, 38, 13),    Edt(1097, 76, 174, 35, 13, kStackField),
    Edt(1104, 141, 174, 35, 13, kStackField), Edt(1111, 193, 174, 29, 13, kStackField),
    Txt(1171, "Task #6", 28, 200, 38, 13),    Edt(1098, 76, 200, 35, 13, kStackField),
    Edt(1105, 141, 200, 35, 13, kStackField), Edt(1112, 193, 200, 29, 13, kStackField),
    Txt(1172, "Task #7", 28, 226, 38, 13),    Edt(1099, 76, 226, 35, 13, kStackField),
    Edt(1106, 141, 226, 35, 13, kStackField), Edt(1113, 193, 226, 29, 13, kStackField),

    Btn(1077, "Leggi!", 61, 26, 57, 18),      Btn(1087, "Clear!", 138, 26, 57, 18),
    Def(IDOK, "OK", 229, 7, 50, 14),          Btn(IDCANCEL, "Annulla", 229, 24, 50, 14),
};

// Calibration. The "Nuova K cella" row is hidden and never shown.
constexpr ControlTemplate kCalibrazione[] = {
    Btn(1155, "Leggi!", 33, 25, 58, 25),
    Txt(1163, "Sigma25 attuale", 36, 62, 79, 13, kRight),
    Edt(1149, 118, 62, 56, 13, kReadOnly),
    Txt(1164, "microS/cm", 176, 62, 47, 13),
    Txt(1165, "K cella attuale", 275, 62, 79, 13, kRight),
    Edt(1151, 355, 62, 56, 13, kReadOnly),
    Txt(1169, "cm^-1", 413, 62, 35, 13),
    Txt(1166, "Impostare sigma 25", 36, 92, 79, 13, kRight),
    Edt(1150, 118, 92, 56, 13, kScroll),
    Txt(1167, "microS/cm", 176, 92, 47, 13),
    Txt(1168, "Nuova K cella", 275, 92, 79, 13, kRight | kHidden),
    Edt(1152, 355, 92, 56, 13, kReadOnly | kHidden),
    Txt(kNoId, "cm^-1", 413, 92, 35, 13, kHidden),
    Btn(1153, "Calibra!", 123, 122, 63, 25),
    Edt(1154, 189, 129, 100, 13, kReadOnly),
    Def(IDOK, "OK", 467, 7, 50, 14),
    Btn(IDCANCEL, "Annulla", 467, 24, 50, 14),
};

// Output current. No labels.
constexpr ControlTemplate kSetCur[] = {
    Btn(1208, "Leggi n_infinito!", 35, 40, 102, 23),
    Edt(1207, 178, 44, 48, 13, kShown),
    Edt(1215, 357, 47, 48, 13, kScroll),
    Btn(1211, "Imposta n_infinito!", 428, 40, 102, 23),
    Edt(1213, 546, 45, 104, 13, kShown),
    Btn(1209, "Leggi Vdda!", 35, 97, 102, 23),
    Edt(1210, 175, 101, 48, 13, kShown),
    Edt(1216, 357, 101, 48, 13, kScroll),
    Btn(1212, "Imposta Vdda!", 428, 97, 102, 23),
    Edt(1214, 546, 100, 104, 13, kShown),
    Btn(1156, "Set Iout=4mA!", 35, 143, 102, 23),
    Btn(1157, "Set Iout=8mA!", 35, 183, 102, 23),
    Btn(1086, "Set Iout=12mA!", 35, 223, 102, 23),
    Btn(1158, "Set Iout=16mA!", 35, 263, 102, 23),
    Btn(1159, "Set Iout=20mA!", 35, 303, 102, 23),
    Btn(1160, "Set Iout=Normal!", 35, 343, 102, 23),
    Edt(1161, 179, 249, 74, 15, kShown),
    Btn(1162, "Clear!", 176, 276, 72, 22),
    Def(IDOK, "OK", 697, 431, 50, 14),
    Btn(IDCANCEL, "Annulla", 697, 452, 50, 14),
};

// Acceptance test. OK and Annulla are hidden: the panel closes with the close
// box, Esc or Enter.
constexpr ControlTemplate kMemory[] = {
    Txt(1194, "Numero acquisizioni desiderate", 24, 20, 141, 18),
    Edt(1198, 238, 18, 43, 13, kScroll),
    Txt(1195, "Secondi tra due acquisizioni successive", 24, 41, 200, 14),
    Edt(1199, 238, 42, 43, 13, kScroll),
    Txt(1207, "Secondi rimanenti", 24, 66, 139, 14),
    Edt(1204, 238, 66, 43, 13, kShown),
    Btn(1200, "Start misure continue!", 305, 20, 130, 21),
    Btn(1203, "Stop misure continue!", 305, 57, 130, 21),
    Txt(1196, "H", 41, 183, 54, 17),
    Edt(1201, 136, 183, 77, 13, kShown),
    Txt(1197, "Sigma_attuale", 41, 218, 64, 20),
    Edt(1202, 135, 218, 77, 13, kShown),
    Txt(1205, "Temperatura attuale", 41, 255, 90, 19),
    Edt(1206, 135, 252, 80, 13, kShown),
    Btn(1086, "Misura una volta!", 252, 253, 130, 21),
    Def(IDOK, "OK", 393, 243, 50, 14, kHidden),
    Btn(IDCANCEL, "Annulla", 393, 260, 50, 14, kHidden),
    // The series' progress and its estimated end, and the trend window.
    {1301, ControlKind::ProgressBar, "", 24, 92, 257, 10, kStyleNone},
    Txt(1302, "", 24, 106, 257, 12),
    Btn(1300, "Andamento...", 305, 90, 130, 18),
};

// Serial settings. The hand-command group below the connection buttons is
// hidden when the panel opens and never shown again; "Invia il comando!" is
// also disabled.
constexpr unsigned kHand = kHidden;
// The hand-command rows add kHand to their own bits, so removing kHidden leaves the right
// behaviour in place: field 1179 is 2 + 16 = 18, and the send button 16 + 32 = 48 would still be
// disabled. The fourteen hidden rows count as controls like the others, and FindControl returns
// them.
constexpr ControlTemplate kImpostaParamCom[] = {
    Def(IDOK, "OK", 7, 219, 50, 14),
    Btn(IDCANCEL, "Annulla", 64, 219, 50, 14),
    Cmb(1004, 89, 18, 70, 132, kVScroll),
    Cmb(1005, 89, 42, 70, 40, kVScroll),
    Txt(1163, "port", 29, 18, 47, 12),
    Txt(1164, "baud", 29, 41, 47, 12),
    Btn(1003, "Connetti!", 29, 64, 65, 25),
    Btn(1187, "Disconnetti!", 117, 64, 65, 25),

    Txt(1165, "Comando manuale", 29, 100, 100, 12, kHand),
    Txt(1166, "R/W", 29, 116, 30, 12, kHand),
    Txt(1167, "Codice", 64, 116, 45, 12, kHand),
    Txt(1168, "Valore", 114, 116, 60, 12, kHand),
    Txt(1169, "(7 cifre)", 178, 131, 56, 12, kHand),
    Txt(1170, "Frame inviato", 29, 152, 80, 12, kHand),
    Txt(1171, "Risposta", 29, 170, 80, 12, kHand),
    Edt(1179, 29, 131, 30, 12, kScroll | kHand),
    Edt(1180, 64, 131, 45, 12, kScroll | kHand),
    Edt(1185, 114, 131, 60, 12, kScroll | kHand),
    Edt(1186, 112, 152, 120, 12, kShown | kHand),
    Edt(1095, 112, 170, 120, 12, kShown | kHand),
    Btn(1178, "Invia il comando!", 29, 190, 100, 20, kHand | kDisabled),
    Btn(1181, "Clear!", 135, 190, 60, 20, kHand),
    // Beside the lists: the device the selected COM name opens, and what it is.
    Txt(1340, "", 165, 18, 140, 36),
};

// "Porte seriali": the COM table. The table itself is made by the window over
// the free band y 22 ... 172.
constexpr ControlTemplate kPorteSeriali[] = {
    Txt(1342, "Nomi COM dei dispositivi seriali, presenti e ricordati:", 7, 7, 466, 12),
    Txt(1344, "Sposta su:", 7, 180, 40, 12),
    Cmb(1345, 50, 178, 50, 50, kVScroll),
    Btn(1346, "Sposta", 105, 177, 60, 15),
    Btn(1347, "Dimentica", 175, 177, 60, 15),
    Txt(1348, "", 7, 197, 410, 24),
    Def(IDOK, "OK", 423, 209, 50, 14),
};

// Taking the array by reference lets the compiler deduce N from it; a pointer parameter would lose
// the length. Adding a row to a table therefore updates its count without another edit: kAbout has
// five rows, so N is 5.
template <std::size_t N>
constexpr DialogTemplate MakeDialog(int id, const char* caption, int cx, int cy,
                                    const ControlTemplate (&controls)[N]) {
    // The array decays to a pointer here, so the template refers to the rows and does not own
    // them. They must have static storage, as the namespace-level tables do.
    return {id, caption, cx, cy, controls, N};
}

// Sizes are in dialog units, like the rows. The OK button ends at 178 + 50 = 228, which leaves 7
// units before the right edge at 235; a control moved further right needs a larger cx.
constexpr DialogTemplate kAboutBox =
    MakeDialog(IDD_ABOUTBOX, "Informazioni su tarvo_ZELK versione 10.0", 235, 69, kAbout);
constexpr DialogTemplate kReadUserBox =
    MakeDialog(IDD_READUSER, "Lettura variabili user", 488, 156, kReadUser);
// Its seven parameter rows are 23 units apart, from y 129 to 267. Current values (1069 to 1075),
// set buttons (1126 to 1132) and replies (1133 to 1139) have consecutive ids, but the entry fields
// go from 1119 to 1140 and the "?" buttons from 1086 to 1188 after the first row. Base plus row
// works for the first three groups and fails for the other two.
constexpr DialogTemplate kReadParBox =
    MakeDialog(IDD_READPAR, "Lettura/scrittura parametri", 621, 444, kReadPar);
// The field ids have gaps (1007, then 1010 to 1017, 1020, 1022 to 1024), so they cannot be
// computed from a row and column. AlfaDac and G have no unit label, which gives eleven unit labels
// for thirteen fields.
constexpr DialogTemplate kReadVarBox =
    MakeDialog(IDD_READVAR, "Lettura variabili", 500, 264, kReadVar);
// The last task row ends at 226 + 13 = 239. One more row at the same pitch would start at y 252
// and end at 265, still inside the height of 274.
constexpr DialogTemplate kReadStackBox =
    MakeDialog(IDD_READSTACK, "Lettura Stack", 286, 274, kReadStack);
// Showing the hidden "Nuova K cella" row means showing three controls: label 1168, field 1152 and
// the unit label, which has kNoId and so no number of its own to be reached by.
constexpr DialogTemplate kCalibrazioneBox =
    MakeDialog(IDD_CALIBRAZIONE, "Calibrazione", 524, 239, kCalibrazione);
// Control ids have meaning within one dialog only: 1086 is "Set Iout=12mA!" here and "Clear!" in
// the variables dialog. It also breaks the run of the current buttons, which goes 1156, 1157,
// 1086, 1158, 1159, 1160 from top to bottom.
constexpr DialogTemplate kSetCurBox =
    MakeDialog(IDD_SETCUR, "Set della corrente", 754, 473, kSetCur);
// The progress bar row is written out in full because no helper makes that kind, as with the icon
// of the About box. Its text is empty, and so is that of label 1302 under it.
constexpr DialogTemplate kMemoryBox =
    MakeDialog(IDD_MEMORY, "Collaudo del conducimetro", 450, 281, kMemory);
constexpr DialogTemplate kImpostaParamComBox =
    MakeDialog(IDD_IMPOSTA_PARAM_COM, "Impostazioni seriale", 311, 240, kImpostaParamCom);
// The heading ends at y 19 and the next control starts at 177, which keeps the band for the COM
// table clear; a row added between them would lie under or over it. The COM table is not a row, so
// FindControl cannot return it.
constexpr DialogTemplate kPorteSerialiBox =
    MakeDialog(IDD_PORTE_SERIALI, "Porte seriali", 480, 230, kPorteSeriali);

// Holds addresses, so the templates are not copied. The order is the one AllDialogTemplates shows,
// and with two equal ids the earlier entry would hide the later one. A new dialog has to be added
// here as well as defined above.
const DialogTemplate* const kAll[] = {
    &kAboutBox,        &kReadUserBox, &kReadParBox, &kReadVarBox,         &kReadStackBox,
    &kCalibrazioneBox, &kSetCurBox,   &kMemoryBox,  &kImpostaParamComBox, &kPorteSerialiBox,
};

}  // namespace

// For ids that may have no dialog: the caller has to test the result for nullptr. Ten entries make
// a plain scan enough, so kAll needs no sorting.
const DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate* dialog : kAll) {
        if (dialog->id == id) return dialog;
    }
    return nullptr;
}

// For ids that must exist. It returns a reference, so callers have no null to test, and an unknown
// id ends the program instead of going on without a window.
const DialogTemplate& DialogTemplateById(int id) {
    const DialogTemplate* dialog = FindDialogTemplate(id);
    if (dialog == nullptr) {
        // Printed before the abort, which runs no destructors, so that the number asked for is
        // known afterwards.
        std::fprintf(stderr, "no dialog template %d\n", id);
        std::abort();
    }
    return *dialog;
}

// Elements are pointers, so a loop over the view reads dialog->id, not dialog.id.
Table<const DialogTemplate*> AllDialogTemplates() {
    return {kAll, std::size(kAll)};
}

// The first match wins, so an id should appear once in a dialog. Asking for kNoId yields the first
// unnumbered control, which in the About box is the icon.
const ControlTemplate* FindControl(const DialogTemplate& dialog, int id) {
    // The count sets the end of the scan, because the rows carry no end marker; a template with
    // count 0 falls through to nullptr.
    for (std::size_t i = 0; i < dialog.count; ++i) {
        if (dialog.controls[i].id == id) return &dialog.controls[i];
    }
    return nullptr;
}

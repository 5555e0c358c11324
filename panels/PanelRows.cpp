/*
 * Holds the codes, control ids and formats of the panels as constant tables, and works out the
 * stack percentage straight from reply bytes. ReadRows walks a ReadRow table from the top, so the
 * order of the rows there is the order of the exchanges. StackPercentText takes size and used
 * bytes as two groups of three digits through ThreeDigits and builds its text with integers alone.
 */
#include "PanelRows.h"

const ReadRow kReadVarRows[13] = {
    {1007, 1033, "Ch0", 1, "CIAO01", kSixPlusOne},
    {1010, 1035, "Ch1", 2, "CIAO02", kSixPlusOne},
    {1011, 1037, "Ch2", 3, "CIAO03", kSixPlusOne},
    {1012, 1039, "Vh", 4, "CIAO04", kSixPlusOne},
    {1013, 1041, "AlfaDac", 5, "CIAO05", kFourPlusThree},
    {1014, 1042, "Ih", 6, "CIAO06", kThreePlusFour},
    {1015, 1044, "G", 7, "CIAO07", kSevenNoPoint},
    {1016, 1045, "H", 8, "CIAO01", kSixPlusOne},
    {1017, 1047, "T", 19, "CIAO02", kSixPlusOne},
    {1020, 1049, "Sigma_ist", 9, "CIAO03", kSixPlusOne},
    {1022, 1051, "Sigma_25_ist", 10, "CIAO04", kSixPlusOne},
    {1023, 1053, "Sigma_25_med", 11, "CIAO05", kSixPlusOne},
    {1024, 1066, "Iout", 20, "CIAO06", kFivePlusTwo},
};

const ReadRow kReadUserRows[3] = {
    {1078, 1033, "sigma_25_med", 11, "CIAO01", kSixPlusOne},
    {1079, 1039, "T", 19, "CIAOaa", kSixPlusOne},
    {1080, 1044, "Iout", 20, "CIAObb", kFivePlusTwo},
};

// The last three rows have no placeholder, so ReadRows leaves their previous text standing until a
// reply is accepted.
const ReadRow kReadParRows[10] = {
    {1069, 1165, "Sigma_min", 13, "CIAO01", kSevenNoPoint},
    {1070, 1167, "Sigma_max", 12, "CIAO02", kSevenNoPoint},
    {1071, 1169, "alfa_T x 10 000", 18, "CIAO03", kSevenNoPoint},
    {1072, 1170, "k_cella x 1 000", 17, "CIAO04", kSevenNoPoint},
    {1073, 1172, "n_medie", 16, "CIAO05", kSevenNoPoint},
    {1074, 1173, "soglia_pulizia", 14, "CIAO06", kSevenNoPoint},
    {1075, 1175, "soglia_allarme", 15, "CIAO07", kSevenNoPoint},
    {1091, 1163, "Hw part number", 21, nullptr, kSevenNoPoint},
    {1092, 1164, "Sw part number", 22, nullptr, kSevenNoPoint},
    {1183, kNoLabel, "Matricola", 23, nullptr, kSevenNoPoint},
};

// The write code does not follow the row's position: the third row, alfa_T, is written with code
// 7.
const ParamRow kParamRows[7] = {
    {"Sigma_min", 1119, 1126, 1, 1133, 1086},
    {"Sigma_max", 1140, 1127, 2, 1134, 1188},
    {"alfa_T", 1141, 1128, 7, 1135, 1189},
    {"k_cella", 1142, 1129, 6, 1136, 1190},
    {"n_medie", 1143, 1130, 5, 1137, 1191},
    {"soglia_pulizia", 1144, 1131, 3, 1138, 1192},
    {"soglia_allarme", 1145, 1132, 4, 1139, 1193},
};

const StackRow kStackRows[7] = {
    {1166, "Task #1", 30, 1093, 1100, 1107}, {1167, "Task #2", 29, 1094, 1101, 1108},
    {1168, "Task #3", 28, 1095, 1102, 1109}, {1169, "Task #4", 27, 1096, 1103, 1110},
    {1170, "Task #5", 26, 1097, 1104, 1111}, {1171, "Task #6", 25, 1098, 1105, 1112},
    {1172, "Task #7", 24, 1099, 1106, 1113},
};

namespace {

// The three digits at reply[first ... first + 2], or -1 when any is not a digit.
int ThreeDigits(const char* reply, int first) {
    int value = 0;
    for (int i = first; i < first + 3; ++i) {
        const char c = reply[i];
        // Three digits give 0 to 999, so -1 cannot be mistaken for a value; "042" gives 42.
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::string StackPercentText(const char* reply) {
    const int size = ThreeDigits(reply, kStackSize.first);
    const int used = ThreeDigits(reply, kStackUsed.first);
    // One test covers bad digits in either group and the zero size that the division below could
    // not take.
    if (size <= 0 || used < 0) return "--.-";
    // Used 2 of size 150 gives 2000 / 150 = 13, shown as "01.3"; used 125 of 100 gives 1250, shown
    // as "125.0".
    const int perMille = 1000 * used / size;  // cut, not rounded
    std::string text = std::to_string(perMille / 10);
    if (text.size() < 2) text.insert(0, 1, '0');
    text += '.';
    text += static_cast<char>('0' + perMille % 10);
    return text;
}

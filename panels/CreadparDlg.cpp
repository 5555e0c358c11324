/*
 * Reads the meter's parameters and identity into one set of fields, sends new parameter values
 * from another, and shows a help box for each parameter. The work is table-driven: kReadParRows
 * describes the reads, kParamRows the entries, set buttons and replies, and kHelpTexts the help.
 * The first seven rows of all three describe the same parameters in the same order, so one index
 * links a button, its strings and its help text. The exchange helpers do the sending and reading
 * and fill the member strings, which DoDataExchange ties to the controls.
 */
#include "CreadparDlg.h"

#include <array>
#include <iterator>

#include "Fonts.h"
#include "PanelExchanges.h"
#include "PanelRows.h"
#include "Templates.h"

namespace {

constexpr int kParameterCount = 7;  // the first rows of kReadParRows
// These three index both kReadParRows and m_read, directly after the seven parameters at 0 to 6.
// Moving a row in the table means changing them too.
constexpr int kHwPartRow = 7;
constexpr int kSwPartRow = 8;
constexpr int kSerialRow = 9;

constexpr int kReadOnceButton = 1077;
constexpr int kSaveButton = 1118;
constexpr int kRecoveryButton = 1147;
constexpr int kClearButton = 1087;
constexpr int kSaveReplyField = 1146;
constexpr int kRecoveryReplyField = 1148;
// Save and recovery carry no operator value: SendFixedFrame puts the code before seven zeros, so
// 10 goes out as "$W100000000!" and 11 as "$W110000000!".
constexpr int kSaveCode = 10;
constexpr int kRecoveryCode = 11;

// The help box of each parameter row (same order as kParamRows): its caption
// and the pieces its text is joined from, in order.
struct HelpText {
    const char* caption;
    // Six is the longest text in the table; a seventh piece would not compile until the array
    // grows.
    std::array<const char*, 6> pieces;  // unused trailing entries are nullptr
};

// Adjacent literals with no comma between them form a single piece, which is how long sentences
// are split over two source lines. Ranges and defaults quoted here are display text: changing one
// alters only what the help box says.
const HelpText kHelpTexts[kParameterCount] = {
    {"INFORMATION  MESSAGE  #EM01",
     {"Consente di impostare la conducibilità minima, alla quale il conducimetro erogherà una "
      "corrente di 4mA.\n\n",
      "Per valori inferiori verranno sempre erogati 4mA.\n\n",
      "La conducibilità minima deve essere compresa tra 5uS/cm e 200uS/cm.\n\n",
      "La conducibilità minima deve anche essere inferiore rispetto alla massima di almeno "
      "100uS/cm.\n\n",
      "Il valore di default è 20uS/cm.\n\n"}},
    {"INFORMATION  MESSAGE  #EM02",
     {"Consente di impostare la conducibilità massima, alla quale il conducimetro erogherà una "
      "corrente di 20mA.\n\n",
      "Per valori superiori verranno sempre erogati 20mA.\n\n",
      "La conducibilità massima deve essere compresa tra 201uS/cm e 10000uS/cm.\n\n",
      "La conducibilità massima deve anche essere superiore rispetto alla minima di almeno "
      "100uS/cm.\n\n",
      "Il valore di default è 6000uS/cm.\n\n"}},
    {"INFORMATION  MESSAGE  #EM03",
     {"Consente di impostare il coefficiente di temperatura alfa_T.\n\n",
      "Il coefficiente di temperatura va impostato moltiplicato per 10000.\n\n",
      "Per impostare un coeffiente di temperatura di 0.02 va immesso come valore 200.\n\n",
      "Il coeffiente di tempeartura deve essere compreso tra 0 e 0.05,\n\n",
      "pertanto questo parametro deve essere compreso tra 0 e 500.\n\n",
      "Il valore di default è 200 (0.02°C^-1).\n\n"}},
    {"INFORMATION  MESSAGE  #EM04",
     {"Consente di impostare la costante di cella k_cella.\n\n",
      "La costante di cella va impostata moltiplicata per 1000.\n\n",
      "Per impostare una costante di cella di 0.085 va immesso come valore 85.\n\n",
      "La costante di cella deve essere compresa tra 0.001 e 2.000,\n\n",
      "pertanto questo parametro deve essere compreso tra 1 e 2000.\n\n",
      "Il valore di default è 85 (0.085cm-1).\n\n"}},
    {"INFORMATION  MESSAGE  #EM05",
     {"Consente di impostare il numero di medie effettuate dal dispositivo.\n\n",
      "Il numero di medie deve essere compreso tra 1 e 200.\n\n",
      "Il valore di default è 10.\n\n"}},
    {"INFORMATION  MESSAGE  #EM06",
     {"Consente di impostare soglia di conducibilià per la pulizia.\n\n",
      "Deve essere compresa tra 0 e 10000uS/cm.\n\n", "Il valore di default è 9000uS/cm.\n\n"}},
    {"INFORMATION  MESSAGE  #EM07",
     {"Consente di impostare soglia di conducibilià per l'allarme.\n\n",
      "Deve essere compresa tra 0 e 10000uS/cm.\n\n", "Il valore di default è 9500uS/cm.\n\n"}},
};

}  // namespace

CreadparDlg::CreadparDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_READPAR), parent) {
    SetColouredControls({1069, 1070, 1071, 1072, 1073, 1074, 1075, 1091, 1092,
                         1119, 1133, 1134, 1135, 1136, 1137, 1138, 1139, 1140,
                         1141, 1142, 1143, 1144, 1145, 1146, 1148, 1183});
    OnCommand(kReadOnceButton, [this] { OnReadOnce(); });
    OnCommand(kSaveButton, [this] { SendFixedFrame(*this, kSaveCode, m_saveReply); });
    OnCommand(kRecoveryButton, [this] { SendFixedFrame(*this, kRecoveryCode, m_recoveryReply); });
    OnCommand(kClearButton, [this] { OnClear(); });
    // Handlers run long after this loop ends, so they capture r by value and look the row up
    // again. Each parameter gets its own entry, write code and reply string, so a reply to one set
    // button leaves the other replies alone.
    for (int r = 0; r < kParameterCount; ++r) {
        const ParamRow& row = kParamRows[r];
        OnCommand(row.setButtonId, [this, r] {
            SendEntryValue(*this, m_entry[r], kParamRows[r].writeCode, m_reply[r]);
        });
        OnCommand(row.helpButtonId, [this, r] { OnHelp(r); });
    }
}

bool CreadparDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetAllControlsFont(*PanelFont);
    return true;
}

// The same list serves both directions, controls to members and back. A field left out here would
// neither show its member nor be collected from the screen.
void CreadparDlg::DoDataExchange(DataExchange& dx) {
    for (int r = 0; r < kParameterCount; ++r) dx.Text(kReadParRows[r].fieldId, m_read[r]);
    dx.Text(kReadParRows[kHwPartRow].fieldId, m_read[kHwPartRow]);
    dx.Text(kReadParRows[kSwPartRow].fieldId, m_read[kSwPartRow]);
    for (int r = 0; r < kParameterCount; ++r) dx.Text(kParamRows[r].entryId, m_entry[r]);
    for (int r = 0; r < kParameterCount; ++r) dx.Text(kParamRows[r].replyId, m_reply[r]);
    dx.Text(kSaveReplyField, m_saveReply);
    dx.Text(kRecoveryReplyField, m_recoveryReply);
    dx.Text(kReadParRows[kSerialRow].fieldId, m_read[kSerialRow]);
}

// "Leggi una volta!": placeholders in the parameter fields (the identity
// fields keep their text), then the ten reads in row order, shown together.
// The controls' texts are not taken first.
void CreadparDlg::OnReadOnce() {
    // The row count comes from the table itself, so m_read must have at least as many elements as
    // kReadParRows has rows; a row added there needs a larger array in the header.
    ReadRows(*this, kReadParRows, m_read, static_cast<int>(std::size(kReadParRows)),
             ReplyCheck::Framed);
}

// "Clear!": empties the parameter, part-number, save and recovery fields; the
// serial number, the entries and the set replies keep their texts.
void CreadparDlg::OnClear() {
    for (int r = 0; r < kParameterCount; ++r) m_read[r].clear();
    m_read[kHwPartRow].clear();
    m_read[kSwPartRow].clear();
    m_saveReply.clear();
    m_recoveryReply.clear();
    // Rewrites every exchanged field from its member, not only the ones just cleared.
    UpdateData(false);
}

// The row must be 0 to 6, as the constructor's loop supplies it; it indexes kHelpTexts directly.
void CreadparDlg::OnHelp(int row) {
    const HelpText& help = kHelpTexts[row];
    QString text;
    // Joins the pieces in order and passes over unused entries: the text for row 4, the number of
    // averages, has three pieces and three nullptr entries. Each piece ends with its own blank
    // line, so no separator is added.
    for (const char* piece : help.pieces)
        if (piece != nullptr) text += QString::fromUtf8(piece);
    // Caption and pieces are decoded as UTF-8 because the Italian texts hold accented letters,
    // which take two bytes each; the source file has to stay in that encoding.
    MessageBox(text, QString::fromUtf8(help.caption), MsgIcon::Information);
}

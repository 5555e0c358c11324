#include "CWriteParDlg.h"

#include "Flow.h"
#include "Fonts.h"
#include "PanelExchanges.h"
#include "SerialLink.h"
#include "Templates.h"

namespace {

constexpr int kReadButton = 1155;
constexpr int kCalibrateButton = 1153;
constexpr int kSigma25Field = 1149;
constexpr int kCellConstantField = 1151;
constexpr int kTargetField = 1150;
constexpr int kNewCellField = 1152;
constexpr int kCalibReplyField = 1154;

constexpr int kCellConstantCode = 17;  // k_cella x 1000
constexpr int kSigma25Code = 11;       // averaged conductivity at 25 degC, tenths of uS/cm
constexpr int kCalibrateCode = 9;

// The cell constant is shown as "d.ddd", so only constants below 10 1/cm fit:
// the reply is used only when its first three value characters are "0".
bool CellConstantAccepted(TxStatus status, const char* reply) {
    return ReplyAccepted(status, reply, kCellConstantCode, ReplyCheck::Framed) && reply[4] == '0' &&
           reply[5] == '0' && reply[6] == '0';
}

}  // namespace

CWriteParDlg::CWriteParDlg(QWidget* parent) : Dialog(DialogTemplateById(IDD_CALIBRAZIONE), parent) {
    SetColouredControls({1149, 1150, 1151, 1152, 1154});
    OnCommand(kReadButton, [this] { OnRead(); });
    OnCommand(kCalibrateButton,
              [this] { SendEntryValue(*this, m_target, kCalibrateCode, m_calibReply); });
}

bool CWriteParDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    for (int id :
         {1, 2, 1149, 1150, 1151, 1152, 1153, 1154, 1155, 1163, 1164, 1165, 1166, 1167, 1168, 1169})
        SetControlFont(id, *PanelFont);
    return true;
}

void CWriteParDlg::DoDataExchange(DataExchange& dx) {
    dx.Text(kSigma25Field, m_sigma25);
    dx.Text(kCellConstantField, m_cellConstant);
    dx.Text(kTargetField, m_target);
    dx.Text(kNewCellField, m_newCell);
    dx.Text(kCalibReplyField, m_calibReply);
}

// "Leggi!": empties both values and shows that, reads the cell constant and
// the conductivity, shows both at the end. The controls' texts are not taken
// first.
void CWriteParDlg::OnRead() {
    m_cellConstant.clear();
    m_sigma25.clear();
    UpdateData(false);

    char reply[kReplyBufferSize] = {};
    const TxStatus status = ReadCode(kCellConstantCode, reply);
    measure::PublishRead(kCellConstantCode, status, reply, CellConstantAccepted(status, reply));
    if (CellConstantAccepted(status, reply))
        m_cellConstant = ReplyText(reply, kCellConstant);
    else
        ShowReadFailure(*this, status);

    char sigmaReply[kReplyBufferSize] = {};
    if (ReadChecked(*this, kSigma25Code, ReplyCheck::Framed, sigmaReply))
        m_sigma25 = ReplyText(sigmaReply, kSixPlusOne);

    UpdateData(false);
}

#include "AcceptancePanelRecords.h"

#include <QLabel>
#include <QPushButton>

#include "Certificate.h"
#include "CriteriaDialog.h"
#include "Dialog.h"
#include "SeriesRecorder.h"

namespace {

QRect Place(int x, int y, int cx, int cy) {
    return QRect(Dialog::DluToPixelsX(x), Dialog::DluToPixelsY(y), Dialog::DluToPixelsX(cx),
                 Dialog::DluToPixelsY(cy));
}

}  // namespace

AcceptancePanelRecords::AcceptancePanelRecords(Dialog& panel) : m_panel(panel) {
    m_criteriaButton = new QPushButton(QStringLiteral("Criteri di collaudo..."), &panel);
    m_criteriaButton->setObjectName(QStringLiteral("id%1").arg(kCriteriaButtonId));
    m_criteriaButton->setGeometry(Place(305, 114, 130, 18));
    m_certificateButton = new QPushButton(QStringLiteral("Certificato..."), &panel);
    m_certificateButton->setObjectName(QStringLiteral("id%1").arg(kCertificateButtonId));
    m_certificateButton->setGeometry(Place(305, 138, 130, 18));
    m_certificateButton->setEnabled(false);
    m_verdict = new QLabel(&panel);
    m_verdict->setObjectName(QStringLiteral("id%1").arg(kVerdictTextId));
    m_verdict->setGeometry(Place(24, 124, 270, 44));
    m_verdict->setWordWrap(true);
    m_verdict->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QWidget* widget :
         {static_cast<QWidget*>(m_criteriaButton), static_cast<QWidget*>(m_certificateButton),
          static_cast<QWidget*>(m_verdict)}) {
        widget->setFont(Dialog::DialogFont());
        // After the panel's own controls in the tab order.
        widget->setFocusPolicy(widget == m_verdict ? Qt::NoFocus : Qt::StrongFocus);
    }
    QObject::connect(m_criteriaButton, &QPushButton::clicked, &panel, [this] { OnCriteria(); });
    QObject::connect(m_certificateButton, &QPushButton::clicked, &panel,
                     [this] { OnCertificate(); });
    Refresh();
}

void AcceptancePanelRecords::Refresh() {
    SeriesRecorder* recorder = SeriesRecorder::Installed();
    if (recorder == nullptr) return;
    if (recorder->Changes() != m_seenChanges) {
        if (recorder->Running()) m_warning.clear();  // a new series
        m_seenChanges = recorder->Changes();
    }
    if (const std::optional<QString> warning = recorder->TakeWarning()) m_warning = *warning;
    QString text;
    const StoredSeries* last = recorder->Last();
    if (last != nullptr && !recorder->Running()) {
        const Verdict& verdict = recorder->LastVerdict();
        text = QStringLiteral("Esito: ") + QString::fromStdString(verdict.Text());
        if (last->start.state == SeriesState::kStopped)
            text += QStringLiteral(" (serie interrotta)");
    }
    if (!m_warning.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + m_warning;
    m_verdict->setText(text);
    m_certificateButton->setEnabled(last != nullptr && !recorder->Running());
}

void AcceptancePanelRecords::OnCriteria() {
    EditCriteria(m_panel.GetPrompter(), &m_panel);
}

void AcceptancePanelRecords::OnCertificate() {
    SeriesRecorder* recorder = SeriesRecorder::Installed();
    if (recorder == nullptr || recorder->Last() == nullptr || recorder->Running()) return;
    std::optional<QString> path = m_panel.GetPrompter().SaveFileName(&m_panel);
    if (!path) return;
    if (!path->endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        *path += QStringLiteral(".pdf");
    QString error;
    if (!WriteCertificate(*recorder->Last(), *path, error))
        m_panel.MessageBox(
            QStringLiteral("Impossibile scrivere il certificato\n%1\n%2").arg(*path, error),
            QStringLiteral("Certificato di collaudo"), MsgIcon::Error);
}

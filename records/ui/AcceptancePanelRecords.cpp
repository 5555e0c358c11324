/*
 * Adds two buttons and three labels to the acceptance panel and fills the labels from the
 * SeriesRecorder's state. The constructor makes the widgets as children of the panel and ends with
 * a first Refresh(), which works out word, name and text anew and then writes them together with
 * the certificate button's state. The archive's warning is the one text kept from call to call, in
 * m_warning. The clicks lead to the criteria dialog or to a certificate of the recorder's last
 * series.
 */
#include "AcceptancePanelRecords.h"

#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include "Certificate.h"
#include "CriteriaDialog.h"
#include "Dialog.h"
#include "Fonts.h"
#include "SeriesRecorder.h"

namespace {

// The positions below are in dialog units. Each of the four values is converted by itself, so the
// widgets keep their place beside the panel's controls when the dialog font changes the size of a
// unit.
QRect Place(int x, int y, int cx, int cy) {
    return QRect(Dialog::DluToPixelsX(x), Dialog::DluToPixelsY(y), Dialog::DluToPixelsX(cx),
                 Dialog::DluToPixelsY(cy));
}

// "2304517, 13:28"; the date too when the series began on another day.
QString SeriesName(const StoredSeries& series) {
    const QString matricola = QString::fromLatin1(series.start.identity.serialNumber.c_str());
    const QDateTime started =
        QDateTime::fromString(series.start.startedAt, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The stored text stands as it is when it does not parse, so that the series still has a name.
    QString when = series.start.startedAt;
    if (started.isValid())
        when = started.date() == QDate::currentDate()
                   ? started.toString(QStringLiteral("HH:mm"))
                   : started.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    return (matricola.isEmpty() ? QStringLiteral("—") : matricola) + QStringLiteral(", ") + when;
}

}  // namespace

// Whatever is neither of the two compared words gets amber, an unknown word included.
QString OutcomeColour(const QString& outcome) {
    if (outcome == QLatin1String(kConformeWord)) return QStringLiteral("#1a7f1a");
    if (outcome == QLatin1String(kNonConformeWord)) return QStringLiteral("#c41414");
    return QStringLiteral("#b86e00");  // INTERROTTA, NON GIUDICATA
}

// The panel owns the widgets, but the click handlers capture this object: it has to live as long
// as the panel can be clicked.
AcceptancePanelRecords::AcceptancePanelRecords(Dialog& panel, SeriesRecorder* recorder)
    : m_panel(panel), m_recorder(recorder) {
    m_criteriaButton = new QPushButton(QStringLiteral("Criteri di collaudo..."), &panel);
    m_criteriaButton->setObjectName(QStringLiteral("id%1").arg(kCriteriaButtonId));
    m_criteriaButton->setGeometry(Place(305, 114, 130, 18));
    m_certificateButton = new QPushButton(QStringLiteral("Certificato..."), &panel);
    m_certificateButton->setObjectName(QStringLiteral("id%1").arg(kCertificateButtonId));
    m_certificateButton->setGeometry(Place(305, 138, 130, 18));
    m_certificateButton->setEnabled(false);
    m_outcome = new QLabel(&panel);
    m_outcome->setObjectName(QStringLiteral("id%1").arg(kOutcomeWordId));
    m_outcome->setGeometry(Place(24, 122, 118, 16));
    m_outcome->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_series = new QLabel(&panel);
    m_series->setObjectName(QStringLiteral("id%1").arg(kSeriesNameId));
    // The series' name starts in the word's own place and Refresh() moves it. With a word shown it
    // begins at 144, just past the word's 24 + 118 = 142, and is 150 wide: both forms end at 294,
    // clear of the buttons at 305.
    m_series->setGeometry(Place(24, 122, 270, 16));
    m_series->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_series->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_verdict = new QLabel(&panel);
    m_verdict->setObjectName(QStringLiteral("id%1").arg(kVerdictTextId));
    m_verdict->setGeometry(Place(24, 139, 270, 36));
    m_verdict->setWordWrap(true);
    m_verdict->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QLabel* label : {m_outcome, m_series, m_verdict}) {
        // Plain text, so that a serial number or an archive message holding "<" is shown literally
        // and not read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setFont(Dialog::DialogFont());
        label->setFocusPolicy(Qt::NoFocus);
    }
    // Set after the loop above, which gives all three labels the dialog's font and would undo it.
    QFont large = Dialog::DialogFont();
    large.setPixelSize(20);
    large.setBold(true);
    m_outcome->setFont(large);
    // The buttons look like the panel's own; after its controls in the tab order.
    for (QPushButton* button : {m_criteriaButton, m_certificateButton}) {
        button->setFont(PanelFont != nullptr ? *PanelFont : Dialog::DialogFont());
        button->setFocusPolicy(Qt::StrongFocus);
    }
    QObject::connect(m_criteriaButton, &QPushButton::clicked, &panel, [this] { OnCriteria(); });
    QObject::connect(m_certificateButton, &QPushButton::clicked, &panel,
                     [this] { OnCertificate(); });
    Refresh();
}

void AcceptancePanelRecords::Refresh() {
    SeriesRecorder* const recorder = m_recorder;
    if (recorder == nullptr) return;
    // The old warning goes before TakeWarning() is asked: in the other order a warning of the new
    // series would be wiped at once.
    if (recorder->Changes() != m_seenChanges) {
        if (recorder->Running() && !recorder->Suspended()) m_warning.clear();  // a new series
        m_seenChanges = recorder->Changes();
    }
    if (const std::optional<QString> warning = recorder->TakeWarning()) m_warning = *warning;
    QString word, name, text;
    const StoredSeries* last = recorder->Last();
    // Suspended() is tested before Running(), so a series for which both hold is named as
    // suspended. The word stays empty in these two branches, since there is no outcome yet.
    if (last != nullptr && recorder->Suspended()) {
        name = QStringLiteral("Serie sospesa: ") + SeriesName(*last);
        text = QStringLiteral(
            "Il pannello è stato chiuso durante la serie: nessuna acquisizione finché la serie "
            "non viene fermata o sostituita.");
    } else if (last != nullptr && recorder->Running()) {
        name = QStringLiteral("Serie in corso: ") + SeriesName(*last);
    } else if (last != nullptr) {
        const Verdict& verdict = recorder->LastVerdict();
        word = QString::fromStdString(verdict.Word());
        name = QStringLiteral("Ultima serie: ") + SeriesName(*last);
        text = QString::fromStdString(verdict.Reason());
    }
    if (!m_warning.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + m_warning;
    m_outcome->setText(word);
    m_outcome->setStyleSheet(word.isEmpty() ? QString()
                                            : QStringLiteral("color: %1").arg(OutcomeColour(word)));
    m_outcome->setAccessibleName(word.isEmpty() ? QString() : QStringLiteral("Esito: ") + word);
    // Beside the word, or where the word would be when there is none yet.
    m_series->setGeometry(word.isEmpty() ? Place(24, 122, 270, 16) : Place(144, 122, 150, 16));
    m_series->setText(name);
    m_verdict->setText(text);
    m_certificateButton->setEnabled(last != nullptr && !recorder->Running());
}

void AcceptancePanelRecords::PanelClosedDuringSeries() {
    if (m_recorder != nullptr) m_recorder->Suspend();
}

void AcceptancePanelRecords::OnCriteria() {
    EditCriteria(m_panel.GetPrompter(), &m_panel, m_recorder);
}

void AcceptancePanelRecords::OnCertificate() {
    SeriesRecorder* const recorder = m_recorder;
    // Checked again at the click, because the button's state dates from the last Refresh() and the
    // recorder may have moved on since.
    if (recorder == nullptr || recorder->Last() == nullptr || recorder->Running()) return;
    std::optional<QString> path = m_panel.GetPrompter().SaveFileName(&m_panel);
    if (!path) return;
    // "prova" becomes "prova.pdf", while "prova.PDF" stays as typed.
    if (!path->endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        *path += QStringLiteral(".pdf");
    QString error;
    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    // The heading is read from the settings at each certificate, so a change to it shows on the
    // next one.
    if (!WriteCertificate(*recorder->Last(), LoadCertificateHeading(*settings), *path, error))
        m_panel.MessageBox(
            QStringLiteral("Impossibile scrivere il certificato\n%1\n%2").arg(*path, error),
            QStringLiteral("Certificato di collaudo"), MsgIcon::Error);
}

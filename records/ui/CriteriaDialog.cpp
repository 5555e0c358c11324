/*
 * Edits the acceptance criteria as six texts and turns them into numbers only on OK. The texts and
 * the parsed Criteria travel separately: EditCriteria stores the texts, so the form reopens as it
 * was typed, and hands the parsed result to the recorder. SavedCriteria takes the same path
 * without a window, from stored texts to Criteria.
 */
#include "CriteriaDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "OkCancelButtons.h"
#include "Prompter.h"
#include "SeriesRecorder.h"

CriteriaDialog::CriteriaDialog(const CriteriaTexts& texts, Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_prompter(prompter) {
    setWindowTitle(QStringLiteral("Criteri di collaudo"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(
        QStringLiteral("Un campo lasciato vuoto non viene giudicato. Decimali con la virgola."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    // The position in this array is the field's identity: `labels`, `values`, kCriteriaFieldIds
    // and the indices in Texts() must keep one order. Index 2, for example, is the maximum
    // deviation in all four; moving one entry alone would file a value under another criterion.
    const QString labels[] = {
        QStringLiteral("Riferimento di conducibilità a 25 °C (µS/cm)"),
        QStringLiteral("Tolleranza della media di s_25_med (% del riferimento)"),
        QStringLiteral("Deviazione standard relativa massima di s_25_med (%)"),
        QStringLiteral("Temperatura minima (°C)"),
        QStringLiteral("Temperatura massima (°C)"),
        QStringLiteral("Acquisizioni non riuscite ammesse"),
    };
    const QString values[] = {texts.reference,      texts.tolerance,      texts.maxSd,
                              texts.temperatureMin, texts.temperatureMax, texts.maxFailed};
    for (int i = 0; i < 6; ++i) {
        m_fields[i] = new QLineEdit(values[i], this);
        // Index 0 gives the object name "id1323", index 5 "id1328".
        m_fields[i]->setObjectName(QStringLiteral("id%1").arg(kCriteriaFieldIds[i]));
        form->addRow(labels[i], m_fields[i]);
    }
    layout->addLayout(form);
    QDialogButtonBox* const buttons = OkCancelButtons(*this);
    layout->addWidget(buttons);
}

CriteriaTexts CriteriaDialog::Texts() const {
    CriteriaTexts t;
    t.reference = m_fields[0]->text().trimmed();
    t.tolerance = m_fields[1]->text().trimmed();
    t.maxSd = m_fields[2]->text().trimmed();
    t.temperatureMin = m_fields[3]->text().trimmed();
    t.temperatureMax = m_fields[4]->text().trimmed();
    t.maxFailed = m_fields[5]->text().trimmed();
    return t;
}

// Parses straight into m_criteria, so Result() is to be read only after the dialog was accepted. A
// text that does not parse is reported with the parser's own message, and the dialog stays open
// for correction.
void CriteriaDialog::accept() {
    QString error;
    if (!CriteriaFromTexts(Texts(), m_criteria, error)) {
        m_prompter.MessageBox(this, error, QStringLiteral("Criteri di collaudo"), MsgIcon::Warning);
        return;
    }
    QDialog::accept();
}

bool EditCriteria(Prompter& prompter, QWidget* parent, SeriesRecorder* recorder) {
    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    CriteriaDialog dialog(LoadCriteriaTexts(*settings), prompter, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    SaveCriteriaTexts(*settings, dialog.Texts());
    // accept() has already parsed these texts, so the recorder gets the numbers that belong to the
    // texts just saved.
    if (recorder != nullptr) recorder->SetCriteria(dialog.Result());
    return true;
}

// Opens the settings anew at each call, so it sees what EditCriteria last saved. The error text is
// dropped: nothing is shown to the operator here.
Criteria SavedCriteria() {
    const std::unique_ptr<QSettings> settings = OpenSettingsStore();
    Criteria criteria;
    QString error;
    CriteriaFromTexts(LoadCriteriaTexts(*settings), criteria, error);  // a bad file: none
    return criteria;
}

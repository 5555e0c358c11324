// "Criteri di collaudo": the acceptance criteria, six fields, remembered in
// the settings (group "Criteri"). An empty field is not judged.
#pragma once

#include <QDialog>
#include <memory>

#include "CriteriaSettings.h"
#include "SettingsStore.h"

class Prompter;
class QLineEdit;
class QSettings;
class SeriesRecorder;

// Control ids of the acceptance panel's additions and of this window.
constexpr int kCriteriaButtonId = 1320;     // "Criteri di collaudo..."
constexpr int kCertificateButtonId = 1321;  // "Certificato..."
constexpr int kVerdictTextId = 1322;        // why the outcome, under the end box
constexpr int kCriteriaFieldIds[] = {1323, 1324, 1325, 1326, 1327, 1328};
constexpr int kOutcomeWordId = 1329;  // the outcome's word, large and coloured
constexpr int kSeriesNameId = 1345;   // which series the outcome belongs to

class CriteriaDialog : public QDialog {
public:
    CriteriaDialog(const CriteriaTexts& texts, Prompter& prompter, QWidget* parent = nullptr);

    CriteriaTexts Texts() const;
    // The criteria of the last accepted texts.
    const Criteria& Result() const { return m_criteria; }
    QLineEdit* Field(int index) const { return m_fields[index]; }

    // OK: closes only when every field reads; otherwise says which does not.
    void accept() override;

private:
    Prompter& m_prompter;
    QLineEdit* m_fields[6];
    Criteria m_criteria;
};

// Opens the window over `parent`; on OK saves the criteria to the settings
// and gives them to `recorder` (when there is one) for the next series. True
// on OK.
bool EditCriteria(Prompter& prompter, QWidget* parent, SeriesRecorder* recorder);
// The criteria from the settings (for the recorder at start-up).
Criteria SavedCriteria();

// What the acceptance panel gains from the records: "Criteri di collaudo...",
// "Certificato..." and the verdict text, placed in the panel's free band so
// that none of its own controls moves. The panel calls Refresh() after each
// step and after Stop; the verdict appears after the end box.
#pragma once

#include <QString>

class Dialog;
class QLabel;
class QPushButton;

class AcceptancePanelRecords {
public:
    explicit AcceptancePanelRecords(Dialog& panel);

    // Shows the verdict of a series that has ended, and the archive's warning
    // of the running one.
    void Refresh();

private:
    void OnCriteria();
    void OnCertificate();

    Dialog& m_panel;
    QPushButton* m_criteriaButton;
    QPushButton* m_certificateButton;
    QLabel* m_verdict;
    int m_seenChanges = -1;
    QString m_warning;
};

// What the acceptance panel gains from the records: "Criteri di collaudo...",
// "Certificato..." and the outcome of the last series, placed in the panel's
// free band so that none of its own controls moves. The panel calls Refresh()
// after each step and after Stop; the outcome appears after the end box.
#pragma once

#include <QString>

class Dialog;
class QLabel;
class QPushButton;
class SeriesRecorder;

class AcceptancePanelRecords {
public:
    // `recorder`: the one listening to the panel's series, handed in by the
    // application; nullptr: none, so no outcome is shown, "Certificato..."
    // stays disabled and the criteria only go to the settings.
    AcceptancePanelRecords(Dialog& panel, SeriesRecorder* recorder);

    // Shows which series the panel speaks of and its outcome once it ended,
    // and the archive's warning of the running one.
    void Refresh();
    // The panel closes while its ticks drive a series: the series takes no
    // more acquisitions and the archive shows it "sospesa".
    void PanelClosedDuringSeries();

private:
    void OnCriteria();
    void OnCertificate();

    Dialog& m_panel;
    SeriesRecorder* m_recorder;
    QPushButton* m_criteriaButton;
    QPushButton* m_certificateButton;
    QLabel* m_outcome;  // the outcome's word, large and coloured
    QLabel* m_series;   // "Ultima serie: 2304517, 13:28"
    QLabel* m_verdict;  // why, and the archive's warning
    int m_seenChanges = -1;
    QString m_warning;
};

// The colour the outcome's word is shown in: green CONFORME, red NON
// CONFORME, amber INTERROTTA and NON GIUDICATA.
QString OutcomeColour(const QString& outcome);

// The acceptance criteria kept in the program's settings, group "Criteri".
// Each figure is stored as typed; an empty one is not judged. Failed
// acquisitions default to 0 allowed.
#pragma once

#include <QString>

#include "Verdict.h"

class QSettings;

// The criteria as the window shows them: one text per field.
struct CriteriaTexts {
    QString reference, tolerance, maxSd, temperatureMin, temperatureMax, maxFailed;
};

CriteriaTexts LoadCriteriaTexts(QSettings& settings);
void SaveCriteriaTexts(QSettings& settings, const CriteriaTexts& texts);

// Reads the texts into criteria. False with an Italian message naming the
// field that is wrong.
bool CriteriaFromTexts(const CriteriaTexts& texts, Criteria& criteria, QString& error);

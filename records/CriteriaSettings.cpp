/*
 * Carries the acceptance criteria between the program's settings, the texts a window shows and the
 * numbers they stand for. Loading and saving move the texts as they are, under the same keys,
 * without judging them; CriteriaFromTexts is where they are parsed and then checked as a whole.
 */
#include "CriteriaSettings.h"

#include <QSettings>

namespace {

const QString kGroup = QStringLiteral("Criteri");

}  // namespace

CriteriaTexts LoadCriteriaTexts(QSettings& settings) {
    settings.beginGroup(kGroup);
    CriteriaTexts t;
    t.reference = settings.value(QStringLiteral("riferimento")).toString();
    t.tolerance = settings.value(QStringLiteral("tolleranza")).toString();
    t.maxSd = settings.value(QStringLiteral("deviazione_relativa_max")).toString();
    t.temperatureMin = settings.value(QStringLiteral("temperatura_min")).toString();
    t.temperatureMax = settings.value(QStringLiteral("temperatura_max")).toString();
    // The default serves only when the key is missing: a text saved empty comes back empty.
    t.maxFailed =
        settings.value(QStringLiteral("non_riuscite_max"), QStringLiteral("0")).toString();
    // Without this the caller's later keys would land under the group.
    settings.endGroup();
    return t;
}

void SaveCriteriaTexts(QSettings& settings, const CriteriaTexts& t) {
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("riferimento"), t.reference);
    settings.setValue(QStringLiteral("tolleranza"), t.tolerance);
    settings.setValue(QStringLiteral("deviazione_relativa_max"), t.maxSd);
    settings.setValue(QStringLiteral("temperatura_min"), t.temperatureMin);
    settings.setValue(QStringLiteral("temperatura_max"), t.temperatureMax);
    settings.setValue(QStringLiteral("non_riuscite_max"), t.maxFailed);
    settings.endGroup();
    // Writes the changes out now instead of at some later moment.
    settings.sync();
}

// The chain stops at the first text that fails, so the message is about that one, and
// ValidateCriteria runs only once all the figures have parsed. Parsing fills a local copy: on
// failure `criteria` keeps its former value.
bool CriteriaFromTexts(const CriteriaTexts& t, Criteria& criteria, QString& error) {
    Criteria c;
    std::string message;
    const bool ok =
        ParseCriterionNumber(t.reference.toStdString(), "Riferimento", c.reference, message) &&
        ParseCriterionNumber(t.tolerance.toStdString(), "Tolleranza", c.tolerancePercent,
                             message) &&
        ParseCriterionNumber(t.maxSd.toStdString(), "Deviazione standard relativa massima",
                             c.maxRelativeSdPercent, message) &&
        ParseCriterionNumber(t.temperatureMin.toStdString(), "Temperatura minima", c.temperatureMin,
                             message) &&
        ParseCriterionNumber(t.temperatureMax.toStdString(), "Temperatura massima",
                             c.temperatureMax, message) &&
        ParseFailedLimit(t.maxFailed.trimmed().toStdString(), c.maxFailed, message) &&
        ValidateCriteria(c, message);
    if (!ok) {
        error = QString::fromStdString(message);
        return false;
    }
    criteria = c;
    return true;
}

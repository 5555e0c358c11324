/*
 * Each call builds a new QSettings, owned by the caller, from two fixed names.
 */
#include "SettingsStore.h"

#include <QSettings>

#include "Strings.h"

std::unique_ptr<QSettings> OpenSettingsStore() {
    return std::make_unique<QSettings>(QString::fromUtf8(kSettingsCompanyKey),
                                       QString::fromLatin1(kSettingsApplicationKey));
}

// The program's settings store, the one file the desktop program and tarvo_cli
// share: the recent files, the COM table and last connection ("Porte"), the
// acceptance criteria ("Criteri") and the archive's server ("Archivio").
// Everything that reads or writes a setting opens it here.
#pragma once

#include <memory>

class QSettings;

std::unique_ptr<QSettings> OpenSettingsStore();

#include "UnitCertificateFile.h"

#include <QGuiApplication>
#include <QSettings>

#include "Certificate.h"
#include "Commands.h"
#include "SettingsStore.h"
#include "UnitCertificate.h"

// The unit's certificate, headed as the desktop program heads it (Strumenti,
// Intestazione del certificato). Painting takes fonts, so a GUI application,
// though no display.
bool WriteUnitCertificateFile(const std::string& path, const procedure::UnitRecord& unit) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char program[] = "tarvo_cli";
    static char* argv[] = {program, nullptr};
    const QGuiApplication fonts(argc, argv);
    QString error;
    if (WriteUnitCertificate(unit, LoadCertificateHeading(*OpenSettingsStore()),
                             QString::fromLocal8Bit(path.c_str()), error))
        return true;
    PrintLine(stderr, "tarvo_cli: impossibile scrivere il certificato " + path + ": " +
                          error.toStdString() + ".");
    return false;
}

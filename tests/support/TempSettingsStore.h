// A settings store in a temporary folder of its own, for a test that reads or
// writes the program's settings (the COM table, the criteria, the archive's
// server): QSettings' user paths in this process, and XDG_CONFIG_HOME for the
// programs the test starts. When it goes, the store of before is back (stores
// nest: a case's own store inside the program's).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

class TempSettingsStore {
public:
    TempSettingsStore()
        : m_hadBefore(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          m_before(qgetenv("XDG_CONFIG_HOME")) {
        if (m_folder.isValid()) Use(m_folder.path());
    }
    ~TempSettingsStore() {
        if (!m_folder.isValid()) return;
        if (m_hadBefore) {
            Use(QString::fromLocal8Bit(m_before));
        } else {
            qunsetenv("XDG_CONFIG_HOME");
            const QString standard = QDir::homePath() + QStringLiteral("/.config");
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, standard);
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, standard);
        }
    }
    TempSettingsStore(const TempSettingsStore&) = delete;
    TempSettingsStore& operator=(const TempSettingsStore&) = delete;

    bool Ok() const { return m_folder.isValid(); }
    QString Folder() const { return m_folder.path(); }

private:
    static void Use(const QString& folder) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
        qputenv("XDG_CONFIG_HOME", folder.toLocal8Bit());
    }

    const bool m_hadBefore;
    const QByteArray m_before;
    QTemporaryDir m_folder;
};

// The recent-file list: the last documents opened or saved, most recent
// first, kept in the settings store between runs. It is the only thing the
// program keeps there.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

class RecentFileList {
public:
    // Loads the list from `settings`; keeps at most `size` entries.
    RecentFileList(QSettings& settings, int size);

    // Puts `path` (made absolute) at the top, dropping an older entry of the
    // same file and the oldest beyond the size, and stores the list.
    void Add(const QString& path);
    const QStringList& Files() const { return m_files; }

private:
    void Store();

    QSettings& m_settings;
    int m_size;
    QStringList m_files;
};

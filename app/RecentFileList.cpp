/*
 * Reads the numbered entries once, at construction, and from then on treats the in-memory list as
 * the working copy: each Add changes that list and then rewrites every slot of the store from it.
 */
#include "RecentFileList.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// Group and keys of the list in the settings store: File1 is the most recent.
const char kGroup[] = "Recent File List";
QString EntryKey(int index) {
    return QStringLiteral("File%1").arg(index + 1);
}

}  // namespace

RecentFileList::RecentFileList(QSettings& settings, int size) : m_settings(settings), m_size(size) {
    m_settings.beginGroup(QLatin1String(kGroup));
    for (int i = 0; i < m_size; ++i) {
        const QString path = m_settings.value(EntryKey(i)).toString();
        // Empty and repeated entries are skipped: File1=a, File2 empty, File3=a loads as the
        // single entry a.
        if (!path.isEmpty() && !m_files.contains(path)) m_files.append(path);
    }
    m_settings.endGroup();
}

void RecentFileList::Add(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_files.removeAll(absolute);
    m_files.prepend(absolute);
    while (m_files.size() > m_size) m_files.removeLast();
    Store();
}

void RecentFileList::Store() {
    m_settings.beginGroup(QLatin1String(kGroup));
    // Visits every slot, not just the used ones, so that keys left by a longer list are removed
    // and do not return at the next start.
    for (int i = 0; i < m_size; ++i) {
        if (i < m_files.size())
            m_settings.setValue(EntryKey(i), m_files[i]);
        else
            m_settings.remove(EntryKey(i));
    }
    m_settings.endGroup();
    m_settings.sync();
}

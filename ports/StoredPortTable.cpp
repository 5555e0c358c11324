/*
 * Keeps the COM table and the last connection's choices in step with the settings store. The
 * constructor reads one settings group into plain text maps, which the table and ParseLastChoices
 * then check. Refresh, Move and Forget change the table in memory first and write it out through
 * Save only when something changed. A store found damaged stays unwritten, and the program goes on
 * with what it holds in memory.
 */
#include "StoredPortTable.h"

#include <errno.h>

#include <QSettings>
#include <QStringList>
#include <cstdio>

#include "Discovery.h"
#include "PortMap.h"
#include "Strings.h"

namespace {

// Each table entry is a subgroup of this group, while the two last choices are keys directly in
// it. Save removes subgroups only, so it leaves those keys alone.
const char kGroup[] = "Porte";
const char kLastPort[] = "ultima_porta";
const char kLastBaud[] = "ultima_velocita";

void Warn(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

// A stored value as text; a hand-written value with commas, which the store
// reads as a list, is joined back.
std::string ValueText(const QVariant& value) {
    // The separator is fixed, so "a,b" written by hand comes back as "a, b".
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", ")).toStdString();
    return value.toString().toStdString();
}

bool SameRows(const std::vector<PortRow>& a, const std::vector<PortRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const PortRow& x = a[i];
        const PortRow& y = b[i];
        if (x.number != y.number || x.present != y.present || x.device != y.device ||
            x.byIdPath != y.byIdPath || x.description != y.description ||
            x.serialNumber != y.serialNumber || x.manufacturer != y.manufacturer)
            return false;
    }
    return true;
}

}  // namespace

StoredPortTable::StoredPortTable() : m_settings(OpenSettingsStore()) {
    // Must come before any Save, because it sets the flag that keeps a damaged file from being
    // rewritten.
    CheckStore(false);
    std::vector<StoredGroup> groups;
    std::map<std::string, std::string> top;
    m_settings->beginGroup(QString::fromLatin1(kGroup));
    for (const QString& key : m_settings->childKeys())
        top[key.toStdString()] = ValueText(m_settings->value(key));
    for (const QString& name : m_settings->childGroups()) {
        StoredGroup group;
        group.name = name.toStdString();
        m_settings->beginGroup(name);
        for (const QString& key : m_settings->allKeys())
            group.values[key.toStdString()] = ValueText(m_settings->value(key));
        m_settings->endGroup();
        groups.push_back(group);
    }
    m_settings->endGroup();
    m_table.Load(groups, m_warnings);
    m_last = ParseLastChoices(top, m_warnings);
    for (const std::string& warning : m_warnings) Warn(warning);
}

StoredPortTable::~StoredPortTable() = default;

void StoredPortTable::CheckStore(bool writing) {
    const std::string file = m_settings->fileName().toStdString();
    std::string problem;
    switch (m_settings->status()) {
        case QSettings::NoError:
            break;
        case QSettings::FormatError:
            // A damaged file is not written over, so that nothing in it is lost.
            m_damaged = true;
            problem = "Il file delle impostazioni \"" + file +
                      "\" è danneggiato: vale quello che se ne legge e non viene riscritto; i "
                      "nomi COM nuovi e le ultime scelte valgono fino alla chiusura del programma.";
            break;
        case QSettings::AccessError:
            problem = writing ? "Il file delle impostazioni \"" + file +
                                    "\" non si può scrivere: i nomi COM e le ultime scelte "
                                    "valgono solo fino alla chiusura del programma."
                              : "Il file delle impostazioni \"" + file + "\" non si può leggere.";
            break;
    }
    // Refresh may save many times, so an unchanged problem is printed once. A check that finds
    // none clears the memory, and the same problem is then reported if it returns.
    if (!problem.empty() && problem != m_storeProblem) Warn(problem);
    m_storeProblem = problem;
}

void StoredPortTable::Save() {
    if (m_damaged) return;
    m_settings->beginGroup(QString::fromLatin1(kGroup));
    const std::vector<std::string>& leftOut = m_table.LeftOut();
    for (const QString& name : m_settings->childGroups()) {
        bool keep = false;
        for (const std::string& left : leftOut) keep = keep || name.toStdString() == left;
        // Clears the old subgroups first, otherwise a moved or forgotten entry would come back at
        // the next start. Groups that Load left out stay for the operator to correct.
        if (!keep) m_settings->remove(name);
    }
    for (const StoredGroup& group : m_table.Store()) {
        m_settings->beginGroup(QString::fromStdString(group.name));
        for (const auto& [key, value] : group.values)
            m_settings->setValue(QString::fromStdString(key), QString::fromStdString(value));
        m_settings->endGroup();
    }
    m_settings->endGroup();
    // Forces the write now, so that the status read next tells whether it worked.
    m_settings->sync();
    CheckStore(true);
}

bool StoredPortTable::Refresh() {
    std::vector<std::string> notes;
    if (m_table.Update(DiscoverSerialDevices(), notes)) Save();
    for (const std::string& note : notes) Warn(note);
    std::vector<PortRow> rows = m_table.Rows();
    // Plugging in a known adapter changes the rows but not necessarily the entries, so this is
    // judged apart from Update's result. The first call returns true even for an empty table.
    const bool changed = !m_refreshed || !SameRows(rows, m_lastRows);
    m_lastRows = std::move(rows);
    m_refreshed = true;
    return changed;
}

bool StoredPortTable::Move(int from, int to, std::string& error) {
    if (!m_table.Move(from, to, error)) return false;
    Save();
    // The next Refresh compares against these rows, so it won't report this move as a change.
    m_lastRows = m_table.Rows();
    // The port of the last connection follows its adapter to the new name.
    if (m_last.portChoice == from - 1) RememberConnection(to - 1, m_last.baudChoice);
    return true;
}

bool StoredPortTable::Forget(int number, std::string& error) {
    if (!m_table.Forget(number, error)) return false;
    Save();
    m_lastRows = m_table.Rows();
    return true;
}

void StoredPortTable::RememberConnection(int portChoice, int baudChoice) {
    const std::string port = PortMap::ComName(portChoice);
    if (port.empty() || baudChoice < 0 || baudChoice > 1) return;
    // Set before the damaged check, so the choice holds for this run even when it can't be stored.
    m_last.portChoice = portChoice;
    m_last.baudChoice = baudChoice;
    if (m_damaged) return;
    m_settings->beginGroup(QString::fromLatin1(kGroup));
    m_settings->setValue(QString::fromLatin1(kLastPort), QString::fromStdString(port));
    m_settings->setValue(QString::fromLatin1(kLastBaud),
                         QString::fromLatin1(baudChoice == 0 ? "9600" : "115200"));
    m_settings->endGroup();
    m_settings->sync();
    CheckStore(true);
}

// The COM table kept in the application's settings store, matched against the
// serial devices present now. The serial panel, the port table window and
// tarvo_cli each hold one while they need it; they share the table through
// the settings file, which the desktop program and tarvo_cli both open.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PortTable.h"
#include "SettingsStore.h"

class PortMap;
class QSettings;

class StoredPortTable {
public:
    // Reads the table from the settings store. Entries that are not valid
    // are left out, each with a warning on stderr; a store that is damaged is
    // reported there too, taken as far as it reads, and never written.
    StoredPortTable();
    ~StoredPortTable();

    // Looks at the devices present and updates the table, storing it when a
    // device was seen for the first time. Returns true when the rows changed
    // since the last refresh.
    bool Refresh();

    const PortTable& Table() const { return m_table; }
    std::vector<PortRow> Rows() const { return m_table.Rows(); }

    // Gives `map` the paths of the table, below its --port mappings.
    void Apply(PortMap& map) const { m_table.FillPortMap(map); }

    // Moves or forgets an entry and stores the table. False with an Italian
    // reason when the table refuses; a store that cannot be written is told
    // by StoreProblem() and the change holds for this run. A move takes the
    // remembered port of the last connection along.
    bool Move(int from, int to, std::string& error);
    bool Forget(int number, std::string& error);

    // The port and rate of the last successful connection (COM1 and 115200
    // when none is stored), and storing them.
    LastChoices Last() const { return m_last; }
    void RememberConnection(int portChoice, int baudChoice);

    // Why the settings file could not be read or written, in Italian; empty
    // when it could.
    const std::string& StoreProblem() const { return m_storeProblem; }
    // The warnings of the last reading, one per entry left out.
    const std::vector<std::string>& Warnings() const { return m_warnings; }

private:
    void Save();
    void CheckStore(bool writing);

    std::unique_ptr<QSettings> m_settings;
    PortTable m_table;
    LastChoices m_last;
    std::vector<std::string> m_warnings;
    std::string m_storeProblem;
    std::vector<PortRow> m_lastRows;
    bool m_refreshed = false;
    bool m_damaged = false;  // the file could not be read as a whole: never written
};

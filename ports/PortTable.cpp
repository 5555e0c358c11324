/*
 * Keeps the COM names of serial adapters stable across plugging, unplugging and restarts. Load
 * turns stored groups into checked entries, Update matches them with the devices present and adds
 * newcomers, and Store writes the entries back. On-board ports take their number from their device
 * name and are held apart from the entries, so they are never stored, moved or forgotten. Presence
 * is keyed by COM number, so whatever renumbers an entry must keep that record in step.
 * FillPortMap, Rows and the descriptions at the end read the state the last Update left.
 */
#include "PortTable.h"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "PortMap.h"

namespace {

// Keys of an entry in the settings.
const char kKeyCom[] = "com";
const char kKeySerial[] = "seriale";
const char kKeyById[] = "by_id";
const char kKeyByPath[] = "by_path";
const char kKeyDevice[] = "dispositivo";
const char kKeyUsbId[] = "id_usb";
const char kKeyDescription[] = "descrizione";
const char kKeyManufacturer[] = "produttore";
// Load warns about a key that is not listed here, so a new key belongs in this list as well as in
// Load and Store.
const char* const kEntryKeys[] = {kKeyCom,    kKeySerial, kKeyById,        kKeyByPath,
                                  kKeyDevice, kKeyUsbId,  kKeyDescription, kKeyManufacturer};

const char kById[] = "/dev/serial/by-id/";
const char kByPath[] = "/dev/serial/by-path/";
// Where an absent entry without a stable path points: a path that does not
// exist, so that connecting fails with "no such file" and never opens
// another device.
const char kAbsentFolder[] = "/dev/serial/assente/";

// A text shorter than the prefix compares as different, so no length test is needed.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A name without control characters, slashes, or the "." and ".." names.
bool PlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// "/dev/serial/by-id/<name>" and the like: `folder` and one plain name.
bool LinkPath(const std::string& path, const char* folder) {
    // Since PlainName refuses slashes and "..", the path can only name something directly inside
    // `folder`.
    return StartsWith(path, folder) &&
           PlainName(path.substr(std::char_traits<char>::length(folder)));
}

// A device path: "/dev/" and plain names, at least one.
bool DevicePathValid(const std::string& path) {
    // A bare "/dev/" has 5 characters and names no device.
    if (!StartsWith(path, "/dev/") || path.size() == 5) return false;
    std::string::size_type begin = 5;
    // The bound includes the end of the text so that a trailing slash is caught: in
    // "/dev/ttyUSB0/" the second turn starts at 13, the text's size, and finds an empty name,
    // which is refused. Without the slash `begin` passes the end and the loop stops.
    while (begin <= path.size()) {
        std::string::size_type end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (!PlainName(path.substr(begin, end - begin))) return false;
        begin = end + 1;
    }
    return true;
}

bool TextValid(const std::string& text) {
    // The cast matters where char is signed: the bytes of accented UTF-8 letters would be negative
    // and count as control characters.
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool HexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0403:6001"
bool UsbIdValid(const std::string& id) {
    // The length is tested first, so the fixed positions read below all exist.
    if (id.size() != 9 || id[4] != ':') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
        if (!HexDigit(id[i])) return false;
    return true;
}

std::string UsbIdOf(const SerialDevice& device) {
    // A negative identifier means the device reported none, and a half-known pair counts as none
    // too.
    if (device.vendorId < 0 || device.productId < 0) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string id = "0000:0000";
    // Fills both halves from the last digit backwards. For vendor 0x0403 the turns put 3, 0, 4 and
    // 0 at positions 3, 2, 1 and 0, giving "0403".
    for (int i = 0; i < 4; ++i) {
        id[3 - i] = kHex[(device.vendorId >> (4 * i)) & 0xf];
        id[8 - i] = kHex[(device.productId >> (4 * i)) & 0xf];
    }
    return id;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The COM number of an on-board port: ttyS(n-1) is COMn; 0 for any other.
int OnBoardNumber(const SerialDevice& device) {
    const std::string& name = device.name;
    // One or two digits after "ttyS" are accepted, and a leading zero in two digits is not:
    // "ttyS4" gives COM5, "ttyS04" gives 0.
    if (name.size() < 5 || name.size() > 6 || name.compare(0, 4, "ttyS") != 0) return 0;
    if (name.size() == 6 && name[4] == '0') return 0;
    int index = 0;
    for (std::string::size_type i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        index = index * 10 + (name[i] - '0');
    }
    return index + 1 <= kPortCount ? index + 1 : 0;
}

std::string ComText(int number) {
    return "COM" + std::to_string(number);
}

// What identifies an entry, for messages: "numero di serie A10K3XYZ".
std::string IdentityText(const PortEntry& entry) {
    // Follows the same order of strength as Recognises, so the message names the thing the entry
    // is really recognised by.
    if (!entry.serialNumber.empty()) return "numero di serie " + entry.serialNumber;
    if (!entry.byIdPath.empty()) return entry.byIdPath;
    if (!entry.byPathPath.empty()) return entry.byPathPath;
    return entry.devicePath;
}

// Two entries that would recognise the same device.
bool SameIdentity(const PortEntry& a, const PortEntry& b) {
    // The strongest identity that either entry has decides alone. An entry with a serial number
    // and one without are different even if their links agree. A missing USB identifier on one
    // side is no difference, but two different ones keep equal serial numbers apart.
    if (!a.serialNumber.empty() || !b.serialNumber.empty())
        return a.serialNumber == b.serialNumber &&
               (a.usbId.empty() || b.usbId.empty() || a.usbId == b.usbId);
    if (!a.byIdPath.empty() || !b.byIdPath.empty()) return a.byIdPath == b.byIdPath;
    if (!a.byPathPath.empty() || !b.byPathPath.empty()) return a.byPathPath == b.byPathPath;
    return a.devicePath == b.devicePath;
}

// Only the strongest identity of the entry is tested, with no falling back to a weaker one. An
// adapter with another serial number in the same socket is thus not taken for the old one,
// although the by-path link is equal.
bool Recognises(const PortEntry& entry, const SerialDevice& device) {
    if (!entry.serialNumber.empty()) {
        if (entry.serialNumber != device.serialNumber) return false;
        const std::string id = UsbIdOf(device);
        return entry.usbId.empty() || id.empty() || entry.usbId == id;
    }
    if (!entry.byIdPath.empty()) return entry.byIdPath == device.byIdPath;
    if (!entry.byPathPath.empty()) return entry.byPathPath == device.byPathPath;
    return entry.devicePath == device.path;
}

// Declared ahead because EntryFor uses it before its definition.
std::string Storable(std::string text);

// A new entry for `device`, recognised by the strongest thing it has.
PortEntry EntryFor(const SerialDevice& device, int number) {
    PortEntry entry;
    entry.number = number;
    entry.serialNumber = Storable(device.serialNumber);
    // Only the links where udev makes them recognise a device.
    if (LinkPath(device.byIdPath, kById)) entry.byIdPath = device.byIdPath;
    if (LinkPath(device.byPathPath, kByPath)) entry.byPathPath = device.byPathPath;
    // The device path is kept as a last resort only, since names such as ttyUSB0 depend on the
    // order of plugging.
    if (entry.serialNumber.empty() && entry.byIdPath.empty() && entry.byPathPath.empty())
        entry.devicePath = device.path;
    entry.usbId = UsbIdOf(device);
    entry.description = Storable(device.description);
    entry.manufacturer = Storable(device.manufacturer);
    return entry;
}

std::string DeviceText(const SerialDevice& device) {
    std::string text = device.path;
    if (!device.description.empty()) text += " (" + device.description + ")";
    return text;
}

// Why an entry cannot be kept, in Italian; empty when it can. `usbIdText` is
// the identifier as written, for the message.
std::string EntryProblem(const PortEntry& entry, const std::string& usbIdText) {
    // An entry without any identity is refused first: it could recognise no device.
    if (entry.serialNumber.empty() && entry.byIdPath.empty() && entry.byPathPath.empty() &&
        entry.devicePath.empty())
        return "nessun numero di serie né percorso del dispositivo";
    if (!TextValid(entry.serialNumber) || !TextValid(entry.description) ||
        !TextValid(entry.manufacturer))
        return "caratteri di controllo nel testo";
    if (!entry.byIdPath.empty() && !LinkPath(entry.byIdPath, kById))
        return "\"" + entry.byIdPath + "\" non è un percorso sotto " + kById;
    if (!entry.byPathPath.empty() && !LinkPath(entry.byPathPath, kByPath))
        return "\"" + entry.byPathPath + "\" non è un percorso sotto " + kByPath;
    if (!entry.devicePath.empty()) {
        if (!DevicePathValid(entry.devicePath))
            return "\"" + entry.devicePath + "\" non è il percorso di un dispositivo in /dev";
        // The name is wrapped in a device so that OnBoardNumber can judge it. Comparing with
        // "/dev/" plus the name limits the refusal to ports directly under /dev: "/dev/ttyS0" is
        // refused because it already is COM1.
        SerialDevice asDevice;
        asDevice.name = entry.devicePath.substr(entry.devicePath.rfind('/') + 1);
        if (entry.devicePath == "/dev/" + asDevice.name && OnBoardNumber(asDevice) != 0)
            return "\"" + entry.devicePath +
                   "\" è una porta della scheda, che ha già il suo nome COM";
    }
    if (!entry.usbId.empty() && !UsbIdValid(entry.usbId))
        return "identificativo USB non valido \"" + usbIdText + "\" (forma attesa: 0403:6001)";
    return std::string();
}

// A text as it can be stored: control characters become "?".
std::string Storable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

}  // namespace

int ComNumber(const std::string& name) {
    // The spelling must be exact, so that each number has one name: "COM7" gives 7, while "com7",
    // "COM07" and "COM7 " give 0.
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return 0;
    int number = 0;
    for (std::string::size_type i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number >= 1 && number <= kPortCount ? number : 0;
}

void PortTable::Load(const std::vector<StoredGroup>& groups, std::vector<std::string>& warnings) {
    // Presence is dropped with the old entries, so the loaded ones count as absent until the next
    // Update.
    m_entries.clear();
    m_present.clear();
    m_leftOut.clear();
    for (const StoredGroup& group : groups) {
        const std::string where = "voce [" + group.name + "] della tabella delle porte: ";
        // A missing key reads as an empty text, so Store can leave empty values out without
        // changing what is loaded.
        auto value = [&group](const char* key) {
            const auto found = group.values.find(key);
            return found == group.values.end() ? std::string() : found->second;
        };
        // Also remembers the group's name, which Store then avoids, so that a group refused here
        // is not overwritten by a new entry.
        auto warn = [&](const std::string& why) {
            warnings.push_back(where + why + ", ignorata.");
            m_leftOut.push_back(group.name);
        };

        // An unknown key brings a warning but does not refuse the entry, so the remaining keys are
        // still used.
        for (const auto& [key, text] : group.values) {
            const bool known = std::any_of(std::begin(kEntryKeys), std::end(kEntryKeys),
                                           [&key = key](const char* k) { return key == k; });
            if (!known)
                warnings.push_back(where + "chiave sconosciuta \"" + key + "\" non considerata.");
        }

        PortEntry entry;
        const std::string com = value(kKeyCom);
        entry.number = ComNumber(com);
        if (entry.number == 0) {
            warn("nome COM non valido \"" + com + "\" (ammessi da COM1 a COM99)");
            continue;
        }
        entry.serialNumber = value(kKeySerial);
        entry.byIdPath = value(kKeyById);
        entry.byPathPath = value(kKeyByPath);
        entry.devicePath = value(kKeyDevice);
        // Lower case because UsbIdOf writes lower case and the two are compared as plain text. The
        // message further down gets the text as it was written.
        entry.usbId = Lower(value(kKeyUsbId));
        entry.description = value(kKeyDescription);
        entry.manufacturer = value(kKeyManufacturer);

        const std::string problem = EntryProblem(entry, value(kKeyUsbId));
        if (!problem.empty()) {
            warn(problem);
            continue;
        }
        // On a duplicate the first group wins and the later one is left out, both for equal
        // numbers here and for equal identities below.
        const auto sameNumber =
            std::find_if(m_entries.begin(), m_entries.end(),
                         [&entry](const PortEntry& other) { return other.number == entry.number; });
        if (sameNumber != m_entries.end()) {
            warn(ComText(entry.number) + " è già assegnata a " + IdentityText(*sameNumber));
            continue;
        }
        // Without this test two entries could claim one device, and its COM name would depend on
        // their order.
        const auto sameDevice =
            std::find_if(m_entries.begin(), m_entries.end(),
                         [&entry](const PortEntry& other) { return SameIdentity(other, entry); });
        if (sameDevice != m_entries.end()) {
            warn(IdentityText(entry) + " ha già il nome " + ComText(sameDevice->number));
            continue;
        }
        m_entries.push_back(entry);
    }
    std::sort(m_entries.begin(), m_entries.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
}

std::vector<StoredGroup> PortTable::Store() const {
    std::vector<StoredGroup> groups;
    for (const PortEntry& entry : m_entries) {
        StoredGroup group;
        // Two digits, so that the groups sort by COM number.
        const std::string number = std::to_string(entry.number);
        group.name = "adattatore" + std::string(number.size() < 2 ? "0" : "") + number;
        // Repeats until the name is unused: if "adattatore07" was left out, COM7 is stored as
        // "adattatore07_". The group name carries no meaning for Load, which takes the number from
        // the "com" key.
        while (std::find(m_leftOut.begin(), m_leftOut.end(), group.name) != m_leftOut.end())
            group.name += "_";
        auto put = [&group](const char* key, const std::string& text) {
            if (!text.empty()) group.values[key] = text;
        };
        put(kKeyCom, ComText(entry.number));
        put(kKeySerial, entry.serialNumber);
        put(kKeyById, entry.byIdPath);
        put(kKeyByPath, entry.byPathPath);
        put(kKeyDevice, entry.devicePath);
        put(kKeyUsbId, entry.usbId);
        put(kKeyDescription, entry.description);
        put(kKeyManufacturer, entry.manufacturer);
        groups.push_back(group);
    }
    return groups;
}

// Skips entries that already have a device in this Update, so two devices cannot share one entry.
// The index holds only until the entries are sorted or erased.
int PortTable::Find(const SerialDevice& device) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const PortEntry& entry = m_entries[i];
        if (m_present.count(entry.number) == 0 && Recognises(entry, device))
            return static_cast<int>(i);
    }
    return -1;
}

// An entry keeps its number while its adapter is unplugged, so absence alone does not make a name
// free.
bool PortTable::IsFree(int number) const {
    if (number < 1 || number > kPortCount || m_onBoard.count(number) != 0) return false;
    return std::none_of(m_entries.begin(), m_entries.end(),
                        [number](const PortEntry& entry) { return entry.number == number; });
}

bool PortTable::Update(const std::vector<SerialDevice>& present, std::vector<std::string>& notes) {
    m_onBoard.clear();
    m_present.clear();
    // Set when the entries themselves change, that is when there is something to store. Plugging
    // or unplugging a known adapter alters presence and still returns false.
    bool changed = false;

    std::vector<SerialDevice> others;
    for (const SerialDevice& device : present) {
        const int number = OnBoardNumber(device);
        if (number != 0)
            m_onBoard[number] = device;
        else
            others.push_back(device);
    }
    // In device order, so that two adapters plugged in together get their
    // numbers in the order of their device names.
    std::sort(others.begin(), others.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });

    // An entry whose number an on-board port has now gives way to it.
    for (PortEntry& entry : m_entries) {
        if (m_onBoard.count(entry.number) == 0) continue;
        const int old = entry.number;
        entry.number = 0;  // its own number is not free for it
        // Takes the lowest free number from kFirstAdapterNumber upwards. Entries moved in earlier
        // turns are already counted as taken by IsFree.
        int number = kFirstAdapterNumber;
        while (number <= kPortCount && !IsFree(number)) ++number;
        if (number > kPortCount) {
            entry.number = old;
            continue;
        }
        entry.number = number;
        notes.push_back(ComText(old) + " è la porta della scheda " + m_onBoard[old].path + ": " +
                        IdentityText(entry) + " passa a " + ComText(number) + ".");
        changed = true;
    }

    // Pointers into `others`, which is not touched after the sort above, so they stay valid.
    // Newcomers wait until the known devices have claimed their entries.
    std::vector<const SerialDevice*> newcomers;
    for (const SerialDevice& device : others) {
        const int index = Find(device);
        if (index < 0) {
            newcomers.push_back(&device);
            continue;
        }
        PortEntry& entry = m_entries[static_cast<std::size_t>(index)];
        // This record is what makes Find pass over the entry for the remaining devices.
        m_present[entry.number] = device;
        if (entry.description != device.description || entry.manufacturer != device.manufacturer) {
            entry.description = device.description;
            entry.manufacturer = device.manufacturer;
            changed = true;
        }
    }
    // Each accepted newcomer is added to the entries within its own turn, so the next one sees its
    // number as taken and its identity as known.
    for (const SerialDevice* device : newcomers) {
        int number = kFirstAdapterNumber;
        while (number <= kPortCount && !IsFree(number)) ++number;
        if (number > kPortCount) {
            notes.push_back("Nessun nome COM libero per " + DeviceText(*device) + ".");
            continue;
        }
        PortEntry entry = EntryFor(*device, number);
        // Two adapters with the same serial number (clones often share one):
        // the second is known by the next thing that tells it apart.
        auto taken = [this, &entry] {
            return std::any_of(
                m_entries.begin(), m_entries.end(),
                [&entry](const PortEntry& other) { return SameIdentity(other, entry); });
        };
        // The lambda holds the entry by reference, so each test sees what the line before left.
        // For a clone with equal serial number and USB identifier the first test is true and the
        // serial number is cleared; the second then compares an empty serial number with a filled
        // one, finds them different, and the by-id link stays as the clone's identity.
        if (taken()) entry.serialNumber.clear();
        if (taken()) entry.byIdPath.clear();
        if (taken()) entry.byPathPath.clear();
        if (entry.serialNumber.empty() && entry.byIdPath.empty() && entry.byPathPath.empty())
            entry.devicePath = device->path;
        // Still taken after all the clearing means even the device path is known already, so the
        // device gets no name at all in this Update.
        if (taken()) {
            notes.push_back(DeviceText(*device) + ": non si distingue da un altro dispositivo.");
            continue;
        }
        // The same check as in Load, so that an entry that would be refused when read back is not
        // added.
        if (!EntryProblem(entry, entry.usbId).empty()) {
            notes.push_back(DeviceText(*device) + ": non si può ricordare (" +
                            EntryProblem(entry, entry.usbId) + ").");
            continue;
        }
        m_entries.push_back(entry);
        m_present[number] = *device;
        notes.push_back(DeviceText(*device) + ": nuovo dispositivo, " + ComText(number) + ".");
        changed = true;
    }
    // Done once at the end, as renumbering and additions both disturb the order.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return changed;
}

std::vector<PortRow> PortTable::Rows() const {
    std::vector<PortRow> rows;
    for (const auto& [number, device] : m_onBoard) {
        PortRow row;
        row.number = number;
        row.present = true;
        row.onBoard = true;
        row.device = device.path;
        row.byIdPath = device.byIdPath;
        row.description = device.description;
        row.manufacturer = device.manufacturer;
        row.serialNumber = device.serialNumber;
        rows.push_back(row);
    }
    // An absent entry keeps an empty device path, while its stored description and links still
    // tell the operator which adapter is meant.
    for (const PortEntry& entry : m_entries) {
        PortRow row;
        row.number = entry.number;
        row.byIdPath = entry.byIdPath;
        row.description = entry.description;
        row.manufacturer = entry.manufacturer;
        row.serialNumber = entry.serialNumber;
        const auto present = m_present.find(entry.number);
        if (present != m_present.end()) {
            const SerialDevice& device = present->second;
            row.present = true;
            row.device = device.path;
            // What the device reports now goes before what is stored. A clone whose serial number
            // was cleared in its entry still shows the number it really has.
            if (!device.byIdPath.empty()) row.byIdPath = device.byIdPath;
            row.serialNumber = device.serialNumber;
        }
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const PortRow& a, const PortRow& b) { return a.number < b.number; });
    return rows;
}

// Builds the full list on each call and returns a copy, so the result stays valid after the table
// changes.
std::optional<PortRow> PortTable::Row(int number) const {
    for (const PortRow& row : Rows())
        if (row.number == number) return row;
    return std::nullopt;
}

bool PortTable::Move(int from, int to, std::string& error) {
    // Searches the entries only, so an on-board port is answered with the "not in the table"
    // message. `error` is written on failure alone.
    const auto entry =
        std::find_if(m_entries.begin(), m_entries.end(),
                     [from](const PortEntry& candidate) { return candidate.number == from; });
    if (entry == m_entries.end()) {
        error = ComText(from) + " non è nella tabella delle porte.";
        return false;
    }
    // Must precede the next test, because an entry's own number is never free.
    if (to == from) return true;
    if (!IsFree(to)) {
        error = (to >= 1 && to <= kPortCount ? ComText(to) + " non è libera."
                                             : "Sono ammessi i nomi da COM1 a COM99.");
        return false;
    }
    entry->number = to;
    // The device moves along with its number; otherwise the entry would look unplugged under its
    // new name until the next Update.
    const auto present = m_present.find(from);
    if (present != m_present.end()) {
        m_present[to] = present->second;
        m_present.erase(from);
    }
    // Last, because after sorting the iterator `entry` may stand on a different element.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
    return true;
}

bool PortTable::Forget(int number, std::string& error) {
    const auto entry =
        std::find_if(m_entries.begin(), m_entries.end(),
                     [number](const PortEntry& candidate) { return candidate.number == number; });
    if (entry == m_entries.end()) {
        error = ComText(number) + " non è nella tabella delle porte.";
        return false;
    }
    // A connected adapter would come back as a newcomer at the next Update, so forgetting it would
    // only change its name.
    if (m_present.count(number) != 0) {
        error = "Il dispositivo di " + ComText(number) +
                " è collegato: scollegarlo prima di dimenticarlo, oppure spostarlo su un altro "
                "nome COM.";
        return false;
    }
    m_entries.erase(entry);
    return true;
}

void PortTable::FillPortMap(PortMap& map) const {
    std::map<int, std::string> paths;
    for (const PortEntry& entry : m_entries) {
        const auto present = m_present.find(entry.number);
        std::string path;
        // A present device gives its current path. An absent one gives its by-id link, which works
        // again once the adapter is back; an entry known only by its by-path link or device path
        // gets the path under kAbsentFolder.
        if (present != m_present.end())
            path = present->second.path;
        else if (!entry.byIdPath.empty())
            path = entry.byIdPath;
        else
            path = kAbsentFolder + ComText(entry.number);
        // The map counts from 0, so COM7 is stored under 6.
        paths[entry.number - 1] = path;
    }
    map.SetTablePaths(std::move(paths));
}

LastChoices ParseLastChoices(const std::map<std::string, std::string>& values,
                             std::vector<std::string>& warnings) {
    // A missing or refused value leaves the member as LastChoices sets it, and a bad port does not
    // stop the speed from being read.
    LastChoices choices;
    const auto port = values.find("ultima_porta");
    if (port != values.end()) {
        const int number = ComNumber(port->second);
        if (number != 0)
            choices.portChoice = number - 1;
        else
            warnings.push_back("ultima_porta: nome COM non valido \"" + port->second +
                               "\", ignorato.");
    }
    const auto baud = values.find("ultima_velocita");
    if (baud != values.end()) {
        if (baud->second == "9600")
            choices.baudChoice = 0;
        else if (baud->second == "115200")
            choices.baudChoice = 1;
        else
            warnings.push_back("ultima_velocita: velocità non valida \"" + baud->second +
                               "\" (ammesse 9600 e 115200), ignorata.");
    }
    return choices;
}

namespace {

// Either part may be missing; the comma appears only between two parts, as in "USB Serial,
// A10K3XYZ".
std::string Details(const PortRow& row) {
    std::string text = row.description;
    if (!row.serialNumber.empty()) text += (text.empty() ? "" : ", ") + row.serialNumber;
    return text;
}

std::string BaseName(const std::string& path) {
    // Without a slash rfind gives npos, which becomes 0 when 1 is added, so the whole text is
    // returned.
    return path.substr(path.rfind('/') + 1);
}

const char kDash[] = " \u2014 ";

}  // namespace

std::string DescribePort(const PortTable& table, const PortMap& map, int portChoice) {
    const std::string path = map.DevicePath(portChoice);
    if (path.empty()) return std::string();
    // Mappings come before the table, as a mapped name opens its path whatever entry has the same
    // number.
    if (map.Mappings().count(portChoice) != 0)
        return path + kDash +
               (access(path.c_str(), F_OK) == 0 ? "da --port" : "da --port, non presente");
    const std::optional<PortRow> row = table.Row(portChoice + 1);
    if (!row) return "nessun dispositivo presente";
    std::string details = Details(*row);
    if (row->onBoard && details.empty()) details = "porta della scheda";
    if (!row->present) return "non collegato" + (details.empty() ? "" : kDash + details);
    // A present adapter reads like "ttyUSB0", the dash and its details; without details the dash
    // is dropped as well.
    return BaseName(row->device) + (details.empty() ? "" : kDash + details);
}

// Decides in the same order as DescribePort, so the two agree on a mapped name. A mapping is
// looked up on disk at each call, while a table entry answers from the last Update.
bool PortIsPresent(const PortTable& table, const PortMap& map, int portChoice) {
    if (map.Mappings().count(portChoice) != 0)
        return access(map.DevicePath(portChoice).c_str(), F_OK) == 0;
    const std::optional<PortRow> row = table.Row(portChoice + 1);
    return row && row->present;
}

// The COM table: which COM name each serial device gets, kept between runs so
// that the same adapter always has the same name, whatever device number the
// system gives it this time. Qt-free: the settings store and the discovery
// hand it plain data (StoredPortTable.h, Discovery.h).
//
// Rules:
// - An on-board port /dev/ttyS(n-1) that is present is COMn; it is never
//   stored.
// - Any other device seen for the first time (a USB adapter, a CDC-ACM device,
//   a board's own UART) gets the lowest free COM number from COM3 up and keeps
//   it. It is recognised by its serial number, or without one by its by-id
//   path, then by its USB path (by-path), then by its device path.
// - The operator can move an entry to another free number, or forget an entry
//   whose device is not plugged in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

class PortMap;

// One serial device present now, as discovery sees it.
struct SerialDevice {
    std::string path;          // "/dev/ttyUSB0"
    std::string name;          // "ttyUSB0"
    std::string byIdPath;      // "/dev/serial/by-id/usb-FTDI_..." or empty
    std::string byPathPath;    // "/dev/serial/by-path/pci-...-usb-0:2:1.0-port0" or empty
    std::string description;   // "FT232R USB UART"
    std::string manufacturer;  // "FTDI"
    std::string serialNumber;  // "A10K3XYZ" or empty
    int vendorId = -1;         // USB ids, -1 when unknown
    int productId = -1;
};

// One remembered assignment of a COM number to a device.
struct PortEntry {
    int number = 0;  // 1 ... 99
    // What recognises the device: the first of these that is not empty.
    std::string serialNumber;
    std::string byIdPath;
    std::string byPathPath;
    std::string devicePath;
    // "0403:6001": narrows a serial number to one kind of adapter; optional.
    std::string usbId;
    // As last seen, to describe the entry while the device is absent.
    std::string description;
    std::string manufacturer;
};

// A settings group as text: key -> value, with the group's name for messages.
struct StoredGroup {
    std::string name;
    std::map<std::string, std::string> values;
};

// One line of the table as it is shown.
struct PortRow {
    int number = 0;        // 1 ... 99
    bool present = false;  // the device is plugged in now
    bool onBoard = false;  // an on-board /dev/ttyS port, not stored
    std::string device;    // device path when present, else empty
    std::string byIdPath;
    std::string description;
    std::string manufacturer;
    std::string serialNumber;
    bool mapped = false;  // shown from this run's --port COMn=PATH, not from the table
};

// Lowest number a new device gets.
constexpr int kFirstAdapterNumber = 3;

class PortTable {
public:
    // Takes the stored entries. An entry that is not valid (no COM name or one
    // outside COM1 ... COM99, nothing that recognises a device, a path that is
    // not a device path, a COM name or a device already taken by an earlier
    // entry) is left out, with one Italian warning each in `warnings`.
    void Load(const std::vector<StoredGroup>& groups, std::vector<std::string>& warnings);
    // The entries as settings groups, by COM number, named so that none
    // takes the name of a group Load left out (which stays as it was).
    std::vector<StoredGroup> Store() const;
    // The names of the groups Load left out.
    const std::vector<std::string>& LeftOut() const { return m_leftOut; }

    // Matches the devices present now against the entries; a device seen for
    // the first time gets the lowest free number. Returns true when the
    // entries changed (and should be stored); `notes` gets a line per change
    // the operator should know of.
    bool Update(const std::vector<SerialDevice>& present, std::vector<std::string>& notes);

    // Every COM name that is present or remembered, by number.
    std::vector<PortRow> Rows() const;
    // The row of COM`number`, if it is present or remembered.
    std::optional<PortRow> Row(int number) const;

    // Moves the entry of COM`from` to the free number `to`. Returns false with
    // an Italian reason when there is no such entry or `to` is not free.
    bool Move(int from, int to, std::string& error);
    // Forgets the entry of COM`number`; refused while its device is present
    // (it would come back at once under a new number).
    bool Forget(int number, std::string& error);
    // True when COM`number` may take a moved entry.
    bool IsFree(int number) const;

    // Gives the link the device each entry opens: the device path while it is
    // present, its by-id path while it is absent (it opens again as soon as
    // the adapter is back), or a path that does not exist.
    void FillPortMap(PortMap& map) const;

    const std::vector<PortEntry>& Entries() const { return m_entries; }

private:
    // The entry that recognises `device`, or -1.
    int Find(const SerialDevice& device) const;

    std::vector<PortEntry> m_entries;
    std::vector<std::string> m_leftOut;
    std::map<int, SerialDevice> m_onBoard;  // present /dev/ttyS ports by number
    std::map<int, SerialDevice> m_present;  // present devices of entries, by number
};

// "COM3" -> 3; 0 for anything else (no leading zero, 1 ... 99).
int ComNumber(const std::string& name);

// The port and baud rate of the last successful connection, as list
// positions of the serial panel (COM1 and 115200 when none is stored).
struct LastChoices {
    int portChoice = 0;
    int baudChoice = 1;
};
// Reads "ultima_porta" and "ultima_velocita" of `values`; a value that is not
// valid keeps its default and adds a warning.
LastChoices ParseLastChoices(const std::map<std::string, std::string>& values,
                             std::vector<std::string>& warnings);

// What port choice `portChoice` (COM1 is 0) opens through `map` and what it
// is, for the serial panel: "ttyUSB0 — FT232R USB UART, A10K3XYZ", "non
// collegato — FT232R USB UART, A10K3XYZ", "nessun dispositivo presente".
std::string DescribePort(const PortTable& table, const PortMap& map, int portChoice);
// True when the device that port choice `portChoice` opens is there now.
bool PortIsPresent(const PortTable& table, const PortMap& map, int portChoice);

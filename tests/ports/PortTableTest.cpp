// The COM table's rules on plain data: assignment, moving, forgetting, the
// link's paths, and hand-edited entries that are not valid.
#include <gtest/gtest.h>

#include "PortMap.h"
#include "PortTable.h"

namespace {

// Feeds a PortTable with invented devices and stored groups, so the rules are checked without an
// adapter or a settings file. Each Update stands for one scan and gets the full list of devices
// present: an adapter missing from it stays in the table as absent, and the result tells whether
// there is something to store. The tests run several scans on one table, so each step builds on
// the state left by the previous ones. FillPortMap then hands the table to the link's PortMap,
// which counts from 0, so COM12 is asked for as 11.
SerialDevice Usb(const std::string& name, const std::string& serial, const std::string& byId) {
    SerialDevice device;
    device.name = name;
    device.path = "/dev/" + name;
    device.serialNumber = serial;
    // An empty name must give an empty path. The bare folder would be the same for every adapter
    // without a link and make them look like one device.
    device.byIdPath = byId.empty() ? std::string() : "/dev/serial/by-id/" + byId;
    device.description = "FT232R USB UART";
    // The same USB identity for every adapter made here; a test that needs another kind changes it
    // afterwards.
    device.vendorId = 0x0403;
    device.productId = 0x6001;
    return device;
}

// An on-board port has no USB data, and its index fixes its name: index 0 is ttyS0 and COM1, index
// 3 is ttyS3 and COM4.
SerialDevice OnBoard(int index) {
    SerialDevice device;
    device.name = "ttyS" + std::to_string(index);
    device.path = "/dev/" + device.name;
    return device;
}

// Goes through Rows, which includes the on-board ports; Entries holds only what is stored.
std::vector<int> Numbers(const PortTable& table) {
    std::vector<int> numbers;
    for (const PortRow& row : table.Rows()) numbers.push_back(row.number);
    return numbers;
}

StoredGroup Group(const std::string& name, std::map<std::string, std::string> values) {
    return {name, std::move(values)};
}

}  // namespace

TEST(PortTable, NewDevicesTakeTheLowestFreeNumberFromCom3AndOnBoardPortsKeepTheirs) {
    PortTable table;
    std::vector<std::string> notes;
    // ttyS0 is COM1; ttyS3 is COM4, so the adapters skip it.
    EXPECT_TRUE(table.Update(
        {OnBoard(0), OnBoard(3), Usb("ttyUSB1", "B2", ""), Usb("ttyUSB0", "A1", "")}, notes));
    // The adapters start at 3, so 2 stays unused. ttyUSB0 takes 3, and ttyUSB1 has to pass over 4
    // and gets 5, although it came first in the list.
    EXPECT_EQ(Numbers(table), (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(table.Row(3)->device, "/dev/ttyUSB0") << "adapters in device name order";
    EXPECT_EQ(table.Row(5)->device, "/dev/ttyUSB1");
    EXPECT_TRUE(table.Row(4)->onBoard);
    EXPECT_EQ(table.Entries().size(), 2u) << "on-board ports are never stored";
    // One note for each newly named adapter, none for the on-board ports.
    EXPECT_EQ(notes.size(), 2u);

    // Nothing new: nothing to store.
    EXPECT_FALSE(table.Update(
        {OnBoard(0), OnBoard(3), Usb("ttyUSB0", "B2", ""), Usb("ttyUSB1", "A1", "")}, notes));
    // The two serial numbers have exchanged device names since the first scan, and COM3 stays with
    // A1.
    EXPECT_EQ(table.Row(3)->device, "/dev/ttyUSB1") << "recognised by serial number";
    EXPECT_EQ(table.Row(5)->device, "/dev/ttyUSB0");
}

TEST(PortTable, IdentityFallsBackFromSerialNumberToByIdToUsbPathToDevice) {
    struct Case {
        const char* what;
        SerialDevice first;
        SerialDevice later;  // the same device plugged in again
        SerialDevice other;  // another device it must not be taken for
    };
    // Without a serial number and a by-id link, the by-path link is the best key left.
    SerialDevice byPath = Usb("ttyUSB0", "", "");
    byPath.byPathPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    SerialDevice byPathLater = byPath;
    byPathLater.path = "/dev/ttyUSB4";
    byPathLater.name = "ttyUSB4";
    // Copied from the later device, so it has the very name, ttyUSB4, under which the first was
    // last seen. Only the USB socket differs, 3 instead of 2, and that must be enough to keep them
    // apart.
    SerialDevice byPathOther = byPathLater;
    byPathOther.byPathPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0";
    // This one has no key except its device path, so the later device can only be the same one
    // unchanged.
    SerialDevice uart;
    uart.name = "ttyAMA0";
    uart.path = "/dev/ttyAMA0";
    SerialDevice otherUart = uart;
    otherUart.name = "ttyAMA1";
    otherUart.path = "/dev/ttyAMA1";
    SerialDevice sameSerialOtherKind = Usb("ttyUSB2", "A1", "");
    // The serial number is again A1, but the vendor differs: a serial number identifies an adapter
    // only together with its USB identity.
    sameSerialOtherKind.vendorId = 0x1a86;
    const Case cases[] = {
        {"serial number", Usb("ttyUSB0", "A1", "x"), Usb("ttyUSB7", "A1", "y"),
         sameSerialOtherKind},
        {"by-id path", Usb("ttyUSB0", "", "usb-1a86_USB_Serial-if00-port0"),
         Usb("ttyUSB3", "", "usb-1a86_USB_Serial-if00-port0"),
         Usb("ttyUSB2", "", "usb-0403_Other-if00-port0")},
        {"USB path", byPath, byPathLater, byPathOther},
        {"device path", uart, uart, otherUart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortTable table;
        std::vector<std::string> notes;
        table.Update({c.first}, notes);
        // An empty scan stands for pulling the adapter out; its row must remain, marked absent.
        table.Update({}, notes);
        EXPECT_FALSE(table.Row(3)->present);
        // False even where the device name has changed, and in the first case the by-id link as
        // well.
        EXPECT_FALSE(table.Update({c.later}, notes)) << "recognised, nothing new";
        EXPECT_EQ(table.Row(3)->device, c.later.path);
        table.Update({c.other}, notes);
        EXPECT_FALSE(table.Row(3)->present);
        // The absent adapter still holds COM3, so the stranger gets the next number.
        EXPECT_EQ(table.Row(4)->device, c.other.path);
    }
}

TEST(PortTable, MoveAndForgetKeepNamesUniqueAndTheLinkFollows) {
    PortTable table;
    std::vector<std::string> notes;
    table.Update({OnBoard(0), Usb("ttyUSB0", "A1", "a1"), Usb("ttyUSB1", "B2", "")}, notes);
    std::string error;
    // From the scan above, COM1 is on board, ttyUSB0 is COM3 and ttyUSB1 is COM4.
    EXPECT_FALSE(table.Move(3, 4, error)) << "taken";
    EXPECT_EQ(error, "COM4 non è libera.");
    EXPECT_FALSE(table.Move(3, 1, error)) << "an on-board port";
    // The highest number is 99.
    EXPECT_FALSE(table.Move(3, 100, error));
    // The target is free, so it is the missing source that the message names.
    EXPECT_FALSE(table.Move(7, 9, error));
    EXPECT_EQ(error, "COM7 non è nella tabella delle porte.");
    EXPECT_TRUE(table.Move(3, 12, error));
    EXPECT_EQ(table.Row(12)->device, "/dev/ttyUSB0");

    PortMap map;
    std::string mapError;
    // Added before the table is filled in, to show that filling does not overwrite it.
    ASSERT_TRUE(map.AddMapping("COM4=/tmp/override", mapError));
    table.FillPortMap(map);
    EXPECT_EQ(map.DevicePath(11), "/dev/ttyUSB0");
    EXPECT_EQ(map.DevicePath(3), "/tmp/override") << "--port stands above the table";
    // A number without an entry falls back to the on-board name with the same index.
    EXPECT_EQ(map.DevicePath(2), "/dev/ttyS2") << "COM3 is free again";

    EXPECT_FALSE(table.Forget(12, error)) << "present";
    table.Update({OnBoard(0), Usb("ttyUSB1", "B2", "")}, notes);
    // The same map is filled again, so the path from the earlier filling, /dev/ttyUSB0, has to be
    // replaced.
    table.FillPortMap(map);
    EXPECT_EQ(map.DevicePath(11), "/dev/serial/by-id/a1") << "absent: its stable path";
    EXPECT_TRUE(table.Forget(12, error));
    table.FillPortMap(map);
    // Filling also withdraws what it gave before: once forgotten, COM12 is back at its default
    // path.
    EXPECT_EQ(map.DevicePath(11), "/dev/ttyS11");
    // An absent entry without a stable path opens nothing.
    table.Update({OnBoard(0)}, notes);
    // A new map is needed, because in the first one the override of COM4 would hide the table's
    // answer.
    PortMap plain;
    table.FillPortMap(plain);
    // Falling back to /dev/ttyS3 here would open a different port under the absent adapter's name.
    EXPECT_EQ(plain.DevicePath(3), "/dev/serial/assente/COM4");
}

TEST(PortTable, AnOnBoardPortThatAppearsTakesItsNumberBack) {
    PortTable table;
    std::vector<std::string> notes;
    table.Update({Usb("ttyUSB0", "A1", "")}, notes);
    ASSERT_EQ(table.Row(3)->device, "/dev/ttyUSB0");
    // Drops the note about the first naming, so that the count below covers the move alone.
    notes.clear();
    // ttyS2 can only be COM3, so the adapter has to give way to the next free number, and its
    // changed entry has to be stored.
    EXPECT_TRUE(table.Update({OnBoard(2), Usb("ttyUSB0", "A1", "")}, notes));
    EXPECT_TRUE(table.Row(3)->onBoard);
    EXPECT_EQ(table.Row(4)->device, "/dev/ttyUSB0");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("passa a COM4"), std::string::npos) << notes[0];
}

TEST(PortTable, HandEditedEntriesThatAreNotValidAreLeftOutOneByOneWithAWarning) {
    struct Case {
        StoredGroup group;
        const char* warning;  // part of the warning; nullptr: taken
    };
    // The order matters: "a" is taken first, so "e" collides with its number and "f" with its
    // serial number. COM6 can be used again and again because a group that is left out does not
    // occupy its number. The path in "h" starts with /dev/ but leaves it through "..", and is
    // refused like the one in "g". The last group is warned about and still taken.
    const Case cases[] = {
        {Group("a", {{"com", "COM3"}, {"seriale", "A1"}, {"id_usb", "0403:6001"}}), nullptr},
        {Group("b", {{"com", "COM0"}, {"seriale", "B1"}}), "nome COM non valido \"COM0\""},
        {Group("c", {{"com", "COM100"}, {"seriale", "C1"}}), "nome COM non valido \"COM100\""},
        {Group("d", {{"seriale", "D1"}}), "nome COM non valido \"\""},
        {Group("e", {{"com", "COM3"}, {"seriale", "E1"}}), "COM3 è già assegnata"},
        {Group("f", {{"com", "COM5"}, {"seriale", "A1"}}), "ha già il nome COM3"},
        {Group("g", {{"com", "COM6"}, {"dispositivo", "/etc/passwd"}}),
         "non è il percorso di un dispositivo"},
        {Group("h", {{"com", "COM6"}, {"dispositivo", "/dev/../etc/passwd"}}),
         "non è il percorso di un dispositivo"},
        {Group("i", {{"com", "COM6"}, {"by_id", "/home/x/ttyUSB0"}}), "/dev/serial/by-id/"},
        {Group("j", {{"com", "COM6"}, {"by_path", "/dev/serial/by-path/"}}),
         "/dev/serial/by-path/"},
        {Group("k", {{"com", "COM6"}, {"descrizione", "nessuna chiave"}}),
         "nessun numero di serie né percorso"},
        {Group("l", {{"com", "COM6"}, {"seriale", "L1"}, {"id_usb", "zz"}}),
         "identificativo USB non valido"},
        {Group("m", {{"com", "COM6"}, {"dispositivo", "/dev/ttyS4"}}), "porta della scheda"},
        {Group("n", {{"com", "COM7"}, {"dispositivo", "/dev/ttyAMA0"}, {"serile", "x"}}),
         "chiave sconosciuta \"serile\""},
    };
    std::vector<StoredGroup> groups;
    for (const Case& c : cases) groups.push_back(c.group);
    PortTable table;
    std::vector<std::string> warnings;
    table.Load(groups, warnings);

    // Walks through the warnings in step with the cases, which requires one warning per faulty
    // group, in the order of the groups.
    std::size_t next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group.name);
        if (c.warning == nullptr) continue;
        // Stops the test before it reads past the end when a warning is missing.
        ASSERT_LT(next, warnings.size());
        EXPECT_NE(warnings[next].find("[" + c.group.name + "]"), std::string::npos);
        EXPECT_NE(warnings[next].find(c.warning), std::string::npos) << warnings[next];
        ++next;
    }
    // Catches surplus warnings, such as one for the valid group "a".
    EXPECT_EQ(next, warnings.size());
    // Only the valid ones are taken; an unknown key does not cost the entry.
    ASSERT_EQ(table.Entries().size(), 2u);
    EXPECT_EQ(table.Entries()[0].serialNumber, "A1");
    EXPECT_EQ(table.Entries()[1].devicePath, "/dev/ttyAMA0");

    // Storing keeps the names of the groups left out free, so that they
    // stay in the file as the operator wrote them.
    for (const StoredGroup& stored : table.Store())
        for (const std::string& left : table.LeftOut()) EXPECT_NE(stored.name, left);
}

TEST(PortTable, LastChoicesFallBackToCom1And115200) {
    struct Case {
        std::map<std::string, std::string> values;
        // Positions in the lists of choices, counted from 0: port 6 is COM7, baud 0 is 9600 and
        // baud 1 is 115200.
        int port, baud;
        std::size_t warnings;
    };
    // Missing keys give the defaults without a warning. COM0 and 57600 are both refused, which
    // makes two warnings, and each falls back by itself. COM99 is the last number accepted and
    // gives 98.
    const Case cases[] = {
        {{}, 0, 1, 0},
        {{{"ultima_porta", "COM7"}, {"ultima_velocita", "9600"}}, 6, 0, 0},
        {{{"ultima_porta", "COM0"}, {"ultima_velocita", "57600"}}, 0, 1, 2},
        {{{"ultima_porta", "COM99"}, {"ultima_velocita", "115200"}}, 98, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        const LastChoices last = ParseLastChoices(c.values, warnings);
        EXPECT_EQ(last.portChoice, c.port);
        EXPECT_EQ(last.baudChoice, c.baud);
        EXPECT_EQ(warnings.size(), c.warnings);
    }
}

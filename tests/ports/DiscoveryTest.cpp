// USB adapters presented by umockdev to udev and Qt SerialPort: the names
// they get, keep across replugging and restarts, and how they are described.
#include "PortsFixture.h"

TEST_F(PortsTest, AdaptersGetStableComNamesAcrossReplugAndRestart) {
    const std::string first = bed.Plug(kFtdi, "ttyUSB0", "1-2");
    ASSERT_FALSE(first.empty());
    {
        const std::optional<PortRow> row = RowOf(3);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->present);
        EXPECT_EQ(row->device, "/dev/ttyUSB0");
        EXPECT_EQ(row->description, "FT232R USB UART");
        EXPECT_EQ(row->manufacturer, "FTDI");
        EXPECT_EQ(row->serialNumber, "A10K3XYZ");
        EXPECT_EQ(row->byIdPath, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0");
    }

    // Pulled out: remembered, absent. Plugged into another socket as
    // ttyUSB1, with a second adapter (umockdev does not give a name twice):
    // still COM3; the new one COM4.
    bed.Unplug(first, "ttyUSB0");
    EXPECT_FALSE(RowOf(3)->present);
    EXPECT_EQ(RowOf(3)->serialNumber, "A10K3XYZ");
    bed.Plug(kFtdi, "ttyUSB1", "1-3");
    bed.Plug(kFtdiOther, "ttyUSB2", "1-4");
    EXPECT_EQ(RowOf(3)->device, "/dev/ttyUSB1");
    EXPECT_EQ(RowOf(4)->device, "/dev/ttyUSB2");
    EXPECT_EQ(RowOf(4)->serialNumber, "B20M4QRS");

    // The table is in the settings file, read again by a new start.
    const std::string file = SettingsFile();
    EXPECT_NE(file.find("seriale=A10K3XYZ"), std::string::npos) << file;
    EXPECT_NE(file.find("com=COM4"), std::string::npos) << file;
    StoredPortTable restarted;
    EXPECT_EQ(restarted.Table().Entries().size(), 2u);
    EXPECT_TRUE(restarted.Warnings().empty());
}

TEST_F(PortsTest, AdapterWithoutSerialNumberAndCdcAcmDeviceAreRecognisedByTheirLinks) {
    const std::string plain = bed.Plug(kNoSerial, "ttyUSB0", "1-2");
    bed.Plug(kArduino, "ttyACM0", "1-5");
    StoredPortTable ports;
    ports.Refresh();
    ASSERT_EQ(ports.Table().Entries().size(), 2u);
    // ttyACM0 sorts before ttyUSB0.
    const PortEntry& acm = ports.Table().Entries()[0];
    EXPECT_EQ(acm.number, 3);
    EXPECT_EQ(acm.serialNumber, "85739313");
    EXPECT_EQ(acm.usbId, "2341:0043");
    const PortEntry& noSerial = ports.Table().Entries()[1];
    EXPECT_EQ(noSerial.number, 4);
    EXPECT_EQ(noSerial.serialNumber, "");
    EXPECT_EQ(noSerial.byIdPath, "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
    EXPECT_EQ(ports.Table().Row(3)->device, "/dev/ttyACM0");

    // Back under another number, the adapter without a serial number is
    // known by its by-id path.
    bed.Unplug(plain, "ttyUSB0");
    bed.Plug(kNoSerial, "ttyUSB5", "1-2");
    EXPECT_EQ(RowOf(4)->device, "/dev/ttyUSB5");
    EXPECT_FALSE(RowOf(5));
}

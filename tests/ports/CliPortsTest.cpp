// tarvo_cli as a program on mocked adapters: "ports" prints the COM table,
// "--port COMn" reaches the adapter the table names, and a settings file that
// is damaged or cannot be written is told without stopping the program.
#include <sys/stat.h>

#include "../cli/CliProcess.h"
#include "Files.h"
#include "PortsFixture.h"

TEST_F(PortsTest, CliPortsPrintsTheTableAndPortOptionsResolveThroughIt) {
    const std::string first = bed.Plug(kFtdi, "ttyUSB0", "1-2");
    bed.Plug(kNoSerial, "ttyUSB1", "1-3");
    CliResult result = CliProcess({"ports"}).Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(
        TextLines(result.out),
        (std::vector<std::string>{"COM3\t/dev/ttyUSB0\tok\tFT232R USB UART\tA10K3XYZ\t"
                                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0",
                                  "COM4\t/dev/ttyUSB1\tok\tUSB Serial\t\t"
                                  "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"}));

    // Pulled out, remembered; a --port mapping stands above the table.
    bed.Unplug(first, "ttyUSB0");
    result = CliProcess({"ports", "--port", "COM4=/dev/null"}).Finish();
    EXPECT_EQ(
        TextLines(result.out),
        (std::vector<std::string>{"COM3\t\tassente\tFT232R USB UART\tA10K3XYZ\t"
                                  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0",
                                  "COM4\t/dev/null\tnon è una porta seriale\t\t\t"}));

    // Back in as ttyUSB2, the meter behind it is COM3 for every command.
    bed.Plug(kFtdi, "ttyUSB2", "1-4");
    bed.AnswerAsMeter("ttyUSB2");
    result = CliProcess({"read-user", "--port", "COM3"}).Finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(TextLines(result.out), (std::vector<std::string>{"sigma_25_med\t000123.4",
                                                               "T\t000123.4", "Iout\t00012.34"}));
    // Without it, COM3 opens nothing.
    result = CliProcess({"read-user", "--port", "COM9"}).Finish();
    EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(PortsTest, SettingsFileDamagedOrNotWritableIsToldAndTheProgramGoesOn) {
    static const char kGarbage[] =
        "\x7f"
        "ELF\x02\x01\x01\0\0\0[Porte\n\xff\xfe=\n";
    bed.Plug(kFtdi, "ttyUSB0", "1-2");
    struct Case {
        const char* what;
        std::string content;  // of the settings file; "" for a folder in its place
        const char* message;
        const char* kept;  // still in the file afterwards
    };
    const Case cases[] = {
        {"hand-edited nonsense",
         "[Porte]\nadattatore1\\com=COM0\nadattatore1\\seriale=X\n"
         "adattatore2\\com=COM100\nadattatore2\\seriale=Y\n"
         "adattatore3\\com=COM3\nadattatore3\\seriale=A10K3XYZ\n"
         "adattatore4\\com=COM3\nadattatore4\\seriale=Z\n"
         "adattatore5\\com=COM8\nadattatore5\\dispositivo=/home/operatore/file\n"
         "ultima_porta=COM300\n",
         "nome COM non valido \"COM0\"", "adattatore2\\com=COM100"},
        {"binary garbage", std::string(kGarbage, sizeof kGarbage - 1), nullptr, nullptr},
        {"damaged", "[Porte\nadattatore1\\com=COM3\n", "è danneggiato", "[Porte\n"},
        {"not writable", "", "non si può scrivere", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempSettingsStore store;
        ASSERT_TRUE(store.Ok());
        const std::string path = SettingsPath();
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
        if (c.content.empty())
            mkdir(path.c_str(), 0755);  // even root cannot write a file there
        else
            std::ofstream(path, std::ios::binary) << c.content;

        const CliResult result = CliProcess({"ports"}).Finish();
        EXPECT_EQ(result.exitStatus, 0);
        if (c.message != nullptr) {
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        }
        // The adapter is listed all the same, under the name the table gives.
        EXPECT_EQ(result.out.rfind("COM3\t/dev/ttyUSB0\tok\t", 0), 0u) << result.out;
        // What the operator wrote is left as it was, even where it is ignored.
        if (c.kept != nullptr) {
            EXPECT_NE(SettingsFile().find(c.kept), std::string::npos) << SettingsFile();
        }
    }
}

// The command line itself: usage errors, --help, devices that cannot be
// opened, and the ports listing.
#include <grp.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "CliFixture.h"

namespace {

const char kUsageHead[] = "Uso: tarvo_cli";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The exclusive mode of a terminal: 1 set, 0 clear, -1 unknown.
int ExclusiveMode(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive;
}

// The line of `out` for a COM name, or "".
std::string PortLine(const std::string& out, const std::string& com) {
    for (const std::string& line : TextLines(out))
        if (line.rfind(com + "\t", 0) == 0) return line;
    return std::string();
}

// A regular file owned by root and the group "dialout", readable and writable
// by both only: what a serial device looks like to a user outside the group.
// Empty when the test cannot make one.
std::string DialoutOnlyFile(const std::string& name) {
    group* dialout = getgrnam("dialout");
    if (dialout == nullptr) return std::string();
    const std::string path = TempPath(name);
    std::ofstream(path).put('x');
    if (chown(path.c_str(), 0, dialout->gr_gid) != 0 || chmod(path.c_str(), 0660) != 0)
        return std::string();
    return path;
}

// Runs tarvo_cli as the user "nobody", outside every group; false when the
// test does not run as root or setpriv is missing.
bool CanRunAsNobody() {
    return getuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups", "--"};

}  // namespace

TEST_F(CliTest, BadCommandLinesPrintTheUsageAndExitTwo) {
    const std::string device = Device();
    const std::string file = TempPath("series");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"frobnicate", "--help"},
        {"read-var", "--bogus", "--device", device},
        {"read-var", "extra", "--device", device},
        {"save", "now", "--device", device},
        {"set", "--device", device},
        {"set", "Sigma_min", "--device", device},
        {"set", "Bogus", "5", "--device", device},
        {"calibrate", "--device", device},
        {"iout", "--device", device},
        {"iout", "7", "--device", device},
        {"read-par", "--device"},
        {"read-par", "--device="},
        {"read-par", "--baud", "4800", "--device", device},
        {"read-par", "--device", device, "--baud"},
        {"read-par", "--port", "COM0"},
        {"read-par", "--port", "COM100"},
        {"read-par", "--port", "COM3="},
        {"read-par", "--port", "COM3", "--device", device},
        {"read-var", "-n", "3", "--device", device},
        {"ports", "--device", device},
        {"ports", "--baud", "9600"},
        {"acceptance", "--device", device, "-n"},
        {"acceptance", "-n", "3", "-s", "1", "--device", device},
        {"acceptance", "-n", "x", "-s", "1", "-o", file, "--device", device},
        {"acceptance", "-n", "0", "-s", "1", "-o", file, "--device", device},
        {"acceptance", "-n", "3", "-s", "", "-o", file, "--device", device},
        {"acceptance", "-o", file, "--tick-ms", "0", "--device", device},
    };
    for (const std::vector<std::string>& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const CliResult result = RunCli(args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("tarvo_cli: ", 0), 0u) << result.err;
        EXPECT_TRUE(Contains(result.err, kUsageHead)) << result.err;
    }
    EXPECT_TRUE(Requests().empty());
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "a data file was made";
    EXPECT_NE(access((file + ".txt").c_str(), F_OK), 0) << "a data file was made";
}

TEST_F(CliTest, HelpOnEveryCommand) {
    const std::vector<std::string> commands = {"ports",      "read-var", "read-user", "read-par",
                                               "read-stack", "set",      "calibrate", "save",
                                               "recover",    "iout",     "acceptance", "procedura"};
    for (const std::string& command : commands) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(command + " " + help);
            const CliResult result = RunCli(OnMeter({command, help}));
            EXPECT_EQ(result.exitStatus, 0);
            EXPECT_EQ(result.out.rfind(std::string(kUsageHead) + " " + command, 0), 0u)
                << result.out;
            EXPECT_EQ(result.err, "");
        }
    }
    const CliResult general = RunCli({"--help"});
    EXPECT_EQ(general.exitStatus, 0);
    for (const std::string& command : commands)
        EXPECT_TRUE(Contains(general.out, "  " + command + " ")) << command;
    // The manual page and the bash completion take the first word of each line
    // under "Comandi:" as a command name: each must be a whole name that has
    // its own help.
    const std::string head = "Comandi:\n";
    const std::size_t start = general.out.find(head);
    ASSERT_NE(start, std::string::npos) << general.out;
    std::istringstream listing(general.out.substr(start + head.size()));
    std::string line;
    int listed = 0;
    while (std::getline(listing, line) && !line.empty()) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("  " + name + " ", 0), 0u);
        const CliResult own = RunCli({name, "--help"});
        EXPECT_EQ(own.exitStatus, 0) << own.err;
        EXPECT_EQ(own.out.rfind(std::string(kUsageHead) + " " + name, 0), 0u) << own.out;
        ++listed;
    }
    EXPECT_GE(listed, static_cast<int>(commands.size()));
    EXPECT_TRUE(Requests().empty());
}

TEST_F(CliTest, DevicesThatCannotBeOpenedGiveTheSystemsReason) {
    const std::string plainFile = TempPath("not-a-tty");
    std::ofstream(plainFile) << "x";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {"missing",
         {"read-par", "--device", "/nonexistent/tarvo-tty"},
         "#EM1: Non sono riuscito ad aprire la porta seriale, alla connessione. Errore #2 "
         "(/nonexistent/tarvo-tty: dispositivo inesistente)"},
        {"mapped missing",
         {"read-user", "--port", "COM12=/nonexistent/tarvo-tty", "--port", "COM12"},
         "(/nonexistent/tarvo-tty: dispositivo inesistente)"},
        // It opens; reading its line settings is what fails.
        {"not a terminal",
         {"save", "--device", plainFile},
         "#EM32: Errori nella rilettura dei parametri di configurazione. Errore # 25 (" +
             plainFile + ": non è una porta seriale)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, c.reason)) << result.err;
    }

    // Another program holds the meter's line.
    {
        DeviceHolder holder(Device());
        ASSERT_TRUE(holder.Holding());
        const CliResult result = RunCli(OnMeter({"read-var"}));
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, "Errore #11 (" + Device() + ": in uso)")) << result.err;
    }
    EXPECT_TRUE(Requests().empty());

    // Through the mapping --port COMn=PATH and the choice --port COMn, the
    // free line works again.
    const CliResult mapped =
        RunCli({"read-user", "--port", "COM7=" + Device(), "--port", "COM7", "--baud", "9600"});
    EXPECT_EQ(mapped.exitStatus, 0);
    EXPECT_EQ(TextLines(mapped.out).size(), 3u);
}

TEST_F(CliTest, DeniedAccessNamesTheGroupToJoin) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    const std::string path = DialoutOnlyFile("dialout-only");
    if (path.empty()) GTEST_SKIP() << "no dialout group";
    const std::string reason = "permesso negato (aggiungere l'utente al gruppo dialout)";

    CliProcess read({"read-par", "--device", path}, kAsNobody);
    const CliResult readResult = read.Finish();
    EXPECT_EQ(readResult.exitStatus, 1);
    EXPECT_TRUE(Contains(readResult.err, "Errore #13 (" + path + ": " + reason + ")"))
        << readResult.err;

    CliProcess ports({"ports", "--port", "COM42=" + path}, kAsNobody);
    const CliResult portsResult = ports.Finish();
    EXPECT_EQ(portsResult.exitStatus, 0);
    EXPECT_EQ(PortLine(portsResult.out, "COM42"), "COM42\t" + path + "\t" + reason + "\t\t\t");
}

TEST_F(CliTest, PortsListsMappedDevicesAndWhetherTheyOpen) {
    const std::string plainFile = TempPath("not-a-tty");
    std::ofstream(plainFile) << "x";
    const std::vector<std::string> args = {
        "ports",  "--port",           "COM7=" + Device(), "--port", "COM8=/nonexistent/tarvo-tty",
        "--port", "COM9=" + plainFile};
    CliResult result = RunCli(args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    // A mapping has no description, serial number or by-id path.
    EXPECT_EQ(PortLine(result.out, "COM7"), "COM7\t" + Device() + "\tok\t\t\t");
    EXPECT_EQ(PortLine(result.out, "COM8"), "") << "a device that does not exist is not listed";
    EXPECT_EQ(PortLine(result.out, "COM9"),
              "COM9\t" + plainFile + "\tnon è una porta seriale\t\t\t");
    // The probe gave the line up: no exclusive mode left behind.
    EXPECT_EQ(ExclusiveMode(Device()), 0);

    {
        DeviceHolder holder(Device());
        ASSERT_TRUE(holder.Holding());
        result = RunCli(args);
        EXPECT_EQ(PortLine(result.out, "COM7"), "COM7\t" + Device() + "\tin uso\t\t\t");
        // Someone else's exclusive mode is left alone (only root can look).
        if (getuid() == 0) {
            EXPECT_EQ(ExclusiveMode(Device()), 1);
        }
    }
    EXPECT_TRUE(Requests().empty());
}

// The command line: --port options and the document name, in process and as
// the built program sees them.
#include <QProcess>

#include "AppFixture.h"
#include "CommandLine.h"
#include "Waits.h"

namespace {

// Runs ParseCommandLine over `args` (after the program's name).
bool Parse(std::vector<std::string> args, CommandLineInfo& info, std::string& error) {
    // The name goes in before any pointer is taken: inserting at the front shifts the strings,
    // which would leave earlier data() pointers stale. `args` is this function's own copy, so the
    // pointers stay good through the call below.
    args.insert(args.begin(), "tarvo_prova3");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    return ParseCommandLine(argc, argv.data(), info, error);
}

using Args = std::vector<std::string>;

// Order matters, since the test on the built program picks entries 0, 1 and 8 by index. Entry 7
// pairs a good mapping with a bad one, so a parser that stored mappings as it went would leave
// COM2 changed.
const Args kBadLines[] = {
    {"--port"},
    {"--port", "COM0=/dev/ttyUSB0"},
    {"--port", "COM100=/dev/ttyUSB0"},
    {"--port", "COM01=/dev/ttyUSB0"},
    {"--port", "COM1="},
    {"--port", "COM1"},
    {"--port=ttyUSB0"},
    {"--port", "COM2=/dev/a", "--port", "COMX=/dev/b"},
    {"--baud", "9600"},
    {"uno.txt", "due.txt"},
};

std::string Joined(const Args& args) {
    std::string line;
    for (const std::string& arg : args) line += arg + " ";
    return line;
}

TEST_F(AppTest, CommandLineMapsPortsAndTakesOneDocument) {
    CommandLineInfo info;
    std::string error;
    ASSERT_TRUE(Parse({"--port", "COM3=/dev/ttyUSB0", "misura.txt", "--port=COM12=/tmp/meter"},
                      info, error))
        << error;
    EXPECT_EQ(info.fileName, "misura.txt");
    // DevicePath counts from zero: COM3 is index 2 and COM12 is index 11. COM1, which the line
    // leaves alone, keeps its default /dev/ttyS0.
    EXPECT_EQ(SerialLink.portMap.DevicePath(2), "/dev/ttyUSB0");
    EXPECT_EQ(SerialLink.portMap.DevicePath(11), "/tmp/meter");
    EXPECT_EQ(SerialLink.portMap.DevicePath(0), "/dev/ttyS0");
}

TEST_F(AppTest, MalformedCommandLineIsRefusedAndMapsNothing) {
    std::string error;
    // A mapping made beforehand lets the loop tell that a refused line neither adds, replaces nor
    // drops one: the size stays 1 and index 0 keeps its path, even after a line such as COM1= that
    // names the same port.
    ASSERT_TRUE(SerialLink.portMap.AddMapping("COM1=/dev/first", error));
    for (const Args& args : kBadLines) {
        SCOPED_TRACE(Joined(args));
        CommandLineInfo info;
        error.clear();
        EXPECT_FALSE(Parse(args, info, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(SerialLink.portMap.Mappings().size(), 1u);
        EXPECT_EQ(SerialLink.portMap.DevicePath(0), "/dev/first");
        EXPECT_EQ(SerialLink.portMap.DevicePath(1), "/dev/ttyS1");
    }
}

TEST(Program, MalformedCommandLineExitsWithStatusTwoAndSaysWhy) {
    for (const Args& args : {kBadLines[1], kBadLines[0], kBadLines[8]}) {
        SCOPED_TRACE(Joined(args));
        QStringList arguments;
        for (const std::string& arg : args) arguments << QString::fromStdString(arg);
        QProcess program;
        program.start(QStringLiteral(TARVO_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForFinished(static_cast<int>(kProcessWait.count())));
        // An exit code means something only after a normal exit, so a crash is ruled out first.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 2);
        const QString stderrText = QString::fromUtf8(program.readAllStandardError());
        EXPECT_TRUE(stderrText.contains("tarvo_prova3: ")) << stderrText.toStdString();
        EXPECT_TRUE(stderrText.contains("Uso: tarvo_prova3 [--port COMn=PERCORSO]... [DOCUMENTO]"))
            << stderrText.toStdString();
    }
}

}  // namespace

// COM names, the devices they open and the --port option.
#include <gtest/gtest.h>

#include <vector>

#include "PortMap.h"

// Choices count from 0 while COM names count from 1, so choice 9 is COM10 but opens /dev/ttyS9.
// The valid range is 0 to 98; just outside it, at -1 and 99, both calls give an empty string
// instead of a made-up name.
TEST(PortMap, ChoicesNameComPortsAndSerialDevices) {
    struct Case {
        int choice;
        const char* com;
        const char* device;
    };
    const Case cases[] = {
        {0, "COM1", "/dev/ttyS0"},
        {9, "COM10", "/dev/ttyS9"},
        {11, "COM12", "/dev/ttyS11"},
        {98, "COM99", "/dev/ttyS98"},
        {-1, "", ""},
        {99, "", ""},
    };
    PortMap map;
    for (const Case& c : cases) {
        EXPECT_EQ(PortMap::ComName(c.choice), c.com) << c.choice;
        EXPECT_EQ(map.DevicePath(c.choice), c.device) << c.choice;
    }
}

TEST(PortMap, MappingsReplaceTheDefaultDevice) {
    PortMap map;
    std::string error;
    ASSERT_TRUE(map.AddMapping("COM1=/dev/pts/3", error));
    // COM99 is the highest name that can be mapped and corresponds to choice 98.
    ASSERT_TRUE(map.AddMapping("COM99=/tmp/a=b", error));  // only the first "=" separates
    EXPECT_EQ(map.DevicePath(0), "/dev/pts/3");
    EXPECT_EQ(map.DevicePath(98), "/tmp/a=b");
    EXPECT_EQ(map.DevicePath(1), "/dev/ttyS1");
    ASSERT_TRUE(map.AddMapping("COM1=/dev/pts/7", error));  // the last one counts
    EXPECT_EQ(map.DevicePath(0), "/dev/pts/7");
}

TEST(PortMap, MalformedMappingsAreRefused) {
    // The name must be upper-case COM with a number from 1 to 99, no leading zero and no space
    // before the "=", and the device path must not be empty.
    for (const char* argument : {"COM0=/dev/x", "COM100=/dev/x", "COM01=/dev/x", "com1=/dev/x",
                                 "COM1=", "COM1", "=/dev/x", "COMx=/dev/x", "COM1 =/dev/x", ""}) {
        // Each argument gets a fresh map, so an empty Mappings() shows that this very argument
        // left nothing behind.
        PortMap map;
        std::string error;
        EXPECT_FALSE(map.AddMapping(argument, error)) << argument;
        EXPECT_NE(error.find("--port"), std::string::npos) << error;
        EXPECT_TRUE(map.Mappings().empty()) << argument;
    }
}

TEST(PortMap, OptionsAreTakenOutOfTheArguments) {
    // The strings own the characters that argv points to, so they must outlive it. Both spellings
    // are covered: the value as the next argument, and the value joined by "=", where the path
    // follows a second "=".
    std::string args[] = {"tarvo", "--port", "COM3=/dev/pts/4", "doc.tar", "--port=COM10=/tmp/p"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The closing null pointer is not counted, so argc starts at 5 and drops to 2 once three
    // arguments are taken out.
    int argc = static_cast<int>(argv.size()) - 1;

    PortMap map;
    std::string error;
    ASSERT_TRUE(map.TakeOptions(argc, argv.data(), error)) << error;
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], "tarvo");
    EXPECT_STREQ(argv[1], "doc.tar");
    // The null terminator moves up with the remaining arguments, as code that walks argv to its
    // end expects.
    EXPECT_EQ(argv[2], nullptr);
    EXPECT_EQ(map.DevicePath(2), "/dev/pts/4");
    EXPECT_EQ(map.DevicePath(9), "/tmp/p");
}

TEST(PortMap, BadOptionsChangeNothing) {
    struct Case {
        std::vector<std::string> args;
    };
    // Each list begins with a valid mapping and fails on a later option: a missing value, COM0, or
    // no device. A mapping stored as soon as it was parsed would show up in the checks below.
    const Case cases[] = {
        {{"tarvo", "--port", "COM1=/dev/pts/1", "--port"}},
        {{"tarvo", "--port", "COM1=/dev/pts/1", "--port", "COM0=/dev/pts/2"}},
        {{"tarvo", "--port=COM1=/dev/pts/1", "--port=COM1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(args.size());

        PortMap map;
        std::string error;
        EXPECT_FALSE(map.TakeOptions(argc, argv.data(), error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(argc, static_cast<int>(args.size()));
        EXPECT_STREQ(argv[1], args[1].c_str());
        EXPECT_TRUE(map.Mappings().empty());
    }
}

// cmake --install into a scratch prefix: the programs in bin/, the desktop
// entry naming an installed program and icon, the icons in the hicolor theme.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "CliProcess.h"
#include "Files.h"
#include "TempFolder.h"

namespace {

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH) != 0;
}

// The value of `key` in a desktop entry, or "".
std::string EntryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return std::string();
}

}  // namespace

TEST(InstallTest, InstallsProgramsMenuEntryAndIcons) {
    const std::string prefix = ProcessTempPath("install");
    CliProcess install(TARVO_CMAKE_COMMAND, {"--install", TARVO_BUILD_DIR, "--prefix", prefix});
    const CliResult installed = install.Finish(120000);
    ASSERT_EQ(installed.exitStatus, 0) << installed.err;

    EXPECT_TRUE(IsExecutable(prefix + "/bin/tarvo_cli"));
    EXPECT_TRUE(IsExecutable(prefix + "/bin/tarvo_meter_sim"));
    // The installed companion runs from where it was put.
    CliProcess help(prefix + "/bin/tarvo_cli", {"--help"});
    EXPECT_EQ(help.Finish().exitStatus, 0);

#if TARVO_GUI_BUILT
    EXPECT_TRUE(IsExecutable(prefix + "/bin/tarvo_prova3"));
    const std::string entry = FileBytes(prefix + "/share/applications/tarvo_prova3.desktop");
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_EQ(EntryValue(entry, "Type"), "Application");
    // The menu starts a program that is installed, with an icon that is.
    EXPECT_TRUE(IsExecutable(prefix + "/bin/" + EntryValue(entry, "Exec")));
    const std::string icon = EntryValue(entry, "Icon");
    for (const int size : {16, 32, 48}) {
        const std::string name = std::to_string(size);
        const std::string installedIcon =
            prefix + "/share/icons/hicolor/" + name + "x" + name + "/apps/" + icon + ".png";
        SCOPED_TRACE(installedIcon);
        const std::string source =
            FileBytes(std::string(TARVO_SOURCE_DIR) + "/res/images/icon128_" + name + ".png");
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(FileBytes(installedIcon), source);
    }
    EXPECT_FALSE(FileBytes(prefix + "/share/icons/hicolor/scalable/apps/" + icon + ".svg").empty());
#endif

    CliProcess cleanup("/bin/rm", {"-rf", prefix});
    cleanup.Finish();
}

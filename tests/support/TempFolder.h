// A folder of this test process's own: made fresh (mkdtemp) at first use and
// removed with everything in it when the process ends. A name made from the
// process number alone is not enough: process numbers come round again in a
// long run, and a later test would find what an earlier one left.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

inline const std::string& ProcessTempFolder() {
    static const struct Folder {
        std::string path;
        Folder() {
            std::string pattern = ::testing::TempDir() + "tarvo-test-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            if (mkdtemp(name.data()) == nullptr) return;
            path = name.data();
            // Tests that run a program as another user hand it files here.
            chmod(path.c_str(), 0755);
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    } folder;
    return folder.path;
}

// `name` in the process's own folder.
inline std::string ProcessTempPath(const std::string& name) {
    return ProcessTempFolder() + "/" + name;
}

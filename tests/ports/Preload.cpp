// The port tests need the umockdev preload library loaded before anything
// else, so the program starts itself again under it when it is not there yet
// (a hook of the shared test main; each test gives itself a settings store
// of its own, PortsFixture.h).
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestMain.h"

namespace {

const char kPreload[] = "libumockdev-preload.so.0";

bool Preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, kPreload) != nullptr;
}

int StartAgainUnderPreload(int, char** argv) {
    if (Preloaded()) return TestMainHook::kGoOn;
    const char* old = std::getenv("LD_PRELOAD");
    std::string preload = kPreload;
    if (old != nullptr && *old != 0) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // Under AddressSanitizer the preload library comes before its run time;
    // it only wraps libc calls, which the sanitizer tolerates.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = "verify_asan_link_order=0";
    if (asan != nullptr && *asan != 0) options = std::string(asan) + ":" + options;
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("tests/ports: cannot start again under umockdev");
    return 1;
}

const TestMainHook kPreloadHook(TestMainHook::BeforeApplication, StartAgainUnderPreload);

}  // namespace

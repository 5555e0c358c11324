// Test programs with panels: the fonts the program shares between its
// windows, made as the program makes them at start-up, once the application
// is there.
#include "Fonts.h"
#include "TestMain.h"

namespace {

const TestMainHook kSharedFonts(TestMainHook::WithApplication, [](int, char**) {
    CreateSharedFonts();
    return TestMainHook::kGoOn;
});

}  // namespace

// The one main of the GoogleTest programs that need Qt (TestMain.cpp). It
// gives every program the same start: the offscreen platform unless the
// environment names another, the application (core, GUI or widgets, as the
// program is built: TARVO_TEST_APPLICATION), named like the program, and a
// settings store and data folder in a temporary folder instead of the user's
// own, also for the programs a test starts.
//
// What a program needs beyond that is a hook that one of its files
// registers with a static object, e.g.
//
//   const TestMainHook fonts(TestMainHook::WithApplication, [](int, char**) {
//       CreateSharedFonts();
//       return TestMainHook::kGoOn;
//   });
#pragma once

#include <functional>

class TestMainHook {
public:
    enum Stage {
        BeforeApplication,  // first of all: e.g. starting the program again under a preload
        WithApplication,    // the application made: shared fonts, a mode of the program's
                            // own, GoogleTest environments
    };
    static constexpr int kGoOn = -1;
    // kGoOn, or the exit status the program ends with at once.
    using Action = std::function<int(int argc, char** argv)>;

    TestMainHook(Stage stage, Action action);

    // Runs the hooks of `stage` in the order they were registered; the first
    // status that is not kGoOn, or kGoOn.
    static int Run(Stage stage, int argc, char** argv);
};

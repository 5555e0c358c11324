/*
 * Keeps the start-up hooks in one list that static objects fill before main runs and that Run
 * walks stage by stage.
 */
#include <utility>
#include <vector>

#include "TestMain.h"

namespace {

std::vector<std::pair<TestMainHook::Stage, TestMainHook::Action>>& Hooks() {
    // Built at the first call, so hooks registered by static objects of other files find it
    // whatever their initialization order.
    static std::vector<std::pair<TestMainHook::Stage, TestMainHook::Action>> hooks;
    return hooks;
}

}  // namespace

TestMainHook::TestMainHook(Stage stage, Action action) {
    Hooks().emplace_back(stage, std::move(action));
}

int TestMainHook::Run(Stage stage, int argc, char** argv) {
    for (const auto& [at, action] : Hooks()) {
        if (at != stage) continue;
        const int status = action(argc, argv);
        if (status != kGoOn) return status;
    }
    return kGoOn;
}

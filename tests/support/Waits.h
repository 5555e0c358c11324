// How long the tests wait for what happens by itself (a reply on a line, work
// on another thread, a program or a server starting and ending), and a poll
// for a condition within such a bound.
//
// The tests run on shared machines that are often loaded, and once more in a
// sanitizer build that is several times slower, so a bound is many times what
// the awaited thing takes on an idle machine. A passing test never waits a
// bound out, so a generous one costs nothing; a failing test still ends.
#pragma once

#include <chrono>
#include <thread>

// What takes milliseconds on an idle machine: a reply from a meter on a
// terminal, work on a thread of the program, a redraw.
constexpr std::chrono::milliseconds kReplyWait{10000};
// A program starting, answering and ending; a server starting or stopping.
constexpr std::chrono::milliseconds kProcessWait{60000};

// Polls `done` until it holds or `bound` has passed; its last answer.
template <class Condition>
bool WaitFor(Condition&& done, std::chrono::milliseconds bound = kReplyWait) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

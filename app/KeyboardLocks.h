// The state of the lock keys, for the status bar's CAP / NUM / SCRL panes.
#pragma once

#include <optional>

struct KeyboardLocks {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// The lock keys as the window system reports them, or nothing when it does
// not tell. Only an X11 display (through its keyboard extension) tells here;
// Wayland and the offscreen platform do not.
std::optional<KeyboardLocks> ReadKeyboardLocks();

// Dialog templates as data: caption, size and controls in dialog units, the
// way the panels are described. Qt-free: res/ holds the templates as tables
// and the framework builds windows from them.
#pragma once

#include <cstddef>

enum class ControlKind {
    PushButton,
    DefPushButton,
    Edit,
    Static,
    ComboDropDown,  // combo box with an edit field and a drop-down list
    Icon,           // an image (About box); its text is the image's resource path
    ProgressBar,    // a horizontal bar showing how far something has gone
};

// Style bits of a control.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kReadOnly = 1u << 0,     // edit
    kAutoHScroll = 1u << 1,  // edit: text scrolls horizontally while typing
    kAlignRight = 1u << 2,   // static text or edit
    kAlignCentre = 1u << 3,  // static text or edit
    kHidden = 1u << 4,
    kDisabled = 1u << 5,
    kVScroll = 1u << 6,  // combo list
};

constexpr int kNoId = -1;  // controls without an id (unnumbered labels)
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;  // UTF-8; "\n" breaks a static text's line; "&" is shown as is
    int x, y, cx, cy;  // dialog units; a combo box's cy includes its dropped-down list
    unsigned style;
};

struct DialogTemplate {
    int id;               // resource number
    const char* caption;  // UTF-8
    int cx, cy;           // dialog units
    const ControlTemplate* controls;
    std::size_t count;
};

#include "KeyboardLocks.h"

#ifdef TARVO_HAVE_XKB

#include <QtGui/qguiapplication_platform.h>

#include <QGuiApplication>

// After the Qt headers: Xlib defines macros (None, Bool, KeyPress ...) that
// clash with Qt's names.
#include <X11/XKBlib.h>

namespace {

// The state of the keyboard indicator called `name` ("Caps Lock" ...).
bool IndicatorOn(Display* display, const char* name) {
    const Atom atom = XInternAtom(display, name, True);
    Bool on = False;
    if (atom == None) return false;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return false;
    return on != False;
}

}  // namespace

std::optional<KeyboardLocks> ReadKeyboardLocks() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return std::nullopt;
    KeyboardLocks locks;
    locks.caps = IndicatorOn(display, "Caps Lock");
    locks.num = IndicatorOn(display, "Num Lock");
    locks.scroll = IndicatorOn(display, "Scroll Lock");
    return locks;
}

#else

std::optional<KeyboardLocks> ReadKeyboardLocks() {
    return std::nullopt;
}

#endif

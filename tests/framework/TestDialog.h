// A small dialog of every control kind, with bound members and counted
// handlers, shared by the framework tests.
#pragma once

#include <QString>
#include <iterator>
#include <map>
#include <vector>

#include "Dialog.h"
#include "DialogTemplate.h"

namespace testdlg {

constexpr int kEdit = 101;     // plain edit
constexpr int kShown = 102;    // read-only, right-aligned, shows an integer
constexpr int kLimited = 103;  // centred, disabled; typing limited by the rule on kEdit's text
constexpr int kCombo = 104;    // drop-down combo box with edit field
constexpr int kLabel = 105;    // right-aligned static text of two lines
constexpr int kAmp = 106;      // push button whose caption holds "&"
constexpr int kHiddenBtn = 107;
constexpr int kOffBtn = 108;
constexpr int kLimit = 10;

inline constexpr ControlTemplate kControls[] = {
    {IDOK, ControlKind::DefPushButton, "OK", 7, 100, 50, 14, kHidden},
    {IDCANCEL, ControlKind::PushButton, "Annulla", 64, 100, 50, 14, kStyleNone},
    {kEdit, ControlKind::Edit, "", 10, 10, 40, 13, kAutoHScroll},
    {kShown, ControlKind::Edit, "", 10, 30, 41, 13, kReadOnly | kAlignRight | kAutoHScroll},
    {kLimited, ControlKind::Edit, "", 10, 50, 43, 13, kAlignCentre | kDisabled},
    {kCombo, ControlKind::ComboDropDown, "", 60, 10, 70, 132, kVScroll},
    {kLabel, ControlKind::Static, "riga uno\nriga due", 60, 30, 50, 20, kAlignRight},
    {kNoId, ControlKind::Static, "Matricola", 60, 55, 40, 9, kStyleNone},
    {kAmp, ControlKind::PushButton, "Su & giù", 140, 10, 50, 14, kStyleNone},
    {kHiddenBtn, ControlKind::PushButton, "Nascosto", 140, 30, 50, 14, kHidden},
    {kOffBtn, ControlKind::PushButton, "Spento", 140, 50, 50, 14, kDisabled},
};
inline constexpr DialogTemplate kTemplate{900, "Prova: à è", 200,
                                          120, kControls,    std::size(kControls)};

class TestDialog : public Dialog {
public:
    TestDialog() : Dialog(kTemplate) {
        for (int id : {kAmp, kHiddenBtn, kOffBtn}) OnCommand(id, [this, id] { ++pressed[id]; });
    }
    using Dialog::OnCommand;

    // Exchanged in this order: kEdit, kLimited, the length rule on kEdit's
    // text (limiting kLimited), kShown as an integer, kCombo.
    QString text;
    QString limited;
    int number = 0;
    QString combo;

    std::map<int, int> pressed;
    std::vector<int> ticks;
    std::function<void(int)> onTick;  // runs inside OnTimer

protected:
    void DoDataExchange(DataExchange& dx) override {
        dx.Text(kEdit, text);
        dx.Text(kLimited, limited);
        dx.MaxChars(kLimited, text, kLimit);
        dx.Text(kShown, number);
        dx.ComboString(kCombo, combo);
    }
    void OnTimer(int id) override {
        ticks.push_back(id);
        if (onTick) onTick(id);
    }
};

}  // namespace testdlg

// A modal dialog built from a template of controls with numeric ids, with
// text members bound to controls, UpdateData, window timers by id, fonts and
// the colour rule per control id, and message boxes through a Prompter.
// Panels derive from it and read like their descriptions.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "DialogTemplate.h"
#include "Prompter.h"

class Dialog;

// The caption of the framework's own boxes: the application's name, or
// "tarvo_prova3" when none is set.
QString ApplicationTitle();

// Carries one UpdateData pass: towards the members (save) or towards the
// controls (show). DoDataExchange calls one of these per bound control, in
// template order. Once a rule has refused the controls' texts, the remaining
// calls of the pass do nothing.
class DataExchange {
public:
    DataExchange(Dialog& dialog, bool save) : m_dialog(dialog), m_save(save) {}
    bool Saving() const { return m_save; }
    bool Failed() const { return m_failed; }

    // Edit field or static text <-> text member.
    void Text(int id, QString& member);
    // Edit field <-> integer member, shown in decimal. Text that is not a
    // decimal integer (blanks around it allowed) fails the exchange with the
    // warning "Please enter an integer.".
    void Text(int id, int& member);
    // Combo box edit text <-> text member. Showing selects the first list
    // entry that starts with the text (case-insensitive); when none does, the
    // text goes into the edit field and the selection is left as it was.
    void ComboString(int id, QString& member);
    // Maximum-length rule for the text member just exchanged: when saving and
    // `member` is longer than `maxChars`, shows "Enter no more than %1
    // characters." and fails the exchange; when showing, limits control
    // `limitId` to `maxChars` typed characters.
    void MaxChars(int limitId, const QString& member, int maxChars);

private:
    // Shows the framework's warning, puts the focus on the last control
    // exchanged and ends the pass.
    void Fail(const QString& warning);

    Dialog& m_dialog;
    bool m_save;
    bool m_failed = false;
    int m_lastId = kNoId;
};

class Dialog : public QDialog {
    Q_OBJECT
public:
    // Builds every control of the template at once, so controls can be
    // reached by id from construction on.
    explicit Dialog(const DialogTemplate& tpl, QWidget* parent = nullptr);
    ~Dialog() override;

    // Runs OnInitDialog (once per dialog object), without entering a modal
    // loop. DoModal calls it; tests call it to drive a panel directly.
    void Create();
    // Runs the dialog modally over its parent; returns IDOK, IDCANCEL or the
    // value given to EndDialog. Its timers stop when it closes.
    int DoModal();
    // Closes the dialog with `result` (OK and Cancel end with IDOK, IDCANCEL).
    void EndDialog(int result);

    // The control with `id`, or nullptr. Controls without an id (kNoId) are
    // not found; when two controls share an id the first one is found.
    QWidget* GetDlgItem(int id) const;
    // The control with `id` as a given widget class, or nullptr:
    // Item<QLineEdit>(1198), Item<QComboBox>(1004).
    template <class Widget>
    Widget* Item(int id) const {
        return qobject_cast<Widget*>(GetDlgItem(id));
    }
    // Every control, in template order, those without an id included.
    const std::vector<QWidget*>& Controls() const { return m_controlList; }

    QString ControlText(int id) const;
    void SetControlText(int id, const QString& text);
    void EnableControl(int id, bool enabled);
    void ShowControl(int id, bool shown);
    void FocusControl(int id);
    // Presses a push button by id as a click would: runs its handler (or the
    // OK / Cancel default), also when the button is hidden; a disabled button
    // does nothing. An id without a control is sent as a command all the same.
    void PressButton(int id);

    // Combo boxes: append an entry (the selection stays as it was), select by
    // position (-1: no selection, edit field emptied), and the selected
    // position, -1 when there is none or the operator has typed in the edit
    // field since the last selection.
    void ComboAddString(int id, const QString& text);
    void ComboSetCurSel(int id, int index);
    int ComboGetCurSel(int id) const;

    // Copies controls into members (true) or members into controls (false).
    // Returns false when an exchange rule refused the controls' texts.
    bool UpdateData(bool saveAndValidate = true);

    // Window timers by id: SetTimer re-arms an existing id; KillTimer of a
    // stopped timer does nothing. Ticks call OnTimer(id), also while a
    // message box of this dialog is open. Closing the dialog stops them all.
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    bool TimerRunning(int id) const;
    int TimerPeriod(int id) const;  // 0 when not running
    // Delivers one tick of `id` now, as if it had fallen due (tests).
    void DeliverTimer(int id) { OnTimer(id); }

    // Message boxes and the save dialog go through the prompter, by default
    // QtPrompter::Instance(); nullptr goes back to it.
    void SetPrompter(Prompter* prompter);
    Prompter& GetPrompter() const { return *m_prompter; }
    void MessageBox(const QString& text, const QString& caption, MsgIcon icon);

    // Fonts per control id; every control starts with the dialog font.
    void SetControlFont(int id, const QFont& font);
    void SetAllControlsFont(const QFont& font);
    // Edit fields and static texts listed here show blue text on a yellow
    // band behind the characters, over a button-face background. Push buttons
    // keep the system look. Replaces any earlier list.
    void SetColouredControls(const std::vector<int>& ids);
    bool IsColoured(int id) const { return m_coloured.count(id) != 0; }

    const DialogTemplate& Template() const { return m_tpl; }

    // Dialog units to pixels with the base units 6 x 13 of the dialog font
    // ("Liberation Sans", 11 px: the 8-point dialog font at 96 DPI), rounded.
    static int DluToPixelsX(int dlu);
    static int DluToPixelsY(int dlu);
    static QFont DialogFont();

    void done(int result) override;

protected:
    virtual void DoDataExchange(DataExchange& dx);
    // Runs once, after the controls are built and before the dialog shows.
    // The default shows the members (UpdateData(false)) and returns true:
    // true puts the focus on the first control that takes it.
    virtual bool OnInitDialog();
    virtual void OnTimer(int id);
    // Defaults of OK (id 1) and Cancel (id 2) when no handler is bound: OK
    // takes the controls (UpdateData(true)) and closes with IDOK only when
    // that succeeds; Cancel closes with IDCANCEL.
    virtual void OnOK();
    virtual void OnCancel();
    // Binds a push button's click to a handler (the message map). A handler
    // bound to IDOK or IDCANCEL replaces the default, for Enter, Esc and the
    // close box too.
    void OnCommand(int id, std::function<void()> handler);

    void timerEvent(QTimerEvent* event) override;
    // Enter presses the default push button (even a hidden one), Esc sends
    // Cancel.
    void keyPressEvent(QKeyEvent* event) override;
    // The close box sends Cancel; the dialog stays open if Cancel does not
    // close it.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Timer {
        int qtId;
        int periodMs;
    };

    void Build();
    QWidget* BuildControl(const ControlTemplate& control);
    void Command(int id);
    void KillAllTimers();

    const DialogTemplate& m_tpl;
    bool m_initialised = false;
    int m_defaultId = kNoId;              // the first default push button
    std::vector<QWidget*> m_controlList;  // template order
    std::vector<int> m_controlIds;        // id of each entry of m_controlList
    std::map<int, QWidget*> m_controls;   // first control of each id
    std::map<int, std::function<void()>> m_handlers;
    std::map<int, Timer> m_timers;  // by window timer id
    std::set<int> m_coloured;
    Prompter* m_prompter;
};

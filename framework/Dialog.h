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

#include "DialogTemplate.h"
#include "Prompter.h"

class Dialog;

// Carries one UpdateData pass: towards the members (save) or towards the
// controls (show). DoDataExchange calls one of these per bound control, in
// template order.
class DataExchange {
public:
    DataExchange(Dialog& dialog, bool save) : m_dialog(dialog), m_save(save) {}
    bool Saving() const { return m_save; }
    bool Failed() const { return m_failed; }

    // Edit field or static text <-> text member.
    void Text(int id, QString& member);
    // Edit field <-> integer member, shown in decimal. Text that is not a
    // decimal integer fails the exchange with the framework's warning box.
    void Text(int id, int& member);
    // Combo box edit text <-> text member.
    void ComboString(int id, QString& member);
    // Maximum-length rule for the text member just exchanged: when saving and
    // `member` is longer than `maxChars`, shows "Enter no more than %1
    // characters." and fails the exchange; otherwise limits control `limitId`
    // to `maxChars` typed characters.
    void MaxChars(int limitId, const QString& member, int maxChars);

private:
    Dialog& m_dialog;
    bool m_save;
    bool m_failed = false;
};

class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(const DialogTemplate& tpl, QWidget* parent = nullptr);
    ~Dialog() override;

    // Builds the controls (once) and runs OnInitDialog, without entering a
    // modal loop. DoModal calls it; tests call it to drive a panel directly.
    void Create();
    // Runs the dialog modally over its parent; returns IDOK or IDCANCEL.
    int DoModal();

    // The control with `id`, or nullptr.
    QWidget* GetDlgItem(int id) const;
    QString ControlText(int id) const;
    void SetControlText(int id, const QString& text);
    void EnableControl(int id, bool enabled);
    void ShowControl(int id, bool shown);
    void FocusControl(int id);
    // Presses a push button by id, as a click would (runs its handler).
    void PressButton(int id);

    // Copies controls into members (true) or members into controls (false).
    // Returns false when an exchange rule refused the controls' texts.
    bool UpdateData(bool saveAndValidate = true);

    // Window timers by id: SetTimer re-arms an existing id; KillTimer of a
    // stopped timer does nothing. Ticks call OnTimer(id), also while a
    // message box of this dialog is open.
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    bool TimerRunning(int id) const;
    int TimerPeriod(int id) const;  // 0 when not running
    // Delivers one tick of `id` now, as if it had fallen due (tests).
    void DeliverTimer(int id) { OnTimer(id); }

    // Message boxes and the save dialog go through the prompter, by default
    // the real Qt dialogs.
    void SetPrompter(Prompter* prompter);
    Prompter& GetPrompter() const { return *m_prompter; }
    void MessageBox(const QString& text, const QString& caption, MsgIcon icon);

    // Fonts and colours per control id.
    void SetControlFont(int id, const QFont& font);
    // Controls listed here show blue text on a yellow band over a
    // button-face background.
    void SetColouredControls(std::initializer_list<int> ids);
    bool IsColoured(int id) const { return m_coloured.count(id) != 0; }

    const DialogTemplate& Template() const { return m_tpl; }

    // Dialog units to pixels with the base units 6 x 13 of the dialog font.
    static int DluToPixelsX(int dlu);
    static int DluToPixelsY(int dlu);

protected:
    virtual void DoDataExchange(DataExchange& dx);
    // Runs after the controls are built and before the dialog shows.
    virtual bool OnInitDialog();
    virtual void OnTimer(int id);
    // Binds a push button's click to a handler (the message map).
    void OnCommand(int id, std::function<void()> handler);

    void timerEvent(QTimerEvent* event) override;

private:
    void Build();
    void ButtonClicked(int id);

    const DialogTemplate& m_tpl;
    bool m_built = false;
    std::map<int, QWidget*> m_controls;
    std::map<int, std::function<void()>> m_handlers;
    std::map<int, int> m_timers;        // id -> Qt timer id
    std::map<int, int> m_timerPeriods;  // id -> period
    std::set<int> m_coloured;
    Prompter* m_prompter;
};

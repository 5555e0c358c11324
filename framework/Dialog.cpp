/*
 * Turns a control template into Qt widgets and runs them as a modal dialog addressed by numeric
 * ids. Build creates the controls and fills the id map that GetDlgItem searches for the calls that
 * take an id. Clicks, Enter, Esc and the close box meet in Command, which runs a bound handler or
 * falls back to OnOK or OnCancel. UpdateData passes one DataExchange through DoDataExchange; the
 * first refusal turns the rest of that pass into no-ops. EndDialog closes through done, which
 * stops the timers before Qt hides the dialog.
 */
#include "Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QtGlobal>

#include "DialogControls.h"

namespace {

// Base units of the dialog font: the average character is 6 px wide and
// 13 px high; a dialog unit is a quarter of the width, an eighth of the height.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
// A closed drop-down combo box is this many dialog units high.
constexpr int kComboClosedDlu = 13;
// The size an icon control takes, whatever its template says.
constexpr int kIconSize = 32;

// value * numerator / denominator, rounded half away from zero.
int MulDivRounded(int value, int numerator, int denominator) {
    // The product is taken in 64 bits so that it cannot overflow before the division. Half the
    // denominator is added away from zero because integer division truncates: 7 * 6 / 4 gives (42
    // + 2) / 4 = 11 for 10.5, and -7 gives -44 / 4 = -11.
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

// Push buttons show "&" as it stands, not as an access key marker.
QString ButtonCaption(const QString& text) {
    QString caption = text;
    return caption.replace(QLatin1Char('&'), QLatin1String("&&"));
}
// Undoes ButtonCaption, so that callers read back the text they set: "R&D" is stored as "R&&D" and
// returned as "R&D".
QString ButtonText(const QString& caption) {
    QString text = caption;
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

Qt::Alignment HorizontalAlignment(unsigned style) {
    // Right alignment wins when both style bits are set.
    if (style & kAlignRight) return Qt::AlignRight;
    if (style & kAlignCentre) return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

// Blanks and tabs around a decimal integer are allowed, nothing else.
bool ParseInteger(const QString& text, int& value) {
    QString digits = text;
    while (!digits.isEmpty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove(0, 1);
    while (!digits.isEmpty() && (digits.back() == ' ' || digits.back() == '\t')) digits.chop(1);
    // toInt also reports failure for an empty string and for numbers outside the int range, such
    // as 2147483648. The caller's value is written only on success: " 42 " gives 42, while "4 2"
    // leaves it untouched.
    bool ok = false;
    const int parsed = digits.toInt(&ok, 10);
    if (ok) value = parsed;
    return ok;
}

}  // namespace

QString ApplicationTitle() {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("tarvo_prova3") : name;
}

// ---- DataExchange ----

void DataExchange::Text(int id, QString& member) {
    if (m_failed) return;
    // Remembered for Fail, which puts the focus on this control, also when a MaxChars call that
    // follows refuses the text.
    m_lastId = id;
    if (m_save)
        member = m_dialog.ControlText(id);
    else
        m_dialog.SetControlText(id, member);
}

void DataExchange::Text(int id, int& member) {
    if (m_failed) return;
    m_lastId = id;
    if (!m_save) {
        m_dialog.SetControlText(id, QString::number(member));
        return;
    }
    // Parsing goes into a local, so a refused text leaves the member at its previous value.
    int value = 0;
    if (ParseInteger(m_dialog.ControlText(id), value))
        member = value;
    else
        Fail(QStringLiteral("Please enter an integer."));
}

void DataExchange::ComboString(int id, QString& member) {
    if (m_failed) return;
    m_lastId = id;
    auto* combo = dynamic_cast<DlgComboBox*>(m_dialog.GetDlgItem(id));
    if (combo == nullptr) {
        qWarning("DataExchange::ComboString: control %d is not a combo box", id);
        return;
    }
    if (m_save) {
        member = combo->currentText();
        return;
    }
    // An empty text is a prefix of every entry and would select the first one, so it skips the
    // search. With the entries "Alpha" and "Beta", the text "be" selects index 1 and the field
    // then shows "Beta".
    const int match = member.isEmpty() ? -1 : combo->findText(member, Qt::MatchStartsWith);
    if (match >= 0)
        combo->SetCurSel(match);
    else
        combo->setEditText(member);
}

void DataExchange::MaxChars(int limitId, const QString& member, int maxChars) {
    if (m_failed) return;
    if (m_save) {
        // The rule looks at the member, not the control, so it has to follow the call that
        // exchanged that member. With a limit of 5, five characters pass and six fail; the member
        // already holds the long text by then.
        if (member.size() > maxChars)
            Fail(QStringLiteral("Enter no more than %1 characters.").arg(maxChars));
        return;
    }
    QWidget* control = m_dialog.GetDlgItem(limitId);
    QLineEdit* edit = qobject_cast<QLineEdit*>(control);
    // A combo box is not a QLineEdit itself; the limit belongs on the field inside it, which is
    // null when the combo box is not editable. setMaxLength also cuts a longer text already in the
    // field.
    if (auto* combo = qobject_cast<QComboBox*>(control)) edit = combo->lineEdit();
    if (edit != nullptr) edit->setMaxLength(maxChars);
}

void DataExchange::Fail(const QString& warning) {
    m_failed = true;
    m_dialog.MessageBox(warning, ApplicationTitle(), MsgIcon::Warning);
    m_dialog.FocusControl(m_lastId);
    // Selecting the refused text lets the next typed character replace it. A combo box gets the
    // focus without this selection, as the cast fails for it.
    if (auto* edit = qobject_cast<QLineEdit*>(m_dialog.GetDlgItem(m_lastId))) edit->selectAll();
}

// ---- Dialog ----

Dialog::Dialog(const DialogTemplate& tpl, QWidget* parent)
    : QDialog(parent), m_tpl(tpl), m_prompter(&QtPrompter::Instance()) {
    // The template is kept by reference and must outlive the dialog. OnInitDialog is left to
    // Create, because a virtual call from this constructor would not reach an override in a
    // derived class.
    Build();
}

Dialog::~Dialog() = default;

// A width of 5 units gives (30 + 2) / 4 = 8 pixels, 7.5 rounded up.
int Dialog::DluToPixelsX(int dlu) {
    return MulDivRounded(dlu, kBaseUnitX, 4);
}
// A height of 14 units gives (182 + 4) / 8 = 23 pixels, from 22.75.
int Dialog::DluToPixelsY(int dlu) {
    return MulDivRounded(dlu, kBaseUnitY, 8);
}

QFont Dialog::DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

void Dialog::Build() {
    setWindowTitle(QString::fromUtf8(m_tpl.caption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(DialogFont());
    setFixedSize(DluToPixelsX(m_tpl.cx), DluToPixelsY(m_tpl.cy));

    for (std::size_t i = 0; i < m_tpl.count; ++i) {
        const ControlTemplate& control = m_tpl.controls[i];
        QWidget* widget = BuildControl(control);
        widget->setFont(DialogFont());
        if (control.id != kNoId) {
            widget->setObjectName(QStringLiteral("id%1").arg(control.id));
            m_controls.emplace(control.id, widget);  // the first of an id stays
        }
        // An explicit hide() stays in force when the dialog is shown, whereas Qt shows the other
        // children along with it.
        if (control.style & kHidden) widget->hide();
        if (control.style & kDisabled) widget->setEnabled(false);
        // Both lists grow together, one entry per template control, so that an index means the
        // same control in each. SetColouredControls relies on this.
        m_controlList.push_back(widget);
        m_controlIds.push_back(control.id);
    }
    // Where two controls share a place, the one listed first in the template
    // lies on top (Qt would put the one made last on top). Only a control
    // that covers a later one is raised, the last such first: the stacking
    // order is also the order in which assistive tools read the controls,
    // and every control that covers nothing keeps its template place.
    for (std::size_t i = m_controlList.size(); i-- > 0;) {
        // If the first and second controls both overlap the third, the second is raised before the
        // first, which leaves the first on top. A combo box counts with its closed height here.
        const QRect place = m_controlList[i]->geometry();
        bool covers = false;
        for (std::size_t j = i + 1; j < m_controlList.size() && !covers; ++j)
            covers = place.intersects(m_controlList[j]->geometry());
        if (covers) m_controlList[i]->raise();
    }
    // Tab order follows the template (Qt's default is creation order already;
    // stated here so that it does not depend on that).
    QWidget* previous = nullptr;
    for (QWidget* widget : m_controlList) {
        if (!(widget->focusPolicy() & Qt::TabFocus)) continue;
        if (previous != nullptr) setTabOrder(previous, widget);
        previous = widget;
    }
}

// Each widget gets the dialog as its parent, which owns and deletes it. Position and size are
// rounded to pixels separately.
QWidget* Dialog::BuildControl(const ControlTemplate& control) {
    const QString text = QString::fromUtf8(control.text != nullptr ? control.text : "");
    const QRect geometry(DluToPixelsX(control.x), DluToPixelsY(control.y), DluToPixelsX(control.cx),
                         DluToPixelsY(control.cy));
    switch (control.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(ButtonCaption(text), this);
            button->setGeometry(geometry);
            if (control.kind == ControlKind::DefPushButton) {
                button->setDefault(true);
                // The first default button with an id is the one Enter presses; later ones do not
                // replace it.
                if (m_defaultId == kNoId) m_defaultId = control.id;
            }
            const int id = control.id;
            connect(button, &QAbstractButton::clicked, this, [this, id] { Command(id); });
            return button;
        }
        case ControlKind::Edit: {
            auto* edit = new DlgEdit(this);
            edit->setGeometry(geometry);
            edit->SetReadOnlyLook(control.style & kReadOnly);
            edit->setAlignment(HorizontalAlignment(control.style) | Qt::AlignVCenter);
            edit->setText(text);
            // setText leaves the cursor at the end, which would scroll a long text so that its
            // beginning is out of view.
            edit->setCursorPosition(0);
            return edit;
        }
        case ControlKind::Static: {
            auto* label = new DlgLabel(this);
            label->setGeometry(geometry);
            // Without this QLabel guesses the format and could render a text that looks like
            // markup as rich text.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(HorizontalAlignment(control.style) | Qt::AlignTop);
            label->setText(text);
            return label;
        }
        case ControlKind::ComboDropDown: {
            // The template height covers the opened list, so the widget itself takes just the
            // closed height. For 100 units the total is 163 pixels and the closed part 21, which
            // leaves 142 for the list entries.
            const int closed = DluToPixelsY(kComboClosedDlu);
            auto* combo = new DlgComboBox(this, closed, geometry.height());
            combo->setGeometry(geometry.x(), geometry.y(), geometry.width(), closed);
            return combo;
        }
        case ControlKind::Icon: {
            auto* label = new DlgLabel(this);
            QPixmap image(text);
            // Covers an icon control whose text names no loadable image.
            if (image.isNull()) image = QApplication::windowIcon().pixmap(kIconSize, kIconSize);
            label->setPixmap(image);
            label->setGeometry(geometry.x(), geometry.y(), kIconSize, kIconSize);
            return label;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(this);
            bar->setGeometry(geometry);
            // A range of 0 to 0 would show Qt's busy animation; 0 to 1 at value 0 shows an empty
            // bar.
            bar->setRange(0, 1);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
    }
    // Build uses the result without a null check and needs an entry for every template control.
    return new QWidget(this);  // unknown kind: an empty place holder
}

void Dialog::Create() {
    if (m_initialised) return;
    // Set before OnInitDialog runs, so that a call to Create from inside it returns at once.
    m_initialised = true;
    // An override that returns false keeps the focus where it put it.
    if (!OnInitDialog()) return;
    // The first control that takes the focus with the Tab key gets it.
    for (QWidget* widget : m_controlList) {
        // The dialog is usually not shown yet, so isVisible() would be false for every control;
        // isHidden() asks for the control's own state. isEnabledTo(this) likewise leaves a
        // disabled dialog out of account.
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->isHidden() &&
            widget->isEnabledTo(this)) {
            widget->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

int Dialog::DoModal() {
    Create();
    const int result = exec();
    KillAllTimers();
    // QDialog::Rejected is 0, so a dialog ended with 0 also reports IDCANCEL.
    return result == QDialog::Rejected ? IDCANCEL : result;
}

void Dialog::EndDialog(int result) {
    done(result);
}

// QDialog's own accept() and reject() arrive here too, so the timers stop on those paths as well.
void Dialog::done(int result) {
    KillAllTimers();
    QDialog::done(result);
}

QWidget* Dialog::GetDlgItem(int id) const {
    if (id == kNoId) return nullptr;
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

QString Dialog::ControlText(int id) const {
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return ButtonText(button->text());
    // Controls of other kinds, such as a progress bar, give an empty string without a warning;
    // just a missing id is reported.
    if (control == nullptr) qWarning("Dialog::ControlText: no control %d", id);
    return QString();
}

void Dialog::SetControlText(int id, const QString& text) {
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Setting the same text again would move the operator's cursor.
        if (edit->text() != text) {
            edit->setText(text);
            edit->setCursorPosition(0);
        }
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        if (combo->currentText() != text) combo->setEditText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(ButtonCaption(text));
    } else if (control == nullptr) {
        qWarning("Dialog::SetControlText: no control %d", id);
    }
}

void Dialog::EnableControl(int id, bool enabled) {
    if (QWidget* control = GetDlgItem(id)) control->setEnabled(enabled);
}

void Dialog::ShowControl(int id, bool shown) {
    if (QWidget* control = GetDlgItem(id)) control->setVisible(shown);
}

void Dialog::FocusControl(int id) {
    if (QWidget* control = GetDlgItem(id)) control->setFocus(Qt::OtherFocusReason);
}

void Dialog::PressButton(int id) {
    QWidget* control = GetDlgItem(id);
    if (control == nullptr) {
        Command(id);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // The click comes back to Command through the connection made in BuildControl.
        button->click();  // does nothing when the button is disabled
    }
}

void Dialog::ComboAddString(int id, const QString& text) {
    if (auto* combo = dynamic_cast<DlgComboBox*>(GetDlgItem(id))) combo->AddString(text);
}

void Dialog::ComboSetCurSel(int id, int index) {
    if (auto* combo = dynamic_cast<DlgComboBox*>(GetDlgItem(id))) combo->SetCurSel(index);
}

int Dialog::ComboGetCurSel(int id) const {
    auto* combo = dynamic_cast<DlgComboBox*>(GetDlgItem(id));
    return combo != nullptr ? combo->CurSel() : -1;
}

// A refused save is not rolled back: members exchanged before the failure keep their new values.
bool Dialog::UpdateData(bool saveAndValidate) {
    DataExchange exchange(*this, saveAndValidate);
    DoDataExchange(exchange);
    return !exchange.Failed();
}

void Dialog::SetTimer(int id, int periodMs) {
    // Overwriting the map entry alone would leave the old Qt timer ticking with nothing to stop it
    // by id.
    KillTimer(id);
    const int qtId = startTimer(periodMs, Qt::PreciseTimer);
    // startTimer returns 0 on failure; the id then counts as not running.
    if (qtId != 0) m_timers[id] = Timer{qtId, periodMs};
}

void Dialog::KillTimer(int id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    killTimer(it->second.qtId);
    m_timers.erase(it);
}

void Dialog::KillAllTimers() {
    for (const auto& entry : m_timers) killTimer(entry.second.qtId);
    m_timers.clear();
}

bool Dialog::TimerRunning(int id) const {
    return m_timers.count(id) != 0;
}

int Dialog::TimerPeriod(int id) const {
    const auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second.periodMs;
}

void Dialog::timerEvent(QTimerEvent* event) {
    for (const auto& entry : m_timers) {
        if (entry.second.qtId == event->timerId()) {
            const int id = entry.first;  // OnTimer may change m_timers
            OnTimer(id);
            // The loop must not go on after OnTimer, since a KillTimer call in there may have
            // erased the entry the iterator stands on.
            return;
        }
    }
    QDialog::timerEvent(event);
}

// The prompter is not owned and has to live as long as the dialog uses it. The pointer is kept
// non-null because MessageBox and GetPrompter dereference it unchecked.
void Dialog::SetPrompter(Prompter* prompter) {
    m_prompter = prompter != nullptr ? prompter : &QtPrompter::Instance();
}

void Dialog::MessageBox(const QString& text, const QString& caption, MsgIcon icon) {
    m_prompter->MessageBox(this, text, caption, icon);
}

void Dialog::SetControlFont(int id, const QFont& font) {
    if (QWidget* control = GetDlgItem(id)) control->setFont(font);
}

void Dialog::SetAllControlsFont(const QFont& font) {
    // Walks the list, not the id map, to reach controls without an id and those that repeat one.
    for (QWidget* control : m_controlList) control->setFont(font);
}

void Dialog::SetColouredControls(const std::vector<int>& ids) {
    // Replaced first, because IsColoured reads it in the loop below. Controls dropped from the
    // list are switched back there, and all controls sharing a listed id are coloured.
    m_coloured = std::set<int>(ids.begin(), ids.end());
    for (std::size_t i = 0; i < m_controlList.size(); ++i) {
        const bool coloured = m_controlIds[i] != kNoId && IsColoured(m_controlIds[i]);
        if (auto* edit = dynamic_cast<DlgEdit*>(m_controlList[i])) edit->SetColoured(coloured);
        if (auto* label = dynamic_cast<DlgLabel*>(m_controlList[i])) label->SetColoured(coloured);
    }
}

void Dialog::DoDataExchange(DataExchange& /*dx*/) {}

bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void Dialog::OnTimer(int /*id*/) {}

void Dialog::OnOK() {
    // After a refusal the dialog stays open, with the focus on the control that Fail chose.
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void Dialog::OnCommand(int id, std::function<void()> handler) {
    m_handlers[id] = std::move(handler);
}

// A bound handler comes before the OK and Cancel defaults; any other id without a handler is
// ignored.
void Dialog::Command(int id) {
    const auto it = m_handlers.find(id);
    if (it != m_handlers.end()) {
        // Running the stored function itself would destroy it in mid-call if the handler bound its
        // own id again.
        const std::function<void()> handler = it->second;  // may rebind itself
        handler();
    } else if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    }
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric pad carries KeypadModifier; masking it makes that key act like Return.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter: {
                // A focused push button takes Enter itself; otherwise the
                // default button, hidden or not, unless it is disabled. With
                // no default button Enter means OK.
                const int id = m_defaultId != kNoId ? m_defaultId : IDOK;
                QWidget* button = GetDlgItem(id);
                if (button == nullptr || button->isEnabled()) Command(id);
                // Returning here keeps QDialog from pressing its own default button for the same
                // key.
                event->accept();
                return;
            }
            case Qt::Key_Escape:
                // QDialog would call reject() directly, which would bypass a handler bound to
                // IDCANCEL.
                Command(IDCANCEL);
                event->accept();
                return;
            default:
                break;
        }
    }
    QDialog::keyPressEvent(event);
}

void Dialog::closeEvent(QCloseEvent* event) {
    // A dialog that is already hidden has nothing left to cancel, so the command is not sent
    // again.
    if (!isVisible()) {
        event->accept();
        return;
    }
    // The Cancel handler may delete the dialog. The guarded pointer is then null, and isVisible()
    // is not called on a dead object.
    QPointer<Dialog> self(this);
    Command(IDCANCEL);
    if (self && isVisible())
        event->ignore();
    else
        event->accept();
}

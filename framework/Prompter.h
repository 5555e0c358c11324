// Message boxes and the save-file dialog through one replaceable interface:
// the real dialogs for the operator, a scripted stand-in for tests.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

enum class MsgIcon { Information, Warning, Error };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A modal box with one OK button, owned by `owner`. Returns when closed.
    virtual void MessageBox(QWidget* owner, const QString& text, const QString& caption,
                            MsgIcon icon) = 0;
    // The save-file dialog: no initial name, no filter, no default extension,
    // confirmation before overwriting. Returns the chosen full path, or
    // nothing when the operator cancels.
    virtual std::optional<QString> SaveFileName(QWidget* owner) = 0;
    // The same dialog with `suggestedName` (a file name without folder)
    // already typed in, for the operator to keep or change.
    virtual std::optional<QString> SaveFileNameSuggesting(QWidget* owner,
                                                          const QString& suggestedName) = 0;
    // A modal question with the buttons Yes and No (No is the default) and the
    // warning icon. Returns true for Yes.
    virtual bool Question(QWidget* owner, const QString& text, const QString& caption) = 0;
    // The open-file dialog with `caption`, starting in `folder`, offering
    // `filter` ("Procedure (*.toml);;Tutti i file (*)"). Returns the chosen
    // existing file, or nothing when the operator cancels.
    virtual std::optional<QString> OpenFileName(QWidget* owner, const QString& caption,
                                                const QString& folder, const QString& filter) = 0;
};

// The question the save dialog asks before it replaces `fileName` (the name
// without its folder), and its caption, in the words of the Italian dialog.
QString ReplaceQuestionText(const QString& fileName);
QString ReplaceQuestionCaption();

// The real Qt dialogs: QMessageBox (the caption is the window title, as
// given) and the non-native QFileDialog. Stateless; one instance serves the
// whole program.
class QtPrompter : public Prompter {
public:
    static QtPrompter& Instance();
    void MessageBox(QWidget* owner, const QString& text, const QString& caption,
                    MsgIcon icon) override;
    std::optional<QString> SaveFileName(QWidget* owner) override;
    std::optional<QString> SaveFileNameSuggesting(QWidget* owner,
                                                  const QString& suggestedName) override;
    bool Question(QWidget* owner, const QString& text, const QString& caption) override;
    std::optional<QString> OpenFileName(QWidget* owner, const QString& caption,
                                        const QString& folder, const QString& filter) override;
};

// Records every box and answers without a person: a box is recorded, then
// whileOpen runs, then the box "closes"; each save dialog runs
// whileSaveDialogOpen, then takes the next of `answers`, and is cancelled once
// they are used up; a question is recorded as a box with the warning icon and
// takes the next of `questionAnswers`, No once they are used up.
class ScriptedPrompter : public Prompter {
public:
    struct Box {
        QString text;
        QString caption;
        MsgIcon icon;
        QWidget* owner = nullptr;  // the window the box is modal to
    };
    void MessageBox(QWidget* owner, const QString& text, const QString& caption,
                    MsgIcon icon) override;
    std::optional<QString> SaveFileName(QWidget* owner) override;
    std::optional<QString> SaveFileNameSuggesting(QWidget* owner,
                                                  const QString& suggestedName) override;
    bool Question(QWidget* owner, const QString& text, const QString& caption) override;
    std::optional<QString> OpenFileName(QWidget* owner, const QString& caption,
                                        const QString& folder, const QString& filter) override;

    std::vector<Box> boxes;                       // every box shown, in order
    std::vector<std::optional<QString>> answers;  // save dialog answers, taken in order
    std::vector<bool> questionAnswers;            // true: Yes; taken in order
    int saveDialogs = 0;                          // how many save dialogs were shown
    std::vector<QString> suggestedNames;          // each save dialog's name, "" for none
    int questions = 0;                            // how many questions were asked
    // Open-file dialog answers, taken in order; cancelled once used up.
    std::vector<std::optional<QString>> openAnswers;
    int openDialogs = 0;  // how many open-file dialogs were shown
    // Runs while a save dialog is "open": tests deliver timer ticks from here.
    std::function<void()> whileSaveDialogOpen;
    // Runs while a box is "open", as the operator's wait would: tests deliver
    // timer ticks from here.
    std::function<void(const Box&)> whileOpen;
};

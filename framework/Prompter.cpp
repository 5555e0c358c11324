/*
 * Puts message boxes, yes/no questions and file dialogs on screen through Qt, and offers a second
 * implementation that plays them from prepared lists. In the Qt half a call blocks until the
 * operator closes the dialog, and an empty path becomes an empty optional. In the scripted half a
 * call notes what was asked, advances a counter and picks the answer at the counter's old value.
 * Messages and questions share one record there, while save dialogs, open dialogs and questions
 * each count separately.
 */
#include "Prompter.h"

#include <QFileDialog>
#include <QMessageBox>

QtPrompter& QtPrompter::Instance() {
    static QtPrompter instance;
    return instance;
}

void QtPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                            MsgIcon icon) {
    QMessageBox::Icon qtIcon = QMessageBox::Information;
    switch (icon) {
        case MsgIcon::Information:
            qtIcon = QMessageBox::Information;
            break;
        case MsgIcon::Warning:
            qtIcon = QMessageBox::Warning;
            break;
        case MsgIcon::Error:
            qtIcon = QMessageBox::Critical;
            break;
    }
    QMessageBox box(qtIcon, caption, text, QMessageBox::Ok, owner);
    // Without this Qt guesses the format, and a text that looks like HTML would be rendered as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<QString> QtPrompter::SaveFileName(QWidget* owner) {
    return SaveFileNameSuggesting(owner, QString());
}

std::optional<QString> QtPrompter::SaveFileNameSuggesting(QWidget* owner,
                                                          const QString& suggestedName) {
    // No caption of our own, no filter, no default suffix; QFileDialog asks
    // before overwriting unless told otherwise. A bare name as the "folder"
    // is the name typed in, in the dialog's current folder.
    const QString path = QFileDialog::getSaveFileName(owner, QString(), suggestedName, QString(),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

bool QtPrompter::Question(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    // Escape or closing the window also gives No, which Qt takes as the escape button of a Yes/No
    // box.
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtPrompter::OpenFileName(QWidget* owner, const QString& caption,
                                                const QString& folder, const QString& filter) {
    const QString path = QFileDialog::getOpenFileName(owner, caption, folder, filter, nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// Only %1 is substituted, in a single pass, so a percent sign within the file name stays as it is.
QString ReplaceQuestionText(const QString& fileName) {
    return QStringLiteral("%1 esiste gi\u00e0.\nVuoi sostituirlo?").arg(fileName);
}

QString ReplaceQuestionCaption() {
    return QStringLiteral("Salva come");
}

void ScriptedPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                  MsgIcon icon) {
    boxes.push_back(Box{text, caption, icon, owner});
    if (whileOpen) {
        // A nested box appends to the vector and may reallocate it, which would leave a reference
        // to its last element dangling.
        const Box box = boxes.back();  // whileOpen may show further boxes
        whileOpen(box);
    }
}

std::optional<QString> ScriptedPrompter::SaveFileName(QWidget* owner) {
    return SaveFileNameSuggesting(owner, QString());
}

std::optional<QString> ScriptedPrompter::SaveFileNameSuggesting(QWidget* /*owner*/,
                                                                const QString& suggestedName) {
    suggestedNames.push_back(suggestedName);
    // The index is fixed before the callback runs, so a save dialog opened from within it takes
    // the following answer. With one answer, the first call reads index 0 and the second, at index
    // 1, counts as cancelled.
    const std::size_t index = static_cast<std::size_t>(saveDialogs);
    ++saveDialogs;
    if (whileSaveDialogOpen) whileSaveDialogOpen();
    if (index < answers.size()) return answers[index];
    return std::nullopt;
}

bool ScriptedPrompter::Question(QWidget* owner, const QString& text, const QString& caption) {
    boxes.push_back(Box{text, caption, MsgIcon::Warning, owner});
    const std::size_t index = static_cast<std::size_t>(questions);
    ++questions;
    if (whileOpen) {
        const Box box = boxes.back();
        whileOpen(box);
    }
    // The answer is read after the callback, which may therefore still append it.
    return index < questionAnswers.size() && questionAnswers[index];
}

// Leaves no entry in the boxes and runs no callback; only the counter shows that it was called.
std::optional<QString> ScriptedPrompter::OpenFileName(QWidget* /*owner*/,
                                                      const QString& /*caption*/,
                                                      const QString& /*folder*/,
                                                      const QString& /*filter*/) {
    const std::size_t index = static_cast<std::size_t>(openDialogs);
    ++openDialogs;
    if (index < openAnswers.size()) return openAnswers[index];
    return std::nullopt;
}

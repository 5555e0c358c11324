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
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<QString> QtPrompter::SaveFileName(QWidget* owner) {
    // No caption of our own, no initial name, no filter, no default suffix;
    // QFileDialog asks before overwriting unless told otherwise.
    const QString path = QFileDialog::getSaveFileName(owner, QString(), QString(), QString(),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

void ScriptedPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption,
                                  MsgIcon icon) {
    boxes.push_back(Box{text, caption, icon, owner});
    if (whileOpen) {
        const Box box = boxes.back();  // whileOpen may show further boxes
        whileOpen(box);
    }
}

std::optional<QString> ScriptedPrompter::SaveFileName(QWidget* /*owner*/) {
    const std::size_t index = static_cast<std::size_t>(saveDialogs);
    ++saveDialogs;
    if (index < answers.size()) return answers[index];
    return std::nullopt;
}

// Message boxes and the save dialog: the real Qt dialogs, driven from inside
// their own loops, and the scripted stand-in.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "ModalWatch.h"
#include "TestDialog.h"

using namespace testdlg;

namespace {

// MessageBox blocks until the box closes, so the callback copies what the box shows into locals
// while it is open, and the expectations run after the call returns.
TEST(QtPrompter, MessageBoxShowsCaptionTextIconAndOneOkButton) {
    struct Case {
        MsgIcon icon;
        QMessageBox::Icon shown;
        QString caption;
    };
    const Case cases[] = {
        {MsgIcon::Error, QMessageBox::Critical, "ERROR  MESSAGE     9#EM10"},
        {MsgIcon::Warning, QMessageBox::Warning, "tarvo_prova3"},
        {MsgIcon::Information, QMessageBox::Information, "OK\t#OK1"},  // tab kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        TestDialog owner;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget* parent = nullptr;
        int buttons = 0;
        ModalWatch<QMessageBox> watch([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            parent = box->parentWidget();
            buttons = static_cast<int>(box->buttons().size());
            // Clicking OK ends the box's loop and lets the MessageBox call below return.
            box->button(QMessageBox::Ok)->click();
        });
        owner.MessageBox("<b>Errori</b> nei Timeouts\tdella seriale", c.caption, c.icon);
        // If the callback never ran, the locals would still hold their initial values and the
        // comparisons would mean nothing.
        ASSERT_TRUE(watch.Seen());
        EXPECT_EQ(title, c.caption);
        // text() returns the string as it was set, so tags and tab must arrive neither escaped nor
        // stripped.
        EXPECT_EQ(text, "<b>Errori</b> nei Timeouts\tdella seriale");
        EXPECT_EQ(icon, c.shown);
        EXPECT_EQ(parent, &owner);
        EXPECT_EQ(buttons, 1);
    }
}

// Runs the same dialog twice, once accepted and once rejected, to tell a chosen path from an empty
// optional.
TEST(QtPrompter, SaveDialogReturnsTheChosenPathOrNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Nothing in the test creates this file, so accepting it raises no overwrite question that
    // would need an answer.
    const QString path = folder.filePath("prova");
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        // The starting values are the opposite of what is expected, so a value the callback failed
        // to read shows up as a failure.
        bool saving = false, confirmsOverwrite = false;
        QString suffix = "unset";
        QStringList filters;
        ModalWatch<QFileDialog> watch([&](QFileDialog* dialog) {
            saving = dialog->acceptMode() == QFileDialog::AcceptSave;
            // The option is a negative one: when it is off, Qt asks before replacing a file.
            confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            suffix = dialog->defaultSuffix();
            filters = dialog->nameFilters();
            if (confirm) {
                dialog->selectFile(path);
                // accept() is protected in QFileDialog, but as a slot it can still be invoked by
                // name.
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
        const std::optional<QString> chosen = QtPrompter::Instance().SaveFileName(nullptr);
        ASSERT_TRUE(watch.Seen());
        EXPECT_TRUE(saving);
        EXPECT_TRUE(confirmsOverwrite);
        // With no default suffix the name "prova" comes back exactly as chosen, with no extension
        // added.
        EXPECT_EQ(suffix, "");
        EXPECT_LE(filters.size(), 1);  // Qt's own "everything" at most
        if (confirm) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(*chosen, path);
        } else {
            EXPECT_FALSE(chosen.has_value());
        }
    }
}

TEST(QtPrompter, SaveDialogOffersASuggestedNameThatTheOperatorMayKeep) {
    QStringList typed;
    ModalWatch<QFileDialog> watch([&](QFileDialog* dialog) {
        // Read before accepting and without selecting anything, so this is the suggestion as the
        // dialog itself offers it.
        typed = dialog->selectedFiles();
        QMetaObject::invokeMethod(dialog, "accept");
    });
    const std::optional<QString> chosen =
        QtPrompter::Instance().SaveFileNameSuggesting(nullptr, "0012345_20201205.txt");
    ASSERT_TRUE(watch.Seen());
    ASSERT_EQ(typed.size(), 1);
    // The folder depends on where the dialog opens, so only the end is compared; the leading slash
    // makes sure the whole file name matches.
    EXPECT_TRUE(typed[0].endsWith("/0012345_20201205.txt")) << typed[0].toStdString();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, typed[0]);
}

TEST(ScriptedPrompter, RecordsBoxesAndAnswersSaveDialogsInOrder) {
    ScriptedPrompter prompter;
    prompter.answers = {QString("/tmp/a"), std::nullopt, QString("/tmp/b")};
    std::vector<std::optional<QString>> got;
    // Four calls meet three answers: the scripted nullopt acts as a cancel, and once the list has
    // run out the result is nullopt as well. The fourth call still counts in saveDialogs.
    for (int i = 0; i < 4; ++i) got.push_back(prompter.SaveFileName(nullptr));
    EXPECT_EQ(got, (std::vector<std::optional<QString>>{QString("/tmp/a"), std::nullopt,
                                                        QString("/tmp/b"), std::nullopt}));
    EXPECT_EQ(prompter.saveDialogs, 4);

    // whileOpen sees the box already recorded, and may open another one.
    std::vector<std::size_t> seen;
    // The outer box is recorded first, so seen gets 1; the nested call then records its own box
    // and runs this callback again, which adds 2. The nested text is not "first", so the recursion
    // stops there.
    prompter.whileOpen = [&](const ScriptedPrompter::Box& box) {
        seen.push_back(prompter.boxes.size());
        if (box.text == "first") prompter.MessageBox(nullptr, "nested", "c", MsgIcon::Warning);
    };
    TestDialog owner;
    owner.SetPrompter(&prompter);
    owner.MessageBox("first", "caption\t#1", MsgIcon::Error);
    // Guards the indexing below, which needs both boxes.
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(prompter.boxes[0].text, "first");
    EXPECT_EQ(prompter.boxes[0].caption, "caption\t#1");
    EXPECT_EQ(prompter.boxes[0].icon, MsgIcon::Error);
    // The recorded owner is the dialog that asked, although the call went through its own
    // MessageBox.
    EXPECT_EQ(prompter.boxes[0].owner, &owner);
    EXPECT_EQ(prompter.boxes[1].text, "nested");
}

TEST(ScriptedPrompter, DialogUsesTheQtDialogsUntilToldOtherwise) {
    TestDialog dialog;
    EXPECT_EQ(&dialog.GetPrompter(), &QtPrompter::Instance());
    ScriptedPrompter prompter;
    dialog.SetPrompter(&prompter);
    EXPECT_EQ(&dialog.GetPrompter(), &prompter);
    // A null pointer selects the shared Qt prompter again. It also detaches the scripted one,
    // which is declared after the dialog and so is destroyed before it.
    dialog.SetPrompter(nullptr);
    EXPECT_EQ(&dialog.GetPrompter(), &QtPrompter::Instance());
}

}  // namespace

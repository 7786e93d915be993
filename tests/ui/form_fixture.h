// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

#include "ui/error_box.h"
#include "ui/file_dialog.h"
#include "ui/tform1.h"

namespace velmiro::ui::testing {

struct ShownError {
    QWidget* owner;
    QString title;
    QString text;
};

// A shown main window whose error box and file dialogs are answered by the test.
class FormTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Conversation conversation;
        conversation.showError = [this](QWidget* owner, const QString& title, const QString& text) {
            errors.push_back({owner, title, text});
        };
        conversation.chooseFile = [this](const FileDialog& dialog) -> std::optional<QString> {
            dialogKinds.push_back(dialog.kind());
            if (answers.empty()) return std::nullopt;
            const QString answer = answers.front();
            answers.pop_front();
            if (answer.isNull()) return std::nullopt;
            return answer;
        };
        form = std::make_unique<TForm1>(nullptr, std::move(conversation));
        form->show();
        QCoreApplication::processEvents();  // lays the window out
        errors.clear();                     // from start-up, if any
    }
    void TearDown() override { form.reset(); }

    QStringList errorTexts() const {
        QStringList texts;
        for (const ShownError& e : errors) texts << e.text;
        return texts;
    }

    std::unique_ptr<TForm1> form;
    std::vector<ShownError> errors;
    std::deque<QString> answers;  // what the next dialogs return; a null string or none: cancel
    std::vector<FileDialog::Kind> dialogKinds;
};

}  // namespace velmiro::ui::testing

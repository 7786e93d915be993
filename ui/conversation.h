// SPDX-License-Identifier: MIT
#pragma once

// How the window asks and tells the person at it: which file to open or save, and an error.
// The program shows its dialogs and error box; a test or benchmark gives answers of its own.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace velmiro::ui {

class FileDialog;

struct Conversation {
    // A path to confirm, or nullopt to cancel; none: the dialog is shown.
    std::function<std::optional<QString>(const FileDialog& dialog)> chooseFile;
    // The error box's title and text; none: the box is shown.
    std::function<void(QWidget* owner, const QString& title, const QString& text)> showError;
};

}  // namespace velmiro::ui

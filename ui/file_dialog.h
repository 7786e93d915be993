// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/conversation.h"

namespace velmiro::ui {

// An open-file or save-file dialog with no settings of its own: no filter, no default extension,
// no initial folder, no existence check and no question before replacing. Modal, owned by its
// window; remembers the last confirmed name and offers it the next time.
class FileDialog {
  public:
    enum class Kind { Open, Save };

    // `conversation`, which must outlive the dialog, may answer in place of a person.
    FileDialog(Kind kind, QWidget* owner, const Conversation& conversation)
        : kind_(kind), owner_(owner), conversation_(conversation) {}

    // Shows the dialog; true when the user confirmed a name, which fileName() then holds.
    bool exec();
    // The full path of the last confirmed file.
    const QString& fileName() const { return fileName_; }
    // As if `path` had been confirmed: the next time the dialog opens, it offers it.
    void setFileName(const QString& path) { fileName_ = path; }
    Kind kind() const { return kind_; }

    // The toolkit's dialog as exec() shows it where the desktop offers none of its own: wide
    // enough for its columns, its texts in Japanese.
    std::unique_ptr<QFileDialog> createDialog() const;

  private:
    Kind kind_;
    QWidget* owner_;
    const Conversation& conversation_;
    QString fileName_;
};

}  // namespace velmiro::ui

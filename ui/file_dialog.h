// SPDX-License-Identifier: MIT
#pragma once

#include <QFileDialog>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace velmiro::ui {

// An open-file or save-file dialog with no settings of its own: no filter, no default extension,
// no initial folder, no existence check and no question before replacing. Modal, owned by its
// window; remembers the last confirmed name and offers it the next time.
class FileDialog {
  public:
    enum class Kind { Open, Save };

    FileDialog(Kind kind, QWidget* owner) : kind_(kind), owner_(owner) {}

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

    // Tests answer in place of a person: a path to confirm, or nullopt to cancel.
    using Answer = std::function<std::optional<QString>(const FileDialog& dialog)>;
    static void answerForTesting(Answer answer);

  private:
    Kind kind_;
    QWidget* owner_;
    QString fileName_;
};

}  // namespace velmiro::ui

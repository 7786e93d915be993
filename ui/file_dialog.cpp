// SPDX-License-Identifier: MIT
#include "ui/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace velmiro::ui {
namespace {

FileDialog::Answer& testAnswer() {
    static FileDialog::Answer answer;
    return answer;
}

}  // namespace

void FileDialog::answerForTesting(Answer answer) {
    testAnswer() = std::move(answer);
}

bool FileDialog::exec() {
    std::optional<QString> chosen;
    if (testAnswer()) {
        chosen = testAnswer()(*this);
    } else {
        // The desktop's own dialog where its platform theme offers one, else Qt's.
        QFileDialog dialog(owner_);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (kind_ == Kind::Save) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        }
        if (!fileName_.isEmpty()) dialog.selectFile(fileName_);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (!chosen) return false;
    fileName_ = QFileInfo(*chosen).absoluteFilePath();
    return true;
}

}  // namespace velmiro::ui

// SPDX-License-Identifier: MIT
#include "ui/file_dialog.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>

#include "ui/file_list_texts.h"

namespace velmiro::ui {
namespace {

// Room for a name beside the size, type and date of a file.
constexpr int kDialogWidth = 900;

}  // namespace

std::unique_ptr<QFileDialog> FileDialog::createDialog() const {
    auto dialog = std::make_unique<QFileDialog>(owner_);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (kind_ == Kind::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    }
    if (!fileName_.isEmpty()) dialog->selectFile(fileName_);
    // The rest applies to the toolkit's own dialog; a desktop's dialog has its own texts.
    dialog->setProxyModel(new FileListTexts(dialog.get()));
    if (auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Size, type and date as wide as their texts, the name taking the rest.
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(FileListTexts::Name, QHeaderView::Stretch);
        for (int column : {FileListTexts::Size, FileListTexts::Type, FileListTexts::Modified})
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    dialog->resize(std::max(dialog->sizeHint().width(), kDialogWidth), dialog->sizeHint().height());
    return dialog;
}

bool FileDialog::exec() {
    std::optional<QString> chosen;
    if (conversation_.chooseFile) {
        chosen = conversation_.chooseFile(*this);
    } else {
        // The desktop's own dialog where its platform theme offers one, else Qt's.
        const std::unique_ptr<QFileDialog> dialog = createDialog();
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            chosen = dialog->selectedFiles().constFirst();
    }
    if (!chosen) return false;
    fileName_ = QFileInfo(*chosen).absoluteFilePath();
    return true;
}

}  // namespace velmiro::ui

// SPDX-License-Identifier: MIT
#include "ui/file_list_texts.h"

#include <QDateTime>
#include <QFileSystemModel>
#include <QLocale>

namespace velmiro::ui {

// Only the display text of the size, type and date columns is rewritten, and only over a
// QFileSystemModel. Names, other roles and other sources pass through unchanged.
QVariant FileListTexts::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr || index.column() == Name)
        return QIdentityProxyModel::data(index, role);
    const QFileInfo info = files->fileInfo(mapToSource(index));
    // The locale is built here explicitly, so these forms do not depend on the process's default
    // locale.
    const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    switch (index.column()) {
        case Size:
            // Folders show an empty size cell rather than a byte count.
            if (info.isDir()) return QString();
            return japanese.formattedDataSize(info.size());
        case Type:
            if (info.isDir()) return QStringLiteral("フォルダー");
            return QIdentityProxyModel::data(index, role);
        case Modified:
            return japanese.toString(info.lastModified(), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
    }
}

}  // namespace velmiro::ui

// SPDX-License-Identifier: MIT
#pragma once

#include <QIdentityProxyModel>

namespace velmiro::ui {

// The file dialog's list in Japanese whatever the system's locale: sizes and dates in Japanese
// forms, and the type of a folder, for which the toolkit's catalogue has no Japanese text.
class FileListTexts : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override;

    // The list's columns, as the toolkit's file model has them.
    enum Column { Name, Size, Type, Modified };
};

}  // namespace velmiro::ui

// SPDX-License-Identifier: MIT
#include "ui/file_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>

#include "formats/bmp/bmp_writer.h"
#include "ui/file_list_texts.h"

namespace velmiro::ui {
namespace {

// The toolkit's dialog lists a folder and a picture in Japanese, in any locale, each column as
// wide as its texts.
TEST(FileDialogs, ListFilesInJapaneseWithRoomForEveryColumn) {
    // The temporary folder gets exactly one subfolder and one picture, so a complete listing has
    // two rows, one of each kind.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("photos")));
    const QString picture = folder.filePath(QStringLiteral("picture.bmp"));
    writeBmpFile(Picture(300, 200, 24), picture.toStdString());

    // Both dialog kinds are checked against the same folder; each iteration builds its own chooser
    // and dialog and destroys them at its end.
    for (FileDialog::Kind kind : {FileDialog::Kind::Open, FileDialog::Kind::Save}) {
        const Conversation byAPerson;
        FileDialog chooser(kind, nullptr, byAPerson);
        chooser.setFileName(picture);
        // createDialog hands ownership of the toolkit dialog to the test; the Detail view is
        // needed for the tree view with its Size, Type and Modified columns.
        const std::unique_ptr<QFileDialog> dialog = chooser.createDialog();
        dialog->setViewMode(QFileDialog::Detail);
        dialog->show();
        auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(details, nullptr);
        const QAbstractItemModel* list = details->model();
        // The folder is read on a thread of the toolkit's: wait until both entries are listed.
        const QDeadlineTimer deadline(10000);
        // Polls for up to ten seconds, running events in slices of at most 50 ms, because the row
        // count grows only as the listing arrives.
        while (list->rowCount(details->rootIndex()) < 2 && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(list->rowCount(details->rootIndex()), 2);
        // One more round of events lets the columns take the width of the texts just listed before
        // they are measured.
        QApplication::processEvents();

        const QLocale japanese(QLocale::Japanese, QLocale::Japan);
        for (int row = 0; row < 2; ++row) {
            auto text = [&](int column) {
                return list->index(row, column, details->rootIndex()).data().toString();
            };
            // The Name column's text is joined to the folder path to tell whether this row is the
            // subfolder or the picture.
            const QFileInfo info(folder.filePath(text(FileListTexts::Name)));
            if (info.isDir()) {
                EXPECT_EQ(text(FileListTexts::Type), QStringLiteral("フォルダー"));
            } else {
                // A file's size and date must read as Japanese formatting gives them, and its type
                // must not be the MIME-style text containing "image".
                EXPECT_EQ(text(FileListTexts::Size), japanese.formattedDataSize(info.size()));
                EXPECT_FALSE(text(FileListTexts::Type).contains(QStringLiteral("image")))
                    << text(FileListTexts::Type).toStdString();
            }
            EXPECT_EQ(text(FileListTexts::Modified),
                      japanese.toString(info.lastModified(), QLocale::ShortFormat));
            const QFontMetrics metrics(details->font());
            for (int column : {FileListTexts::Name, FileListTexts::Size, FileListTexts::Type,
                               FileListTexts::Modified}) {
                // The Name column also draws an icon, so it must be wider than its text plus the
                // icon; the other columns need room for their text only.
                const int icon = column == FileListTexts::Name ? details->iconSize().width() : 0;
                EXPECT_GT(details->header()->sectionSize(column),
                          metrics.horizontalAdvance(text(column)) + icon)
                    << text(column).toStdString() << " cut short";
            }
        }
    }
}

}  // namespace
}  // namespace velmiro::ui

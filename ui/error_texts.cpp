// SPDX-License-Identifier: MIT
#include "ui/error_texts.h"

#include <QFile>

#include "ui/system_reasons.h"

namespace velmiro::ui {
namespace {

// The path fills %1 unquoted and the reason fills %2, with spaces around the reason. The create
// text below quotes the path instead.
QString cannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル %1 は開けません。 %2 ").arg(path, reason);
}

QString cannotCreate(const QString& path, const QString& reason) {
    return QStringLiteral("ファイル \"%1\" を作成できません。%2").arg(path, reason);
}

// Stands in for the system's reason in both the open and the save wording.
const QString kNotARegularFile = QStringLiteral("通常のファイルではありません");

}  // namespace

QString windowText(const Error& error) {
    // The subject's bytes are decoded as the toolkit decodes file names, so a path shows as the
    // file dialog would show it.
    const QString subject = QFile::decodeName(QByteArray::fromStdString(error.subject()));
    switch (error.problem()) {
        case Problem::CannotOpen:
            return cannotOpen(subject, systemReason(error.systemError()));
        case Problem::NotARegularFile:
            return cannotOpen(subject, kNotARegularFile);
        case Problem::CannotCreate:
            return cannotCreate(subject, systemReason(error.systemError()));
        case Problem::CannotWrite: {
            QString text = QStringLiteral("ファイル \"%1\" に書き込めません。%2")
                               .arg(subject, systemReason(error.systemError()));
            // An empty keptCopy means no copy of the content was kept, so only the write failure
            // is told.
            if (!error.keptCopy().empty())
                text += QStringLiteral(" 保存する内容は \"%1\" に残っています")
                            .arg(QFile::decodeName(QByteArray::fromStdString(error.keptCopy())));
            return text;
        }
        case Problem::InvalidPicture:
        case Problem::TooLarge:  // a bitmap's header past the budget, as the window always said
            return QStringLiteral("ビットマップ画像が無効です");
        case Problem::ReadError:
            return QStringLiteral("ストリームからの読み取りエラー");
        case Problem::PictureTooLarge: {
            // The three numbers fill the width, the height and the MiB, in that order.
            const auto& n = error.numbers();
            return QStringLiteral("画像が大きすぎてメモリに入りません（%1 × %2 ピクセル、%3 MiB）")
                .arg(n.at(0))
                .arg(n.at(1))
                .arg(n.at(2));
        }
        case Problem::NotAnInteger:
            return QStringLiteral("''%1'' は整数ではありません").arg(subject);
        case Problem::EmptyFile:
            return QStringLiteral("ファイルが空です");
        case Problem::FormatNotBuiltIn:
            return QStringLiteral("この形式は読み書きできません");
        case Problem::TwelveBitJpeg:
            return QStringLiteral("12 ビット精度の JPEG は読めません");
        case Problem::UnreadableKind:
            return QStringLiteral("この種類の画像は読めません");
        case Problem::OutputExists:
            return QStringLiteral("ファイル \"%1\" はすでにあります").arg(subject);
        case Problem::TooLargeForFormat:
            return QStringLiteral("この形式には大きすぎる画像です");
        case Problem::EncoderFailed:
            return QStringLiteral("ファイルに書き込めません");
        case Problem::TemporaryFolder:
            return QStringLiteral("一時フォルダ \"%1\" を使えません").arg(subject);
        // Each of these problems shows the same text as UnreadableKind.
        case Problem::UnreadableSamples:
        case Problem::FormatNotRead:
        case Problem::RawCameraData:
        case Problem::ColoursNotHeld:
        case Problem::ManyPicturesNotHeld:
        case Problem::GifNeedsAPalette:
        case Problem::ModuleMissing:
        case Problem::ModuleDamaged:
        case Problem::ModuleUnloadable:
        case Problem::DepthNotWritten:  // the window asks for no depth of samples
            return QStringLiteral("この種類の画像は読めません");
        // OutOfMemory leaves the switch and gets the memory text below, as does any value no case
        // names.
        case Problem::OutOfMemory:
            break;
    }
    return QStringLiteral("メモリが足りません");
}

// Only NotARegularFile is worded differently for a save. Every other problem, CannotOpen included,
// gets windowText's words.
QString windowSaveText(const Error& error) {
    if (error.problem() == Problem::NotARegularFile)
        return cannotCreate(QFile::decodeName(QByteArray::fromStdString(error.subject())),
                            kNotARegularFile);
    return windowText(error);
}

}  // namespace velmiro::ui

// SPDX-License-Identifier: MIT
#include "ui/system_reasons.h"

#include <cerrno>
#include <system_error>

namespace velmiro::ui {

// The system's reasons in Japanese, as the C library's Japanese catalogue words them, so that
// the window speaks one language whatever the locale it was started in.
QString systemReason(int error) {
    switch (error) {
        case ENOENT:
            return QStringLiteral("そのようなファイルやディレクトリはありません");
        case EACCES:
            return QStringLiteral("許可がありません");
        case EPERM:
            return QStringLiteral("許可されていない操作です");
        case ENOSPC:
            return QStringLiteral("デバイスに空き領域がありません");
        case EDQUOT:
            return QStringLiteral("ディスク使用量制限を超過しました");
        case EISDIR:
            return QStringLiteral("ディレクトリです");
        case ENOTDIR:
            return QStringLiteral("ディレクトリではありません");
        case EROFS:
            return QStringLiteral("読み込み専用ファイルシステムです");
        case EEXIST:
            return QStringLiteral("ファイルが存在します");
        case ENAMETOOLONG:
            return QStringLiteral("ファイル名が長すぎます");
        case ELOOP:
            return QStringLiteral("シンボリックリンクの階層が多すぎます");
        case EFBIG:
            return QStringLiteral("ファイルが大きすぎます");
        case EIO:
            return QStringLiteral("入力/出力エラーです");
        case ENOMEM:
            return QStringLiteral("メモリを確保できません");
        case EBUSY:
            return QStringLiteral("デバイスもしくはリソースがビジー状態です");
        case ETXTBSY:
            return QStringLiteral("テキストファイルが使用中です");
        case EMFILE:
            return QStringLiteral("開いているファイルが多すぎます");
        case ENXIO:
            return QStringLiteral("そのようなデバイスやアドレスはありません");
        default:
            // Rare ones keep the system's own words.
            return QString::fromStdString(std::generic_category().message(error));
    }
}

}  // namespace velmiro::ui

// SPDX-License-Identifier: MIT
#include "ui/error_texts.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmiro::ui {
namespace {

// The window's words for every error are the texts its error box has always shown, whatever
// the locale.
TEST(ErrorTexts, EveryProblemHasTheWindowsWords) {
    // Each case pairs an Error, built with only the extra arguments its problem takes, with the
    // exact expected text; the trailing blanks some texts end in belong to the expected output and
    // must stay.
    const struct {
        Error error;
        const char* text;
    } cases[] = {
        {Error(Problem::CannotOpen, "a b.bmp", ENOENT),
         "ファイル a b.bmp は開けません。 そのようなファイルやディレクトリはありません "},
        {Error(Problem::NotARegularFile, "fifo"),
         "ファイル fifo は開けません。 通常のファイルではありません "},
        {Error(Problem::CannotCreate, "/x/out.bmp", EACCES),
         "ファイル \"/x/out.bmp\" を作成できません。許可がありません"},
        {Error(Problem::CannotWrite, "out.bmp", ENOSPC),
         "ファイル \"out.bmp\" に書き込めません。デバイスに空き領域がありません"},
        {Error(Problem::CannotWrite, "out.bmp", EIO).keptIn("/tmp/.out.bmp.1"),
         "ファイル \"out.bmp\" に書き込めません。入力/出力エラーです 保存する内容は "
         "\"/tmp/.out.bmp.1\" に残っています"},
        {Error(Problem::InvalidPicture), "ビットマップ画像が無効です"},
        {Error(Problem::ReadError), "ストリームからの読み取りエラー"},
        {Error(Problem::PictureTooLarge, {}, 0, {10000, 10000, 96}),
         "画像が大きすぎてメモリに入りません（10000 × 10000 ピクセル、96 MiB）"},
        {Error(Problem::NotAnInteger, ""), "'''' は整数ではありません"},
        {Error(Problem::NotAnInteger, " 5 "), "'' 5 '' は整数ではありません"},
        {Error(Problem::OutOfMemory), "メモリが足りません"},
    };
    // windowText yields a QString, so each expected text is converted from UTF-8 before the
    // comparison, and the raw text is streamed on failure to tell which case broke.
    for (const auto& c : cases) EXPECT_EQ(windowText(c.error), QString::fromUtf8(c.text)) << c.text;
}

}  // namespace
}  // namespace velmiro::ui

// SPDX-License-Identifier: MIT
#include "base/file_errors.h"

#include <system_error>

namespace velmiro {

// Gives the C++ library's text for a POSIX error number, through std::generic_category.
std::string systemReason(int error) {
    return std::generic_category().message(error);
}

namespace {

Error cannotOpenFor(const std::string& path, const std::string& reason) {
    return Error("ファイル " + path + " は開けません。 " + reason + " ");
}

}  // namespace

// Both open failures share one form through cannotOpenFor. notARegularFile passes a fixed reason
// where this passes the system's text.
Error cannotOpen(const std::string& path, int error) {
    return cannotOpenFor(path, systemReason(error));
}

Error notARegularFile(const std::string& path) {
    return cannotOpenFor(path, "通常のファイルではありません");
}

Error cannotCreate(const std::string& path, int error) {
    return Error("ファイル \"" + path + "\" を作成できません。" + systemReason(error));
}

Error cannotWrite(const std::string& path, int error) {
    return Error("ファイル \"" + path + "\" に書き込めません。" + systemReason(error));
}

}  // namespace velmiro

// SPDX-License-Identifier: MIT
#include "base/file_errors.h"

#include <system_error>

namespace velmiro {

std::string systemReason(int error) {
    return std::generic_category().message(error);
}

Error cannotOpen(const std::string& path, int error) {
    return Error("ファイル " + path + " は開けません。 " + systemReason(error) + " ");
}

Error cannotCreate(const std::string& path, int error) {
    return Error("ファイル \"" + path + "\" を作成できません。" + systemReason(error));
}

Error cannotWrite(const std::string& path, int error) {
    return Error("ファイル \"" + path + "\" に書き込めません。" + systemReason(error));
}

}  // namespace velmiro

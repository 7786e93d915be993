// SPDX-License-Identifier: MIT
#include "formats/jpeg/jpeg_common.h"

namespace velmiro::jpeg {
namespace {

[[noreturn]] void exitWithError(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    manager->code = info->err->msg_code;
    std::longjmp(manager->jump, 1);
}

// Level -1 is a warning about corrupt data: the file is refused at once, not after a whole
// picture of guesses. Other levels are traces.
void emitMessage(j_common_ptr info, int level) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0 && manager->warningsAreErrors) exitWithError(info);
}

}  // namespace

void installErrorManager(j_common_ptr info, ErrorManager& manager) {
    info->err = jpeg_std_error(&manager.base);
    manager.base.error_exit = exitWithError;
    manager.base.emit_message = emitMessage;
}

}  // namespace velmiro::jpeg

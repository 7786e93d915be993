// SPDX-License-Identifier: MIT
#include "cli/totals.h"

#include "cli/file_conversion.h"
#include "cli/messages.h"

namespace velmiro::cli {

std::string Totals::line() const {
    // The total picks the singular or plural form: 1 gives "1 file: 1 converted, 0 skipped, 0
    // failed", and 3 gives "3 files: ...".
    const std::size_t all = converted + skipped + failed;
    // Each count is turned to text by std::to_string and filled into the %s slots in order, the
    // total first.
    return FileConverter::message(translatednf("%s file: %s converted, %s skipped, %s failed",
                                               "%s files: %s converted, %s skipped, %s failed",
                                               static_cast<unsigned long>(all),
                                               {std::to_string(all), std::to_string(converted),
                                                std::to_string(skipped), std::to_string(failed)}));
}

}  // namespace velmiro::cli

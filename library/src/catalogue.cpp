// SPDX-License-Identifier: MIT
#include "library/src/catalogue.h"

#include <dlfcn.h>
#include <libintl.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

namespace velmiro::library {
namespace {

// The text domain shared with velmiro-convert's catalogue.
constexpr char kDomain[] = "velmiro-convert";

// dladdr on a function in this file gives the path of the binary that holds it. The locale folder
// beside it is used if it holds the ja catalogue, checked only as a sign that catalogues were
// built there; otherwise the installed folder is used.
std::string catalogueFolder() {
    Dl_info info{};
    std::error_code error;
    if (::dladdr(reinterpret_cast<void*>(&catalogueFolder), &info) != 0 && info.dli_fname) {
        const std::filesystem::path beside =
            std::filesystem::path(info.dli_fname).parent_path() / VELMIRO_BUILT_LOCALE_DIR;
        if (std::filesystem::exists(beside / "ja" / "LC_MESSAGES" / "velmiro-convert.mo", error))
            return beside.lexically_normal().string();
    }
    return VELMIRO_LOCALE_DIR;
}

}  // namespace

void useTheCatalogue() {
    static std::once_flag once;
    // call_once makes concurrent first calls bind only once.
    std::call_once(once, [] {
        // A domain never bound answers with gettext's own folder.
        const std::string unbound = bindtextdomain("velmiro-library-unbound", nullptr);
        const char* current = bindtextdomain(kDomain, nullptr);
        // Binds only when kDomain gives the same answer as a never-bound domain, so a program's
        // own binding is left alone.
        if (!current || unbound == current) bindtextdomain(kDomain, catalogueFolder().c_str());
        // Messages come back in UTF-8 whatever the locale's character set is.
        bind_textdomain_codeset(kDomain, "UTF-8");
    });
}

}  // namespace velmiro::library

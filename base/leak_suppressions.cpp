// SPDX-License-Identifier: MIT
// LeakSanitizer's defaults in sanitized builds of the programs: memory the codec libraries keep
// for the process's life (x265's tables) is theirs, not a leak of this program's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libde265.so\nleak:libaom.so\nleak:libdav1d.so\n";
}

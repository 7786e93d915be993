// SPDX-License-Identifier: MIT
// ThreadSanitizer's defaults in thread-sanitized builds of the programs: libjxl's pool of
// threads hands its work over by atomics of a library not built with the sanitizer, so the
// copies its threads make between them look unordered; they are the library's own.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libjxl.so\n";
}

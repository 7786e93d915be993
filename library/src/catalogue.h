// SPDX-License-Identifier: MIT
#pragma once

namespace velmiro::library {

// Finds velmiro-convert's message catalogue for the library's messages, once: beside the
// library in its build folder, else where it is installed; a program that has bound the
// catalogue itself keeps its own. The caller's locale chooses the language (a library sets
// none).
void useTheCatalogue();

}  // namespace velmiro::library

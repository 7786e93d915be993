// SPDX-License-Identifier: MIT
#pragma once

// The command line's words: English in the source, the user's language through gettext, in the
// form GNU tools give them ("velmiro-convert: cannot open 'NAME': REASON"), one line each.

#include <string>
#include <string_view>

#include "base/error.h"

// Marks a message to be translated where it is used, not where it is defined.
#define N_(message) message

namespace velmiro::cli {

// Takes the user's locale and finds the catalogue: beside the program in its build folder,
// else where it is installed. Called once, at the start.
void useTheUsersLanguage(const char* programPath);

// The translation of an English message.
const char* translated(const char* message);

// A formatted translation: `message` is printf's format with %s for each argument, which a
// translation may take in another order as %1$s, %2$s….
std::string translatedf(const char* message, std::initializer_list<std::string_view> arguments);

// translatedf for a message whose words go by a number `n`, as ngettext chooses between the
// singular and the plural (and the other forms a language has).
std::string translatednf(const char* singular, const char* plural, unsigned long n,
                         std::initializer_list<std::string_view> arguments);

// A name as it is shown in a message: in single quotes, with a quote, a control character or a
// byte that isn't UTF-8 written as the shell would read it back ('it'\''s', 'a'$'\n''b').
std::string quotedName(std::string_view name);

// The message for an error about `file`: the words after "velmiro-convert: ", one line.
std::string describe(const Error& error, const std::string& file);

}  // namespace velmiro::cli

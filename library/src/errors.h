// SPDX-License-Identifier: MIT
#pragma once

// Failures as the interface reports them: a code, and an error object with the message in the
// user's language. Every entry point runs its work through `guarded`, so that no exception
// crosses into the caller.

#include <new>
#include <string>
#include <utility>

#include "base/error.h"
#include "velmiro/velmiro.h"

struct velmiro_error {
    velmiro_code code;
    std::string message;
};

namespace velmiro::library {

// A refusal of the caller's arguments, its message already in words.
class Refusal {
  public:
    Refusal(velmiro_code code, std::string message) : code_(code), message_(std::move(message)) {}
    velmiro_code code() const { return code_; }
    const std::string& message() const { return message_; }

  private:
    velmiro_code code_;
    std::string message_;
};

// Thrown where the progress callback asks to stop.
struct Cancelled {};

// Throws an INVALID_ARGUMENT refusal with the translation of `message` and its arguments.
[[noreturn]] void refuse(const char* message, std::initializer_list<std::string_view> arguments);
// Refuses a null pointer, naming the argument.
void refuseNull(const void* pointer, const char* argument);

velmiro_code codeOf(Problem problem);

// Reports the failure into *error (where error is not null) and returns its code.
velmiro_code report(velmiro_error** error, velmiro_code code, std::string message);

// The current exception, as the interface reports it; `file` is the file a message is about,
// `input` the one an error reading the input while the output is written is about.
velmiro_code reportCurrent(velmiro_error** error, const std::string& file,
                           const std::string& input);

// Runs work(), which returns nothing or throws; any exception becomes the code returned.
// `file` names what a message is about: it may change as the work goes on.
template <typename Work>
velmiro_code guarded(velmiro_error** error, const std::string& file, Work&& work,
                     const std::string& input = {}) noexcept {
    try {
        work();
        return VELMIRO_OK;
    } catch (...) {
        return reportCurrent(error, file, input.empty() ? file : input);
    }
}

}  // namespace velmiro::library

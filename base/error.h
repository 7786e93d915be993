// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace velmiro {

// An error meant for the user: its message is what the error box shows.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the user is told when memory runs out.
inline constexpr char kOutOfMemoryMessage[] = "メモリが足りません";

// How an error's message is shown: with a final "." when its last character's code is above
// that of "." (any character beyond ASCII is). `message` is UTF-8.
inline std::string shownErrorText(std::string message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

}  // namespace velmiro

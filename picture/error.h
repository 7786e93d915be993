#pragma once

#include <stdexcept>

namespace velmiro {

// An error meant for the user: its message is what the error box shows.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmiro

// SPDX-License-Identifier: MIT
#pragma once

namespace velmiro {

// A C library's object, ended by `End(&object)` however the code that began it ends, once
// `begun` says it was begun.
template <typename T, auto End>
struct Scoped {
    T object{};
    bool begun = false;
    Scoped() = default;
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    ~Scoped() {
        if (begun) End(&object);
    }
};

}  // namespace velmiro

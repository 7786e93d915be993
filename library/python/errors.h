// SPDX-License-Identifier: MIT
#pragma once

// velmiro.Error and its subclasses, one for each kind of failure a program may catch, raised
// from a failure of the C library with its message and code.

#include <pybind11/pybind11.h>
#include <velmiro/velmiro.h>

namespace velmiro::python {

// Makes the classes in `module`.
void addErrors(pybind11::module_& module);

// Raises the error's class with its message (and frees it); never returns.
[[noreturn]] void raise(velmiro_code code, velmiro_error* error);

// Raises a failure where there is one.
inline void check(velmiro_code code, velmiro_error* error) {
    if (code != VELMIRO_OK) raise(code, error);
}

// Calls call(&error) and raises its failure, if it fails.
template <typename Call>
void checked(Call&& call) {
    velmiro_error* error = nullptr;
    const velmiro_code code = call(&error);
    check(code, error);
}

// Raises velmiro.InvalidArgument (a ValueError) with `message`.
[[noreturn]] void raiseInvalid(const std::string& message);

}  // namespace velmiro::python

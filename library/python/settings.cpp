// SPDX-License-Identifier: MIT
#include "settings.h"

#include <string>
#include <utility>

#include "errors.h"

namespace py = pybind11;

namespace velmiro::python {

// A failed creation raises, so every constructed Settings holds a velmiro_settings. Copying is
// deleted, so only one object ever frees it.
Settings::Settings() {
    checked([&](velmiro_error** e) { return velmiro_settings_new(&settings_, e); });
}

Settings::~Settings() {
    velmiro_settings_free(settings_);
}

// A str is passed by name, and any object with __index__ by number. bool is excluded although it
// is an int subclass, so True is refused rather than read as method 1. Anything else raises
// InvalidArgument showing its repr.
void Settings::method(const py::handle& method) {
    if (py::isinstance<py::str>(method))
        checked([&](velmiro_error** e) {
            return velmiro_settings_set_method_name(settings_, method.cast<std::string>().c_str(),
                                                    e);
        });
    // Any integer, numpy's too, but not a truth value.
    else if (PyIndex_Check(method.ptr()) && !py::isinstance<py::bool_>(method))
        checked([&](velmiro_error** e) {
            return velmiro_settings_set_method(
                settings_, py::reinterpret_borrow<py::object>(method).cast<int>(), e);
        });
    else
        raiseInvalid("method is a number from 0 to 5 or a name, not " +
                     py::repr(method).cast<std::string>());
}

void Settings::percent(int percent) {
    checked([&](velmiro_error** e) { return velmiro_settings_set_percent(settings_, percent, e); });
}

void Settings::times(int times) {
    checked([&](velmiro_error** e) { return velmiro_settings_set_times(settings_, times, e); });
}

void Settings::threads(int threads) {
    checked([&](velmiro_error** e) { return velmiro_settings_set_threads(settings_, threads, e); });
}

// Options are applied in the order given, and the first bad one raises and stops the rest. Unknown
// names raise TypeError, as Python does for an unexpected keyword.
void Settings::fileOptions(const py::kwargs& options) {
    for (const auto& [key, value] : options) {
        const std::string name = key.cast<std::string>();
        if (name == "method") {
            method(value);
        } else if (name == "percent") {
            percent(value.cast<int>());
        } else if (name == "times") {
            times(value.cast<int>());
        } else if (name == "threads") {
            threads(value.cast<int>());
        } else if (name == "format") {
            checked([&](velmiro_error** e) {
                return velmiro_settings_set_format(
                    settings_, value.is_none() ? nullptr : value.cast<std::string>().c_str(), e);
            });
        } else if (name == "quality") {
            checked([&](velmiro_error** e) {
                // None is passed as 0.
                return velmiro_settings_set_quality(settings_,
                                                    value.is_none() ? 0 : value.cast<int>(), e);
            });
        } else if (name == "lossless") {
            checked([&](velmiro_error** e) {
                return velmiro_settings_set_lossless(settings_, value.cast<bool>(), e);
            });
        } else if (name == "sampling") {
            // Accepts None (0), an int, or a numeric string. std::stoi reads the leading digits,
            // so "420" gives 420, and it throws std::invalid_argument for a non-numeric string,
            // which pybind11 raises as ValueError.
            const int sampling = value.is_none() ? 0
                                 : py::isinstance<py::str>(value)
                                     ? std::stoi(value.cast<std::string>())
                                     : value.cast<int>();
            checked([&](velmiro_error** e) {
                return velmiro_settings_set_sampling(settings_, sampling, e);
            });
        } else if (name == "depth") {
            checked([&](velmiro_error** e) {
                return velmiro_settings_set_depth(settings_,
                                                  value.is_none() ? 0 : value.cast<int>(), e);
            });
        } else if (name == "keep_metadata") {
            checked([&](velmiro_error** e) {
                return velmiro_settings_set_keep_metadata(settings_, value.cast<bool>(), e);
            });
        } else if (name == "progress") {
            // None registers no callback.
            if (!value.is_none()) progress(py::reinterpret_borrow<py::object>(value));
        } else {
            throw py::type_error("unexpected keyword argument '" + name + "'");
        }
    }
}

// Registers tell with `this` as its data, so the Settings must outlive the conversion that calls
// it.
void Settings::progress(py::object callable) {
    progress_ = std::move(callable);
    checked([&](velmiro_error** e) {
        return velmiro_settings_set_progress(settings_, &Settings::tell, this, e);
    });
}

// Called from the library while the lock is released, so it takes the lock back first. A true
// answer returns 1 to cancel. An exception is stored and also cancels, since it must not cross the
// C library; raiseFromProgress rethrows it later.
int Settings::tell(double done, void* data) {
    auto& self = *static_cast<Settings*>(data);
    const py::gil_scoped_acquire lock;
    try {
        return py::bool_(self.progress_(done)) ? 1 : 0;
    } catch (...) {
        self.raised_ = std::current_exception();
        return 1;
    }
}

void Settings::raiseFromProgress() {
    // exchange clears the stored exception, so a second call raises nothing.
    if (raised_) std::rethrow_exception(std::exchange(raised_, nullptr));
}

}  // namespace velmiro::python

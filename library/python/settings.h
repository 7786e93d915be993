// SPDX-License-Identifier: MIT
#pragma once

// The keyword options of velmiro's functions, as a velmiro_settings of the C library.

#include <pybind11/pybind11.h>
#include <velmiro/velmiro.h>

#include <exception>

namespace velmiro::python {

class Settings {
  public:
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // A method by number (0 to 5) or by velmiro-convert's name.
    void method(const pybind11::handle& method);
    void percent(int percent);
    void times(int times);
    void threads(int threads);
    // The options of a file conversion: format, quality, lossless, sampling, depth,
    // keep_metadata, threads, progress; any other name is refused.
    void fileOptions(const pybind11::kwargs& options);

    // A progress callable, called with the share done (0 to 1); a true answer cancels. It runs
    // with the interpreter's lock taken again; an exception it raises cancels and is raised.
    void progress(pybind11::object callable);
    // Raises what the progress callable raised, if it did.
    void raiseFromProgress();

    velmiro_settings* get() const { return settings_; }

  private:
    static int tell(double done, void* self);
    velmiro_settings* settings_ = nullptr;
    pybind11::object progress_;
    std::exception_ptr raised_;
};

}  // namespace velmiro::python

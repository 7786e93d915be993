// SPDX-License-Identifier: MIT
#include "errors.h"

#include <string>

namespace py = pybind11;

namespace velmiro::python {
namespace {

struct Classes {
    py::object error, invalid, cancelled, cannotRead, notAPicture, tooLarge, formatNotBuilt,
        writeFailed, outOfMemory;
};
Classes* classes = nullptr;  // made with the module, kept for the interpreter's life

// Creates an exception class whose Python name is "velmiro." plus `name`, with `doc` and `bases`,
// and binds it on `module` under the bare name. If creation fails, the pending Python error is
// thrown as error_already_set.
py::object makeClass(py::module_& module, const char* name, const char* doc, py::tuple bases) {
    const std::string qualified = std::string("velmiro.") + name;
    PyObject* made = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (!made) throw py::error_already_set();
    // PyErr_NewExceptionWithDoc returns a new reference, so stealing it gives `cls` ownership
    // without an extra reference.
    py::object cls = py::reinterpret_steal<py::object>(made);
    module.attr(name) = cls;
    return cls;
}

// Several codes share one class. For example, VELMIRO_ERROR_TRUNCATED and VELMIRO_ERROR_EMPTY_FILE
// both raise NotAPicture. Any code not listed, such as VELMIRO_ERROR_INTERNAL, falls to the base
// Error. It dereferences `classes`, so addErrors must have run first.
const py::object& classOf(velmiro_code code) {
    switch (code) {
        case VELMIRO_ERROR_INVALID_ARGUMENT:
            return classes->invalid;
        case VELMIRO_ERROR_CANCELLED:
            return classes->cancelled;
        case VELMIRO_ERROR_CANNOT_OPEN:
        case VELMIRO_ERROR_NOT_A_REGULAR_FILE:
            return classes->cannotRead;
        case VELMIRO_ERROR_NOT_A_PICTURE:
        case VELMIRO_ERROR_TRUNCATED:
        case VELMIRO_ERROR_EMPTY_FILE:
        case VELMIRO_ERROR_NOT_READ:
            return classes->notAPicture;
        case VELMIRO_ERROR_TOO_LARGE:
        case VELMIRO_ERROR_TOO_LARGE_FOR_FORMAT:
            return classes->tooLarge;
        case VELMIRO_ERROR_FORMAT_NOT_BUILT:
            return classes->formatNotBuilt;
        case VELMIRO_ERROR_CANNOT_CREATE:
        case VELMIRO_ERROR_CANNOT_WRITE:
        case VELMIRO_ERROR_NOT_HELD:
        case VELMIRO_ERROR_ENCODER_FAILED:
        case VELMIRO_ERROR_TEMPORARY_FOLDER:
            return classes->writeFailed;
        case VELMIRO_ERROR_OUT_OF_MEMORY:
            return classes->outOfMemory;
        default:
            return classes->error;
    }
}

// The message is the only constructor argument, so str() of the exception gives it. The code is
// attached as .code before the instance is made the pending error, and error_already_set then
// carries that exact instance back to Python.
[[noreturn]] void raiseWith(velmiro_code code, const std::string& message) {
    const py::object& cls = classOf(code);
    py::object instance = cls(message);
    // Stored as a plain Python int, not as the C enumeration.
    instance.attr("code") = int(code);
    PyErr_SetObject(cls.ptr(), instance.ptr());
    throw py::error_already_set();
}

}  // namespace

// Error is made first because every other class lists it as its first base. The classes that also
// derive from ValueError, OSError or MemoryError can be caught through either base.
void addErrors(py::module_& module) {
    classes = new Classes;
    // These handles borrow the builtin classes without taking references; make_tuple takes its
    // own.
    const py::handle exception(PyExc_Exception), value(PyExc_ValueError), os(PyExc_OSError),
        memory(PyExc_MemoryError);
    classes->error = makeClass(module, "Error",
                               "A conversion failed. str() is the message velmiro-convert gives "
                               "(in the user's language); .code the C library's code.",
                               py::make_tuple(exception));
    const py::object& e = classes->error;
    classes->invalid = makeClass(module, "InvalidArgument",
                                 "An argument refused: a shape, type, layout, stride or value.",
                                 py::make_tuple(e, value));
    classes->cancelled =
        makeClass(module, "Cancelled", "The progress callback asked to stop; nothing was written.",
                  py::make_tuple(e));
    classes->cannotRead = makeClass(module, "CannotRead", "The input could not be opened or read.",
                                    py::make_tuple(e, os));
    classes->notAPicture =
        makeClass(module, "NotAPicture",
                  "The input is not a picture of a format read, is damaged, cut short or empty.",
                  py::make_tuple(e));
    classes->tooLarge =
        makeClass(module, "TooLarge",
                  "The picture is too large for the memory left, or for the output's format.",
                  py::make_tuple(e));
    classes->formatNotBuilt =
        makeClass(module, "FormatNotBuilt",
                  "The format is left out of this installation, or its codec module is missing.",
                  py::make_tuple(e));
    classes->writeFailed = makeClass(module, "WriteFailed",
                                     "The output could not be written, or its format can't hold "
                                     "the picture.",
                                     py::make_tuple(e, os));
    classes->outOfMemory =
        makeClass(module, "OutOfMemory", "The memory ran out.", py::make_tuple(e, memory));
}

// Takes ownership of `error`. The message is copied before the error is freed because the text
// belongs to it; a null error gives an empty message.
void raise(velmiro_code code, velmiro_error* error) {
    const std::string message = error ? velmiro_error_message(error) : "";
    velmiro_error_free(error);
    raiseWith(code, message);
}

// Refusals made on the Python side get the same class and .code as the library's INVALID_ARGUMENT.
void raiseInvalid(const std::string& message) {
    raiseWith(VELMIRO_ERROR_INVALID_ARGUMENT, message);
}

}  // namespace velmiro::python

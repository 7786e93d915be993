// SPDX-License-Identifier: MIT
// The Python module velmiro, on libvelmiro's C interface: arrays converted where they lie,
// files and bytes through velmiro-convert's pipeline, the interpreter's lock let go meanwhile.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <velmiro/velmiro.h>

#include <bit>
#include <string>

#include "errors.h"
#include "settings.h"

namespace py = pybind11;

namespace velmiro::python {
namespace {

// An array's pixels as the C library takes them: rows of whole pixels, each of samples side by
// side, the rows any positive distance apart.
struct Pixels {
    // Keeps the buffer request alive, so the memory behind info.ptr stays exported for as long as
    // the Pixels exists.
    py::buffer_info info;
    velmiro_layout layout;
    // Width and height are in pixels; stride is the byte distance between the starts of successive
    // rows.
    std::size_t width, height, stride;
    bool wide;
};

// The layout of a (height, width, 3 or 4) array of 8- or 16-bit unsigned samples, or none.
bool layoutOf(const py::buffer_info& info, velmiro_layout& layout, bool& wide) {
    // Only three-dimensional buffers whose last axis holds 3 or 4 samples qualify.
    if (info.ndim != 3 || (info.shape[2] != 3 && info.shape[2] != 4)) return false;
    const std::string format = info.format;
    const char kind = format.empty() ? '\0' : format.back();
    // A format with no prefix, or with '=' or '@', is native. Otherwise '<' must meet a
    // little-endian host and any other prefix a big-endian one. For example, "<H" passes on a
    // little-endian host and ">H" is refused there.
    const bool native = format.size() == 1 || format[0] == '=' || format[0] == '@' ||
                        (format[0] == '<') == (std::endian::native == std::endian::little);
    if (!native) return false;
    // Only unsigned 8-bit 'B' and unsigned 16-bit 'H' with the matching item size are accepted, so
    // signed and float arrays are refused.
    if (info.itemsize == 1 && kind == 'B')
        wide = false;
    else if (info.itemsize == 2 && kind == 'H')
        wide = true;
    else
        return false;
    const bool opacity = info.shape[2] == 4;
    layout = wide ? (opacity ? VELMIRO_LAYOUT_RGBA16 : VELMIRO_LAYOUT_RGB16)
                  : (opacity ? VELMIRO_LAYOUT_RGBA8 : VELMIRO_LAYOUT_RGB8);
    return true;
}

// Whether each row is whole pixels of samples side by side, the rows at a positive distance.
bool rowsOfPixels(const py::buffer_info& info) {
    // Samples must be adjacent, pixels adjacent, and each row at least a full row past the
    // previous one; with one row or none the row check is skipped. For shape (2, 10, 3) uint8,
    // strides must be (30 or more, 3, 1). A column crop passes and converts in place, while a
    // negative row stride fails.
    return info.strides[2] == info.itemsize && info.strides[1] == info.shape[2] * info.itemsize &&
           (info.shape[0] <= 1 || info.strides[0] >= info.shape[1] * info.strides[1]);
}

std::string describe(const py::handle& object) {
    return py::str(py::type::of(object).attr("__name__")).cast<std::string>();
}

// Raises InvalidArgument naming the argument `what` and the type actually given, such as "list".
[[noreturn]] void refuseShape(const py::handle& object, const char* what) {
    raiseInvalid(std::string(what) +
                 " must be an array of shape (height, width, 3) or (height, width, 4) of "
                 "uint8 or uint16 samples, not a " +
                 describe(object));
}

// Checks the layout but not the row arrangement; callers check that with rowsOfPixels. With at
// most one row, strides[0] carries no meaning, so the stride is width times the pixel step. For
// shape (1, 5, 4) uint16 that gives 5 × 8 = 40.
Pixels pixelsOf(py::buffer_info info, const py::handle& object, const char* what) {
    velmiro_layout layout{};
    bool wide = false;
    if (!layoutOf(info, layout, wide)) refuseShape(object, what);
    const auto height = static_cast<std::size_t>(info.shape[0]);
    const auto width = static_cast<std::size_t>(info.shape[1]);
    const auto stride = height > 1 ? static_cast<std::size_t>(info.strides[0])
                                   : width * static_cast<std::size_t>(info.strides[1]);
    return {std::move(info), layout, width, height, stride, wide};
}

// The source as rows of pixels: as it is where it is laid out so, else a copy that is.
py::object asRows(const py::object& array) {
    // request() raises if the object exports no buffer, which is why convert checks for a buffer
    // first.
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(array).request();
    velmiro_layout layout{};
    bool wide = false;
    if (!layoutOf(info, layout, wide)) refuseShape(array, "array");
    if (rowsOfPixels(info)) return array;
    // The copy is C-ordered, so it always satisfies rowsOfPixels; the caller requests its buffer
    // afresh.
    return py::module_::import("numpy").attr("ascontiguousarray")(array);
}

// All settings are validated before the array is touched, so a bad option raises without copying
// anything. The source rows are then normalised, the target is made or checked, and the conversion
// runs without the interpreter's lock.
py::object convert(const py::object& array, const py::object& method, int percent, int times,
                   const py::object& out, int threads) {
    if (!PyObject_CheckBuffer(array.ptr())) refuseShape(array, "array");
    Settings settings;
    settings.method(method);
    settings.percent(percent);
    settings.times(times);
    settings.threads(threads);
    const py::object source = asRows(array);
    // The `source` local keeps a possible copy alive for the whole call.
    Pixels from = pixelsOf(py::reinterpret_borrow<py::buffer>(source).request(), source, "array");
    py::object target = out;
    if (target.is_none()) {
        // The new array has the source's shape and sample width and is C-contiguous, so it passes
        // the checks below.
        target =
            py::array(py::dtype(from.wide ? "uint16" : "uint8"),
                      std::vector<py::ssize_t>(from.info.shape.begin(), from.info.shape.end()));
    } else if (!PyObject_CheckBuffer(target.ptr())) {
        refuseShape(target, "out");
    }
    py::buffer_info targetInfo;
    try {
        // request(true) asks for a writable buffer. A read-only exporter raises here, and that is
        // reported as InvalidArgument instead.
        targetInfo = py::reinterpret_borrow<py::buffer>(target).request(true);
    } catch (const py::error_already_set&) {
        raiseInvalid("out must be writable");
    }
    Pixels to = pixelsOf(std::move(targetInfo), target, "out");
    // The whole shape is compared, channel count included, so an RGBA source with an RGB out is
    // refused.
    if (to.info.shape != from.info.shape || to.wide != from.wide)
        raiseInvalid("out must have the array's shape and sample type");
    // Unlike the source, out is never copied, since the result must land in the caller's own
    // object.
    if (!rowsOfPixels(to.info))
        raiseInvalid(
            "out must hold its rows as whole pixels of samples side by side (a "
            "C-contiguous array, or rows of one)");
    velmiro_error* error = nullptr;
    velmiro_code code;
    {
        // The exported buffer views keep both memories in place while the C library reads and
        // writes them without the lock.
        const py::gil_scoped_release unlocked;
        code = velmiro_convert_pixels(settings.get(), from.info.ptr, from.layout, from.stride,
                                      to.info.ptr, to.layout, to.stride, from.width, from.height,
                                      &error);
    }
    // Raised only after `unlocked` has gone out of scope and the lock is held again, since raising
    // builds Python objects.
    check(code, error);
    // Returns `out` itself when one was given, which may be `array`.
    return target;
}

// A file name as the system takes it: str, bytes or os.PathLike.
std::string fileName(const py::object& name) {
    // os.fsencode encodes str with the file system encoding, passes bytes through and calls
    // __fspath__ on os.PathLike objects. Anything else raises TypeError.
    return py::module_::import("os").attr("fsencode")(name).cast<std::string>();
}

// Every keyword is applied, and any bad one raised, before the conversion starts.
void convertFile(const py::object& source, const py::object& target, const py::kwargs& options) {
    const std::string from = fileName(source), to = fileName(target);
    Settings settings;
    settings.fileOptions(options);
    velmiro_error* error = nullptr;
    velmiro_code code;
    {
        const py::gil_scoped_release unlocked;
        code = velmiro_convert_file(settings.get(), from.c_str(), to.c_str(), &error);
    }
    // Checked before the code, so an exception raised by the progress callable surfaces instead of
    // the velmiro.Cancelled it caused.
    settings.raiseFromProgress();
    check(code, error);
}

py::bytes convertBytes(const py::buffer& data, const py::object& format,
                       const py::kwargs& options) {
    Settings settings;
    settings.fileOptions(options);
    // Applied after the keyword options. When `format` is None, no format is set here.
    if (!format.is_none()) {
        checked([&](velmiro_error** e) {
            // The temporary string lives until the end of the full expression, so its c_str()
            // stays valid for the call.
            return velmiro_settings_set_format(settings.get(), format.cast<std::string>().c_str(),
                                               e);
        });
    }
    const py::buffer_info info = data.request();
    // Strided buffers, such as a memoryview sliced with a step, are refused because the library is
    // given one pointer and a length.
    if (!PyBuffer_IsContiguous(static_cast<Py_buffer*>(info.view()), 'C'))
        raiseInvalid("data must be contiguous bytes");
    void* output = nullptr;
    std::size_t size = 0;
    velmiro_error* error = nullptr;
    velmiro_code code;
    {
        const py::gil_scoped_release unlocked;
        // The length in bytes is the element count times the item size; for example, 10 uint16
        // items give 20 bytes.
        code = velmiro_convert_bytes(settings.get(), info.ptr,
                                     static_cast<std::size_t>(info.size * info.itemsize), &output,
                                     &size, &error);
    }
    settings.raiseFromProgress();
    check(code, error);
    // Frees the library's output when the function leaves, even if building the bytes object
    // throws; py::bytes holds its own copy.
    struct Freed {
        void* bytes;
        ~Freed() { velmiro_free(bytes); }
    } freed{output};
    return py::bytes(static_cast<const char*>(output), size);
}

// The formats this installation reads and writes, by name.
std::vector<std::string> formats() {
    std::vector<std::string> names;
    // The loop stops at the first index for which velmiro_format_name returns null. Only names
    // flagged VELMIRO_FORMAT_WRITTEN are kept.
    for (std::size_t i = 0; const char* name = velmiro_format_name(i); ++i)
        if (velmiro_format_flags(name) & VELMIRO_FORMAT_WRITTEN) names.emplace_back(name);
    return names;
}

}  // namespace
}  // namespace velmiro::python

PYBIND11_MODULE(velmiro, module) {
    using namespace velmiro::python;
    // Each docstring begins with its own signature, keywords and defaults as Python writes them.
    py::options options;
    options.disable_function_signatures();
    module.doc() =
        "Velmiro's red-cyan two-colour conversion, bit for bit as velmiro-convert converts.\n\n"
        "convert() converts numpy arrays (or any buffer) of shape (height, width, 3) or\n"
        "(height, width, 4), uint8 or uint16; convert_file() and convert_bytes() convert\n"
        "picture files. Methods are 0 to 5 or their names in METHODS. Failures raise\n"
        "velmiro.Error or a subclass, with velmiro-convert's message.";
    // Runs before any function is bound, so the classes exist before any call can reach raise().
    addErrors(module);
    module.attr("__version__") = velmiro_version();
    // Six names, as many as the method numbers 0 to 5; Settings::method passes names to the
    // library.
    module.attr("METHODS") =
        py::make_tuple("average", "max", "min", "green", "two-colour-average", "two-colour-green");
    module.def("convert", &convert, py::arg("array"), py::arg("method") = 4,
               py::arg("percent") = 50, py::arg("times") = 1, py::arg("out") = py::none(),
               py::arg("threads") = 0,
               "convert(array, method=4, percent=50, times=1, out=None, threads=0)\n\n"
               "Converts the pixels of `array` (height, width, 3 or 4; uint8 or uint16; RGB or\n"
               "RGBA, opacity kept) by `method` (0 to 5 or a name) at `percent` (0 to 100),\n"
               "`times` times in turn, and returns them: in a new array, or in `out`, which may\n"
               "be `array` itself. Rows strided alike are converted where they are; other\n"
               "strides are copied first (an `out` so strided is refused with ValueError). The\n"
               "interpreter's lock is let go while the pixels convert, on `threads` threads\n"
               "(0: every processor).");
    // The keywords after `target` reach convertFile as **kwargs and are checked by
    // Settings::fileOptions.
    module.def("convert_file", &convertFile, py::arg("source"), py::arg("target"),
               "convert_file(source, target, *, method=4, percent=50, times=1, format=None,\n"
               "             quality=None, lossless=False, sampling=None, depth=None,\n"
               "             keep_metadata=True, threads=0, progress=None)\n\n"
               "Converts the picture file `source` into `target` (str, bytes or os.PathLike),\n"
               "as `velmiro-convert` does with the same options; the target's extension tells\n"
               "its format unless `format` names one. `progress(done)` is told the share done\n"
               "(0 to 1); a true answer cancels (velmiro.Cancelled), leaving nothing written.");
    module.def("convert_bytes", &convertBytes, py::arg("data"), py::arg("format") = py::none(),
               "convert_bytes(data, format=None, **options) -> bytes\n\n"
               "Converts a picture file held in `data` into a new one, in `format` (a name as\n"
               "velmiro-convert's --format takes) or, without one, the input's; the options\n"
               "are convert_file()'s.");
    module.def("formats", &formats,
               "formats() -> list[str]\n\nThe formats this installation reads and writes.");
}

// SPDX-License-Identifier: MIT
#include "library/src/errors.h"

#include "cli/messages.h"
#include "library/src/catalogue.h"
#include "pipeline/streamed_conversion.h"

namespace velmiro::library {
namespace {

// Given where no error object can be made: freeing it does nothing.
velmiro_error outOfMemory{VELMIRO_ERROR_OUT_OF_MEMORY, {}};

// Translating may throw, for example on allocation or catalogue trouble. The message then falls
// back to the untranslated e.what(), and the code still comes from codeOf.
velmiro_code reportError(velmiro_error** error, const Error& e, const std::string& file) {
    std::string message;
    try {
        useTheCatalogue();
        message = cli::describe(e, file);
    } catch (...) {
        message = e.what();
    }
    return report(error, codeOf(e.problem()), std::move(message));
}

}  // namespace

// The message is translated with its arguments substituted and thrown as a Refusal carrying
// INVALID_ARGUMENT, which reportCurrent turns into an error object.
[[noreturn]] void refuse(const char* message, std::initializer_list<std::string_view> arguments) {
    useTheCatalogue();
    throw Refusal(VELMIRO_ERROR_INVALID_ARGUMENT, cli::translatedf(message, arguments));
}

void refuseNull(const void* pointer, const char* argument) {
    // N_ only marks the text for the catalogue; refuse translates it.
    if (!pointer) refuse(N_("%s is a null pointer"), {argument});
}

// Problem::OutOfMemory breaks to the final return, which also answers any value outside the
// enumerators.
velmiro_code codeOf(Problem problem) {
    switch (problem) {
        case Problem::CannotOpen:
            return VELMIRO_ERROR_CANNOT_OPEN;
        case Problem::NotARegularFile:
            return VELMIRO_ERROR_NOT_A_REGULAR_FILE;
        case Problem::CannotCreate:
        case Problem::OutputExists:
            return VELMIRO_ERROR_CANNOT_CREATE;
        case Problem::CannotWrite:
            return VELMIRO_ERROR_CANNOT_WRITE;
        case Problem::InvalidPicture:
            return VELMIRO_ERROR_NOT_A_PICTURE;
        case Problem::ReadError:
            return VELMIRO_ERROR_TRUNCATED;
        case Problem::EmptyFile:
            return VELMIRO_ERROR_EMPTY_FILE;
        case Problem::TwelveBitJpeg:
        case Problem::UnreadableKind:
        case Problem::UnreadableSamples:
        case Problem::FormatNotRead:
        case Problem::RawCameraData:
            return VELMIRO_ERROR_NOT_READ;
        case Problem::PictureTooLarge:
        case Problem::TooLarge:
            return VELMIRO_ERROR_TOO_LARGE;
        case Problem::TooLargeForFormat:
            return VELMIRO_ERROR_TOO_LARGE_FOR_FORMAT;
        case Problem::FormatNotBuiltIn:
        case Problem::ModuleMissing:
        case Problem::ModuleDamaged:
        case Problem::ModuleUnloadable:
            return VELMIRO_ERROR_FORMAT_NOT_BUILT;
        case Problem::ColoursNotHeld:
        case Problem::ManyPicturesNotHeld:
        case Problem::GifNeedsAPalette:
        case Problem::DepthNotWritten:
            return VELMIRO_ERROR_NOT_HELD;
        case Problem::EncoderFailed:
            return VELMIRO_ERROR_ENCODER_FAILED;
        case Problem::TemporaryFolder:
            return VELMIRO_ERROR_TEMPORARY_FOLDER;
        case Problem::NotAnInteger:
            return VELMIRO_ERROR_INVALID_ARGUMENT;
        case Problem::OutOfMemory:
            break;
    }
    return VELMIRO_ERROR_OUT_OF_MEMORY;
}

// With a null `error` only the code is returned. If allocating the object fails, the static
// outOfMemory is handed out instead, and its own code can differ from the code returned.
velmiro_code report(velmiro_error** error, velmiro_code code, std::string message) {
    if (!error) return code;
    try {
        *error = new velmiro_error{code, std::move(message)};
    } catch (...) {
        *error = &outOfMemory;
    }
    return code;
}

// Must be called inside a catch handler, because the bare throw rethrows the exception being
// handled; with none active, std::terminate is called. A ReadFailure is described against `input`
// instead of `file`.
velmiro_code reportCurrent(velmiro_error** error, const std::string& file,
                           const std::string& input) {
    try {
        throw;
    } catch (const Refusal& r) {
        return report(error, r.code(), r.message());
    } catch (const Cancelled&) {
        try {
            useTheCatalogue();
            return report(
                error, VELMIRO_ERROR_CANCELLED,
                cli::translatedf("%s: the conversion was cancelled", {cli::quotedName(file)}));
        } catch (...) {
            return report(error, VELMIRO_ERROR_CANCELLED, "cancelled");
        }
    } catch (const ReadFailure& e) {
        return reportError(error, e.error(), input);
    } catch (const Error& e) {
        return reportError(error, e, file);
    } catch (const std::bad_alloc&) {
        // Goes through the same translation path; if that fails too, Error's what() is used.
        return reportError(error, Error(Problem::OutOfMemory), file);
    } catch (const std::exception&) {
        // Nothing else is thrown by design; as velmiro-convert, the format's library is blamed.
        return reportError(error, Error(Problem::EncoderFailed), file);
    } catch (...) {
        // Any other exception type gives VELMIRO_ERROR_INTERNAL, which the Python module raises as
        // the base Error.
        return report(error, VELMIRO_ERROR_INTERNAL, "internal error");
    }
}

}  // namespace velmiro::library

extern "C" {

velmiro_code velmiro_error_code(const velmiro_error* error) {
    // A null error reads as INVALID_ARGUMENT.
    return error ? error->code : VELMIRO_ERROR_INVALID_ARGUMENT;
}

const char* velmiro_error_message(const velmiro_error* error) {
    if (!error) return "";
    // An error with no message text reads as "out of memory", which is how the static outOfMemory
    // object, made with an empty message, reports itself.
    return error->message.empty() ? "out of memory" : error->message.c_str();
}

void velmiro_error_free(velmiro_error* error) {
    // The static object is never deleted, and deleting null does nothing.
    if (error != &velmiro::library::outOfMemory) delete error;
}

}  // extern "C"

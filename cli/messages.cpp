// SPDX-License-Identifier: MIT
#include "cli/messages.h"

#include "base/budget.h"
#include "formats/registry/registry.h"

#include <libintl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velmiro::cli {
namespace {

// The gettext text domain, which is also the name of the .mo file that catalogueFolder looks for;
// every lookup in this file names it.
constexpr char kDomain[] = "velmiro-convert";

// The catalogue's folder: the build folder's when the program runs from there.
std::string catalogueFolder(const char* programPath) {
    std::error_code error;
    // /proc/self/exe gives the running program's real path whatever name it was started by; where
    // that fails, the path from argv[0] is used instead, and it may be relative.
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    const std::filesystem::path beside =
        (error ? std::filesystem::path(programPath) : program).parent_path() / ".." / "locale";
    // One catalogue stands for the whole locale tree: if the Japanese one is found beside the
    // program, that folder serves every language.
    const std::filesystem::path built = beside / "ja" / "LC_MESSAGES" / "velmiro-convert.mo";
    // exists with an error_code returns false when it fails, so any error here falls back to the
    // installed folder.
    if (std::filesystem::exists(built, error)) return beside.string();
    return VELMIRO_LOCALE_DIR;
}

bool isUtf8Continuation(unsigned char c) {
    // Continuation bytes have the form 10xxxxxx, so the top two bits alone decide.
    return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence at `at`, or 0 for a byte that doesn't begin one.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx
    // gives 4. A continuation byte or a byte from 0xF8 up gives 0. For example, 0xE3 >> 4 is 14,
    // so the length is 3.
    const std::size_t length = c < 0x80         ? 1
                               : (c >> 5) == 6  ? 2
                               : (c >> 4) == 14 ? 3
                               : (c >> 3) == 30 ? 4
                                                : 0;
    // A sequence cut short by the end of the text counts as no sequence, so the caller escapes its
    // bytes one at a time.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if (!isUtf8Continuation(static_cast<unsigned char>(text[at + i]))) return 0;
    return length;
}

}  // namespace

void useTheUsersLanguage(const char* programPath) {
    // The empty name takes the locale from the environment (LC_ALL, LC_*, LANG); without this call
    // the program stays in the C locale and gettext returns the English.
    std::setlocale(LC_ALL, "");
    bindtextdomain(kDomain, catalogueFolder(programPath).c_str());
    // Translations come back as UTF-8 whatever the locale's own encoding.
    bind_textdomain_codeset(kDomain, "UTF-8");
    // Sets the default domain as well, although the lookups in this file name kDomain themselves.
    textdomain(kDomain);
}

const char* translated(const char* message) {
    // dgettext returns `message` itself when there is no translation, so the English comes back
    // when no catalogue is found.
    return dgettext(kDomain, message);
}

namespace {

// "%s" takes the next argument; "%2$s" the second, so that a translation may reorder them.
std::string formatted(const std::string& format,
                      std::initializer_list<std::string_view> arguments) {
    const std::vector<std::string_view> given(arguments);
    std::string text;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            text += format[i];
            continue;
        }
        // Digits after a '%' are read as a position, but they count only if "$s" follows them.
        std::size_t end = i + 1, position = 0;
        while (end < format.size() && std::isdigit(static_cast<unsigned char>(format[end])))
            position = position * 10 + std::size_t(format[end++] - '0');
        // compare takes only what is left of the format, so a format that ends in "%1$" is not
        // positional.
        const bool positional = end > i + 1 && format.compare(end, 2, "$s") == 0;
        // Example: "%2$s %1$s" with {a, b}. Position 2 gives b, i moves to the 's' and the loop's
        // ++i steps past it; position 1 then gives a, so the result is "b a". A position of 0, or
        // one beyond the arguments, falls through and writes a literal '%'.
        if (positional && position >= 1 && position <= given.size()) {
            text += given[position - 1];
            i = end + 1;
        } else if (!positional && format.compare(i, 2, "%s") == 0 && next < given.size()) {
            text += given[next++];
            ++i;
        } else {
            // A '%' that begins no conversion is written as it is, and the characters after it are
            // copied on the following turns.
            text += '%';
        }
    }
    return text;
}

}  // namespace

std::string translatedf(const char* message, std::initializer_list<std::string_view> arguments) {
    // The message is translated first and formatted after, so a translation's %N$s positions refer
    // to the arguments in the order given here.
    return formatted(translated(message), arguments);
}

std::string translatednf(const char* singular, const char* plural, unsigned long n,
                         std::initializer_list<std::string_view> arguments) {
    // dngettext chooses the form from n by the catalogue's plural rule; with no catalogue it gives
    // the singular for n == 1 and the plural otherwise. n is not inserted into the text, so it
    // must also be among the arguments if the message shows it.
    return formatted(dngettext(kDomain, singular, plural, n), arguments);
}

std::string quotedName(std::string_view name) {
    // As coreutils quotes names for the shell: printable runs in '…', runs of other bytes
    // (controls, C1 controls, bytes that are no UTF-8) together in one $'…' of escapes.
    std::string text;
    // `quoted` and `escaped` tell which kind of quote is open; at most one of them is open at a
    // time.
    bool quoted = false, escaped = false;
    auto enter = [&](bool escapes) {
        // Staying in the same kind of quote adds nothing, while switching closes the open quote
        // first, so 'a' followed by a newline becomes 'a'$'\n'.
        if (escapes ? escaped : quoted) return;
        if (quoted || escaped) text += '\'';
        text += escapes ? "$'" : "'";
        quoted = !escapes, escaped = escapes;
    };
    // Paired with kLetters by position: '\n' is fourth in both, so it comes out as \n. Any other
    // byte that needs escaping is written in octal.
    static constexpr char kEscapes[] = "\a\b\t\n\v\f\r";
    static constexpr char kLetters[] = "abtnvfr";
    for (std::size_t at = 0; at < name.size();) {
        const auto c = static_cast<unsigned char>(name[at]);
        std::size_t length = utf8Length(name, at);
        // U+0080 to U+009F, the C1 controls: escaped like the C0 ones.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0;
        // Printable here means a whole UTF-8 sequence whose lead byte is neither a C0 control nor
        // DEL, and which is not a C1 control; such a sequence is copied whole.
        if (length != 0 && c >= 0x20 && c != 0x7F && !c1) {
            enter(false);
            if (c == '\'') {
                // A quote closes the quotes, is escaped, and opens them again.
                text += "'\\''";
            } else {
                text.append(name.substr(at, length));
            }
            at += length;
            continue;
        }
        enter(true);
        // A byte that begins no sequence is escaped on its own, and the bytes after it get their
        // own turns.
        if (length == 0) length = 1;
        for (std::size_t i = 0; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(name[at + i]);
            // strchr would also match the terminating NUL for a zero byte, hence the check; a NUL
            // byte is written as \000.
            const char* escape = byte != 0 ? std::strchr(kEscapes, byte) : nullptr;
            char code[8];
            if (escape)
                std::snprintf(code, sizeof code, "\\%c", kLetters[escape - kEscapes]);
            else
                std::snprintf(code, sizeof code, "\\%03o", byte);
            text += code;
        }
        at += length;
    }
    // An empty name gives ''.
    if (!quoted && !escaped) return "''";
    text += '\'';
    // A name that begins with an escape begins with an empty pair of quotes, as coreutils'.
    if (text.rfind("$'", 0) == 0) text.insert(0, "''");
    return text;
}

namespace {

// What a foreign format's file is, as a message names it.
const char* foreignKind(std::int64_t format) {
    // A number that no case names falls past the switch to the general wording.
    switch (static_cast<ForeignFormat>(format)) {
        case ForeignFormat::Photoshop:
            return translated("a Photoshop picture (PSD)");
        case ForeignFormat::Jpeg2000:
            return translated("a JPEG 2000 picture");
        case ForeignFormat::OpenExr:
            return translated("an OpenEXR picture");
        case ForeignFormat::Icon:
            return translated("a Windows icon (ICO)");
        case ForeignFormat::Targa:
            return translated("a TGA picture");
        case ForeignFormat::Svg:
            return translated("an SVG drawing");
        case ForeignFormat::Pdf:
            return translated("a PDF document");
    }
    return translated("this kind of picture");
}

// The formats this build reads, as their names are written: "BMP, PNG, JPEG, TIFF, WebP".
// A format's name as messages write it: "PNG", "WebP".
std::string writtenName(FileFormat format) {
    std::string name(nameOf(format));
    // Upper-cased letter by letter, whatever case nameOf gives; "webp" becomes "WEBP", and WebP is
    // the one name put back into mixed case.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name == "WEBP" ? "WebP" : name;
}

std::string formatsRead() {
    std::string list;
    // Joined with ", " in the order builtInFormats gives, so the list names only what this build
    // reads.
    for (FileFormat format : builtInFormats())
        list += (list.empty() ? "" : ", ") + writtenName(format);
    return list;
}

// A file over the reading budget: what it claims, and the most one file may have.
std::string tooLarge(const std::string& name, const std::vector<std::int64_t>& n) {
    // The numbers are the claimed amount, the limit and the budget::Measure, in that order; at()
    // throws if any of them is missing.
    const std::string amount = std::to_string(n.at(0)), limit = std::to_string(n.at(1));
    switch (static_cast<budget::Measure>(n.at(2))) {
        case budget::Measure::PicturePixels:
            return translatedf("%s: too large: a picture of %s pixels, and one may have %s",
                               {name, amount, limit});
        case budget::Measure::FilePixels:
            return translatedf(
                "%s: too large: %s pixels in its pictures, and a file of its size may have %s",
                {name, amount, limit});
        case budget::Measure::MebibytesHeld:
            // MebibytesHeld, and any measure the switch doesn't name, share the MiB wording after
            // the switch.
            break;
    }
    return translatedf("%s: too large: %s MiB to hold at once, and one file may take %s MiB",
                       {name, amount, limit});
}

bool isAboutAModule(Problem problem) {
    // For these three problems the subject is the module, which describe must not show as the
    // file's name.
    return problem == Problem::ModuleMissing || problem == Problem::ModuleDamaged ||
           problem == Problem::ModuleUnloadable;
}

// Why the module a file needs can't serve it: each failure says its own reason.
std::string describeModuleFailure(const Error& error, const std::string& name) {
    // The first number is the FileFormat that the module serves.
    const std::string format = writtenName(static_cast<FileFormat>(error.numbers().at(0)));
    const std::string module = quotedName(error.subject());
    if (error.problem() == Problem::ModuleDamaged)
        return translatedf(
            "%s: reading and writing %s files needs %s, which is damaged or of another build; "
            "reinstall velmiro-convert",
            {name, format, module});
    if (error.problem() == Problem::ModuleUnloadable)
        return translatedf(
            "%s: reading and writing %s files needs %s, which cannot be loaded (%s); reinstall "
            "velmiro-convert",
            {name, format, module, error.detail()});
    // A system error other than ENOENT means the module file exists but cannot be read; ENOENT, or
    // no system error at all, is reported as missing.
    if (error.systemError() != 0 && error.systemError() != ENOENT)
        return translatedf(
            "%s: reading and writing %s files needs %s, which cannot be read: %s; reinstall "
            "velmiro-convert",
            {name, format, module, std::strerror(error.systemError())});
    return translatedf(
        "%s: reading and writing %s files needs %s, which is missing; reinstall velmiro-convert",
        {name, format, module});
}

}  // namespace

std::string describe(const Error& error, const std::string& file) {
    // A module's subject is the module; the message is about the file all the same.
    const bool aboutTheFile = error.subject().empty() || isAboutAModule(error.problem());
    const std::string name = quotedName(aboutTheFile ? file : error.subject());
    // The system's text for the error number, or empty when the error carries none.
    const std::string reason = error.systemError() ? std::strerror(error.systemError()) : "";
    switch (error.problem()) {
        case Problem::CannotOpen:
            return translatedf("cannot open %s: %s", {name, reason});
        case Problem::NotARegularFile:
            return translatedf("cannot open %s: not a regular file", {name});
        case Problem::CannotCreate:
            return translatedf("cannot create %s: %s", {name, reason});
        case Problem::CannotWrite:
            // A kept copy means the whole new file was written elsewhere, and the message says
            // where it is.
            if (!error.keptCopy().empty())
                return translatedf("cannot write %s: %s; the whole new file is kept in %s",
                                   {name, reason, quotedName(error.keptCopy())});
            return translatedf("cannot write %s: %s", {name, reason});
        case Problem::InvalidPicture:
            return translatedf("%s: not a valid picture", {name});
        case Problem::ReadError:
            return translatedf("%s: the file ends before its picture does", {name});
        case Problem::PictureTooLarge: {
            const auto& n = error.numbers();
            // The numbers are the width, the height and the MiB needed, in that order.
            return translatedf(
                "%s: the picture is too large for the memory left (%s × %s pixels, %s MiB)",
                {name, std::to_string(n.at(0)), std::to_string(n.at(1)), std::to_string(n.at(2))});
        }
        case Problem::TooLarge:
            return tooLarge(name, error.numbers());
        case Problem::NotAnInteger:
            return translatedf("%s is not an integer", {name});
        case Problem::EmptyFile:
            return translatedf("%s: the file is empty", {name});
        case Problem::FormatNotBuiltIn:
            return translatedf("%s: this build reads and writes BMP and PNM files only", {name});
        case Problem::TwelveBitJpeg:
            return translatedf("%s: JPEG files of 12-bit samples are not read", {name});
        case Problem::UnreadableKind:
            return translatedf("%s: this kind of picture is not read", {name});
        case Problem::OutputExists:
            return translatedf("%s exists; not overwritten", {name});
        case Problem::TooLargeForFormat: {
            const auto& n = error.numbers();
            return translatedf("%s: %s × %s pixels is more than the format holds (%s × %s)",
                               {name, std::to_string(n.at(0)), std::to_string(n.at(1)),
                                std::to_string(n.at(2)), std::to_string(n.at(3))});
        }
        case Problem::EncoderFailed:
            return translatedf("cannot write %s: the format's library failed", {name});
        case Problem::TemporaryFolder:
            // Here `name` is the temporary folder, taken from the subject, and the file is quoted
            // on its own, so the message shows both.
            return translatedf("cannot write %s: the temporary folder %s: %s",
                               {quotedName(file), name, reason});
        case Problem::UnreadableSamples: {
            const auto& n = error.numbers();
            // A nonzero second number marks floating-point samples; otherwise the first number is
            // the bit count.
            if (n.at(1) != 0) return translatedf("%s: floating-point samples are not read", {name});
            return translatedf("%s: samples of %s bits are not read",
                               {name, std::to_string(n.at(0))});
        }
        case Problem::FormatNotRead:
            return translatedf("%s: %s is not read; velmiro-convert reads %s",
                               {name, foreignKind(error.numbers().at(0)), formatsRead()});
        case Problem::RawCameraData:
            return translatedf(
                "%s: a camera's raw sensor data is not read (the file's first picture is only "
                "its preview)",
                {name});
        case Problem::ColoursNotHeld:
            // A first number of 2 chooses the PBM wording, and any other value the PGM one.
            if (error.numbers().at(0) == 2)
                return translatedf(
                    "cannot write %s: a PBM file holds black and white alone, and the picture "
                    "has other colours",
                    {name});
            return translatedf(
                "cannot write %s: a PGM file holds grey alone, and the picture has colour", {name});
        case Problem::ManyPicturesNotHeld:
            return translatedf(
                "%s: holds more than one picture, and the output's format holds one; write "
                "them to a TIFF, WebP or PNM file",
                {name});
        case Problem::GifNeedsAPalette:
            return translatedf(
                "cannot write %s: a GIF file holds a palette of at most 256 colours, one of "
                "them transparent, and the picture has other colours; write PNG or WebP",
                {name});
        case Problem::ModuleMissing:
        case Problem::ModuleDamaged:
        case Problem::ModuleUnloadable:
            return describeModuleFailure(error, name);
        case Problem::DepthNotWritten:
            return translatedf(
                "cannot write %s: samples of %s bits are written into HEIF and "
                "AVIF files alone",
                {name, std::to_string(error.numbers().at(0))});
        case Problem::OutOfMemory:
            // OutOfMemory, and any problem the switch doesn't name, ends in the out-of-memory
            // message after the switch.
            break;
    }
    return translatedf("%s: out of memory", {name});
}

}  // namespace velmiro::cli

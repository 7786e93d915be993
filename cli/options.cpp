// SPDX-License-Identifier: MIT
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "base/error.h"
#include "cli/messages.h"

namespace velmiro::cli {

// Marked by N_ only, so it stays English here and is translated where it is used. Its option list
// follows kLongOptions and takeOption, so an option added to one must be added to all three.
const char kUsage[] =
    N_("usage: velmiro-convert [-m METHOD] [-p PERCENT] [-n TIMES] [--depth DEPTH] INPUT OUTPUT\n"
       "       velmiro-convert [options] -o FOLDER INPUT...\n"
       "Converts BMP, PNG, JPEG, TIFF, WebP, PNM, GIF, HEIF, AVIF and JPEG XL pictures to red-cyan "
       "two-colour pictures, as Velmiro's 色変換 does.\n"
       "  -m, --method METHOD     0 to 5, or average, max, min, green, two-colour-average,\n"
       "                          two-colour-green (default 4, two-colour-average)\n"
       "  -p, --percent PERCENT   the percentage, limited to 0..100 (default 50)\n"
       "  -n, --times TIMES       how often the method is applied in turn (default 1; 0 re-saves)\n"
       "      --depth 24|32|36    write a 24- or 32-bit picture whatever the input's format;\n"
       "                          36: HEIF or AVIF of 12 bits a sample (opacity as the input's)\n"
       "  -f, --format FORMAT     write FORMAT (bmp, png, jpeg, tiff, webp, pbm, pgm, ppm, pam,\n"
       "                          gif, heif, avif, jxl) whatever the output's name; without it\n"
       "                          the name's extension tells, and standard output gets the\n"
       "                          input's format\n"
       "  -q, --quality QUALITY   JPEG, WebP, HEIF, AVIF and JPEG XL quality, 1 to 100 (default\n"
       "                          92, 90, libheif's own, and JPEG XL's distance 1)\n"
       "      --lossless          write WebP, AVIF or JPEG XL without loss\n"
       "      --sampling 444|422|420\n"
       "                          JPEG colour detail (default: the input JPEG's; else 444\n"
       "                          from quality 90 and 420 below)\n"
       "  -o, --output-folder FOLDER\n"
       "                          convert every INPUT into FOLDER under its own name\n"
       "  -j, --jobs JOBS         in folder mode, convert up to JOBS files at once\n"
       "                          (default, and 0: every processor the run may use)\n"
       "      --files-from FILE   in folder mode, convert the files named in FILE too, one a\n"
       "                          line (\"-\": standard input)\n"
       "      --null              names in FILE end with a NUL byte, as find -print0 gives them\n"
       "      --no-clobber        leave an output that exists alone, and say so\n"
       "      --skip-existing     leave an output that exists alone in silence: it is\n"
       "                          whole, as outputs are renamed into place once written\n"
       "      --totals            end with a line telling how many files were converted,\n"
       "                          skipped and failed\n"
       "  -v, --verbose           say of each file converted its output, format and time\n"
       "      --quiet             no progress line and no notices: errors alone\n"
       "  -h, --help              show this help\n"
       "      --version           show the version\n"
       "      --list-formats      list the formats this installation reads and writes\n"
       "\"-\" as INPUT or OUTPUT is standard input or output.\n");

// Marked by N_ for translation where it is used, like kUsage.
const char kTryHelp[] = N_("Try 'velmiro-convert --help'.\n");

namespace {

// Indexed by Method's value: the name at position k parses to Method k, so this order must follow
// the enumeration's.
constexpr std::array<std::string_view, kMethodCount> kMethodNames = {
    "average", "max", "min", "green", "two-colour-average", "two-colour-green"};

Method parseMethod(const std::string& text) {
    const auto named = std::find(kMethodNames.begin(), kMethodNames.end(), text);
    if (named != kMethodNames.end()) return static_cast<Method>(named - kMethodNames.begin());
    // A single digit below kMethodCount is the method's number: "4" gives Method 4, which
    // kMethodNames calls two-colour-average. "6" and "04" are both refused.
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kMethodCount)
        return static_cast<Method>(text[0] - '0');
    throw UsageError(translatedf("unknown method: %s", {text}));
}

int parseDepth(const std::string& text) {
    // Only the three exact spellings pass, so stoi cannot throw here; "+24" and "024" are refused.
    if (text == "24" || text == "32" || text == "36") return std::stoi(text);
    throw UsageError(translatedf("--depth takes 24, 32 or 36, not %s", {text}));
}

// Codes for long-only options start above any char value, so they cannot clash with a short
// option's letter in what getopt_long returns.
constexpr int kDepthOption = 1000;  // long only
constexpr int kVersionOption = 1001;
constexpr int kLosslessOption = 1002;
constexpr int kNoClobberOption = 1003;
constexpr int kFilesFromOption = 1004;
constexpr int kNullOption = 1005;
constexpr int kQuietOption = 1006;
constexpr int kSamplingOption = 1007;
constexpr int kSkipExistingOption = 1008;
constexpr int kTotalsOption = 1009;
constexpr int kListFormatsOption = 1010;

ChromaSampling parseSampling(const std::string& text) {
    if (text == "444") return ChromaSampling::Full444;
    if (text == "422") return ChromaSampling::Half422;
    if (text == "420") return ChromaSampling::Quarter420;
    throw UsageError(translatedf("--sampling takes 444, 422 or 420, not %s", {text}));
}

// getopt_long returns each entry's val, and takeOption switches on it; the letters match the short
// options in parseOptions' optstring. The all-null entry ends the table, both for getopt_long and
// for longNameOf's loop.
constexpr option kLongOptions[] = {
    {"method", required_argument, nullptr, 'm'},
    {"percent", required_argument, nullptr, 'p'},
    {"times", required_argument, nullptr, 'n'},
    {"depth", required_argument, nullptr, kDepthOption},
    {"format", required_argument, nullptr, 'f'},
    {"quality", required_argument, nullptr, 'q'},
    {"lossless", no_argument, nullptr, kLosslessOption},
    {"sampling", required_argument, nullptr, kSamplingOption},
    {"no-clobber", no_argument, nullptr, kNoClobberOption},
    {"skip-existing", no_argument, nullptr, kSkipExistingOption},
    {"totals", no_argument, nullptr, kTotalsOption},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, kQuietOption},
    {"files-from", required_argument, nullptr, kFilesFromOption},
    {"null", no_argument, nullptr, kNullOption},
    {"output-folder", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"list-formats", no_argument, nullptr, kListFormatsOption},
    {nullptr, 0, nullptr, 0},
};

// A number as GNU tools read one: decimal digits after an optional sign, nothing around them
// ("$40" and "0x10" are the window's way, not the command line's).
int parseDecimal(const std::string& text) {
    const char* first = text.data();
    const char* const last = first + text.size();
    // from_chars accepts '-' but not '+', so a leading '+' is skipped; "+-5" and a lone "+" keep
    // the '+' and fail. For example, "+7" gives 7 and "-3" gives -3.
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-') ++first;
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // Empty text, a value that overflows int, or anything around the digits (" 7", "7x") is
    // refused, since from_chars skips no spaces and must reach the end.
    if (first == last || error != std::errc() || end != last)
        throw Error(Problem::NotAnInteger, text);
    return value;
}

std::string longNameOf(int value) {
    // Looks up the long name for a code, so 'm' gives --method; only a code with no long form
    // falls back to "-" and the character.
    for (const option& o : kLongOptions)
        if (o.name && o.val == value) return std::string("--") + o.name;
    return std::string("-") + static_cast<char>(value);
}

// Takes one option getopt_long found, with its value, into `options`.
void takeOption(Options& options, int code, const std::string& value) {
    switch (code) {
        case 'm':
            options.method = parseMethod(value);
            break;
        case 'p': {
            const int given = parseDecimal(value);
            // A percent out of range is clamped rather than refused, and percentAsGiven keeps the
            // original only when clamping changed it: 150 gives percent 100 and percentAsGiven
            // 150, while 40 gives 40 and nullopt.
            options.percent = std::clamp(given, 0, 100);
            options.percentAsGiven =
                given == options.percent ? std::nullopt : std::optional<int>(given);
            break;
        }
        case 'n':
            options.times = parseDecimal(value);
            // 0 is allowed, and the usage text gives it as a re-save.
            if (options.times < 0) throw UsageError(translated("--times must be 0 or more"));
            break;
        case kDepthOption: {
            // 36 is 12 bits a colour sample: the writer's depth, not a layout of the pixels.
            const int depth = parseDepth(value);
            // 24 and 32 set depth and clear sampleBits, while 36 sets sampleBits to 12 and clears
            // depth, so the last --depth given replaces any earlier one.
            options.sampleBits = depth == 36 ? 12 : 0;
            options.depth = depth == 36 ? std::nullopt : std::optional<int>(depth);
            break;
        }
        case 'f':
            // An empty result means the name is unknown, and it is refused with the list of names.
            options.format = formatNamed(value);
            if (!options.format)
                throw UsageError(
                    translatedf("unknown format: %s (bmp, png, jpeg, tiff, webp, pbm, pgm, ppm, "
                                "pam, gif, heif, avif, jxl)",
                                {value}));
            break;
        case 'q':
            options.quality = parseDecimal(value);
            if (options.quality < 1 || options.quality > 100)
                throw UsageError(translated("--quality takes 1 to 100"));
            break;
        case kLosslessOption:
            options.lossless = true;
            break;
        case kSamplingOption:
            options.sampling = parseSampling(value);
            break;
        case kNoClobberOption:
            options.noClobber = true;
            break;
        case kSkipExistingOption:
            options.skipExisting = true;
            break;
        case kTotalsOption:
            options.totals = true;
            break;
        case kFilesFromOption:
            options.filesFrom = value;
            break;
        case kNullOption:
            options.nullSeparated = true;
            break;
        case 'o':
            options.folder = value;
            break;
        case 'j':
            options.jobs = parseDecimal(value);
            if (*options.jobs < 0) throw UsageError(translated("--jobs must be 0 or more"));
            // 0 is every processor the run may use, as xz -T0 and GNU parallel read it.
            if (*options.jobs == 0) options.jobs.reset();
            break;
        // Of --verbose and --quiet the last given wins, as a later option overrides an alias.
        case 'v':
            options.verbose = true;
            options.quiet = false;
            break;
        case kQuietOption:
            options.quiet = true;
            options.verbose = false;
            break;
        case 'h':
            options.help = true;
            break;
        case kVersionOption:
            options.version = true;
            break;
        case kListFormatsOption:
            options.listFormats = true;
            break;
    }
}

// Refuses what getopt_long couldn't take: a missing value, a value given to an option that
// takes none ("--help=yes"), or an option unknown. `word` is the word it was found in.
[[noreturn]] void refuseOption(int code, const std::string& word) {
    // ':' is returned for a missing value because the optstring begins with ':', and optopt then
    // holds the option's code, whether long or short.
    if (code == ':') throw UsageError(translatedf("%s needs a value", {longNameOf(optopt)}));
    // With the option recognised (optopt nonzero) and a "--name=…" word, the fault is a value
    // given to an option that takes none: --help=yes gives "--help takes no value".
    if (optopt != 0 && word.rfind("--", 0) == 0 && word.find('=') != std::string::npos)
        throw UsageError(translatedf("%s takes no value", {longNameOf(optopt)}));
    // Otherwise the option is unknown: a short letter is shown as -x, and a long word is shown
    // without its =value.
    throw UsageError(translatedf(
        "unknown option: %s",
        {optopt != 0 && word.rfind("--", 0) != 0 ? std::string("-") + static_cast<char>(optopt)
                                                 : word.substr(0, word.find('='))}));
}

// The operands a command line needs: an input and an output, or inputs for the folder.
void checkOperands(const Options& options) {
    // --files-from only feeds folder mode; since it may supply every input there, no operand is
    // then required.
    if (options.filesFrom && !options.folder)
        throw UsageError(translated("--files-from needs -o FOLDER"));
    if (options.folder) {
        if (options.operands.empty() && !options.filesFrom)
            throw UsageError(translated("no INPUT given"));
        if (std::find(options.operands.begin(), options.operands.end(), "-") !=
            options.operands.end())
            throw UsageError(translated("\"-\" can't be an input in folder mode"));
    } else if (options.operands.size() != 2) {
        throw UsageError(translated(options.operands.size() < 2
                                        ? "missing INPUT or OUTPUT"
                                        : "too many operands; use -o FOLDER for many files"));
    }
}

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
    // getopt_long, as GNU tools parse: bundled short options ("-m1"), "--name=value",
    // abbreviated long names, options among the operands, "--" ending the options.
    std::vector<std::string> words{"velmiro-convert"};
    // getopt_long expects the program's name as argv[0], hence the first word.
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into `words`, whose strings must stay alive while getopt_long reorders the
    // pointers; the last nullptr ends argv as usual.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    Options options;
    // With optind set to 0 rather than 1, glibc also resets its internal state, so a new parse
    // doesn't carry on inside a previous one's bundle of short options.
    optind = 0;  // a full new scan, as each call parses a command line of its own
    opterr = 0;  // the messages are ours
    for (;;) {
        const int previous = optind;
        // The leading ':' makes a missing value return ':' instead of '?'. Without a leading '-'
        // or '+', getopt_long permutes, so operands may come among the options.
        const int code = getopt_long(argc, argv.data(), ":m:p:n:f:q:o:j:hv", kLongOptions, nullptr);
        if (code == -1) break;
        // Finds the word the error came from. optind has usually moved past it, hence optind - 1,
        // but never before `previous`: inside a bundle such as "-mx", optind stays put and
        // `previous` is the word.
        if (code == '?' || code == ':') refuseOption(code, argv[std::max(previous, optind - 1)]);
        // optarg is null for options that take no value, and those get an empty string.
        takeOption(options, code, optarg ? optarg : "");
    }
    // getopt_long moved the operands behind the options, in their order.
    for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[std::size_t(i)]);
    // --help, --version and --list-formats need no operands, so the operands are checked only when
    // none of them is given.
    if (!options.help && !options.version && !options.listFormats) checkOperands(options);
    return options;
}

}  // namespace velmiro::cli

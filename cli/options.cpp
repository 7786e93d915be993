#include "cli/options.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/integer_text.h"

namespace velmiro::cli {

const char kUsage[] =
    "usage: velmiro-convert [-m METHOD] [-p PERCENT] [-n TIMES] [--depth 24|32] INPUT OUTPUT\n"
    "       velmiro-convert [options] -o FOLDER INPUT...\n"
    "Converts BMP pictures to red-cyan two-colour pictures, as Velmiro's 色変換 does.\n"
    "  -m, --method METHOD     0 to 5, or average, max, min, green, two-colour-average,\n"
    "                          two-colour-green (default 4, two-colour-average)\n"
    "  -p, --percent PERCENT   the percentage, limited to 0..100 (default 50)\n"
    "  -n, --times TIMES       how often the method is applied in turn (default 1; 0 re-saves)\n"
    "      --depth 24|32       write a 24- or 32-bit picture whatever the input's format\n"
    "  -o, --output-folder FOLDER\n"
    "                          convert every INPUT into FOLDER under its own name\n"
    "  -h, --help              show this help\n"
    "\"-\" as INPUT or OUTPUT is standard input or output.\n";

namespace {

constexpr std::array<std::string_view, kMethodCount> kMethodNames = {
    "average", "max", "min", "green", "two-colour-average", "two-colour-green"};

Method parseMethod(const std::string& text) {
    const auto named = std::find(kMethodNames.begin(), kMethodNames.end(), text);
    if (named != kMethodNames.end()) return static_cast<Method>(named - kMethodNames.begin());
    if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + kMethodCount)
        return static_cast<Method>(text[0] - '0');
    throw UsageError("unknown method: " + text);
}

int parseDepth(const std::string& text) {
    if (text == "24" || text == "32") return std::stoi(text);
    throw UsageError("--depth takes 24 or 32, not " + text);
}

struct OptionSpelling {
    char shortName;  // 0: long only
    std::string_view longName;
    bool takesValue;
};

constexpr OptionSpelling kOptions[] = {
    {'m', "method", true}, {'p', "percent", true},       {'n', "times", true},
    {0, "depth", true},    {'o', "output-folder", true}, {'h', "help", false},
};

}  // namespace

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            options.operands.insert(options.operands.end(), arguments.begin() + i + 1,
                                    arguments.end());
            break;
        }
        if (argument.size() < 2 || argument[0] != '-') {
            options.operands.push_back(argument);  // "-" included: standard input or output
            continue;
        }
        // Which option, and a value attached to it ("-m4", "--method=4"), if any.
        const OptionSpelling* option = nullptr;
        std::optional<std::string> value;
        const bool isLong = argument[1] == '-';
        for (const OptionSpelling& candidate : kOptions) {
            if (isLong) {
                const std::string_view name = std::string_view(argument).substr(2);
                const std::string_view key = name.substr(0, name.find('='));
                if (key != candidate.longName) continue;
                if (key.size() < name.size()) value = std::string(name.substr(key.size() + 1));
            } else {
                if (argument[1] != candidate.shortName) continue;
                if (argument.size() > 2) value = argument.substr(2);
            }
            option = &candidate;
            break;
        }
        if (!option) throw UsageError("unknown option: " + argument);
        if (!option->takesValue) {
            if (value) throw UsageError("--" + std::string(option->longName) + " takes no value");
            options.help = true;
            continue;
        }
        if (!value) {
            if (i + 1 == arguments.size())
                throw UsageError("--" + std::string(option->longName) + " needs a value");
            value = arguments[++i];
        }
        const std::string_view name = option->longName;
        if (name == "method") {
            options.method = parseMethod(*value);
        } else if (name == "percent") {
            options.percent = std::clamp(parseInteger(*value), 0, 100);
        } else if (name == "times") {
            options.times = parseInteger(*value);
            if (options.times < 0) throw UsageError("--times must be 0 or more");
        } else if (name == "depth") {
            options.depth = parseDepth(*value);
        } else {
            options.folder = *value;
        }
    }
    if (options.help) return options;
    if (options.folder) {
        if (options.operands.empty()) throw UsageError("no INPUT given");
        if (std::find(options.operands.begin(), options.operands.end(), "-") !=
            options.operands.end())
            throw UsageError("\"-\" can't be an input in folder mode");
    } else if (options.operands.size() != 2) {
        throw UsageError(options.operands.size() < 2
                             ? "missing INPUT or OUTPUT"
                             : "too many operands; use -o FOLDER for many files");
    }
    return options;
}

}  // namespace velmiro::cli

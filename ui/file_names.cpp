// SPDX-License-Identifier: MIT
#include "ui/file_names.h"

#include <QFile>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>

namespace velmiro::ui {
namespace {

// The one entry of `folder` whose name shows as `shown`; nothing where none or several do.
std::optional<std::string> entryShownAs(const std::string& folder, const QString& shown) {
    // A folder that can't be opened or read ends the scan without throwing. What was found up to
    // that point is still judged.
    std::error_code error;
    // An empty folder is the start of a relative path, so the current folder is scanned. An
    // absolute path has already been resolved to "/" by this point.
    std::filesystem::directory_iterator entries(folder.empty() ? "." : folder, error);
    std::optional<std::string> found;
    for (auto end = std::filesystem::directory_iterator(); !error && entries != end;
         entries.increment(error)) {
        const std::string name = entries->path().filename().native();
        if (QFile::decodeName(QByteArray::fromStdString(name)) != shown) continue;
        // A second matching entry makes the text ambiguous, so no entry is chosen.
        if (found) return std::nullopt;
        found = name;
    }
    return found;
}

}  // namespace

QByteArray fileSystemName(const QString& path) {
    // A path with no replacement characters is encoded as it stands, with no folders read.
    if (!path.contains(QChar::ReplacementCharacter)) return QFile::encodeName(path);
    std::string resolved;
    const QStringList parts = path.split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) resolved += '/';
        const QString& part = parts[i];
        const std::optional<std::string> entry = part.contains(QChar::ReplacementCharacter)
                                                     ? entryShownAs(resolved, part)
                                                     : std::nullopt;
        // A part with no single matching entry, or with no replacement character, keeps its own
        // encoded bytes.
        resolved += entry ? *entry : QFile::encodeName(part).toStdString();
    }
    return QByteArray::fromStdString(resolved);
}

}  // namespace velmiro::ui

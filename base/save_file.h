// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/byte_sink.h"

namespace velmiro {

// Saves the bytes that `write` produces at `path` (UTF-8) without harming what is there:
// - A symbolic link is followed; a link to nothing creates the file it names.
// - A new file, and an existing regular file whose type, links, owner, group and mode the new
//   one can keep, is written to a temporary file in the same folder, flushed, and renamed over
//   the old one (a new file, unnamed where the file system allows, is linked into place in one
//   step); then the folder is flushed. A failure leaves the old file as it was.
// - Any other regular file (hard-linked, another's that cannot be given back, in a folder we
//   may not write) is written in place: the new bytes go to a flushed temporary file first
//   where there is room, the free space is checked before anything is overwritten, and then
//   they are copied in.
// - A device, FIFO or other special file is written as a stream, never replaced.
// - A descriptor's name (/dev/stdout, /dev/fd/N) is followed where the descriptor is open: a
//   stream it is open on is written through it, a file that still has the name the descriptor
//   gives is saved by that name, and one that has none (removed since) is written in place.
// `write` may be called more than once (an in-place save without room for its copy counts the
// bytes first) and must give the same bytes each time; `size`, where known, is their number.
// Throws Error CannotCreate when nothing could be written and CannotWrite when writing failed.
// `Keep` leaves a file that exists (or appears before the rename) as it is: Error OutputExists.
// `Refuse` turns a device, FIFO or socket away (Error NotARegularFile) instead of writing into
// it, for a caller that must not wait on a FIFO's reader.
enum class Existing { Replace, Keep };
enum class SpecialFiles { Stream, Refuse };
void saveFile(const std::string& path, const std::function<void(ByteSink&)>& write,
              std::optional<std::size_t> size = std::nullopt, Existing existing = Existing::Replace,
              SpecialFiles special = SpecialFiles::Stream);

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file of a save in progress
// before the process ends as the signal would end it.
// A signal that comes while a file is being overwritten in place ends the process only once
// the copy is done.
void removeTemporaryFilesOnSignals();

// For tests: a function told of each step of a save that can't be seen from outside.
// Publishing: the new file's bytes are flushed, and the next step gives it its name.
enum class SaveStep { CopiedBlock, FolderFlushed, Publishing };
using SaveObserver = void (*)(SaveStep step);
void observeSavesForTesting(SaveObserver observer);

}  // namespace velmiro

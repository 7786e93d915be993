// SPDX-License-Identifier: MIT
#include "base/save_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/file_errors.h"
#include "base/save_target.h"
#include "base/temporary_folder.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;

// Temporary files of saves in progress, for the signal handler: fixed slots, so that it needs
// neither locks nor allocation.
constexpr std::size_t kTemporarySlots = 64;
struct TemporarySlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
std::array<TemporarySlot, kTemporarySlots> temporaries;

// A signal that arrives while a file is being overwritten in place is held until the copy is
// done: cut short, the copy would leave the file half old and half new. The copy only moves
// bytes already on disk, so it ends soon.
std::atomic<int> copiesInProgress{0};
std::atomic<int> heldSignal{0};

SaveObserver saveObserver = nullptr;

void observe(SaveStep step) {
    if (saveObserver) saveObserver(step);
}

void removeTemporariesAndEnd(int signal) {
    for (TemporarySlot& slot : temporaries)
        if (slot.used.load()) ::unlink(slot.path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

extern "C" void onSignal(int signal) {
    heldSignal.store(signal);
    if (copiesInProgress.load() == 0) removeTemporariesAndEnd(signal);
}

// Marks the overwriting of a file in place; a signal held meanwhile ends the process once the
// last such copy is done. A copy not yet begun when a signal came never begins.
class UninterruptedCopy {
  public:
    UninterruptedCopy() {
        copiesInProgress.fetch_add(1);
        if (heldSignal.load() != 0) endIfLast();
    }
    UninterruptedCopy(const UninterruptedCopy&) = delete;
    UninterruptedCopy& operator=(const UninterruptedCopy&) = delete;
    ~UninterruptedCopy() { endIfLast(); }

  private:
    static void endIfLast() {
        if (copiesInProgress.fetch_sub(1) == 1 && heldSignal.load() != 0)
            removeTemporariesAndEnd(heldSignal.load());
    }
};

// A hidden name in `folder` not taken yet, of the form .velmiro-XXXXXX.
std::string hiddenName(const fs::path& folder) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t random[6];
    if (::getentropy(random, sizeof random) != 0)
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<std::uint8_t>(std::rand());
    std::string name = ".velmiro-";
    for (std::uint8_t r : random) name += kLetters[r % (sizeof kLetters - 1)];
    return (folder / name).string();
}

// A temporary file that is removed when it goes out of scope, unless kept.
class TemporaryFile {
  public:
    // Creates a file in `folder`: unnamed where the file system allows it, so that nothing is
    // left however the process ends; else with a short hidden name, so that any name the
    // folder takes can be saved. Returns false with errno set when none can be made there.
    bool create(const fs::path& folder, bool unnamed = false) {
        folder_ = folder;
        if (unnamed) {
            // It is linked into place by its /proc/self/fd name: without /proc, a named file.
            const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd >= 0) fd_.reset(fd);
            struct stat linkable {};
            if (fd >= 0 && ::stat(selfName().c_str(), &linkable) == 0) return true;
            fd_.close();
        }
        return claimHiddenName([this](const char* name) {
            const int fd = ::open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY, 0600);
            if (fd >= 0) fd_.reset(fd);
            return fd >= 0;
        });
    }
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    // Closes and removes the file, if there is one.
    void discard() {
        fd_.close();
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
        release();
    }

    int fd() const { return fd_.get(); }
    // The file's name; an unnamed file is given a hidden one first.
    const std::string& path() {
        if (!path_.empty() || fd_.get() < 0) return path_;
        const std::string self = selfName();
        const bool linked = claimHiddenName([&](const char* name) {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
        });
        if (!linked) throw cannotCreate(folder_.string(), errno);
        return path_;
    }
    // Gives an unnamed file the name `target` in one step, where none is there yet; false with
    // errno set where it can't (EEXIST: the name is taken).
    bool linkAs(const fs::path& target) {
        if (!path_.empty() || fd_.get() < 0) {
            errno = EINVAL;
            return false;
        }
        return ::linkat(AT_FDCWD, selfName().c_str(), AT_FDCWD, target.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
    }
    // The file stays: renamed into place, or kept as the copy of a save that failed.
    void keep() {
        path_.clear();
        release();
    }

  private:
    std::string selfName() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }
    // Makes the file under a fresh hidden name in the folder by `make` (false with errno set
    // where it can't), trying other names while one is taken. The name is known to the signal
    // handler before the file exists.
    template <typename Make>
    bool claimHiddenName(Make make) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!registerName(hiddenName(folder_))) return false;
            if (make(path_.c_str())) return true;
            const int error = errno;
            release();
            path_.clear();
            errno = error;
            if (error != EEXIST) return false;
        }
        errno = EEXIST;
        return false;
    }
    // The name is known to the signal handler before the file exists.
    bool registerName(std::string path) {
        if (path.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        path_ = std::move(path);
        for (TemporarySlot& slot : temporaries) {
            bool expected = false;
            if (slot.used.compare_exchange_strong(expected, true)) {
                std::memcpy(slot.path, path_.c_str(), path_.size() + 1);
                slot_ = &slot;
                break;
            }
        }
        return true;
    }
    void release() {
        if (!slot_) return;
        slot_->path[0] = '\0';
        slot_->used.store(false);
        slot_ = nullptr;
    }
    fs::path folder_;
    std::string path_;
    Descriptor fd_;
    TemporarySlot* slot_ = nullptr;
};

fs::path folderOf(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

mode_t newFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

// Writes into `fd`, a temporary file just made.
void writeAndFlush(int fd, const std::string& path, const std::function<void(ByteSink&)>& write) {
    DescriptorSink sink(fd, path, /*fresh=*/true);
    write(sink);
    sink.flush();
    if (::fsync(fd) != 0) throw cannotWrite(path, errno);
}

void flushFolder(const fs::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems can't; the rename stands anyway.
    if (fd.get() >= 0 && ::fsync(fd.get()) == 0) observe(SaveStep::FolderFlushed);
}

// Waits for any other in-place save into the same file, which would mix its bytes with ours.
void lockForWriting(int fd, const std::string& path) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return;  // not offered here
        throw cannotWrite(path, errno);
    }
}

// Why the file may not be written, or 0. Root may write any file; one without a single write
// bit is still meant to be left alone.
int whyReadOnly(const fs::path& target, const struct stat& info) {
    if (::access(target.c_str(), W_OK) != 0) return errno;
    return ::geteuid() == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? EACCES : 0;
}

// Whether renaming a new file over `info`'s file keeps what the file is: its only name, and an
// owner and group that the new file can be given. A sticky folder lets only owners rename.
bool renameKeepsIdentity(const struct stat& info, const fs::path& folder) {
    if (info.st_nlink != 1) return false;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    const uid_t self = ::geteuid();
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) return false;
    if ((folderInfo.st_mode & S_ISVTX) && self != 0 && info.st_uid != self &&
        folderInfo.st_uid != self)
        return false;
    return info.st_uid == self || self == 0;
}

// A temporary file holding the new bytes, for an in-place save: beside the target where the
// folder allows, else in the temporary folder. None where there is no room.
bool writeSafetyCopy(TemporaryFile& copy, const fs::path& folder, const std::string& path,
                     const std::function<void(ByteSink&)>& write) {
    std::vector<fs::path> places{folder};
    places.emplace_back(temporaryFolder());
    for (const fs::path& place : places) {
        if (!copy.create(place)) continue;
        try {
            writeAndFlush(copy.fd(), path, write);
            return true;
        } catch (const Error&) {
            copy.discard();  // no room there
        }
    }
    return false;
}

void copyAll(int from, int to, std::size_t size, const std::string& path) {
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    if (::lseek(from, 0, SEEK_SET) < 0) throw cannotWrite(path, errno);
    DescriptorSink sink(to, path);
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::read(from, buffer.data(), std::min(buffer.size(), size - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw cannotWrite(path, got < 0 ? errno : EIO);
        sink.write({buffer.data(), static_cast<std::size_t>(got)});
        done += static_cast<std::size_t>(got);
        observe(SaveStep::CopiedBlock);
    }
    sink.flush();
}

void saveInPlace(const std::string& path, const fs::path& target, const struct stat& info,
                 const std::function<void(ByteSink&)>& write, std::optional<std::size_t> known) {
    TemporaryFile copy;
    const bool haveCopy = writeSafetyCopy(copy, folderOf(target), path, write);
    // The new length: the copy's, else counted in a pass of its own.
    const std::size_t size = [&] {
        if (known) return *known;
        struct stat copied {};
        if (haveCopy && ::fstat(copy.fd(), &copied) == 0)
            return static_cast<std::size_t>(copied.st_size);
        CountingSink counter;
        write(counter);
        return counter.count();
    }();

    Descriptor fd(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw cannotCreate(path, errno);
    lockForWriting(fd.get(), path);
    // Room for the part that is longer than the blocks the old file already holds.
    struct statvfs space {};
    const auto held = static_cast<std::size_t>(info.st_blocks) * 512;
    if (::fstatvfs(fd.get(), &space) == 0 && size > held &&
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < size - held)
        throw cannotWrite(path, ENOSPC);
    const UninterruptedCopy uninterrupted;
    try {
        if (haveCopy) {
            copyAll(copy.fd(), fd.get(), size, path);
        } else {
            DescriptorSink sink(fd.get(), path);
            write(sink);
            sink.flush();
        }
        if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) throw cannotWrite(path, errno);
        if (::fsync(fd.get()) != 0) throw cannotWrite(path, errno);
        if (fd.close() != 0) throw cannotWrite(path, errno);
    } catch (const Error& e) {
        if (!haveCopy) throw;
        // The old file may be partly overwritten: the complete new bytes stay in the copy.
        const std::string kept = copy.path();
        copy.keep();
        throw e.keptIn(kept);
    }
}

// Devices, FIFOs and the like take the bytes as a stream, as `cat > target` would give them;
// a descriptor of our own, as standard output takes them.
void saveToStream(const std::string& path, const SaveTarget& target,
                  const std::function<void(ByteSink&)>& write) {
    Descriptor fd(target.descriptor >= 0
                      ? ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0)
                      : ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw cannotCreate(path, errno);
    DescriptorSink sink(fd.get(), path);
    writeKeepingWhatIsDone(sink, write);
    if (fd.close() != 0) throw cannotWrite(path, errno);
}

}  // namespace

void saveFile(const std::string& path, const std::function<void(ByteSink&)>& write,
              std::optional<std::size_t> size, Existing existing, SpecialFiles special) {
    const SaveTarget found = saveTargetOf(path);
    const fs::path& target = found.path;
    const struct stat& info = found.info;
    const fs::path folder = folderOf(target);
    const bool exists = found.missing == 0;
    const bool keepExisting = existing == Existing::Keep;
    if (exists && keepExisting) throw Error(Problem::OutputExists, path);
    if (!exists && found.missing != ENOENT) throw cannotCreate(path, found.missing);
    if (exists && S_ISDIR(info.st_mode)) throw cannotCreate(path, EISDIR);
    if (exists && !S_ISREG(info.st_mode)) {
        if (special == SpecialFiles::Refuse) throw notARegularFile(path);
        return saveToStream(path, found, write);
    }
    // A file we may not write stays untouched, though its folder would let us replace it.
    if (const int reason = exists ? whyReadOnly(target, info) : 0) throw cannotCreate(path, reason);
    // A file known only by its descriptor has no name to rename a new file to.
    if (exists && (found.throughDescriptor || !renameKeepsIdentity(info, folder)))
        return saveInPlace(path, target, info, write, size);

    TemporaryFile temporary;
    if (!temporary.create(folder, /*unnamed=*/true)) {
        if (exists) return saveInPlace(path, target, info, write, size);
        throw cannotCreate(path, errno);
    }
    if (exists) {
        // Owner and group first: changing them clears the set-user and set-group bits.
        if ((info.st_uid != ::geteuid() || info.st_gid != ::getegid()) &&
            ::fchown(temporary.fd(), info.st_uid, info.st_gid) != 0) {
            temporary.discard();
            return saveInPlace(path, target, info, write, size);
        }
    }
    if (::fchmod(temporary.fd(), exists ? info.st_mode & 07777 : newFileMode()) != 0)
        throw cannotCreate(path, errno);
    writeAndFlush(temporary.fd(), path, write);
    // A new file takes its name in one step: it has no other that a process killed meanwhile
    // (a lost machine's) would leave behind. Where a file appeared meanwhile, it is renamed over.
    if (!exists) {
        observe(SaveStep::Publishing);
        if (temporary.linkAs(target)) {
            temporary.keep();
            return flushFolder(folder);
        }
        if (errno == EEXIST && keepExisting) throw Error(Problem::OutputExists, path);
    }
    const std::string& named = temporary.path();
    if (exists) observe(SaveStep::Publishing);
    // A file that appeared meanwhile is not replaced either.
    if (::renameat2(AT_FDCWD, named.c_str(), AT_FDCWD, target.c_str(),
                    keepExisting ? RENAME_NOREPLACE : 0) != 0) {
        if (errno == EEXIST && keepExisting) throw Error(Problem::OutputExists, path);
        throw cannotCreate(path, errno);
    }
    temporary.keep();
    flushFolder(folder);
}

void removeTemporaryFilesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void observeSavesForTesting(SaveObserver observer) {
    saveObserver = observer;
}

}  // namespace velmiro

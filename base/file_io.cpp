/*
 * Reads input files in pieces and writes output files so that a failed save leaves any existing
 * file as it was. InputFile opens a path or wraps a descriptor it doesn't own, refusing folders,
 * and for RegularFilesOnly any non-regular file, before any read. It keeps a regular file's size
 * so readUpTo can allocate once. DescriptorSink gathers small writes into a 64 KiB buffer that
 * must be flushed before the descriptor is used otherwise. writeFileAtomically follows a symbolic
 * link to its target and writes through such a sink into a hidden temporary file beside it. It
 * then syncs, closes and renames that file over the target, in that order.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/error.h"

namespace velmiro {
namespace {

std::string reasonFor(int error) {
    return std::generic_category().message(error);
}

Error cannotOpen(const std::string& path, int error) {
    return Error("ファイル " + path + " は開けません。 " + reasonFor(error) + " ");
}
Error cannotCreate(const std::string& path, int error) {
    return Error("ファイル \"" + path + "\" を作成できません。" + reasonFor(error));
}
Error cannotWrite(const std::string& name, int error) {
    return Error("ファイル \"" + name + "\" に書き込めません。" + reasonFor(error));
}

// This 64 KiB sets both the sink's gathering limit and the first growth step of readUpTo for
// inputs of unknown size.
constexpr std::size_t kSinkBufferSize = std::size_t{1} << 16;

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    // Returns close()'s result so a failed close can be reported. fd_ becomes -1 so the destructor
    // doesn't close it again.
    int close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// The file a save should replace: a symbolic link is followed, so the link stays a link.
std::string resolvedTarget(const std::string& path) {
    std::error_code ec;
    // Only a symbolic link is resolved. A path that isn't one, or can't be checked, or whose
    // realpath fails is used as given.
    if (!std::filesystem::is_symlink(path, ec)) return path;
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

mode_t newFileMode() {
    // The umask can only be read by setting it, so it is set to 0 and straight back. For example,
    // umask 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

InputFile::InputFile(const std::string& path, Accept accept) : owned_(true), name_(path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; a regular file ignores the flag.
    const int flags = O_RDONLY | O_CLOEXEC | (accept == Accept::RegularFilesOnly ? O_NONBLOCK : 0);
    // Every failure after this open closes the descriptor before throwing.
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) throw cannotOpen(path, errno);
    struct stat info {};
    int refusal = 0;
    if (::fstat(fd_, &info) != 0)
        refusal = errno;
    else if (S_ISDIR(info.st_mode))
        refusal = EISDIR;
    else if (accept == Accept::RegularFilesOnly && !S_ISREG(info.st_mode))
        refusal = EOPNOTSUPP;
    if (refusal != 0) {
        ::close(fd_);
        throw cannotOpen(path, refusal);
    }
    // Only a regular file's size is known in advance; other inputs keep a hint of 0.
    if (S_ISREG(info.st_mode)) sizeHint_ = static_cast<std::size_t>(info.st_size);
    // Clears the non-blocking flag again, so later reads wait for data as usual.
    if (flags & O_NONBLOCK) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::InputFile(int fd, std::string name) : fd_(fd), owned_(false), name_(std::move(name)) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        sizeHint_ = static_cast<std::size_t>(info.st_size);
}

InputFile::~InputFile() {
    if (owned_) ::close(fd_);
}

std::size_t InputFile::read(std::uint8_t* to, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd_, to + filled, size - filled);
        if (got < 0 && errno == EINTR) continue;
        // A read error throws. The end of the input only ends the loop, returning what was read so
        // far.
        if (got < 0) throw cannotOpen(name_, errno);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

void InputFile::readUpTo(ByteBuffer& buffer, std::size_t size) {
    while (buffer.size() < size) {
        const std::size_t filled = buffer.size();
        // A regular file grows the buffer to its length at once (one byte more meets its end);
        // other inputs double it.
        const std::size_t grown =
            sizeHint_ > filled ? sizeHint_ + 1 : std::max(2 * filled, filled + kSinkBufferSize);
        const std::size_t wanted = std::min(grown, size);
        buffer.resize(wanted);  // left uninitialised: the read fills it
        const std::size_t got = read(buffer.data() + filled, wanted - filled);
        // A short read means the input has ended, so the unread tail is cut off.
        if (got < wanted - filled) {
            buffer.resize(filled + got);
            return;
        }
    }
}

void DescriptorSink::write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() <= kSinkBufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return;
    }
    flush();
    if (bytes.size() >= kSinkBufferSize)
        writeFully(bytes);
    else
        buffer_.assign(bytes.begin(), bytes.end());
}

void DescriptorSink::flush() {
    writeFully(buffer_);
    buffer_.clear();
}

void DescriptorSink::writeFully(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) throw cannotWrite(name_, errno);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void writeFileAtomically(const std::string& path, const std::function<void(ByteSink&)>& write) {
    const std::string target = resolvedTarget(path);
    struct stat existing {};
    // The target is already resolved, so this stats the file that will be replaced, not the link.
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw cannotCreate(path, EISDIR);
    // A file we may not write stays untouched, though its folder would let us replace it.
    if (exists && ::access(target.c_str(), W_OK) != 0) throw cannotCreate(path, errno);

    const std::filesystem::path targetPath(target);
    const std::filesystem::path folder =
        targetPath.has_parent_path() ? targetPath.parent_path() : std::filesystem::path(".");
    // For example, out.bmp gives .out.bmp.XXXXXX. It sits in the target's own folder so that
    // rename stays within one file system.
    std::string hiddenName = ".";
    hiddenName.append(targetPath.filename().string()).append(".XXXXXX");
    std::string temporary = (folder / hiddenName).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) throw cannotCreate(path, errno);

    try {
        // The existing file's permission bits carry over. A new file gets the mode a plain create
        // would have under the umask.
        if (::fchmod(fd.get(), exists ? existing.st_mode & 07777 : newFileMode()) != 0)
            throw cannotCreate(path, errno);
        DescriptorSink sink(fd.get(), path);
        write(sink);
        // The sink's gathered bytes must reach the descriptor before fsync, or they would be lost
        // when it closes.
        sink.flush();
        // The data reaches the disk before the name is switched to it.
        if (::fsync(fd.get()) != 0) throw cannotWrite(path, errno);
        // A close failure is caught too, so a file whose close reported an error is never renamed
        // into place.
        if (fd.close() != 0) throw cannotWrite(path, errno);
        if (::rename(temporary.c_str(), target.c_str()) != 0) throw cannotCreate(path, errno);
    } catch (...) {
        fd.close();
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace velmiro

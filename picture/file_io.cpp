/*
 * Reads files whole into a byte buffer, up to kMaxFileBytes, and stops after 14 bytes when they
 * don't begin "BM". Writes files by way of a hidden temporary file beside the target, which is
 * renamed over it only once every byte is flushed and synced. Bytes for a write pass through
 * DescriptorSink, which gathers small writes in a 64 KiB buffer, so flush must run before the
 * descriptor is synced and closed. Every failure is thrown as Error: a fixed message with the path
 * and the system's text for errno.
 */
#include "picture/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "picture/error.h"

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

// 64 KiB: the sink's gathering buffer, and the least step by which a read buffer grows.
constexpr std::size_t kSinkBufferSize = std::size_t{1} << 16;

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    // Sets fd_ to -1 after any close, so the destructor or a second call never closes a reused
    // number; the result lets a failed final close be reported.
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
    if (!std::filesystem::is_symlink(path, ec)) return path;
    char resolved[PATH_MAX];
    // Only a link is resolved; where realpath fails, as for a link to nothing, the path is used as
    // it stands.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The umask can only be read by setting it, so it is set to 0 and put back at once; with a mask of
// 022 a new file gets 0644.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

ByteBuffer readWholeDescriptor(int fd, const std::string& name) {
    ByteBuffer bytes;
    struct stat info {};
    // Only a regular file's size is trusted for the reservation; pipes and terminals grow the
    // buffer as they go.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        // One byte more than the file, so the read that meets its end needs no larger buffer.
        bytes.reserve(
            std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, kMaxFileBytes));
    std::size_t filled = 0;
    for (;;) {
        // A full buffer grows to its reserved capacity or by 64 KiB, whichever is more, but never
        // past kMaxFileBytes; a full buffer at that cap ends the read, so longer files are cut
        // short.
        if (filled == bytes.size()) {
            if (filled >= kMaxFileBytes) break;
            bytes.resize(
                std::min(kMaxFileBytes, std::max(bytes.capacity(), filled + kSinkBufferSize)));
        }
        // Until 14 bytes are in, each read asks only for the rest of them, so the signature check
        // below sees them before more of a file is read.
        const std::size_t wanted = filled < 14 ? 14 - filled : bytes.size() - filled;
        const ssize_t got = ::read(fd, bytes.data() + filled, wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw cannotOpen(name, errno);
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        // Anything but a bitmap is refused on its first bytes; don't read the rest.
        if (filled >= 14 && (bytes[0] != 'B' || bytes[1] != 'M')) break;
    }
    bytes.resize(filled);
    return bytes;
}

ByteBuffer readWholeFile(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw cannotOpen(path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) throw cannotOpen(path, EISDIR);
    return readWholeDescriptor(fd.get(), path);
}

void DescriptorSink::write(std::span<const std::uint8_t> bytes) {
    // With 60 KiB gathered, a 10 KiB write flushes the 60 KiB and starts the buffer afresh with
    // the 10 KiB; a 100 KiB write goes straight out after the flush. Flushing first keeps the
    // bytes in order.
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

// write may take fewer bytes than asked, so the loop goes on with the remainder and retries when
// interrupted.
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
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw cannotCreate(path, EISDIR);
    // A file we may not write stays untouched, though its folder would let us replace it.
    if (exists && ::access(target.c_str(), W_OK) != 0) throw cannotCreate(path, errno);

    const std::filesystem::path targetPath(target);
    const std::filesystem::path folder =
        targetPath.has_parent_path() ? targetPath.parent_path() : std::filesystem::path(".");
    // The temporary name is the target's with a leading dot and six characters that mkostemp
    // replaces; being in the same folder, the rename stays on one file system.
    std::string hiddenName = ".";
    hiddenName.append(targetPath.filename().string()).append(".XXXXXX");
    std::string temporary = (folder / hiddenName).string();
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) throw cannotCreate(path, errno);

    try {
        // The new file takes the permission bits of the file it replaces, or the usual bits for a
        // new file under the umask.
        if (::fchmod(fd.get(), exists ? existing.st_mode & 07777 : newFileMode()) != 0)
            throw cannotCreate(path, errno);
        DescriptorSink sink(fd.get(), path);
        write(sink);
        // The last gathered bytes reach the file only with this flush; fsync then puts them on
        // disk before the rename makes them the target.
        sink.flush();
        if (::fsync(fd.get()) != 0) throw cannotWrite(path, errno);
        // close can report a write error the system held back, so its result is checked before the
        // target is replaced.
        if (fd.close() != 0) throw cannotWrite(path, errno);
        if (::rename(temporary.c_str(), target.c_str()) != 0) throw cannotCreate(path, errno);
    } catch (...) {
        // Descriptor::close does nothing on a descriptor already closed; the temporary file is
        // removed and the error passed on, so the target never gets a partial file.
        fd.close();
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace velmiro

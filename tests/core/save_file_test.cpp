// SPDX-License-Identifier: MIT
#include "base/save_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/error.h"
#include "base/file_errors.h"
#include "base/input_file.h"
#include "formats/bmp/bmp_reader.h"
#include "formats/bmp/bmp_writer.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

struct stat statOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return info;
}

class SaveFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("velmiro-save-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        picture_.setPixel(1, 1, 0x808080);
        bytes_ = encodeBmp(picture_);
    }
    void TearDown() override {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        fs::permissions(folder_, fs::perms::owner_all);
        fs::remove_all(folder_);
    }
    fs::path path(const std::string& name) const { return folder_ / name; }
    std::string expected() const { return {bytes_.begin(), bytes_.end()}; }
    std::size_t entries() const { return std::distance(fs::directory_iterator(folder_), {}); }
    void save(const fs::path& target) { writeBmpFile(picture_, target.string()); }

    // Runs `body` in a child process as the user nobody; true when it returned true there.
    bool asNobody(const std::function<bool()>& body) {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && body();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // A small file system of its own, for running out of space. Root only.
    bool mountSmallFileSystem() {
        mounted_ = ::mount("velmiro-test", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
        return mounted_;
    }

    fs::path folder_;
    Picture picture_{40, 30, 24};
    std::vector<std::uint8_t> bytes_;
    bool mounted_ = false;
};

// What a save does to each kind of target: the bytes that arrive, and what is left of the old
// file and of its folder.
TEST_F(SaveFile, EveryKindOfTargetKeepsWhatItIs) {
    // A new file: 0666 less the umask, and nothing else in the folder.
    const mode_t mask = ::umask(027);
    save(path("new.bmp"));
    ::umask(mask);
    EXPECT_EQ(contents(path("new.bmp")), expected());
    EXPECT_EQ(statOf(path("new.bmp")).st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), 1u);

    // An existing file: replaced, its mode kept.
    put(path("existing.bmp"), "old");
    fs::permissions(path("existing.bmp"), fs::perms(0604));
    save(path("existing.bmp"));
    EXPECT_EQ(contents(path("existing.bmp")), expected());
    EXPECT_EQ(statOf(path("existing.bmp")).st_mode & 07777, 0604u);

    // A hard-linked file: written in place, so both names show the new picture.
    put(path("linked-a.bmp"), "old old old old old old old old old old old old old");
    fs::create_hard_link(path("linked-a.bmp"), path("linked-b.bmp"));
    const ino_t linkedInode = statOf(path("linked-a.bmp")).st_ino;
    save(path("linked-a.bmp"));
    EXPECT_EQ(contents(path("linked-b.bmp")), expected());
    EXPECT_EQ(statOf(path("linked-a.bmp")).st_ino, linkedInode);
    EXPECT_EQ(statOf(path("linked-a.bmp")).st_nlink, 2u);

    // A symbolic link: the linked file gets the picture, the link stays a link.
    put(path("linked-file.bmp"), "old");
    fs::create_symlink("linked-file.bmp", path("link.bmp"));
    save(path("link.bmp"));
    EXPECT_TRUE(fs::is_symlink(path("link.bmp")));
    EXPECT_EQ(contents(path("linked-file.bmp")), expected());

    // A dangling symbolic link: the file it names is created.
    fs::create_symlink("not-yet.bmp", path("dangling.bmp"));
    save(path("dangling.bmp"));
    EXPECT_TRUE(fs::is_symlink(path("dangling.bmp")));
    EXPECT_EQ(contents(path("not-yet.bmp")), expected());

    // A FIFO with a reader: the reader gets the bytes, and the FIFO stays.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = contents(path("fifo")); });
    save(path("fifo"));
    reader.join();
    EXPECT_EQ(received, expected());
    EXPECT_TRUE(S_ISFIFO(statOf(path("fifo")).st_mode));

    // The longest name the file system takes.
    const std::string longName(255, 'n');
    save(path(longName));
    EXPECT_EQ(contents(path(longName)), expected());

    EXPECT_EQ(entries(), 10u) << "no temporary file is left";
}

// A descriptor by its name (/dev/fd/N, /proc/self/fd/N; /dev/stdout leads there): a pipe or a
// socket takes the bytes as through the descriptor itself; a regular file is saved by its own
// name, or, where it has none left, written in place through the descriptor.
TEST_F(SaveFile, ADescriptorsNameLeadsWhereTheDescriptorIsOpen) {
    auto received = [](int fd) {
        std::string bytes;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, std::size_t(got));
        return bytes;
    };
    for (const std::string folder : {"/dev/fd/", "/proc/self/fd/"}) {
        auto nameOf = [&](int fd) { return folder + std::to_string(fd); };
        int pipeEnds[2], sockets[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        for (const auto& [writing, reading] :
             {std::pair(pipeEnds[1], pipeEnds[0]), std::pair(sockets[0], sockets[1])}) {
            save(nameOf(writing));  // the picture is smaller than the buffers between
            ::close(writing);
            EXPECT_EQ(received(reading), expected()) << nameOf(writing);
            ::close(reading);
        }

        put(path("named.bmp"), "old");
        const Descriptor named(::open(path("named.bmp").c_str(), O_WRONLY | O_CLOEXEC));
        save(nameOf(named.get()));
        EXPECT_EQ(contents(path("named.bmp")), expected()) << folder;

        put(path("removed.bmp"), "old old old old old old old old old old old old old old old");
        const Descriptor removed(::open(path("removed.bmp").c_str(), O_RDWR | O_CLOEXEC));
        fs::remove(path("removed.bmp"));
        save(nameOf(removed.get()));
        ASSERT_EQ(::lseek(removed.get(), 0, SEEK_SET), 0);
        EXPECT_EQ(received(removed.get()), expected()) << folder;
        EXPECT_EQ(entries(), 1u) << "no file but the named one, no temporary file left";
    }
}

TEST_F(SaveFile, DeviceNodeIsWrittenNotReplaced) {
    if (::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root: " << std::strerror(errno);
    const int probe = ::open(path("null").c_str(), O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "devices can't be opened on this file system (nodev)";
    ::close(probe);
    save(path("null"));
    const struct stat info = statOf(path("null"));
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
}

TEST_F(SaveFile, AnotherUsersFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can save another user's file";
    put(path("theirs.bmp"), "old");
    ASSERT_EQ(::chown(path("theirs.bmp").c_str(), kNobody, kNobody), 0);
    save(path("theirs.bmp"));
    EXPECT_EQ(contents(path("theirs.bmp")), expected());
    EXPECT_EQ(statOf(path("theirs.bmp")).st_uid, kNobody);
    EXPECT_EQ(statOf(path("theirs.bmp")).st_gid, kNobody);
}

// As an unprivileged user, who can't write every file as root can.
TEST_F(SaveFile, ReadOnlyFileIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
    fs::permissions(folder_, fs::perms(0777));  // the folder would let nobody replace the file
    put(path("readonly.bmp"), "keep");
    ASSERT_EQ(::chown(path("readonly.bmp").c_str(), kNobody, kNobody), 0);
    fs::permissions(path("readonly.bmp"), fs::perms::owner_read);
    EXPECT_TRUE(asNobody([&] {
        try {
            save(path("readonly.bmp"));
            return false;
        } catch (const Error& e) {
            return e.systemError() == EACCES;
        }
    }));
    EXPECT_EQ(contents(path("readonly.bmp")), "keep");
    EXPECT_EQ(entries(), 1u);
}

// Root may write any file, yet a file without a write bit is meant to stay as it is.
TEST_F(SaveFile, ReadOnlyFileIsLeftAloneAlsoByRoot) {
    put(path("readonly.bmp"), "keep");
    fs::permissions(path("readonly.bmp"), fs::perms(0444));
    try {
        save(path("readonly.bmp"));
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const Error& e) {
        EXPECT_EQ(e.systemError(), EACCES) << e.what();
    }
    EXPECT_EQ(contents(path("readonly.bmp")), "keep");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SaveFile, WritableFileInAFolderThatIsNotIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
    fs::permissions(folder_, fs::perms(0755));  // nobody can't create files here
    put(path("writable.bmp"), "old");
    ASSERT_EQ(::chown(path("writable.bmp").c_str(), kNobody, kNobody), 0);
    const ino_t inode = statOf(path("writable.bmp")).st_ino;
    EXPECT_TRUE(asNobody([&] {
        save(path("writable.bmp"));
        return true;
    }));
    EXPECT_EQ(contents(path("writable.bmp")), expected());
    EXPECT_EQ(statOf(path("writable.bmp")).st_ino, inode);
    EXPECT_EQ(statOf(path("writable.bmp")).st_uid, kNobody);
    EXPECT_EQ(entries(), 1u);
}

// Out of space, replacing and writing in place alike leave the old file as it was.
TEST_F(SaveFile, FullFileSystemLeavesTheOldFileIntact) {
    if (!mountSmallFileSystem()) GTEST_SKIP() << "mounting a small file system needs root";
    const Picture large(200, 200, 24);  // 120 kB, more than the 64 kB there are
    put(path("replaced.bmp"), "precious");
    put(path("in-place.bmp"), "precious too");
    fs::create_hard_link(path("in-place.bmp"), path("in-place-link.bmp"));
    EXPECT_THROW(writeBmpFile(large, path("replaced.bmp").string()), Error);
    try {
        writeBmpFile(large, path("in-place.bmp").string());
        ADD_FAILURE() << "saved on a full file system";
    } catch (const Error& e) {
        EXPECT_EQ(e.problem(), Problem::CannotWrite) << e.what();
        EXPECT_EQ(e.systemError(), ENOSPC) << e.what();
    }
    EXPECT_EQ(contents(path("replaced.bmp")), "precious");
    EXPECT_EQ(contents(path("in-place.bmp")), "precious too");
    EXPECT_EQ(entries(), 3u) << "no temporary file is left";
}

TEST_F(SaveFile, FailureWhileWritingLeavesTheOldFileIntact) {
    const fs::path target = path("existing.bmp");
    put(target, "precious");
    EXPECT_THROW(saveFile(target.string(),
                          [](ByteSink& sink) {
                              const std::vector<std::uint8_t> half(100000, 1);
                              sink.write(half);
                              throw Error(Problem::CannotWrite, "sink", ENOSPC);
                          }),
                 Error);
    EXPECT_EQ(contents(target), "precious");
    EXPECT_EQ(entries(), 1u);
}

// A process ended by a signal in the middle of a save leaves no temporary file, and ends as the
// signal ends it.
TEST_F(SaveFile, SignalDuringASaveRemovesTheTemporaryFile) {
    put(path("existing.bmp"), "precious");
    for (int signal : {SIGINT, SIGTERM}) {
        const pid_t child = ::fork();
        if (child == 0) {
            removeTemporaryFilesOnSignals();
            saveFile(path("existing.bmp").string(), [&](ByteSink& sink) {
                sink.write(std::vector<std::uint8_t>(100000, 1));
                ::raise(signal);
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
        EXPECT_EQ(contents(path("existing.bmp")), "precious");
        EXPECT_EQ(entries(), 1u) << "signal " << signal;
    }
}

// A process killed (its machine lost) just as its new file is given its name leaves nothing:
// the file has no other name before, kept or not kept as it exists.
TEST_F(SaveFile, AKillAsANewFileIsNamedLeavesNothing) {
    for (const Existing existing : {Existing::Replace, Existing::Keep}) {
        const pid_t child = ::fork();
        if (child == 0) {
            observeSavesForTesting([](SaveStep step) {
                if (step == SaveStep::Publishing) ::raise(SIGKILL);
            });
            saveFile(
                path("new.bmp").string(), [&](ByteSink& sink) { sink.write(bytes_); }, std::nullopt,
                existing);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        EXPECT_EQ(entries(), 0u) << (existing == Existing::Keep ? "kept" : "replaced");
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    // Not killed, it is there whole; a file that appears meanwhile is replaced, or kept.
    for (const Existing existing : {Existing::Replace, Existing::Keep}) {
        fs::remove(path("new.bmp"));
        auto appearing = [&](ByteSink& sink) {
            put(path("new.bmp"), "theirs");
            sink.write(bytes_);
        };
        if (existing == Existing::Keep) {
            EXPECT_THROW(saveFile(path("new.bmp").string(), appearing, std::nullopt, existing),
                         Error);
            EXPECT_EQ(contents(path("new.bmp")), "theirs");
        } else {
            saveFile(path("new.bmp").string(), appearing, std::nullopt, existing);
            EXPECT_EQ(contents(path("new.bmp")), expected());
        }
        EXPECT_EQ(entries(), 1u);
    }
}

// Bytes of a save of several copy blocks, different for each `seed`.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

void savePattern(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    saveFile(target.string(), [&](ByteSink& sink) { sink.write(bytes); });
}

// A file with a second name is overwritten in place: a signal then waits until the copy is done,
// so the file is never left half old and half new, and no temporary file stays.
TEST_F(SaveFile, SignalDuringAnInPlaceCopyLetsTheCopyFinish) {
    const auto bytes = pattern(5 << 20, 3);
    put(path("linked.bmp"), "old");
    fs::create_hard_link(path("linked.bmp"), path("other-name.bmp"));
    EXPECT_EXIT(
        {
            removeTemporaryFilesOnSignals();
            observeSavesForTesting([](SaveStep step) {
                if (step == SaveStep::CopiedBlock) ::raise(SIGTERM);
            });
            savePattern(path("linked.bmp"), bytes);
            ::_exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(contents(path("other-name.bmp")), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(entries(), 2u) << "no temporary file is left";
}

// Failing midway, an in-place save names the temporary file that holds the whole picture.
TEST_F(SaveFile, InPlaceCopyThatFailsKeepsAndNamesTheCompleteCopy) {
    const auto bytes = pattern(3 << 20, 5);
    put(path("linked.bmp"), "old");
    fs::create_hard_link(path("linked.bmp"), path("other-name.bmp"));
    observeSavesForTesting([](SaveStep step) {
        if (step == SaveStep::CopiedBlock) throw Error(Problem::CannotWrite, "target", EIO);
    });
    std::string named;
    try {
        savePattern(path("linked.bmp"), bytes);
    } catch (const Error& e) {
        named = e.keptCopy();
    }
    observeSavesForTesting(nullptr);
    ASSERT_FALSE(named.empty());
    const fs::path kept = named;
    EXPECT_EQ(contents(kept), std::string(bytes.begin(), bytes.end()));
    fs::remove(kept);
}

// In place, a new picture shorter than the old file leaves a file of the new picture's length.
TEST_F(SaveFile, InPlaceSaveOfAShorterPictureTruncates) {
    put(path("linked.bmp"), std::string(100000, 'x'));
    fs::create_hard_link(path("linked.bmp"), path("other-name.bmp"));
    save(path("linked.bmp"));
    EXPECT_EQ(contents(path("other-name.bmp")), expected());
}

// Two in-place saves into one file take turns: the file holds one picture whole, never a mix.
TEST_F(SaveFile, InPlaceSaveWaitsForAnotherIntoTheSameFile) {
    const auto bytes = pattern(3 << 20, 9);
    put(path("linked.bmp"), "old");
    fs::create_hard_link(path("linked.bmp"), path("other-name.bmp"));
    const Descriptor other(::open(path("linked.bmp").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);  // a save in progress elsewhere
    std::atomic<bool> saved{false};
    std::thread saver([&] {
        savePattern(path("linked.bmp"), bytes);
        saved = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(saved) << "the save did not wait";
    EXPECT_EQ(contents(path("linked.bmp")), "old");
    ::flock(other.get(), LOCK_UN);
    saver.join();
    EXPECT_EQ(contents(path("other-name.bmp")), std::string(bytes.begin(), bytes.end()));
}

// A rename is made lasting by flushing the folder that holds the name.
TEST_F(SaveFile, ReplacingFlushesTheFolder) {
    static std::atomic<int> flushes;
    flushes = 0;
    observeSavesForTesting([](SaveStep step) {
        if (step == SaveStep::FolderFlushed) ++flushes;
    });
    save(path("new.bmp"));
    put(path("existing.bmp"), "old");
    save(path("existing.bmp"));
    observeSavesForTesting(nullptr);
    EXPECT_EQ(flushes, 2);
}

TEST_F(SaveFile, ReportsAFileThatCantBeCreated) {
    const std::string missingFolder = path("no-such-folder/picture.bmp").string();
    try {
        save(missingFolder);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.problem(), Problem::CannotCreate);
        EXPECT_EQ(e.subject(), missingFolder);
        EXPECT_EQ(e.systemError(), ENOENT);
    }
    EXPECT_THROW(save(folder_), Error);  // a folder
}

TEST_F(SaveFile, ReadingReportsAFileThatCantBeOpened) {
    const std::string missing = path("missing.bmp").string();
    try {
        readBmpFile(missing);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.problem(), Problem::CannotOpen);
        EXPECT_EQ(e.subject(), missing);
        EXPECT_EQ(e.systemError(), ENOENT);
    }
    EXPECT_THROW(readBmpFile(folder_.string()), Error);
    // A FIFO is refused at once where only regular files are read, and read where any are.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    try {
        readBmpFile(path("fifo").string());
        ADD_FAILURE() << "a FIFO was opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.problem(), Problem::NotARegularFile);
        EXPECT_EQ(e.subject(), path("fifo").string());
    }
    std::thread writer([&] { put(path("fifo"), std::string(bytes_.begin(), bytes_.end())); });
    EXPECT_EQ(readBmpFile(path("fifo").string(), InputFile::Accept::AnyFile), picture_);
    writer.join();
}

}  // namespace
}  // namespace velmiro

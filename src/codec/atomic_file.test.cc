#include "codec/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/codec.h"

using namespace dravik::codec;
namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dravik_atomic_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto &e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string content(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const std::string &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }
    static unsigned mode(const std::string &p) {
        struct stat st;
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    static void save(const std::string &p, const std::string &text) {
        AtomicFile f(p);
        ASSERT_EQ(f.write(text.data(), text.size()), 0);
        ASSERT_EQ(f.commit(), 0);
    }
    static std::string create_error(const std::string &p) {
        try {
            AtomicFile f(p);
        } catch (const FileError &e) {
            return e.what();
        }
        return "no error";
    }

    fs::path dir_;
};

}  // namespace

TEST_F(AtomicFileTest, TargetChangesOnlyAtCommit) {
    const std::string target = path("data.bin");
    put(target, "old content");
    {
        AtomicFile f(target);
        ASSERT_EQ(f.write("new", 3), 0);
        EXPECT_EQ(content(target), "old content");
        EXPECT_NE(f.writing_to(), target);
        EXPECT_EQ(fs::path(f.writing_to()).parent_path(), dir_);
        EXPECT_EQ(names().size(), 2u);
    }  // abandoned: the temporary file goes, the target stays
    EXPECT_EQ(content(target), "old content");
    EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});
    save(target, "new");
    EXPECT_EQ(content(target), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});
}

TEST_F(AtomicFileTest, ModesOfNewAndReplacedFiles) {
    mode_t old = ::umask(022);
    save(path("a"), "x");
    ::umask(0);
    save(path("b"), "x");
    put(path("c"), "x");
    ::chmod(path("c").c_str(), 0600);
    save(path("c"), "y");  // a replaced file keeps its own bits
    ::umask(old);
    EXPECT_EQ(mode(path("a")), 0644u);
    EXPECT_EQ(mode(path("b")), 0666u);
    EXPECT_EQ(mode(path("c")), 0600u);
    EXPECT_EQ(content(path("c")), "y");
}

TEST_F(AtomicFileTest, SymbolicLinksAreFollowed) {
    fs::create_directories(dir_ / "sub");
    put(path("sub/real"), "old");
    fs::create_symlink("sub/real", dir_ / "link");          // relative to the link's directory
    fs::create_symlink(dir_ / "link", dir_ / "sub/chain");  // a link to a link
    save(path("sub/chain"), "new");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "sub/chain"));
    EXPECT_EQ(content(path("sub/real")), "new");
    // A dangling link: its target is created, as opening through it would.
    fs::create_symlink("made", dir_ / "dangling");
    save(path("dangling"), "fresh");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
    EXPECT_EQ(content(path("made")), "fresh");
    fs::create_symlink("loop", dir_ / "loop");
    EXPECT_EQ(create_error(path("loop")).rfind("Failed to create file: Too many levels of symbolic links", 0), 0u);
}

TEST_F(AtomicFileTest, SpecialFilesAreWrittenInPlace) {
    {
        AtomicFile f("/dev/null");
        EXPECT_EQ(f.writing_to(), "/dev/null");
        EXPECT_EQ(f.write("abc", 3), 0);
        EXPECT_EQ(f.commit(), 0);
    }
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    if (fs::exists("/dev/full")) {
        AtomicFile f("/dev/full");
        EXPECT_EQ(f.write("abc", 3), ENOSPC);
    }
}

TEST_F(AtomicFileTest, TargetsThatCannotBeCreated) {
    const std::string prefix = "Failed to create file: ";
    EXPECT_EQ(create_error(dir_.string()), prefix + os_error_text(EISDIR));
    EXPECT_EQ(create_error(dir_.string() + "/"), prefix + os_error_text(EISDIR));
    EXPECT_EQ(create_error(path("no/such")), prefix + os_error_text(ENOENT));
    EXPECT_EQ(create_error(""), prefix + os_error_text(ENOENT));
    put(path("file"), "x");
    EXPECT_EQ(create_error(path("file/below")), prefix + os_error_text(ENOTDIR));
    if (::geteuid() != 0) {  // root may write anything
        ::chmod(path("file").c_str(), 0444);
        EXPECT_EQ(create_error(path("file")), prefix + os_error_text(EACCES));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"file"});
}

// Another user's file in a shared sticky directory may be written but not
// replaced: it is written in place and keeps its owner. Needs root to act as
// a second user.
TEST_F(AtomicFileTest, OthersFileInStickyDirectoryIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    ::chmod(dir_.c_str(), 01777);
    const std::string target = path("shared.bin");
    put(target, "root's");
    ::chmod(target.c_str(), 0666);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        try {
            AtomicFile f(target);
            if (f.writing_to() != target || f.write("nobody's", 8) != 0 || f.commit() != 0) ::_exit(1);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(content(target), "nobody's");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// A write that the system refuses part-way (here the file-size limit, as a
// full disk would): the error number comes back, and once the writer is gone
// the target is unchanged and no temporary file is left.
TEST_F(AtomicFileTest, FailedWriteLeavesTargetUntouched) {
    const std::string target = path("data.bin");
    put(target, "good");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        int err;
        {
            AtomicFile f(target);
            std::string block(10000, 'z');
            err = f.write(block.data(), block.size());
        }
        ::_exit(err == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(content(target), "good");
    EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});
}

// A save killed outright leaves its temporary file; the next save to the same
// target removes it, because no live writer holds its lock. Files of the
// pattern that a writer still holds, and names that only resemble the
// pattern, are left alone.
TEST_F(AtomicFileTest, LaterSaveRemovesTemporariesOfKilledSaves) {
    const std::string target = path("data.bin");
    put(target, "good");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        AtomicFile f(target);
        std::string block(100000, 'z');
        if (f.write(block.data(), block.size()) != 0) ::_exit(1);
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto all = names();
    ASSERT_EQ(all.size(), 2u);
    const std::string left = all[0];
    EXPECT_EQ(left.rfind(".data.bin." + std::to_string(pid) + "-", 0), 0u) << left;
    EXPECT_EQ(fs::file_size(path(left)), 100000u);

    // A temporary file another writer holds (its lock taken through a
    // separate open, as another process would), and look-alikes.
    const std::string held = ".data.bin.1-7.tmp";
    put(path(held), "in use");
    int fd = ::open(path(held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::vector<std::string> others = {".data.bin.x-0.tmp", ".data.bin.1-0.tmp.bak", ".other.bin.1-0.tmp",
                                             ".data.bin.12.tmp", "data.bin.1-0.tmp"};
    for (const auto &n : others) put(path(n), "not ours");
    fs::create_directory(path(".data.bin.2-0.tmp"));  // a directory is never taken for a file

    save(target, "new");
    EXPECT_EQ(content(target), "new");
    std::vector<std::string> want = others;
    want.insert(want.end(), {held, ".data.bin.2-0.tmp", "data.bin"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);

    // Once its writer is gone, the held one goes with the next save too.
    ::close(fd);
    save(target, "newer");
    want.erase(std::find(want.begin(), want.end(), held));
    EXPECT_EQ(names(), want);
}

// A writer holds its temporary file's lock from creation to the rename, so a
// concurrent save's cleanup never removes a live save's file.
TEST_F(AtomicFileTest, CleanupSparesLiveWriters) {
    const std::string target = path("data.bin");
    AtomicFile first(target);
    ASSERT_EQ(first.write("first", 5), 0);
    save(target, "second");  // cleans up before its own write
    EXPECT_TRUE(fs::exists(first.writing_to()));
    ASSERT_EQ(first.commit(), 0);
    EXPECT_EQ(content(target), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"data.bin"});
}

#include "codec/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "codec/codec.h"

namespace dravik::codec {

namespace {

int open_retrying(const std::string &path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The directory part of a path with its trailing slash ("" for a bare name).
std::string dir_part(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name that a chain of symbolic links starting at `path` leads to; it
// need not exist yet (creating through a dangling link creates its target).
std::string follow_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string link(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) fail_create(errno);
        if (std::size_t(n) >= link.size()) fail_create(ENAMETOOLONG);
        link.resize(std::size_t(n));
        path = link.front() == '/' ? link : dir_part(path) + link;
    }
    fail_create(ELOOP);
}

bool replace_forbidden_by_sticky_dir(const std::string &target, const struct stat &st) {
    const uid_t me = ::geteuid();
    if (me == 0 || st.st_uid == me) return false;
    std::string dir = dir_part(target);
    struct stat dst;
    if (::stat(dir.empty() ? "." : dir.c_str(), &dst) != 0) return false;
    return (dst.st_mode & S_ISVTX) && dst.st_uid != me;
}

// ".<name>.<pid>-<n>.tmp" beside the target: hidden, and unique within the
// process; O_EXCL settles any clash with a leftover of another process.
std::string temp_prefix(const std::string &target) {
    std::string dir = dir_part(target);
    return "." + target.substr(dir.size(), 200) + ".";  // room for the suffix within NAME_MAX
}

std::string temp_name(const std::string &target) {
    static std::atomic<unsigned> counter{0};
    return dir_part(target) + temp_prefix(target) + std::to_string(::getpid()) + "-" +
           std::to_string(counter++) + ".tmp";
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether `name` (a directory entry) is a temporary file of `prefix`:
// prefix, digits, "-", digits, ".tmp".
bool is_temp_of(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() + 4 || name.substr(0, prefix.size()) != prefix) return false;
    if (name.substr(name.size() - 4) != ".tmp") return false;
    std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    auto dash = rest.find('-');
    return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes what saves to `target` that were killed outright left behind. A
// temporary file is provably abandoned when it has the name pattern, is a
// regular file of this user, and nobody holds the lock that every writer
// keeps on its temporary file until it is renamed or removed (the lock goes
// with the process, however it ends). Anything else is left alone; failures
// are ignored, the save does not depend on them.
void remove_stale_temporaries(const std::string &target) {
    const std::string dir = dir_part(target), prefix = temp_prefix(target);
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (struct dirent *e = ::readdir(d)) {
        if (!is_temp_of(e->d_name, prefix)) continue;
        const std::string path = dir + e->d_name;
        struct stat named, held;
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Locked, the name is checked to still be this file: a writer that
        // finished in between has renamed it (and a new file of the name
        // cannot appear while this one holds it).
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(held, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

AtomicFile::AtomicFile(const std::string &path) {
    if (path.find('\0') != std::string::npos) fail_create(EINVAL);
    auto in_place = [&] {
        target_ = path;
        fd_ = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd_ < 0) fail_create(errno);
    };
    // No file name to replace: opening reports the error ("" or "dir/").
    if (path.empty() || path.back() == '/') {
        in_place();
        return;
    }

    target_ = follow_links(path);
    struct stat st;
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) fail_create(errno);
    if (exists && S_ISDIR(st.st_mode)) fail_create(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        in_place();
        return;
    }
    // Replacing needs only the directory's permission; keep refusing a file
    // that could not be overwritten.
    if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) fail_create(errno);
    // In a sticky directory (/tmp) only a file's owner may replace it; another
    // user allowed to write it gets it written in place, as before.
    if (exists && replace_forbidden_by_sticky_dir(target_, st)) {
        in_place();
        return;
    }

    remove_stale_temporaries(target_);
    for (int attempt = 0;; ++attempt) {
        temp_ = temp_name(target_);
        fd_ = open_retrying(temp_, O_WRONLY | O_CREAT | O_EXCL);
        if (fd_ >= 0) {
            // The lock marks the file as in use until it is renamed or
            // removed. Another save's cleanup may have taken the new file
            // for a leftover between its creation and this lock: then the
            // name no longer leads to it, and a fresh name is tried.
            struct stat held, named;
            int locked;
            do {
                locked = ::flock(fd_, LOCK_EX);
            } while (locked != 0 && errno == EINTR);
            if (locked != 0 || (::fstat(fd_, &held) == 0 && ::lstat(temp_.c_str(), &named) == 0 &&
                                same_file(held, named)))
                break;  // (where locks are not supported, the file is used unlocked)
            ::close(fd_);
            fd_ = -1;
            temp_.clear();
            if (attempt < 100) continue;
            fail_create(EEXIST);
        }
        const int err = errno;
        temp_.clear();
        if (err == EEXIST && attempt < 100) continue;
        if (exists && (err == EACCES || err == EPERM)) {
            in_place();
            return;
        }
        fail_create(err);
    }
    if (exists) {
        // What truncating in place used to keep; neither may fail the save
        // (fchown first: it clears set-id bits that fchmod then restores).
        [[maybe_unused]] int a = ::fchown(fd_, st.st_uid, st.st_gid);
        [[maybe_unused]] int b = ::fchmod(fd_, st.st_mode & 07777);
    }
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    // Removed before the descriptor (and with it the lock) goes.
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int AtomicFile::write(const void *data, std::size_t n) {
    if (fd_ < 0) return EBADF;
    auto *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t k = ::write(fd_, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return errno;
        if (k == 0) return ENOSPC;
        p += k;
        n -= std::size_t(k);
    }
    return 0;
}

int AtomicFile::commit() {
    if (fd_ < 0) return EBADF;
    int err = 0;
    // Synced before the rename, so that a crash cannot leave the new name on
    // blocks that were never written.
    if (!temp_.empty() && ::fsync(fd_) != 0) err = errno;
    // The lock stays with a duplicate of the descriptor until the rename, so
    // that no other save's cleanup takes the complete file for a leftover.
    int keep = -1;
    if (!temp_.empty() && err == 0 && (keep = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)) < 0) err = errno;
    // close() may report a deferred write error (network file systems).
    if (::close(fd_) != 0 && errno != EINTR && err == 0) err = errno;
    fd_ = keep;
    if (err != 0) {
        discard();
        return err;
    }
    if (temp_.empty()) return 0;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        err = errno;
        discard();
        fail_create(err);
    }
    temp_.clear();
    ::close(fd_);
    fd_ = -1;
    return 0;
}

void write_file_atomically(const std::string &path, std::string_view text, const char *what) {
    AtomicFile file(path);
    int err = file.write(text.data(), text.size());
    if (err == 0) err = file.commit();
    if (err != 0) throw FormatError(std::string(what) + ": " + os_error_text(err));
}

}  // namespace dravik::codec

#pragma once
// A file replaced in one step. The content goes to a temporary file in the
// target's directory, which is synced, closed and renamed over the target only
// once everything has been written. Until then the target keeps its old
// content, and a failure (or an abandoned write) removes the temporary file,
// so a full disk can never leave a truncated save where a good one was.
//
// - A new file gets mode 0666 before the umask; a replaced file keeps its
//   permission bits (and, where allowed, its owner and group).
// - A symbolic link is followed: the file it names is replaced, the link stays.
// - A target that exists but is not a regular file (/dev/null, a terminal, a
//   FIFO) cannot be replaced; it is opened and written in place. So is an
//   existing writable file in a directory where no new file may be created,
//   or that belongs to another user in a sticky directory such as /tmp.
// - The temporary file ".<name>.<pid>-<n>.tmp" is locked (flock) while in
//   use. A save killed outright leaves it behind; the next save to the same
//   target removes such files once it holds their lock, which proves that no
//   live writer has them.
#include <cstddef>
#include <string>
#include <string_view>

namespace dravik::codec {

class AtomicFile {
   public:
    // Opens the temporary file. Throws FileError "Failed to create file: ..."
    // when the target could not be written (a missing directory, a directory
    // as target, no permission).
    explicit AtomicFile(const std::string &path);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Writes all n bytes. Returns 0, or the errno of the failure.
    int write(const void *data, std::size_t n);
    // The open descriptor, for writers with buffering of their own; valid
    // until commit() or destruction.
    int fd() const { return fd_; }
    // Syncs and closes the temporary file, then renames it over the target.
    // Returns 0, or the errno of a failed sync or close (the temporary file is
    // removed, the target untouched). A failed rename throws FileError
    // "Failed to create file: ...".
    int commit();

    // Where the content goes until commit(): the temporary file, or the
    // target itself when it is written in place.
    const std::string &writing_to() const { return temp_.empty() ? target_ : temp_; }

   private:
    void discard() noexcept;

    std::string target_;
    std::string temp_;  // empty when writing in place
    int fd_ = -1;
};

// Writes `text` to `path` through an AtomicFile. FileError when the file
// cannot be created; FormatError "<what>: <reason> (os error <n>)" when a
// write fails, the target then being untouched.
void write_file_atomically(const std::string &path, std::string_view text, const char *what);

}  // namespace dravik::codec

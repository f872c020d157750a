#pragma once
// File helpers of the operators' tool (POSIX). Paths are narrow UTF-8 with '/' separators. Every function
// that can fail returns false and puts a short reason (the system's error text) into `error`; callers add
// the path and what to do.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qn::tool {

// The one owner of a file descriptor: closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result (a delayed write error can show up only here).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

std::string ErrnoText(int error_number);

// The whole file, refusing files above `max_bytes`.
bool ReadFileBytes(const std::string& path, uint64_t max_bytes, std::string* bytes, std::string* error);
// Replaces `path` through "<path>.qntmp": written, flushed to disk, renamed over the old file and the
// folder flushed, so readers and a power cut see the old or the new content, never a mix. No temporary
// file is left behind on a failure this call sees.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* error);
// Creates `path` with `mode`; fails when anything exists there (never overwrites, not even a symlink).
bool WriteNewFile(const std::string& path, const std::string& bytes, unsigned mode, std::string* error);
// Creates `path` (fails when it exists) and writes `bytes`; not flushed (see SyncFileSystem).
bool WriteFresh(const std::string& path, const void* data, size_t length, std::string* error);

bool PathExists(const std::string& path);  // anything, a dangling symlink included
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Creates the folder and its parents; new folders get `mode` (less the umask).
bool MakeDirectories(const std::string& path, std::string* error, unsigned mode = 0755);
// Removes a file or a whole folder tree; a missing path is success.
bool RemoveTree(const std::string& path, std::string* error);
// Flushes the folder's own entries (after renames in it).
void SyncDirectory(const std::string& path);
// Flushes every file written so far on the file system that holds `path`.
bool SyncFileSystem(const std::string& path, std::string* error);
// A hard link of `from` at `to`, or a copy where the file system refuses links. `to` must not exist.
bool LinkOrCopy(const std::string& from, const std::string& to, bool* copied, std::string* error);

// The absolute path with symlinks resolved; a path that does not exist yet is resolved as far as it
// exists and the rest appended. Empty when even the working folder cannot be found.
std::string CanonicalPath(const std::string& path);
// True when `path` is `folder` or lies inside it (both canonical).
bool IsSameOrInside(const std::string& path, const std::string& folder);

std::string JoinPath(const std::string& a, const std::string& b);
std::string ParentOf(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace qn::tool

#pragma once
// File helpers of the operators' tool, one implementation per system (files_posix.cpp, files_win.cpp; the
// path text ones in files.cpp). Paths are narrow UTF-8 with '/' separators (on Windows '\\' too, and a
// drive letter). Every function that can fail returns false and puts a short reason (the system's error
// text) into `error`; callers add the path and what to do.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fd.h"

namespace qn::tool {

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

// Renames `from` to `to`, replacing a file there (rename(2); Windows' C runtime would refuse). False with
// errno set.
bool RenameOver(const std::string& from, const std::string& to);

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

// The modification time in nanoseconds as stat reports it (on Windows to the second).
int64_t ModifiedNs(const struct stat& info);
// What identifies a file or folder on its system (device and inode, volume and file index), for telling
// hard links and a folder met twice apart; false when it cannot be opened.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};
bool GetFileIdentity(const std::string& path, FileIdentity* identity);
// True when both names lead to the same file (hard links of one file).
bool SameFile(const std::string& a, const std::string& b);
// True when users other than the owner may read the file (POSIX permission bits; never on Windows, where a
// profile folder's access list protects it).
bool OthersMayRead(const std::string& path);
// The folder for temporary files (TMPDIR, TEMP, /tmp).
std::string TemporaryFolder();
// An anonymous temporary file for reading and writing, gone when closed (tmpfile(3); Windows' C runtime
// would make it in the drive's root); null when none can be made.
FILE* OpenTemporaryFile();
// The folder of the running program, or empty.
std::string ProgramFolder();
// The machine's memory in bytes; 0 when unknown.
uint64_t PhysicalMemoryBytes();
// fnmatch without flags: '*' and '?' match any characters ('/' too), "[...]" a set ("[!...]" its
// complement, ranges a-z), '\\' takes the next character as it is.
bool GlobMatch(const std::string& pattern, const std::string& subject);

std::string JoinPath(const std::string& a, const std::string& b);
std::string ParentOf(const std::string& path);
std::string BaseName(const std::string& path);

}  // namespace qn::tool

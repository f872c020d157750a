/*
 * Implements the files.h functions on POSIX calls, holding descriptors in Fd objects. Functions
 * that create files open them with O_EXCL, and if a later step fails they close and unlink what
 * they made, reporting the errno text through ErrnoText. The path helpers of files.cpp drive the
 * recursive walks: MakeDirectories climbs with ParentOf and RemoveTree descends with JoinPath.
 * WriteFileAtomic and WriteNewFile finish by flushing the parent folder with SyncDirectory.
 * WriteFresh leaves flushing to a later SyncFileSystem.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/text.h"

namespace qn::tool {
namespace {

// write may accept fewer bytes than asked, so this loops until all are written and retries EINTR.
// A zero-byte write sets errno to EIO, so the caller's ErrnoText still has a real error to report.
bool WriteAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t wrote = write(fd, p, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = EIO;
            return false;
        }
        p += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

// Used by LinkOrCopy. O_EXCL makes it fail when `to` exists. The data goes through a 1 MiB buffer,
// and a partly written copy is unlinked on any failure.
bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
    Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 bytes is end of file and ends the loop below; only a positive count is
        // written.
        if (got < 0 || (got > 0 && !WriteAll(out.get(), buffer.data(), static_cast<size_t>(got)))) {
            *error = ErrnoText(errno);
            out.Close();
            unlink(to.c_str());
            return false;
        }
        if (got == 0) break;
    }
    // A failing close also counts as a failed copy, and the incomplete target is removed.
    if (!out.Close()) {
        *error = ErrnoText(errno);
        unlink(to.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string ErrnoText(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = strerror_r(error_number, buffer, sizeof(buffer));
    // If no text comes back, the number itself is reported, e.g. "error 5".
    return text ? text : "error " + std::to_string(error_number);
}

bool ReadFileBytes(const std::string& path, uint64_t max_bytes, std::string* bytes, std::string* error) {
    bytes->clear();
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    // fstat on the opened descriptor, not stat on the name, so the type and size checked belong to
    // the very file that is read.
    if (file.get() < 0 || fstat(file.get(), &info) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    // The size is checked before allocating, so an oversized file never costs memory.
    if (static_cast<uint64_t>(info.st_size) > max_bytes) {
        *error = "larger than " + std::to_string(max_bytes) + " bytes";
        return false;
    }
    bytes->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // Exactly st_size bytes are read. Bytes appended after the fstat are ignored, and a file that
    // shrank ends in the error below.
    while (done < bytes->size()) {
        const ssize_t got = read(file.get(), &(*bytes)[done], bytes->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            *error = got == 0 ? "the file became shorter while it was read" : ErrnoText(errno);
            bytes->clear();
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* error) {
    // The patcher's own replacement (base/crc32.h), then the folder entry flushed as well.
    errno = 0;
    if (!qn::WriteFileAtomic(Utf8ToWide(path), bytes.data(), bytes.size())) {
        *error = errno ? ErrnoText(errno) : "cannot write or replace it";
        return false;
    }
    // The rename done inside qn::WriteFileAtomic lasts through a power cut only once the folder
    // entry is on disk.
    SyncDirectory(ParentOf(path));
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, unsigned mode, std::string* error) {
    // O_EXCL also refuses a symlink planted at the name, so nothing is written through one.
    Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (file.get() < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    // The umask may have taken bits away; it must not add any, and a key stays owner-only either way.
    if (fchmod(file.get(), static_cast<mode_t>(mode)) != 0 || !WriteAll(file.get(), bytes.data(), bytes.size()) ||
        fsync(file.get()) != 0 || !file.Close()) {
        *error = ErrnoText(errno);
        // Closes the descriptor before the partly written file is removed.
        file.Close();
        unlink(path.c_str());
        return false;
    }
    // Flushes the new entry in the folder, as fsync above covered only the file's data.
    SyncDirectory(ParentOf(path));
    return true;
}

// Unlike WriteNewFile there is no fchmod and no fsync: mode 0644 less the umask, and the data may
// still sit in the cache.
bool WriteFresh(const std::string& path, const void* data, size_t length, std::string* error) {
    Fd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    if (!WriteAll(file.get(), data, length) || !file.Close()) {
        *error = ErrnoText(errno);
        file.Close();
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
    // On POSIX, std::rename replaces an existing target in one step.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool PathExists(const std::string& path) {
    struct stat info;
    // lstat does not follow symlinks, so a dangling symlink still counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    // stat follows symlinks, so a symlink to a folder counts as a folder here.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Creates the parents first by recursion. For "a/b/c" that is "a", then "a/b", then "a/b/c". A
// relative chain ends at ".", which always exists.
bool MakeDirectories(const std::string& path, std::string* error, unsigned mode) {
    if (path.empty() || IsDirectory(path)) return true;
    const std::string parent = ParentOf(path);
    if (parent != path && !MakeDirectories(parent, error, mode)) return false;
    // EEXIST is tolerated because the name may have appeared meanwhile. The check below then makes
    // sure it is a folder and not a file.
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        *error = ErrnoText(errno);
        return false;
    }
    if (!IsDirectory(path)) {
        *error = "a file is in the way of the folder";
        return false;
    }
    return true;
}

bool RemoveTree(const std::string& path, std::string* error) {
    struct stat info;
    // lstat, so a symlink to a folder is unlinked as a link and its target is left alone.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        *error = ErrnoText(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (!dir) {
            *error = ErrnoText(errno);
            return false;
        }
        // Names are collected and the stream is closed before recursing, so the listing being read
        // never changes under removals, and no stream stays open per level of depth.
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(dir);
        for (const std::string& name : names)
            if (!RemoveTree(JoinPath(path, name), error)) return false;
        if (rmdir(path.c_str()) != 0) {
            *error = ErrnoText(errno);
            return false;
        }
        return true;
    }
    // ENOENT is tolerated for an entry removed by someone else after the lstat.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        *error = ErrnoText(errno);
        return false;
    }
    return true;
}

void SyncDirectory(const std::string& path) {
    // Errors are ignored: a folder that cannot be opened or flushed is simply not flushed.
    Fd dir(open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
}

bool SyncFileSystem(const std::string& path, std::string* error) {
    Fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // syncfs flushes the whole file system holding `path`, which must be a folder that can be
    // opened.
    if (dir.get() < 0 || syncfs(dir.get()) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    return true;
}

bool LinkOrCopy(const std::string& from, const std::string& to, bool* copied, std::string* error) {
    *copied = false;
    // Only errors listed below fall back to a copy; any other error, for example an existing `to`
    // or a missing `from`, fails at once.
    if (link(from.c_str(), to.c_str()) == 0) return true;
    const int link_error = errno;
    if (link_error != EXDEV && link_error != EPERM && link_error != EMLINK && link_error != ENOTSUP &&
        link_error != EOPNOTSUPP && link_error != EACCES) {
        *error = ErrnoText(link_error);
        return false;
    }
    *copied = true;
    return CopyFile(from, to, error);
}

// Example: with "/data" a symlink to "/mnt/d" and "/data/new/x" not yet existing, realpath fails
// on "/data/new/x" and "/data/new", then succeeds on "/data". The tail "new/x" is appended, giving
// "/mnt/d/new/x".
std::string CanonicalPath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd))) return "";
        absolute = JoinPath(cwd, path);
    }
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    // Resolve the longest existing prefix, then append the rest as written.
    std::string head = absolute;
    std::string tail;
    for (;;) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved)) {
            std::string out = resolved;
            if (!tail.empty()) out = JoinPath(out, tail);
            return out;
        }
        const std::string parent = ParentOf(head);
        // "/" is its own parent; when not even the root resolves, the absolute path is returned
        // unresolved.
        if (parent == head || parent.empty()) return absolute;
        const std::string name = BaseName(head);
        // "." parts are dropped from the tail, while ".." parts are kept as written.
        if (name != "." && !name.empty()) tail = tail.empty() ? name : JoinPath(name, tail);
        head = parent;
    }
}

int64_t ModifiedNs(const struct stat& info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

bool GetFileIdentity(const std::string& path, FileIdentity* identity) {
    struct stat info;
    // stat follows symlinks, so this identifies the target. SameFile instead uses lstat and
    // compares the links themselves.
    if (stat(path.c_str(), &info) != 0) return false;
    identity->volume = static_cast<uint64_t>(info.st_dev);
    identity->index = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool OthersMayRead(const std::string& path) {
    struct stat info;
    // 077 is every group and other bit, so write or execute permission alone also counts here.
    return stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0;
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as unset.
    return folder && *folder ? folder : "/tmp";
}

FILE* OpenTemporaryFile() { return std::tmpfile(); }

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    // readlink does not end the text with a null, so the length it returns bounds the string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return std::string();
    return ParentOf(std::string(buffer, static_cast<size_t>(length)));
}

uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // The byte count is pages times page size, or 0 when either value is unknown.
    return pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) : 0;
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return !path.empty() && path[0] == '/';
    // The separator test keeps "/a/bc" from counting as inside "/a/b". The root is handled above,
    // because it already ends in '/'.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace qn::tool

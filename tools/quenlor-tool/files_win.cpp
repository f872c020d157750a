// files.h on Win32's wide-character calls: names are UTF-8 in the tool and UTF-16 here.
#include "files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/handles.h"
#include "base/text.h"

namespace qn::tool {
namespace {

// Every name passed to Win32 uses backslashes, e.g. "C:/x/y" becomes L"C:\\x\\y".
std::wstring Wide(const std::string& path) {
    std::wstring wide = Utf8ToWide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

// FormatMessageW allocates the text, and `owner` takes it. Trailing periods and line ends are
// stripped, so "Access is denied." ends up as "Access is denied". With no text, the result is
// "system error N".
std::string SystemErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    LocalMemory owner(buffer);
    std::string text = length ? TrimAscii(WideToUtf8(std::wstring(buffer, length))) : std::string();
    while (!text.empty() && (text.back() == '.' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text.empty() ? "system error " + std::to_string(code) : text;
}

// WriteFile takes a DWORD length, so data goes in pieces of at most 1 GiB. A call that writes
// nothing counts as failure.
bool WriteAll(HANDLE file, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const DWORD piece = static_cast<DWORD>(length > (1u << 30) ? (1u << 30) : length);
        DWORD wrote = 0;
        if (!WriteFile(file, p, piece, &wrote, nullptr) || wrote == 0) return false;
        p += wrote;
        length -= wrote;
    }
    return true;
}

// Writes a new file (`disposition` CREATE_NEW or CREATE_ALWAYS), flushed when `flush`; removed again on a
// failure.
bool WriteWhole(const std::string& path, DWORD disposition, const void* data, size_t length, bool flush,
                std::string* error) {
    const std::wstring wide = Wide(path);
    // Share mode 0 keeps others from opening the file while it is written.
    UniqueHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        *error = SystemErrorText(GetLastError());
        return false;
    }
    bool ok = WriteAll(file.get(), data, length) && (!flush || FlushFileBuffers(file.get()));
    // The error is taken before the handle is closed and the file deleted, since those calls may
    // change the last error.
    if (!ok) *error = SystemErrorText(GetLastError());
    // The handle was opened without delete sharing, so it is closed first, or DeleteFileW below
    // would fail.
    file.reset();
    if (!ok) DeleteFileW(wide.c_str());
    return ok;
}

// Returns INVALID_FILE_ATTRIBUTES when the name cannot be queried, whatever the reason.
DWORD Attributes(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }

}  // namespace

std::string ErrnoText(int error_number) { return std::strerror(error_number); }

bool ReadFileBytes(const std::string& path, uint64_t max_bytes, std::string* bytes, std::string* error) {
    bytes->clear();
    // FILE_SHARE_DELETE lets another program rename or replace the file while it is read.
    UniqueHandle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        *error = code == ERROR_ACCESS_DENIED && IsDirectory(path) ? "not a regular file" : SystemErrorText(code);
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        *error = SystemErrorText(GetLastError());
        return false;
    }
    // The size is checked before any allocation.
    if (static_cast<uint64_t>(size.QuadPart) > max_bytes) {
        *error = "larger than " + std::to_string(max_bytes) + " bytes";
        return false;
    }
    bytes->resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes->size()) {
        DWORD got = 0;
        // ReadFile also takes a DWORD length, so reads go in pieces of at most 1 GiB.
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 30));
        if (!ReadFile(file.get(), &(*bytes)[done], piece, &got, nullptr) || got == 0) {
            *error = got == 0 ? "the file became shorter while it was read" : SystemErrorText(GetLastError());
            bytes->clear();
            return false;
        }
        done += got;
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* error) {
    // The patcher's own replacement (base/crc32.h).
    SetLastError(ERROR_SUCCESS);
    if (!qn::WriteFileAtomic(Wide(path), bytes.data(), bytes.size())) {
        const DWORD code = GetLastError();
        *error = code ? SystemErrorText(code) : "cannot write or replace it";
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, unsigned /*mode*/, std::string* error) {
    // `mode` is ignored; CREATE_NEW refuses any existing name, and the data is flushed before
    // success.
    return WriteWhole(path, CREATE_NEW, bytes.data(), bytes.size(), true, error);
}

bool WriteFresh(const std::string& path, const void* data, size_t length, std::string* error) {
    // Same as WriteNewFile but without the flush.
    return WriteWhole(path, CREATE_NEW, data, length, false, error);
}

bool RenameOver(const std::string& from, const std::string& to) {
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk. The switch then
    // maps the Win32 error to the errno that files.h promises, e.g. a sharing violation becomes
    // EACCES.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: errno = EACCES; break;
        case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
        default: errno = EIO; break;
    }
    return false;
}

bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(const std::string& path) {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(const std::string& path) {
    const DWORD attributes = Attributes(path);
    // Any existing name that is not a folder counts as a regular file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Same recursion as on POSIX. For "C:/a/b" it climbs to "C:/a" and "C:/", and "C:/" is its own
// parent, so the recursion stops there.
bool MakeDirectories(const std::string& path, std::string* error, unsigned /*mode*/) {
    if (path.empty() || IsDirectory(path)) return true;
    const std::string parent = ParentOf(path);
    if (parent != path && !MakeDirectories(parent, error)) return false;
    if (!CreateDirectoryW(Wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = SystemErrorText(GetLastError());
        return false;
    }
    if (!IsDirectory(path)) {
        *error = "a file is in the way of the folder";
        return false;
    }
    return true;
}

bool RemoveTree(const std::string& path, std::string* error) {
    const std::wstring wide = Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        *error = SystemErrorText(code);
        return false;
    }
    // DeleteFileW refuses read-only files, so the attribute is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // A junction or folder link is removed itself, never followed.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        std::vector<std::string> names;
        {
            // The search handle lives only in this block, so it is closed before the entries and
            // the folder are removed.
            FindHandle search(FindFirstFileW((wide + L"\\*").c_str(), &found));
            if (!search) {
                *error = SystemErrorText(GetLastError());
                return false;
            }
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") names.push_back(WideToUtf8(name));
            } while (FindNextFileW(search.get(), &found));
        }
        for (const std::string& name : names)
            if (!RemoveTree(JoinPath(path, name), error)) return false;
        if (!RemoveDirectoryW(wide.c_str())) {
            *error = SystemErrorText(GetLastError());
            return false;
        }
        return true;
    }
    // A folder link reaching this point is removed with RemoveDirectoryW, which takes away the
    // link and not what it points to; files go through DeleteFileW.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? !RemoveDirectoryW(wide.c_str()) : !DeleteFileW(wide.c_str())) {
        const DWORD code = GetLastError();
        // A file removed meanwhile counts as success.
        if (code == ERROR_FILE_NOT_FOUND) return true;
        *error = SystemErrorText(code);
        return false;
    }
    return true;
}

// NTFS journals its folder entries; a rename is on disk once the journal is, which no call here can hasten.
void SyncDirectory(const std::string& /*path*/) {}

// Always returns true. For a volume path "C:\\" the device name becomes L"\\\\.\\C:" once the
// trailing backslash is stripped, and a failed open or flush is ignored.
bool SyncFileSystem(const std::string& path, std::string* /*error*/) {
    // Flushing a whole volume needs an administrator; where it is refused, the files written so far stay in
    // the cache like any program's output, and publish still renames its configuration last.
    wchar_t volume[MAX_PATH];
    if (!GetVolumePathNameW(Wide(CanonicalPath(path)).c_str(), volume, MAX_PATH)) return true;
    std::wstring device = L"\\\\.\\" + std::wstring(volume);
    while (!device.empty() && device.back() == L'\\') device.pop_back();
    UniqueHandle handle(CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (handle) FlushFileBuffers(handle.get());
    return true;
}

bool LinkOrCopy(const std::string& from, const std::string& to, bool* copied, std::string* error) {
    *copied = false;
    const std::wstring source = Wide(from), target = Wide(to);
    // Errors meaning that `to` exists or that a name is missing fail at once. Any other link
    // failure falls back to CopyFileW, which is told to fail if `to` exists.
    if (CreateHardLinkW(target.c_str(), source.c_str(), nullptr)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || code == ERROR_FILE_NOT_FOUND ||
        code == ERROR_PATH_NOT_FOUND) {
        *error = SystemErrorText(code);
        return false;
    }
    *copied = true;
    if (!CopyFileW(source.c_str(), target.c_str(), TRUE)) {
        *error = SystemErrorText(GetLastError());
        return false;
    }
    return true;
}

std::string CanonicalPath(const std::string& path) {
    const std::wstring wide = Wide(path.empty() ? "." : path);
    // The first call returns the size needed, including the terminating null, and the second
    // returns the length without it. A second result that is not smaller means the path changed
    // between the calls. The result is made absolute, but symlinks are not resolved.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return "";
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return "";
    full.resize(length);
    std::string out = WideToUtf8(full);
    for (char& c : out)
        if (c == '\\') c = '/';
    while (out.size() > 3 && out.back() == '/') out.pop_back();
    return out;
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
    // Windows names are the same in any letter case.
    const std::string p = ToLowerAscii(path), f = ToLowerAscii(folder);
    if (p == f) return true;
    // A folder ending in '/', such as "c:/", needs only the prefix test, as it already carries the
    // separator.
    if (!f.empty() && f.back() == '/') return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

// st_mtime holds whole seconds here, so the nanosecond part is always zero.
int64_t ModifiedNs(const struct stat& info) { return static_cast<int64_t>(info.st_mtime) * 1000000000; }

bool GetFileIdentity(const std::string& path, FileIdentity* identity) {
    // Access 0 and FILE_FLAG_BACKUP_SEMANTICS let folders be opened as well. Full sharing keeps a
    // file that someone else holds open from failing the call.
    UniqueHandle handle(CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!handle || !GetFileInformationByHandle(handle.get(), &info)) return false;
    identity->volume = info.dwVolumeSerialNumber;
    // The 64-bit index is built from its two 32-bit halves.
    identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    FileIdentity first, second;
    return GetFileIdentity(a, &first) && GetFileIdentity(b, &second) && first == second;
}

uint64_t PhysicalMemoryBytes() {
    MEMORYSTATUSEX status = {};
    // GlobalMemoryStatusEx requires dwLength to be set before the call.
    status.dwLength = sizeof(status);
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool OthersMayRead(const std::string& /*path*/) { return false; }

std::string TemporaryFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A length above MAX_PATH means the buffer was too small; the fallback is the current folder.
    if (length == 0 || length > MAX_PATH) return ".";
    std::string folder = WideToUtf8(std::wstring(buffer, length));
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

FILE* OpenTemporaryFile() {
    wchar_t name[MAX_PATH];
    const std::wstring folder = Utf8ToWide(TemporaryFolder());
    // With 0 as the unique number, GetTempFileNameW creates an empty file under a new "qnt" name.
    // It is then reopened below with delete-on-close.
    if (!GetTempFileNameW(folder.c_str(), L"qnt", 0, name)) return nullptr;
    // Deleted by the system when the last handle closes, whatever way the program ends.
    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Removes the empty file that GetTempFileNameW created.
        DeleteFileW(name);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_RDWR);
    if (fd < 0) {
        // `owner` closes the handle here; once _open_osfhandle succeeds, the descriptor owns it
        // instead.
        UniqueHandle owner(handle);
        return nullptr;
    }
    FILE* file = _fdopen(fd, "w+b");
    // Closing the descriptor also closes the handle, which deletes the file.
    if (!file) _close(fd);
    return file;
}

std::string ProgramFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A full buffer means the name may be cut short, so the buffer doubles (260, then 520,
        // ...) until the name fits.
        const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0) return "";
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return ParentOf(WideToUtf8(buffer));
}

}  // namespace qn::tool

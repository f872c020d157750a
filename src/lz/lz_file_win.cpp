/*
 * Windows versions of the LZ file reader and writer, working straight on CreateFileW handles; each
 * single ReadFile or WriteFile call moves at most kMaxIoChunk (1 GiB) bytes.
 */
#include "lz/lz_file.h"

#include <windows.h>

#include <algorithm>

namespace qn {
namespace {

// ReadFile and WriteFile take a 32-bit count; larger requests go in pieces of this size.
constexpr size_t kMaxIoChunk = size_t{1} << 30;

}  // namespace

bool FileReader::Open(const std::wstring& path) {
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return static_cast<bool>(file_);
}

size_t FileReader::Read(uint8_t* buffer, size_t capacity) {
    if (!file_) return 0;
    DWORD done = 0;
    // One call reads at most 1 GiB, so the caller loops; a failed read and the end of the file
    // both return 0.
    if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min(capacity, kMaxIoChunk)), &done, nullptr))
        return 0;
    return done;
}

bool FileWriter::Create(const std::wstring& path, unsigned long* last_error) {
    // DELETE access: the finished file may be renamed through this handle (RenameOpenFile).
    file_.reset(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_) {
        // Taken at once, before any other call can overwrite the thread's last error.
        DWORD error = GetLastError();
        if (last_error) *last_error = error;
        return false;
    }
    return true;
}

bool FileWriter::Flush() { return file_ && FlushFileBuffers(file_.get()); }

bool FileWriter::Write(const uint8_t* data, size_t size) {
    // An empty write succeeds even with no file open.
    if (size == 0) return true;
    if (!file_) return false;
    while (size > 0) {
        DWORD done = 0;
        // Partial writes advance and retry the rest; a 3 GiB block goes as three 1 GiB calls. Zero
        // bytes written counts as failure, so the loop cannot spin.
        if (!WriteFile(file_.get(), data, static_cast<DWORD>(std::min(size, kMaxIoChunk)), &done, nullptr) ||
            done == 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

}  // namespace qn

// Whole-file I/O on Win32 handles.
#include "base/crc32.h"

#include <windows.h>

#include <algorithm>

#include "base/handles.h"

namespace qn {
namespace {

// CRC blocks are read 1 MiB at a time.
constexpr DWORD kHashBlockBytes = 1 << 20;
// Whole-file reads and writes go in pieces of at most 16 MiB, so each count fits a DWORD whatever
// the file size.
constexpr DWORD kIoPieceBytes = 16 << 20;

// Owns one process-heap block; data is null when the allocation failed, which the caller must
// check.
struct HeapBuffer {
    explicit HeapBuffer(size_t bytes) : data(HeapAlloc(GetProcessHeap(), 0, bytes)) {}
    ~HeapBuffer() {
        if (data) HeapFree(GetProcessHeap(), 0, data);
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    void* data;
};

}  // namespace

bool FileCrc32(const std::wstring& path, uint32_t* crc, uint64_t* size) {
    // Full sharing lets a file that others hold open, even for writing or deletion, still be
    // hashed; the size is taken before hashing and is 0 if GetFileSizeEx fails.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    LARGE_INTEGER file_size;
    *size = GetFileSizeEx(file.get(), &file_size) ? static_cast<uint64_t>(file_size.QuadPart) : 0;
    HeapBuffer buffer(kHashBlockBytes);
    if (!buffer.data) return false;
    uint64_t read = 0;
    return Crc32OfOpenFile(file.get(), static_cast<uint8_t*>(buffer.data), kHashBlockBytes, crc, &read);
}

// Reads from the handle's current position to end of file, feeding each block to the CRC and
// counting bytes. When on_block is set, it sees each block's length and can stop the loop by
// returning false, which makes the result false. *crc and *bytes_read are written on every path,
// holding the partial values after a failure.
bool Crc32OfOpenFile(HANDLE file, uint8_t* buffer, uint32_t buffer_bytes, uint32_t* crc, uint64_t* bytes_read,
                     const std::function<bool(uint32_t block_bytes)>& on_block) {
    uint32_t state = 0xFFFFFFFFu;
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, buffer_bytes, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        Crc32Update(&state, buffer, got);
        total += got;
        if (on_block && !on_block(got)) {
            ok = false;
            break;
        }
    }
    *crc = ~state;
    *bytes_read = total;
    return ok;
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes, uint64_t max_bytes) {
    bytes->clear();
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER file_size;
    if (!GetFileSizeEx(file.get(), &file_size) || static_cast<uint64_t>(file_size.QuadPart) > max_bytes) return false;
    uint64_t total = static_cast<uint64_t>(file_size.QuadPart);
    // Where size_t is 32 bits, a size above SIZE_MAX cannot be held in the vector.
    if (total > SIZE_MAX) return false;
    bytes->resize(static_cast<size_t>(total));
    uint64_t done = 0;
    while (done < total) {
        DWORD piece = static_cast<DWORD>(total - done < kIoPieceBytes ? total - done : kIoPieceBytes);
        DWORD got = 0;
        // A zero-byte read before the expected total is treated as failure, since the loop could
        // not advance otherwise; the result is then an empty vector and false.
        if (!ReadFile(file.get(), bytes->data() + done, piece, &got, nullptr) || got == 0) {
            bytes->clear();
            return false;
        }
        done += got;
    }
    return true;
}

// FILE_RENAME_INFO's FileName array runs past the struct, so the buffer adds the name's bytes plus
// one zeroed wchar_t as a terminator, while FileNameLength counts bytes without it. On failure
// *code gets GetLastError().
bool RenameOpenFile(HANDLE file, const std::wstring& target, DWORD* code) {
    const size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(target.begin(), target.end(), info->FileName);
    if (SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return true;
    *code = GetLastError();
    return false;
}

bool WriteFileAtomic(const std::wstring& path, const void* data, size_t length) {
    const std::wstring temp_path = path + L".qntmp";
    // The temp file opens with no sharing, and an existing file of that name is truncated and
    // overwritten.
    UniqueHandle file(
        CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        DWORD piece = static_cast<DWORD>(length - done < kIoPieceBytes ? length - done : kIoPieceBytes);
        DWORD wrote = 0;
        if (!WriteFile(file.get(), p + done, piece, &wrote, nullptr) || wrote == 0) {
            // The handle was opened without sharing, so it must be closed before DeleteFileW can
            // remove the temp file.
            file.reset();
            DeleteFileW(temp_path.c_str());
            return false;
        }
        done += wrote;
    }
    // The data must be on the disk before the rename makes it the file: after a power cut a renamed but
    // unwritten file would read as zeros.
    if (!FlushFileBuffers(file.get()) || !file.Close()) {
        file.reset();
        DeleteFileW(temp_path.c_str());
        return false;
    }
    // MoveFileExW cannot replace a read-only target, so the flag is cleared first and put back
    // only if the move fails.
    DWORD attributes = GetFileAttributesW(path.c_str());
    bool was_read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (was_read_only) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(temp_path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temp_path.c_str());
        // The old file stays as it was, attribute included.
        if (was_read_only) SetFileAttributesW(path.c_str(), attributes);
        return false;
    }
    return true;
}

}  // namespace qn

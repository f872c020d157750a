#pragma once
// CRC-32 (ISO-HDLC: reflected 0xEDB88320, initial value and final XOR 0xFFFFFFFF) and whole-file I/O.
// Every file of the system is identified by its CRC-32 together with its size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <functional>
#endif

namespace qn {

// Updates `state` over `length` bytes. A CRC starts from 0xFFFFFFFF and ends with the complement.
void Crc32Update(uint32_t* state, const void* data, size_t length);
// The finished CRC-32 of one buffer.
uint32_t Crc32(const void* data, size_t length);

// CRC-32 and size of a file; the file may be open for writing by another program. On failure `crc` holds
// the CRC of what was read and `size` the size the system reported (0 when unknown).
bool FileCrc32(const std::wstring& path, uint32_t* crc, uint64_t* size);

#ifdef _WIN32
// The one streaming CRC of the patcher's files: everything `file` yields from its position on, read through
// the caller's `buffer` of `buffer_bytes`. After each block `on_block` (may be null) gets the block's length
// (the block is then at the start of `buffer`) and stops the read by returning false. False on a read error
// or a stop; `crc` and `bytes_read` then cover what was read.
bool Crc32OfOpenFile(HANDLE file, uint8_t* buffer, uint32_t buffer_bytes, uint32_t* crc, uint64_t* bytes_read,
                     const std::function<bool(uint32_t block_bytes)>& on_block = nullptr);
// Renames the open `file` (opened with DELETE access) to `target`, replacing it: no second open by name, so
// nothing can be swapped in between check and rename. False with the system error code in `code`.
bool RenameOpenFile(HANDLE file, const std::wstring& target, DWORD* code);
#endif
// On failure `bytes` is empty; the caller knows the path and words the message. A file of exactly
// `max_bytes` is accepted.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes, uint64_t max_bytes);
// Replaces `path` through "<path>.qntmp" and a rename, so a reader sees the old or the new content, never a
// mix; the data is flushed to the disk before the rename. A read-only target is replaced too. No ".qntmp" is
// left behind on a failure this call detects.
bool WriteFileAtomic(const std::wstring& path, const void* data, size_t length);

}  // namespace qn

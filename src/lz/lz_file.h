#pragma once
// File reader and writer for the LZ decoder. Windows build only.

#include <string>

#include "base/crypto.h"
#include "base/handles.h"
#include "lz/lz.h"

namespace qn {

class FileReader : public LzReader {
public:
    // Opens an existing file for reading, read sharing only, sequential scan.
    bool Open(const std::wstring& path);
    size_t Read(uint8_t* buffer, size_t capacity) override;
    void Close() { file_.reset(); }

private:
    UniqueHandle file_;
};

class FileWriter : public LzWriter {
public:
    // Creates or truncates `path` for writing (and renaming), no sharing, sequential scan; on failure stores the system
    // error in `last_error` when given.
    bool Create(const std::wstring& path, unsigned long* last_error);
    bool Write(const uint8_t* data, size_t size) override;
    // Asks the system to put the written data on the disk (before a rename makes the file a game file).
    bool Flush();
    // True when nothing was open, else whether closing succeeded (a failed final flush shows here).
    bool Close() { return file_.Close(); }
    // Hands the open file over (to flush it later); the writer is empty afterwards.
    UniqueHandle Release() { return std::move(file_); }

private:
    UniqueHandle file_;
};

// Hands every block on to `inner` and hashes it on the way (when `hash` is given), so that the decoding pass
// that computes CRC-32 and size also gives the SHA-256 of the output, without a second read of the file.
class HashingWriter : public LzWriter {
public:
    HashingWriter(LzWriter* inner, Sha256* hash) : inner_(inner), hash_(hash) {}
    bool Write(const uint8_t* data, size_t size) override {
        if (hash_) hash_->Update(data, size);
        return inner_->Write(data, size);
    }

private:
    LzWriter* inner_;
    Sha256* hash_;
};

}  // namespace qn

#pragma once
// Decoding a published .lz only to learn what it holds (size, CRC-32, SHA-256) without keeping the content:
// check-server does it for downloaded files, rollback for the version it goes back to.

#include <cstdint>
#include <cstdio>
#include <string>

#include "crypto.h"
#include "lz/lz.h"

namespace qn::tool {

// Reads a FILE from where it stands for the decoder.
class FileSource : public LzReader {
public:
    explicit FileSource(FILE* file) : file_(file) {}
    size_t Read(uint8_t* buffer, size_t capacity) override { return std::fread(buffer, 1, capacity, file_); }

private:
    FILE* file_;
};

// Hashes the decoder's output instead of keeping it.
class HashSink : public LzWriter {
public:
    bool Write(const uint8_t* data, size_t size) override {
        sha.Update(data, size);
        return true;
    }
    Sha256 sha;
};

// Decodes the rest of `file`; the SHA-256 of the content (hex) in `sha256` when the result is ok.
inline LzResult DecodeDigest(FILE* file, std::string* sha256) {
    FileSource source(file);
    HashSink sink;
    const LzResult result = LzDecode(source, &sink, nullptr, nullptr);
    if (result.ok) *sha256 = sink.sha.FinishHex();
    return result;
}

}  // namespace qn::tool

#pragma once
// The ".lz" format (u32 little-endian declared size, then an LZO1X stream ending with its end-of-stream
// instruction) and its streaming decoder: 1 MiB input buffer, 64 KiB window, output to a writer in 64 KiB
// blocks, CRC-32 and length computed on the way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qn {

class LzReader {
public:
    virtual ~LzReader() = default;
    // Bytes placed in `buffer` (at most `capacity`); 0 means no more data (end or error).
    virtual size_t Read(uint8_t* buffer, size_t capacity) = 0;
};

class LzWriter {
public:
    virtual ~LzWriter() = default;
    // True when all `size` bytes were stored.
    virtual bool Write(const uint8_t* data, size_t size) = 0;
};

class MemReader : public LzReader {
public:
    MemReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    size_t Read(uint8_t* buffer, size_t capacity) override;

private:
    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
};

class MemWriter : public LzWriter {
public:
    explicit MemWriter(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
    bool Write(const uint8_t* data, size_t size) override;

private:
    std::vector<uint8_t>* bytes_;
};

// Why a decode failed, for callers that act on it (a corrupt download is fetched again, a full disk is not).
enum class LzFailure {
    None,          // it succeeded
    Corrupt,       // the data is not a valid stream of its declared size
    WriteRefused,  // the writer refused a block (disk full, no permission)
    Cancelled,     // the cancel check said stop
    OutOfMemory,
};

struct LzResult {
    bool ok = false;
    uint64_t outputSize = 0;
    uint32_t crc = 0;
    uint32_t declaredSize = 0;
    LzFailure failure = LzFailure::None;
    std::wstring message;  // empty when ok; the text for the user, not to be matched
};

// Returns true to stop the decode ("Iptal edildi."); called before every refill of the input buffer.
using LzCancelCheck = bool (*)(void* context);

// Decodes one ".lz" stream. `writer` and `cancel_check` may be null.
LzResult LzDecode(LzReader& reader, LzWriter* writer, LzCancelCheck cancel_check, void* context);
// Decodes a whole ".lz" image in memory into `bytes` (emptied first). Does not compare CRCs. On failure
// `bytes` is empty and the decoder's message goes to `message` when given.
bool LzDecodeMemory(const uint8_t* data, size_t length, std::vector<uint8_t>* bytes, std::wstring* message);

}  // namespace qn

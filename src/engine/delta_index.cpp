// The block index: its binary format and the weak checksum both sides compute.
#include "engine/delta.h"

#include <cstring>

namespace qn {
namespace {

// Reads four bytes as a little-endian value, so the index reads the same on any host byte order;
// Store32 writes the same layout back.
uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The low word comes first, at p, and the high word at p + 4.
uint64_t Load64(const uint8_t* p) { return static_cast<uint64_t>(Load32(p)) | static_cast<uint64_t>(Load32(p + 4)) << 32; }

void Store32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Store64(uint8_t* p, uint64_t value) {
    Store32(p, static_cast<uint32_t>(value));
    Store32(p + 4, static_cast<uint32_t>(value >> 32));
}

// A power of two has exactly one bit set, and value - 1 clears it. Zero is excluded explicitly
// because 0 & anything is also 0.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

// i must be below the block count so that start never passes file_bytes. For example, with 100000
// bytes and 65536-byte blocks, block 0 is 65536 bytes and block 1 is 34464.
uint32_t DeltaIndex::BlockLength(size_t i) const {
    const uint64_t start = static_cast<uint64_t>(i) * block_bytes;
    return static_cast<uint32_t>(file_bytes - start < block_bytes ? file_bytes - start : block_bytes);
}

uint32_t DeltaWeakChecksum(const uint8_t* data, size_t length) {
    // Sums in 32 bits wrap at a multiple of 65536, so masking once at the end gives the same result.
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < length; ++i) {
        a += data[i];
        b += a;  // adds x(i) once for every later position: (L - i) times in the end
    }
    // The shift drops b's high bits, which keeps b modulo 65536 in the top half, while a is masked
    // to the low half.
    return (a & 0xFFFFu) | (b << 16);
}

// Example: a 65536-byte block may take at most 65536 + 4096 + 71 = 69703 bytes.
uint64_t DeltaMaxStoredBytes(uint64_t length) { return length + length / 16 + 71; }

uint32_t DeltaBlockBytesFor(uint64_t file_bytes) {
    uint32_t block = 16 * 1024;
    while (block < kDeltaMaxBlockBytes && (file_bytes + block - 1) / block > kDeltaMaxBlocks / 2) block *= 2;
    return block;
}

bool ParseDeltaIndex(const uint8_t* data, size_t length, DeltaIndex* index, std::wstring* error) {
    *index = DeltaIndex();
    auto fail = [&](const std::wstring& why) {
        *index = DeltaIndex();
        *error = L"blok dizini gecersiz: " + why;
        return false;
    };
    // The size checks come before any header byte is read, so the memcmp and loads stay inside
    // data.
    if (length > kDeltaIndexMaxBytes) return fail(L"cok buyuk (" + std::to_wstring(length) + L" bayt)");
    if (length < kDeltaHeaderBytes) return fail(L"cok kisa (" + std::to_wstring(length) + L" bayt)");
    if (std::memcmp(data, kDeltaIndexMagic, sizeof(kDeltaIndexMagic)) != 0) return fail(L"QNDELTA1 ile baslamiyor");
    const uint32_t block_bytes = Load32(data + 8);
    if (!IsPowerOfTwo(block_bytes) || block_bytes < kDeltaMinBlockBytes || block_bytes > kDeltaMaxBlockBytes)
        return fail(L"blok boyutu " + std::to_wstring(block_bytes));
    if (Load32(data + 12) != 0) return fail(L"bilinmeyen bayraklar");
    const uint64_t file_bytes = Load64(data + 16);
    const uint64_t container_bytes = Load64(data + 24);
    // The record count follows from the file size; the input must hold exactly that many records.
    const uint64_t blocks = file_bytes / block_bytes + (file_bytes % block_bytes != 0);
    // blocks is capped before the multiplication and before the resize, so the allocation is
    // bounded by what length already holds.
    if (blocks > kDeltaMaxBlocks || (length - kDeltaHeaderBytes) != blocks * kDeltaRecordBytes)
        return fail(L"dosya " + std::to_wstring(file_bytes) + L" bayt, blok " + std::to_wstring(block_bytes) +
                    L" bayt, ama " + std::to_wstring(length) + L" bayt");
    DeltaIndex parsed;
    parsed.block_bytes = block_bytes;
    parsed.file_bytes = file_bytes;
    parsed.container_bytes = container_bytes;
    std::memcpy(parsed.file_sha256.data(), data + 32, 32);
    parsed.blocks.resize(static_cast<size_t>(blocks));
    uint64_t sum = 0;
    for (size_t i = 0; i < parsed.blocks.size(); ++i) {
        const uint8_t* record = data + kDeltaHeaderBytes + i * kDeltaRecordBytes;
        DeltaBlock& block = parsed.blocks[i];
        block.weak = Load32(record);
        block.crc32 = Load32(record + 4);
        std::memcpy(block.strong, record + 8, 8);
        block.stored_bytes = Load32(record + 16);
        // A record smaller than the 4-byte size plus one byte, or larger than the worst case for
        // its own block length, is refused.
        if (block.stored_bytes < 5 || block.stored_bytes > DeltaMaxStoredBytes(parsed.BlockLength(i)))
            return fail(L"blok " + std::to_wstring(i) + L" saklanan boyutu " + std::to_wstring(block.stored_bytes));
        sum += block.stored_bytes;  // at most 2^18 blocks of under 2^25 bytes: no overflow
    }
    // The stored lengths must add up to the container size, so container offsets summed from the
    // records stay within it.
    if (sum != container_bytes)
        return fail(L"kap boyutu " + std::to_wstring(container_bytes) + L", bloklarin toplami " + std::to_wstring(sum));
    *index = std::move(parsed);
    return true;
}

// Writes the layout the parser reads without checking the index. The header holds the magic at 0,
// the block size at 8, zero flags at 12, the file size at 16, the container size at 24 and the
// SHA-256 at 32. Each 20-byte record holds weak, crc32, strong and stored_bytes.
std::vector<uint8_t> FormatDeltaIndex(const DeltaIndex& index) {
    std::vector<uint8_t> out(kDeltaHeaderBytes + kDeltaRecordBytes * index.blocks.size());
    std::memcpy(out.data(), kDeltaIndexMagic, sizeof(kDeltaIndexMagic));
    Store32(out.data() + 8, index.block_bytes);
    Store32(out.data() + 12, 0);
    Store64(out.data() + 16, index.file_bytes);
    Store64(out.data() + 24, index.container_bytes);
    std::memcpy(out.data() + 32, index.file_sha256.data(), 32);
    for (size_t i = 0; i < index.blocks.size(); ++i) {
        uint8_t* record = out.data() + kDeltaHeaderBytes + i * kDeltaRecordBytes;
        Store32(record, index.blocks[i].weak);
        Store32(record + 4, index.blocks[i].crc32);
        std::memcpy(record + 8, index.blocks[i].strong, 8);
        Store32(record + 16, index.blocks[i].stored_bytes);
    }
    return out;
}

}  // namespace qn

/*
 * Reads and writes the QNSK package image, with all integers little-endian. Parse checks the
 * header, the CRC-32 over everything before the last four bytes, the version and the entry count,
 * then hands the body to ParseEntries, which copies each entry out. SerializeSkinPackage writes
 * the same layout, so its output passes Parse.
 */
#include "skin/package.h"

#include <cstring>
#include <new>

#include "base/crc32.h"
#include "base/text.h"

namespace qn {
namespace {

constexpr size_t kHeaderBytes = 12;
constexpr size_t kChecksumBytes = 4;
constexpr uint32_t kPackageVersion = 1;
constexpr uint32_t kMaxEntries = 4096;

// Little-endian: bytes 01 02 00 00 give 0x0201.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void AppendU32(uint32_t value, std::vector<uint8_t>* out) {
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

void Fail(const wchar_t* message, std::wstring* error) {
    if (error != nullptr) *error = message;
}

}  // namespace

bool SkinPackage::Parse(const uint8_t* bytes, size_t length, std::wstring* error) {
    entries.clear();
    // The shortest image is a 12-byte header plus a 4-byte checksum.
    if (bytes == nullptr || length < kHeaderBytes + kChecksumBytes || std::memcmp(bytes, "QNSK", 4) != 0) {
        Fail(L"Skin paketi bulunamadi ya da bozuk.", error);
        return false;
    }
    const size_t end = length - kChecksumBytes;
    // The checksum is tested before the version, so any corrupted image reports CRC rather than a
    // version mismatch.
    if (Crc32(bytes, end) != ReadU32(bytes + end)) {
        Fail(L"Skin paketi bozuk (CRC).", error);
        return false;
    }
    if (ReadU32(bytes + 4) != kPackageVersion) {
        Fail(L"Skin paketi surumu desteklenmiyor.", error);
        return false;
    }
    const uint32_t count = ReadU32(bytes + 8);
    if (count > kMaxEntries) {
        Fail(L"Skin paketi bozuk (adet).", error);
        return false;
    }
    // An image with zero entries succeeds with an empty list; bytes between the header and the
    // checksum are not examined.
    if (count == 0) return true;
    // The entries are copies: a package too big for the memory left fails like a broken one.
    try {
        if (ParseEntries(bytes, end, count, error)) return true;
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector releases the capacity, not just the elements.
        std::vector<SkinPackageEntry>().swap(entries);
        Fail(L"Bellek yetersiz: skin paketi bellege sigmadi.", error);
    }
    return false;
}

bool SkinPackage::ParseEntries(const uint8_t* bytes, size_t end, uint32_t count, std::wstring* error) {
    entries.reserve(count);
    size_t pos = kHeaderBytes;
    // Every size check is written as a remaining-bytes comparison so no sum can wrap around.
    while (end - pos >= 2) {
        const size_t name_length = ReadU16(bytes + pos);
        // Both the name and its 4-byte size field must fit. If they do not, the loop ends and the
        // image is reported broken. With pos 12 and name length 5, data_pos is 12+2+5+4 = 23.
        if (end - pos - 2 < name_length + 4) break;
        const uint8_t* name = bytes + pos + 2;
        const size_t data_pos = pos + 2 + name_length + 4;
        const uint32_t data_size = ReadU32(name + name_length);
        if (data_size > end - data_pos) {
            Fail(L"Skin paketi bozuk.", error);
            return false;
        }
        SkinPackageEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(name), name_length);
        entry.data.assign(bytes + data_pos, bytes + data_pos + data_size);
        entries.push_back(std::move(entry));
        // Parsing stops after `count` entries; any bytes left before the checksum are ignored.
        if (entries.size() == count) return true;
        pos = data_pos + data_size;
    }
    Fail(L"Skin paketi bozuk.", error);
    return false;
}

// Stored names containing upper-case bytes are unreachable here; use FindStored for those.
const std::vector<uint8_t>* SkinPackage::Find(const std::string& name) const {
    const std::string wanted = ToLowerAscii(name);
    for (const SkinPackageEntry& entry : entries)
        if (entry.name == wanted) return &entry.data;
    return nullptr;
}

const std::vector<uint8_t>* SkinPackage::FindStored(const std::string& stored_name) const {
    for (const SkinPackageEntry& entry : entries)
        if (entry.name == stored_name) return &entry.data;
    return nullptr;
}

std::vector<uint8_t> SerializeSkinPackage(const std::vector<SkinPackageEntry>& entries) {
    if (entries.size() > kMaxEntries) return {};
    std::vector<uint8_t> out = {'Q', 'N', 'S', 'K'};
    AppendU32(kPackageVersion, &out);
    AppendU32(static_cast<uint32_t>(entries.size()), &out);
    for (const SkinPackageEntry& entry : entries) {
        const uint64_t data_size = entry.data.size();  // a 32-bit size_t can never exceed the field
        if (entry.name.size() > 0xFFFF || data_size > 0xFFFFFFFFull) return {};
        out.push_back(static_cast<uint8_t>(entry.name.size()));
        out.push_back(static_cast<uint8_t>(entry.name.size() >> 8));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        AppendU32(static_cast<uint32_t>(entry.data.size()), &out);
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    // The checksum covers the header and every entry, matching the span Parse checks.
    AppendU32(Crc32(out.data(), out.size()), &out);
    return out;
}

}  // namespace qn

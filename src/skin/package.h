#pragma once
// The skin package: one RCDATA resource (id 900) in the executable holding every file that makes a
// build look and behave like a particular game's patcher. Format "QNSK": magic, version 1, entry count,
// entries (u16 name length, name, u32 data size, data), CRC-32 of everything before the last four bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qn {

constexpr int kSkinResourceId = 900;

struct SkinPackageEntry {
    std::string name;  // the stored bytes (the builder writes lower case)
    std::vector<uint8_t> data;
};

class SkinPackage {
public:
    std::vector<SkinPackageEntry> entries;  // package order

    // Finds resource 900 (RT_RCDATA) in `module_instance` (an HMODULE) and parses it. Windows build only.
    bool LoadFromResource(void* module_instance, std::wstring* error);
    // Replaces the entries with those of the package image. On failure `error` holds the reason and the
    // entries are unusable; on success `error` is left alone.
    bool Parse(const uint8_t* bytes, size_t length, std::wstring* error);
    // The data of the first entry whose name equals ToLowerAscii(name) byte for byte, or null.
    const std::vector<uint8_t>* Find(const std::string& name) const;
    // The data of the first entry stored exactly as `stored_name` (no case folding), or null.
    const std::vector<uint8_t>* FindStored(const std::string& stored_name) const;

private:
    // The `count` entries from the header's end up to `end` (where the checksum starts).
    bool ParseEntries(const uint8_t* bytes, size_t end, uint32_t count, std::wstring* error);
};

// The package image of `entries` in the format Parse reads (used by the skin packer and tests). Empty when
// the format cannot hold them (more than 4,096 entries, a name over 65,535 bytes, data of 4 GiB or more).
std::vector<uint8_t> SerializeSkinPackage(const std::vector<SkinPackageEntry>& entries);

}  // namespace qn

// Feeds arbitrary bytes to the skin package parser, once as they are and once with the checksum
// repaired so the entry walk is reached; whatever it accepts must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/text.h"
#include "skin/package.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void ParseAndRoundTrip(const uint8_t* data, size_t size) {
    qn::SkinPackage package;
    std::wstring error;
    if (!package.Parse(data, size, &error)) {
        Check(!error.empty());
        return;
    }
    for (const qn::SkinPackageEntry& entry : package.entries) {
        // A name stored in lower case is always found by itself.
        if (entry.name == qn::ToLowerAscii(entry.name)) Check(package.Find(entry.name) != nullptr);
    }
    const std::vector<uint8_t> image = qn::SerializeSkinPackage(package.entries);
    qn::SkinPackage again;
    Check(again.Parse(image.data(), image.size(), &error));
    Check(again.entries.size() == package.entries.size());
    for (size_t i = 0; i < package.entries.size(); ++i) {
        Check(again.entries[i].name == package.entries[i].name);
        Check(again.entries[i].data == package.entries[i].data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseAndRoundTrip(data, size);
    if (size >= 16) {
        std::vector<uint8_t> repaired(data, data + size);
        const uint32_t crc = qn::Crc32(repaired.data(), size - 4);
        for (int i = 0; i < 4; ++i) repaired[size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
        ParseAndRoundTrip(repaired.data(), repaired.size());
    }
    return 0;
}

#pragma once
// Names and text formats of the server tree that publish writes and check-server reads, beside the ones
// the patcher's own parsers (engine/records.h) already cover.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qn::tool {

constexpr char kDefaultConfigName[] = "rilvane_config.xml";
constexpr char kListName[] = "crclist";
constexpr char kSignatureSuffix[] = ".sig";
constexpr char kLzSuffix[] = ".lz";
// Beside the .lz of a large file: its block index and its block container.
constexpr char kDeltaIndexSuffix[] = ".qnd";
constexpr char kDeltaContainerSuffix[] = ".qnb";
// The .lz header holds the uncompressed size in 32 bits.
constexpr uint64_t kMaxLzInputBytes = 0xFFFFFFFFull;
// The patcher downloads its own new executable into memory, up to this size.
constexpr uint64_t kMaxPatcherDownloadBytes = 64ull << 20;
// What the patcher accepts for the configuration and for one file list.
constexpr uint64_t kMaxConfigBytes = 1ull << 20;
constexpr uint64_t kMaxListBytes = 32ull << 20;
// The patcher's limit on a relative path, in UTF-16 code units.
constexpr size_t kMaxPathUnits = 240;

// One file list line in the five-token form: "<crc32> <size> sha256=<hex> - <path>", with
// "delta=<hex of the block index's SHA-256>" in place of the "-" when the file has a block index.
std::string ListLine(uint32_t crc, uint64_t size, const std::string& sha256_hex, const std::string& path,
                     const std::string& delta_hex = "");

// Length of UTF-8 text in UTF-16 code units (what Windows counts). Invalid UTF-8 counts one per byte.
size_t Utf16Length(const std::string& utf8);
// Text for a double-quoted XML attribute value.
std::string XmlEscape(const std::string& text);
// The version folder name of a serial ("v7"); true and the serial for such a name.
std::string VersionFolderName(int64_t serial);
bool ParseVersionFolderName(const std::string& name, int64_t* serial);

}  // namespace qn::tool

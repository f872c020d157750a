#pragma once
// Reading and rewriting the resources of a Windows program without a compiler: the PE headers of i386
// (PE32) and x86-64 (PE32+) programs, the resource tree, and putting a skin package in as RCDATA 900 while
// every other byte of meaning stays as it was. Pure byte work: nothing here touches files.

#include <cstdint>
#include <string>
#include <vector>

namespace qn::tool {

// The largest program the tool reads whole (to embed a skin, sign it, or read the skin inside it).
constexpr uint64_t kMaxProgramBytes = 1ull << 30;

constexpr uint32_t kRtRcdata = 10;
constexpr uint32_t kSkinPackageId = 900;

// One node of the resource tree (type, name, language): a directory with children, or a leaf with data.
struct ResourceNode {
    bool named = false;  // identified by `name`, else by `id`
    uint32_t id = 0;
    std::u16string name;  // as stored (UTF-16 code units)
    bool is_directory = false;
    // Directory header fields, written back as read.
    uint32_t characteristics = 0;
    uint32_t time_date_stamp = 0;
    uint16_t major_version = 0;
    uint16_t minor_version = 0;
    std::vector<ResourceNode> children;
    // Leaf.
    std::vector<uint8_t> data;
    uint32_t code_page = 0;
    uint32_t reserved = 0;

    bool operator==(const ResourceNode& other) const;
    bool operator!=(const ResourceNode& other) const { return !(*this == other); }
};

struct PeSection {
    std::string name;  // up to 8 bytes as stored ("/4" style for long names)
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t raw_size = 0;
    uint32_t raw_pointer = 0;
    uint32_t characteristics = 0;
};

struct PeInfo {
    bool pe32_plus = false;
    uint16_t machine = 0;
    uint32_t file_alignment = 0;
    uint32_t section_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    size_t checksum_offset = 0;
    std::vector<PeSection> sections;
    uint32_t resource_rva = 0;  // 0 when the program has no resources
    uint32_t resource_size = 0;
    uint32_t certificate_offset = 0;  // a file offset; 0 when the program is not signed
    uint32_t certificate_size = 0;
};

// "PE32 (i386)" or "PE32+ (x86-64)".
std::string DescribePe(const PeInfo& info);

// Reads the headers. On failure `error` says in a few words why the file is not a program the tool
// understands (the caller adds the file name).
bool ReadPeInfo(const std::vector<uint8_t>& file, PeInfo* info, std::string* error);

// Reads the whole resource tree (an empty root directory when there are no resources).
bool ReadResourceTree(const std::vector<uint8_t>& file, const PeInfo& info, ResourceNode* root, std::string* error);

// The data of RCDATA 900 (the first language). False with an error when the program has none.
bool FindSkinPackage(const ResourceNode& root, std::vector<uint8_t>* package, std::string* error);

// Makes RCDATA 900 hold `package`: the first existing language keeps its identifier, other languages of
// 900 are dropped (the patcher must find exactly this package); a program without one gets language 0.
void SetSkinPackage(ResourceNode* root, const std::vector<uint8_t>& package);

struct EmbedReport {
    bool added_section = false;         // a new section after the last one (else the last one was rewritten)
    std::string retired_section;        // the old resource section's new name when one was retired
    bool certificate_dropped = false;
    bool checksum_updated = false;
    size_t resources_kept = 0;          // leaves other than RCDATA 900
};

// The program `file` with `root` as its resource tree. The tree goes into the resource section when that
// is the last section, else into a new section after the last one (sections before it cannot move: code
// refers to their addresses). Every other section's bytes stay at their offsets. A certificate table is
// dropped, since the signature cannot match the changed program. The checksum is recomputed when the
// program had one. On failure `error` says why.
bool RewriteResources(const std::vector<uint8_t>& file, const PeInfo& info, const ResourceNode& root,
                      std::vector<uint8_t>* out, EmbedReport* report, std::string* error);

}  // namespace qn::tool

#include "pe_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace qn::tool {
namespace {

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMagicPe32 = 0x010B;
constexpr uint16_t kMagicPe32Plus = 0x020B;
constexpr uint16_t kFileExecutable = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr size_t kSectionHeaderBytes = 40;
constexpr size_t kMaxSections = 96;  // the most the Windows loader accepts
constexpr uint32_t kResourceDirectory = 2;
constexpr uint32_t kCertificateDirectory = 4;
constexpr uint32_t kDefaultResourceCharacteristics = 0x40000040;  // initialised data, readable
constexpr size_t kMaxResourceNodes = 1 << 16;

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}
void Put16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
    (*b)[at] = static_cast<uint8_t>(v);
    (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Where the headers keep their fields; found again when writing.
struct Layout {
    size_t coff = 0;              // file header, right after "PE\0\0"
    size_t optional = 0;          // optional header
    size_t data_directories = 0;  // first data directory entry
    uint32_t directory_count = 0;
    size_t section_table = 0;
};

bool ReadLayout(const std::vector<uint8_t>& file, Layout* layout, PeInfo* info, std::string* error) {
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') {
        *error = "not a Windows program (no MZ header)";
        return false;
    }
    const uint32_t pe = Get32(file, 60);
    if (pe > file.size() || file.size() - pe < 24 || std::memcmp(&file[pe], "PE\0\0", 4) != 0) {
        *error = "not a Windows program (no PE header)";
        return false;
    }
    layout->coff = pe + 4;
    info->machine = Get16(file, layout->coff);
    const uint16_t section_count = Get16(file, layout->coff + 2);
    const uint16_t optional_size = Get16(file, layout->coff + 16);
    const uint16_t characteristics = Get16(file, layout->coff + 18);
    if (info->machine != kMachineI386 && info->machine != kMachineAmd64) {
        char machine[16];
        std::snprintf(machine, sizeof(machine), "0x%04X", info->machine);
        *error = std::string("a program for machine type ") + machine + "; the tool understands i386 and x86-64 programs";
        return false;
    }
    if (characteristics & kFileDll) {
        *error = "a DLL, not a program";
        return false;
    }
    if (!(characteristics & kFileExecutable)) {
        *error = "not marked as an executable image";
        return false;
    }
    layout->optional = layout->coff + 20;
    if (file.size() - layout->optional < optional_size || optional_size < 2) {
        *error = "headers cut short";
        return false;
    }
    const uint16_t magic = Get16(file, layout->optional);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus) {
        *error = "unknown optional header (neither PE32 nor PE32+)";
        return false;
    }
    info->pe32_plus = magic == kMagicPe32Plus;
    if (info->pe32_plus != (info->machine == kMachineAmd64)) {
        *error = info->pe32_plus ? "a PE32+ header on an i386 program" : "a PE32 header on an x86-64 program";
        return false;
    }
    const size_t directories_at = info->pe32_plus ? 112 : 96;
    if (optional_size < directories_at) {
        *error = "optional header cut short";
        return false;
    }
    info->section_alignment = Get32(file, layout->optional + 32);
    info->file_alignment = Get32(file, layout->optional + 36);
    info->size_of_image = Get32(file, layout->optional + 56);
    info->size_of_headers = Get32(file, layout->optional + 60);
    info->checksum_offset = layout->optional + 64;
    info->checksum = Get32(file, info->checksum_offset);
    layout->directory_count = Get32(file, layout->optional + directories_at - 4);
    layout->data_directories = layout->optional + directories_at;
    if (layout->directory_count > (optional_size - directories_at) / 8) {
        *error = "data directories run past the optional header";
        return false;
    }
    if (!IsPowerOfTwo(info->file_alignment) || info->file_alignment < 512 || info->file_alignment > 65536 ||
        !IsPowerOfTwo(info->section_alignment) || info->section_alignment < info->file_alignment) {
        *error = "section alignment not understood";
        return false;
    }
    if (info->section_alignment < 4096) {
        *error = "sections aligned below a page (not supported)";
        return false;
    }
    layout->section_table = layout->optional + optional_size;
    if (section_count == 0 || section_count > kMaxSections ||
        file.size() - layout->section_table < section_count * kSectionHeaderBytes ||
        layout->section_table + section_count * kSectionHeaderBytes > info->size_of_headers) {
        *error = "section table damaged";
        return false;
    }
    info->sections.clear();
    for (size_t i = 0; i < section_count; ++i) {
        const size_t at = layout->section_table + i * kSectionHeaderBytes;
        PeSection s;
        const char* name = reinterpret_cast<const char*>(&file[at]);
        s.name.assign(name, strnlen(name, 8));
        s.virtual_size = Get32(file, at + 8);
        s.virtual_address = Get32(file, at + 12);
        s.raw_size = Get32(file, at + 16);
        s.raw_pointer = Get32(file, at + 20);
        s.characteristics = Get32(file, at + 36);
        if (s.raw_size != 0 && (s.raw_pointer > file.size() || file.size() - s.raw_pointer < s.raw_size)) {
            *error = "section " + s.name + " lies outside the file";
            return false;
        }
        if (!info->sections.empty()) {
            const PeSection& last = info->sections.back();
            if (s.virtual_address < last.virtual_address + AlignUp(std::max(last.virtual_size, last.raw_size),
                                                                   info->section_alignment)) {
                *error = "sections overlap or are out of order";
                return false;
            }
        }
        info->sections.push_back(s);
    }
    auto directory = [&](uint32_t index, uint32_t* first, uint32_t* second) {
        *first = *second = 0;
        if (index < layout->directory_count) {
            *first = Get32(file, layout->data_directories + index * 8);
            *second = Get32(file, layout->data_directories + index * 8 + 4);
        }
    };
    directory(kResourceDirectory, &info->resource_rva, &info->resource_size);
    directory(kCertificateDirectory, &info->certificate_offset, &info->certificate_size);
    if (info->resource_size == 0) info->resource_rva = 0;
    if (info->certificate_size == 0) info->certificate_offset = 0;
    if (layout->directory_count <= kResourceDirectory) {
        *error = "no place for resources in its headers";
        return false;
    }
    return true;
}

// File offset of `size` bytes at `rva`, or false when they are not all stored in one section.
bool RvaToOffset(const PeInfo& info, uint64_t rva, uint64_t size, size_t* offset) {
    for (const PeSection& s : info.sections) {
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size &&
            s.raw_size - (rva - s.virtual_address) >= size) {
            *offset = static_cast<size_t>(s.raw_pointer + (rva - s.virtual_address));
            return true;
        }
    }
    return false;
}

class TreeReader {
public:
    TreeReader(const std::vector<uint8_t>& file, const PeInfo& info) : file_(file), info_(info) {}

    bool Read(ResourceNode* root, std::string* error) {
        root->is_directory = true;
        if (!ReadDirectory(0, 0, root)) {
            *error = "resource tree damaged (" + problem_ + ")";
            return false;
        }
        return true;
    }

private:
    bool Bytes(uint64_t relative, uint64_t size, size_t* offset) {
        if (RvaToOffset(info_, uint64_t{info_.resource_rva} + relative, size, offset)) return true;
        problem_ = "an entry points outside the resource section";
        return false;
    }

    bool ReadDirectory(uint32_t relative, int level, ResourceNode* node) {
        size_t at = 0;
        if (!Bytes(relative, 16, &at)) return false;
        node->characteristics = Get32(file_, at);
        node->time_date_stamp = Get32(file_, at + 4);
        node->major_version = Get16(file_, at + 8);
        node->minor_version = Get16(file_, at + 10);
        const size_t count = size_t{Get16(file_, at + 12)} + Get16(file_, at + 14);
        if ((nodes_ += count) > kMaxResourceNodes) {
            problem_ = "too many entries";
            return false;
        }
        if (!Bytes(relative, 16 + 8 * uint64_t{count}, &at)) return false;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t key = Get32(file_, at + 16 + 8 * i);
            const uint32_t target = Get32(file_, at + 20 + 8 * i);
            ResourceNode child;
            if (key & 0x80000000u) {
                child.named = true;
                size_t name_at = 0;
                if (!Bytes(key & 0x7FFFFFFFu, 2, &name_at)) return false;
                const size_t length = Get16(file_, name_at);
                if (!Bytes(key & 0x7FFFFFFFu, 2 + 2 * uint64_t{length}, &name_at)) return false;
                for (size_t c = 0; c < length; ++c) child.name.push_back(static_cast<char16_t>(Get16(file_, name_at + 2 + 2 * c)));
            } else {
                child.id = key;
            }
            const bool subdirectory = (target & 0x80000000u) != 0;
            if (subdirectory != (level < 2)) {
                problem_ = "not the three levels of type, name and language";
                return false;
            }
            if (subdirectory) {
                child.is_directory = true;
                if (!ReadDirectory(target & 0x7FFFFFFFu, level + 1, &child)) return false;
            } else {
                size_t entry = 0;
                if (!Bytes(target, 16, &entry)) return false;
                const uint32_t data_rva = Get32(file_, entry);
                const uint32_t size = Get32(file_, entry + 4);
                size_t data_at = 0;
                if (!RvaToOffset(info_, data_rva, size, &data_at)) {
                    problem_ = "resource data outside the file";
                    return false;
                }
                child.data.assign(file_.begin() + data_at, file_.begin() + data_at + size);
                child.code_page = Get32(file_, entry + 8);
                child.reserved = Get32(file_, entry + 12);
            }
            node->children.push_back(std::move(child));
        }
        return true;
    }

    const std::vector<uint8_t>& file_;
    const PeInfo& info_;
    size_t nodes_ = 0;
    std::string problem_;
};

// Named entries first (the format counts them first), each group in the order it came.
std::vector<const ResourceNode*> InWriteOrder(const ResourceNode& directory) {
    std::vector<const ResourceNode*> order;
    for (const ResourceNode& child : directory.children)
        if (child.named) order.push_back(&child);
    for (const ResourceNode& child : directory.children)
        if (!child.named) order.push_back(&child);
    return order;
}

// Writes the tree in the usual order: every directory table (breadth first), the names, the data entries,
// then the data, each data block aligned to 8 bytes. Offsets are relative to the tree's start; data
// entries hold addresses, so the tree's own address `rva` is needed.
class TreeWriter {
public:
    std::vector<uint8_t> Write(const ResourceNode& root, uint32_t rva) {
        // Pass 1: positions.
        std::vector<const ResourceNode*> directories = {&root};
        for (size_t i = 0; i < directories.size(); ++i) {
            for (const ResourceNode* child : InWriteOrder(*directories[i])) {
                if (child->is_directory) directories.push_back(child);
            }
        }
        size_t pos = 0;
        for (const ResourceNode* d : directories) {
            directory_at_[d] = pos;
            pos += 16 + 8 * d->children.size();
        }
        std::vector<const ResourceNode*> leaves;
        for (const ResourceNode* d : directories) {
            for (const ResourceNode* child : InWriteOrder(*d)) {
                if (child->named) {
                    name_at_[child] = pos;
                    pos += 2 + 2 * child->name.size();
                }
                if (!child->is_directory) leaves.push_back(child);
            }
        }
        pos = AlignUp(pos, 4);
        for (const ResourceNode* leaf : leaves) {
            entry_at_[leaf] = pos;
            pos += 16;
        }
        for (const ResourceNode* leaf : leaves) {
            pos = AlignUp(pos, 8);
            data_at_[leaf] = pos;
            pos += leaf->data.size();
        }

        // Pass 2: bytes.
        std::vector<uint8_t> out(pos, 0);
        for (const ResourceNode* d : directories) {
            const size_t at = directory_at_[d];
            Put32(&out, at, d->characteristics);
            Put32(&out, at + 4, d->time_date_stamp);
            Put16(&out, at + 8, d->major_version);
            Put16(&out, at + 10, d->minor_version);
            const std::vector<const ResourceNode*> order = InWriteOrder(*d);
            uint16_t named = 0;
            for (const ResourceNode* child : order) named += child->named ? 1 : 0;
            Put16(&out, at + 12, named);
            Put16(&out, at + 14, static_cast<uint16_t>(order.size() - named));
            for (size_t i = 0; i < order.size(); ++i) {
                const ResourceNode* child = order[i];
                const uint32_t key = child->named ? 0x80000000u | static_cast<uint32_t>(name_at_[child]) : child->id;
                const uint32_t target = child->is_directory ? 0x80000000u | static_cast<uint32_t>(directory_at_[child])
                                                            : static_cast<uint32_t>(entry_at_[child]);
                Put32(&out, at + 16 + 8 * i, key);
                Put32(&out, at + 20 + 8 * i, target);
                if (child->named) {
                    const size_t name = name_at_[child];
                    Put16(&out, name, static_cast<uint16_t>(child->name.size()));
                    for (size_t c = 0; c < child->name.size(); ++c) Put16(&out, name + 2 + 2 * c, child->name[c]);
                }
            }
        }
        for (const ResourceNode* leaf : leaves) {
            const size_t at = entry_at_[leaf];
            Put32(&out, at, rva + static_cast<uint32_t>(data_at_[leaf]));
            Put32(&out, at + 4, static_cast<uint32_t>(leaf->data.size()));
            Put32(&out, at + 8, leaf->code_page);
            Put32(&out, at + 12, leaf->reserved);
            std::copy(leaf->data.begin(), leaf->data.end(), out.begin() + data_at_[leaf]);
        }
        return out;
    }

private:
    // Keyed by node address: the tree is not changed while it is written.
    std::map<const ResourceNode*, size_t> directory_at_, name_at_, entry_at_, data_at_;
};

ResourceNode* FindChild(ResourceNode* directory, uint32_t id) {
    for (ResourceNode& child : directory->children)
        if (!child.named && child.id == id) return &child;
    return nullptr;
}

// The child with `id`, inserted among the numbered children in ascending order when missing.
ResourceNode* FindOrAddDirectory(ResourceNode* directory, uint32_t id) {
    if (ResourceNode* found = FindChild(directory, id)) return found;
    auto at = directory->children.begin();
    while (at != directory->children.end() && (at->named || at->id < id)) ++at;
    ResourceNode child;
    child.id = id;
    child.is_directory = true;
    return &*directory->children.insert(at, std::move(child));
}

// The PE checksum: 16-bit words with the carry folded back in, the checksum field counted as zero, plus the
// file's length.
uint32_t PeChecksum(const std::vector<uint8_t>& file, size_t checksum_offset) {
    const auto byte = [&](size_t at) -> uint32_t {
        if (at >= file.size() || (at >= checksum_offset && at < checksum_offset + 4)) return 0;
        return file[at];
    };
    uint64_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        sum += byte(i) | byte(i + 1) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

size_t CountLeaves(const ResourceNode& node) {
    if (!node.is_directory) return 1;
    size_t count = 0;
    for (const ResourceNode& child : node.children) count += CountLeaves(child);
    return count;
}

}  // namespace

bool ResourceNode::operator==(const ResourceNode& o) const {
    return named == o.named && id == o.id && name == o.name && is_directory == o.is_directory &&
           characteristics == o.characteristics && time_date_stamp == o.time_date_stamp &&
           major_version == o.major_version && minor_version == o.minor_version && children == o.children &&
           data == o.data && code_page == o.code_page && reserved == o.reserved;
}

std::string DescribePe(const PeInfo& info) { return info.pe32_plus ? "PE32+ (x86-64)" : "PE32 (i386)"; }

bool ReadPeInfo(const std::vector<uint8_t>& file, PeInfo* info, std::string* error) {
    Layout layout;
    *info = PeInfo();
    return ReadLayout(file, &layout, info, error);
}

bool ReadResourceTree(const std::vector<uint8_t>& file, const PeInfo& info, ResourceNode* root, std::string* error) {
    *root = ResourceNode();
    root->is_directory = true;
    if (info.resource_rva == 0) return true;
    return TreeReader(file, info).Read(root, error);
}

bool FindSkinPackage(const ResourceNode& root, std::vector<uint8_t>* package, std::string* error) {
    ResourceNode& mutable_root = const_cast<ResourceNode&>(root);  // FindChild only reads
    const ResourceNode* type = FindChild(&mutable_root, kRtRcdata);
    const ResourceNode* name = type ? FindChild(const_cast<ResourceNode*>(type), kSkinPackageId) : nullptr;
    if (!name || name->children.empty()) {
        *error = "holds no skin package (no resource RCDATA 900)";
        return false;
    }
    *package = name->children.front().data;
    return true;
}

void SetSkinPackage(ResourceNode* root, const std::vector<uint8_t>& package) {
    ResourceNode* name = FindOrAddDirectory(FindOrAddDirectory(root, kRtRcdata), kSkinPackageId);
    ResourceNode leaf;
    if (!name->children.empty()) leaf = name->children.front();
    leaf.is_directory = false;
    leaf.children.clear();
    leaf.data = package;
    name->children.assign(1, std::move(leaf));
}

bool RewriteResources(const std::vector<uint8_t>& file, const PeInfo& info, const ResourceNode& root,
                      std::vector<uint8_t>* out, EmbedReport* report, std::string* error) {
    *report = EmbedReport();
    Layout layout;
    PeInfo fresh;  // the same headers again, read for the places of their fields
    if (!ReadLayout(file, &layout, &fresh, error)) return false;

    // The data kept in front of the new section: the whole file, less a certificate table at its end.
    size_t keep = file.size();
    if (info.certificate_size != 0) {
        report->certificate_dropped = true;
        if (info.certificate_offset < file.size() && uint64_t{info.certificate_offset} + info.certificate_size + 8 >= file.size())
            keep = info.certificate_offset;
    }

    // The section that holds the current tree, when the tree starts it.
    int old_index = -1;
    for (size_t i = 0; i < info.sections.size(); ++i)
        if (info.resource_rva != 0 && info.sections[i].virtual_address == info.resource_rva) old_index = static_cast<int>(i);
    const size_t count = info.sections.size();
    const bool reuse_last = old_index == static_cast<int>(count) - 1;

    PeSection section;
    section.name = ".rsrc";
    section.characteristics = old_index >= 0 ? info.sections[old_index].characteristics : kDefaultResourceCharacteristics;
    size_t header_at = layout.section_table + (reuse_last ? count - 1 : count) * kSectionHeaderBytes;
    if (reuse_last) {
        const PeSection& old = info.sections.back();
        section.virtual_address = old.virtual_address;
        // Its old bytes are the file's tail: the new ones take their place.
        if (old.raw_size != 0 && AlignUp(uint64_t{old.raw_pointer} + old.raw_size, info.file_alignment) >= keep)
            keep = std::min<size_t>(keep, old.raw_pointer);
    } else {
        if (count >= kMaxSections) {
            *error = "has the most sections a program may have; no room for a new resource section";
            return false;
        }
        // The new header goes after the last one: that space must be free and inside the headers.
        size_t first_raw = info.size_of_headers;
        for (const PeSection& s : info.sections)
            if (s.raw_size != 0) first_raw = std::min<size_t>(first_raw, s.raw_pointer);
        bool free_space = header_at + kSectionHeaderBytes <= first_raw;
        for (size_t i = 0; free_space && i < kSectionHeaderBytes; ++i) free_space = file[header_at + i] == 0;
        if (!free_space) {
            *error = "has no free room in its headers for another section";
            return false;
        }
        const PeSection& last = info.sections.back();
        section.virtual_address = static_cast<uint32_t>(
            AlignUp(uint64_t{last.virtual_address} + std::max(last.virtual_size, last.raw_size), info.section_alignment));
    }
    const std::vector<uint8_t> tree = TreeWriter().Write(root, section.virtual_address);
    section.virtual_size = static_cast<uint32_t>(tree.size());
    section.raw_size = static_cast<uint32_t>(AlignUp(tree.size(), info.file_alignment));
    section.raw_pointer = static_cast<uint32_t>(AlignUp(keep, info.file_alignment));
    const uint64_t image_size = AlignUp(uint64_t{section.virtual_address} + section.virtual_size, info.section_alignment);
    if (image_size > 0xFFFFFFFFull || uint64_t{section.raw_pointer} + section.raw_size > 0xFFFFFFFFull) {
        *error = "would grow past 4 GiB";
        return false;
    }

    *out = std::vector<uint8_t>(file.begin(), file.begin() + keep);
    out->resize(section.raw_pointer, 0);
    out->insert(out->end(), tree.begin(), tree.end());
    out->resize(uint64_t{section.raw_pointer} + section.raw_size, 0);

    // The section header.
    std::fill(out->begin() + header_at, out->begin() + header_at + kSectionHeaderBytes, 0);
    std::copy(section.name.begin(), section.name.end(), out->begin() + header_at);
    Put32(out, header_at + 8, section.virtual_size);
    Put32(out, header_at + 12, section.virtual_address);
    Put32(out, header_at + 16, section.raw_size);
    Put32(out, header_at + 20, section.raw_pointer);
    Put32(out, header_at + 36, section.characteristics);
    if (!reuse_last) {
        Put16(out, layout.coff + 2, static_cast<uint16_t>(count + 1));
        report->added_section = true;
        // The old tree stays mapped where code may not look for it any more; its section keeps its place
        // (sections must stay contiguous) under a name that says it is retired.
        if (old_index >= 0 && info.sections[old_index].name == ".rsrc") {
            const size_t old_at = layout.section_table + old_index * kSectionHeaderBytes;
            static const char kRetired[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
            std::copy(kRetired, kRetired + 8, out->begin() + old_at);
            report->retired_section = ".oldrsrc";
        }
    }
    // Size of initialised data: the new section's bytes in, the replaced ones out.
    const size_t initialised_at = layout.optional + 8;
    int64_t initialised = Get32(*out, initialised_at);
    initialised += section.raw_size;
    if (reuse_last) initialised -= info.sections.back().raw_size;
    Put32(out, initialised_at, static_cast<uint32_t>(std::max<int64_t>(initialised, 0)));
    Put32(out, layout.optional + 56, static_cast<uint32_t>(image_size));
    Put32(out, layout.data_directories + kResourceDirectory * 8, section.virtual_address);
    Put32(out, layout.data_directories + kResourceDirectory * 8 + 4, section.virtual_size);
    if (report->certificate_dropped) {
        Put32(out, layout.data_directories + kCertificateDirectory * 8, 0);
        Put32(out, layout.data_directories + kCertificateDirectory * 8 + 4, 0);
    }
    if (info.checksum != 0) {
        Put32(out, info.checksum_offset, PeChecksum(*out, info.checksum_offset));
        report->checksum_updated = true;
    }
    report->resources_kept = CountLeaves(root) - 1;
    return true;
}

}  // namespace qn::tool

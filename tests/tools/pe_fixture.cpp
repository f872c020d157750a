/*
 * Builds small PE programs for tests and reads them back. MakeProgram lays out a headers block, a
 * .text section, an optional .rsrc section from ResourceTree and an optional .reloc section, then
 * may append a certificate table. FindFixtureResource and SectionNames parse such a file again
 * through the same header offsets, with Read32 and OptionalHeaderAt shared with callers. The
 * resource tree carries absolute RVAs, so it is built for a fixed address that the section layout
 * must then produce.
 */
#include "pe_fixture.h"

#include <algorithm>
#include <cstring>

namespace qn::test {
namespace {

constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Read16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
// Rounds up to a multiple of `a`: Align(0x180, 0x1000) is 0x1000, and Align(88, 8) stays 88.
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// A resource tree of numbered entries only, at address `rva`: root, one directory per type, one per name,
// then the data entries and the data.
std::vector<uint8_t> ResourceTree(const std::vector<FixtureResource>& resources, uint32_t rva) {
    // Resources are grouped by type, then by name; languages keep their input order, and
    // duplicates stay as separate entries.
    struct Name {
        uint32_t id;
        std::vector<const FixtureResource*> languages;
    };
    struct Type {
        uint32_t id;
        std::vector<Name> names;
    };
    std::vector<Type> types;
    for (const FixtureResource& r : resources) {
        auto type = std::find_if(types.begin(), types.end(), [&](const Type& t) { return t.id == r.type; });
        if (type == types.end()) type = types.insert(types.end(), Type{r.type, {}});
        auto name = std::find_if(type->names.begin(), type->names.end(), [&](const Name& n) { return n.id == r.name; });
        if (name == type->names.end()) name = type->names.insert(type->names.end(), Name{r.name, {}});
        // Keeps pointers into `resources`, which outlives this function's use of them.
        name->languages.push_back(&r);
    }
    // Types and names are sorted by id, so the output does not depend on the order of `resources`.
    std::sort(types.begin(), types.end(), [](const Type& a, const Type& b) { return a.id < b.id; });
    for (Type& t : types) std::sort(t.names.begin(), t.names.end(), [](const Name& a, const Name& b) { return a.id < b.id; });

    // Every directory is a 16-byte header plus 8 bytes per entry. Root, type and name directories
    // come first, then one 16-byte data entry per resource. For example, one resource gives 24 +
    // 24 + 24 bytes of directories, so the data entries begin at 72 and the header part ends at
    // 88.
    size_t size = 16 + 8 * types.size();
    for (const Type& t : types) {
        size += 16 + 8 * t.names.size();
        for (const Name& n : t.names) size += 16 + 8 * n.languages.size();
    }
    const size_t entries_at = size;
    size += 16 * resources.size();
    std::vector<uint8_t> out(size, 0);
    // Directories are placed in walk order: each type's directory is followed directly by its
    // names' directories. This matches the sum above.
    size_t next_directory = 16 + 8 * types.size();
    size_t next_entry = entries_at;
    // Offset 14 holds the count of id entries; the named-entry count at 12 stays 0.
    Put16(out, 14, static_cast<uint32_t>(types.size()));
    for (size_t ti = 0; ti < types.size(); ++ti) {
        const Type& t = types[ti];
        const size_t type_at = next_directory;
        next_directory += 16 + 8 * t.names.size();
        Put32(out, 16 + 8 * ti, t.id);
        // The high bit marks a subdirectory; the offset that follows is relative to the tree's
        // start.
        Put32(out, 20 + 8 * ti, 0x80000000u | static_cast<uint32_t>(type_at));
        Put16(out, type_at + 14, static_cast<uint32_t>(t.names.size()));
        for (size_t ni = 0; ni < t.names.size(); ++ni) {
            const Name& n = t.names[ni];
            const size_t name_at = next_directory;
            next_directory += 16 + 8 * n.languages.size();
            Put32(out, type_at + 16 + 8 * ni, n.id);
            Put32(out, type_at + 20 + 8 * ni, 0x80000000u | static_cast<uint32_t>(name_at));
            Put16(out, name_at + 14, static_cast<uint32_t>(n.languages.size()));
            for (size_t li = 0; li < n.languages.size(); ++li) {
                const FixtureResource* r = n.languages[li];
                Put32(out, name_at + 16 + 8 * li, r->language);
                // Without the high bit, the language entry points at a data entry rather than a
                // directory.
                Put32(out, name_at + 20 + 8 * li, static_cast<uint32_t>(next_entry));
                // Each payload starts on an 8-byte boundary after the previous one. In the
                // one-resource example, 5 bytes of data land at offset 88, with RVA rva + 88.
                out.resize(Align(static_cast<uint32_t>(out.size()), 8), 0);
                Put32(out, next_entry, rva + static_cast<uint32_t>(out.size()));
                Put32(out, next_entry + 4, static_cast<uint32_t>(r->data.size()));
                out.insert(out.end(), r->data.begin(), r->data.end());
                next_entry += 16;
            }
        }
    }
    return out;
}

}  // namespace

uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened first, so shifting it by 24 never overflows a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// e_lfanew at 60, plus 4 for the signature and 20 for the COFF header.
size_t OptionalHeaderAt(const std::vector<uint8_t>& file) { return Read32(file, 60) + 24; }

std::vector<uint8_t> MakeProgram(const FixtureProgram& p) {
    struct Section {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t characteristics;
        uint32_t rva = 0;
        uint32_t raw = 0;
    };
    std::vector<Section> sections;
    // A one-page .text fills 0x1000 to 0x2000, which places .rsrc at exactly resource_rva. A
    // larger .text would move .rsrc away from the RVAs already written into its tree.
    sections.push_back({".text", std::vector<uint8_t>(0x180, 0xC3), 0x60000020});
    const uint32_t resource_rva = 0x2000;
    if (p.with_resources) sections.push_back({".rsrc", ResourceTree(p.resources, resource_rva), 0x40000040});
    // Without .reloc, .rsrc is the last section when there are resources.
    if (!p.resources_last) {
        std::vector<uint8_t> relocations(0x40, 0);
        std::memcpy(relocations.data(), "relocations", 11);
        sections.push_back({".reloc", relocations, 0x42000040});
    }
    uint32_t rva = 0x1000;
    uint32_t raw = kFixtureText;
    // Each section's address and file offset advance by its size rounded to the section and file
    // alignments. The final `rva` becomes the image size, and the final `raw` becomes the file
    // length.
    for (Section& s : sections) {
        s.rva = rva;
        s.raw = raw;
        rva += Align(static_cast<uint32_t>(s.data.size()), kSectionAlignment);
        raw += Align(static_cast<uint32_t>(s.data.size()), kFileAlignment);
    }

    std::vector<uint8_t> file(raw, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 60, 0x80);
    std::memcpy(&file[0x80], "PE\0\0", 4);
    const size_t coff = 0x84;
    const uint32_t optional_size = p.pe32_plus ? 0xF0 : 0xE0;
    // A zero machine or zero characteristics falls back to defaults: AMD64 or i386, executable,
    // large-address-aware for PE32+ and 32-bit-machine for PE32.
    Put16(file, coff, p.machine ? p.machine : (p.pe32_plus ? 0x8664 : 0x014C));
    Put16(file, coff + 2, static_cast<uint32_t>(sections.size()));
    Put16(file, coff + 16, optional_size);
    Put16(file, coff + 18, p.characteristics ? p.characteristics : (p.pe32_plus ? 0x0022 : 0x0102));
    const size_t opt = coff + 20;
    Put16(file, opt, p.pe32_plus ? 0x020B : 0x010B);
    Put32(file, opt + 16, 0x1000);  // entry point
    Put32(file, opt + 20, 0x1000);  // base of code
    // PE32+ stores a 64-bit image base at opt+24. PE32 keeps base of data at opt+24 and its 32-bit
    // image base at opt+28.
    if (p.pe32_plus) {
        Put32(file, opt + 24, 0x40000000);
        Put32(file, opt + 28, 0x1);  // image base 0x140000000
    } else {
        Put32(file, opt + 28, 0x400000);
    }
    Put32(file, opt + 32, kSectionAlignment);
    Put32(file, opt + 36, kFileAlignment);
    Put16(file, opt + 40, 4);  // operating system 4.0
    Put16(file, opt + 48, 5);  // subsystem 5.2
    Put16(file, opt + 50, 2);
    Put32(file, opt + 56, rva);  // size of image
    Put32(file, opt + 60, kFixtureHeaders);
    Put32(file, opt + 64, p.checksum);
    Put16(file, opt + 68, 2);  // GUI
    // The 16 data directories follow the fixed fields, whose length differs by 16 bytes between
    // PE32 and PE32+. Their count is stored in the four bytes just before them.
    const size_t directories = opt + (p.pe32_plus ? 112 : 96);
    Put32(file, directories - 4, 16);
    if (p.with_resources) {
        // Directory 2 is the resource table; sections[1] is .rsrc whenever resources are present.
        Put32(file, directories + 16, resource_rva);
        Put32(file, directories + 20, static_cast<uint32_t>(sections[1].data.size()));
    }
    const size_t table = opt + optional_size;
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        const size_t at = table + 40 * i;
        std::memcpy(&file[at], s.name, std::strlen(s.name));
        Put32(file, at + 8, static_cast<uint32_t>(s.data.size()));
        Put32(file, at + 12, s.rva);
        Put32(file, at + 16, Align(static_cast<uint32_t>(s.data.size()), kFileAlignment));
        Put32(file, at + 20, s.raw);
        Put32(file, at + 36, s.characteristics);
        std::copy(s.data.begin(), s.data.end(), file.begin() + s.raw);
    }
    if (p.signed_program) {
        // WIN_CERTIFICATE: length, revision 2.0, PKCS#7 signed data, then (here meaningless) bytes.
        std::vector<uint8_t> certificate(64, 0x5A);
        Put32(certificate, 0, 64);
        Put16(certificate, 4, 0x0200);
        Put16(certificate, 6, 0x0002);
        // Directory 4, the certificate table, holds a file offset, not an RVA. The certificate
        // therefore sits after the last section, outside any section.
        Put32(file, directories + 32, static_cast<uint32_t>(file.size()));
        Put32(file, directories + 36, 64);
        file.insert(file.end(), certificate.begin(), certificate.end());
    }
    return file;
}

bool FindFixtureResource(const std::vector<uint8_t>& file, uint32_t type, uint32_t name, uint16_t language,
                         std::string* data) {
    const size_t opt = OptionalHeaderAt(file);
    const bool plus = Read16(file, opt) == 0x020B;
    const size_t directories = opt + (plus ? 112 : 96);
    const uint32_t root_rva = Read32(file, directories + 16);
    // SizeOfOptionalHeader sits at COFF offset 16 and the section count at COFF offset 2, so files
    // built here with either header size are read correctly.
    const size_t sections = opt + Read16(file, Read32(file, 60) + 20);
    const uint32_t count = Read16(file, Read32(file, 60) + 6);
    // Maps an RVA through the section whose raw size covers it. It returns 0 when no section does;
    // 0 can mean failure because offset 0 is the MZ header.
    auto offset_of = [&](uint32_t rva) -> size_t {
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = sections + 40 * i;
            const uint32_t va = Read32(file, at + 12);
            if (rva >= va && rva < va + Read32(file, at + 16)) return Read32(file, at + 20) + (rva - va);
        }
        return 0;
    };
    const size_t root = offset_of(root_rva);
    if (root_rva == 0 || root == 0) return false;
    // One level: the entry with `id`, or the first one for 0xFFFF; its target relative to the root.
    auto step = [&](size_t directory, uint32_t id, uint32_t* target) {
        // Named and id entries are both scanned, with keys compared as numbers only.
        const uint32_t entries = Read16(file, directory + 12) + Read16(file, directory + 14);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint32_t key = Read32(file, directory + 16 + 8 * i);
            // Passing 0xFFFF as `id` takes a directory's first entry, which lets callers match any
            // language.
            if (id == 0xFFFF || key == id) {
                *target = Read32(file, directory + 20 + 8 * i) & 0x7FFFFFFFu;
                return true;
            }
        }
        return false;
    };
    uint32_t type_at = 0, name_at = 0, entry_at = 0;
    if (!step(root, type, &type_at) || !step(root + type_at, name, &name_at) ||
        !step(root + name_at, language, &entry_at))
        return false;
    const size_t entry = root + entry_at;
    const size_t at = offset_of(Read32(file, entry));
    // The data entry holds the payload's RVA and size; the bytes are copied from that RVA's file
    // offset.
    data->assign(reinterpret_cast<const char*>(&file[at]), Read32(file, entry + 4));
    return true;
}

std::vector<std::string> SectionNames(const std::vector<uint8_t>& file) {
    const size_t pe = Read32(file, 60);
    const size_t table = pe + 24 + Read16(file, pe + 20);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < Read16(file, pe + 6); ++i) {
        const char* name = reinterpret_cast<const char*>(&file[table + 40 * i]);
        // A name that fills all 8 bytes has no terminating NUL, so strnlen bounds it.
        names.emplace_back(name, strnlen(name, 8));
    }
    return names;
}

}  // namespace qn::test

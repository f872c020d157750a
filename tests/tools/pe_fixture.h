#pragma once
// Small Windows programs made byte by byte for the embed tests, written from the PE layout independently of
// the tool's own reader and writer: headers, a code section, a resource section with a chosen tree, and
// optionally a relocation section after it and a certificate table at the end. And a reader that finds one
// resource the way the loader walks the tree, to check what the tool wrote.

#include <cstdint>
#include <string>
#include <vector>

namespace qn::test {

struct FixtureResource {
    uint32_t type;
    uint32_t name;
    uint16_t language;
    std::string data;
};

struct FixtureProgram {
    bool pe32_plus = true;
    uint16_t machine = 0;          // 0: i386 or x86-64 to match the header
    uint16_t characteristics = 0;  // 0: an executable
    bool resources_last = false;   // else a relocation section follows the resources
    bool with_resources = true;
    bool signed_program = false;   // a certificate table at the end of the file
    uint32_t checksum = 0x00012345;
    std::vector<FixtureResource> resources;
};

// Section file offsets and addresses the fixture uses.
constexpr uint32_t kFixtureHeaders = 0x400;
constexpr uint32_t kFixtureText = 0x400;  // .text raw data, 0x200 bytes, at address 0x1000

std::vector<uint8_t> MakeProgram(const FixtureProgram& program);

// The data of resource (type, name, language) found by walking the tree as the loader does; false when
// it is missing. `language` 0xFFFF takes the first language.
bool FindFixtureResource(const std::vector<uint8_t>& file, uint32_t type, uint32_t name, uint16_t language,
                         std::string* data);

// Section names in table order.
std::vector<std::string> SectionNames(const std::vector<uint8_t>& file);

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at);
// File offset of the optional header.
size_t OptionalHeaderAt(const std::vector<uint8_t>& file);

}  // namespace qn::test

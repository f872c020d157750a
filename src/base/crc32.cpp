#include "base/crc32.h"

#include <array>
#include <cstring>

namespace qn {
namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the classic byte table; table k advances table k-1 by one more zero byte, which lets the
// main loop fold eight input bytes per step.
constexpr CrcTables MakeTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kTables = MakeTables();

inline uint32_t LoadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void Crc32Update(uint32_t* state, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t crc = *state;
    // The second word does not depend on the running CRC, so its lookups are started first and overlap
    // with the previous step's chain.
    const auto step = [](uint32_t state, const uint8_t* at) {
        const auto& t = kTables;
        uint32_t w1 = LoadLittleEndian32(at + 4);
        uint32_t independent = t[3][w1 & 0xFF] ^ t[2][(w1 >> 8) & 0xFF] ^ t[1][(w1 >> 16) & 0xFF] ^ t[0][w1 >> 24];
        uint32_t s = state ^ LoadLittleEndian32(at);
        return independent ^ t[7][s & 0xFF] ^ t[6][(s >> 8) & 0xFF] ^ t[5][(s >> 16) & 0xFF] ^ t[4][s >> 24];
    };
    while (length >= 32) {
        crc = step(crc, p);
        crc = step(crc, p + 8);
        crc = step(crc, p + 16);
        crc = step(crc, p + 24);
        p += 32;
        length -= 32;
    }
    while (length >= 8) {
        crc = step(crc, p);
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    *state = crc;
}

uint32_t Crc32(const void* data, size_t length) {
    uint32_t state = 0xFFFFFFFFu;
    Crc32Update(&state, data, length);
    return ~state;
}

}  // namespace qn

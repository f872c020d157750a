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
    const auto& t = kTables;
    while (length >= 8) {
        uint32_t s = crc ^ LoadLittleEndian32(p);
        uint32_t w1 = LoadLittleEndian32(p + 4);
        crc = t[7][s & 0xFF] ^ t[6][(s >> 8) & 0xFF] ^ t[5][(s >> 16) & 0xFF] ^ t[4][s >> 24] ^ t[3][w1 & 0xFF] ^
              t[2][(w1 >> 8) & 0xFF] ^ t[1][(w1 >> 16) & 0xFF] ^ t[0][w1 >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    *state = crc;
}

uint32_t Crc32(const void* data, size_t length) {
    uint32_t state = 0xFFFFFFFFu;
    Crc32Update(&state, data, length);
    return ~state;
}

}  // namespace qn

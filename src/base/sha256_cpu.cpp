/*
 * Computes SHA-256 with the x86 SHA instructions. Update fills a 64-byte buffer and hands whole
 * blocks to CompressBlocks, which keeps the eight state words in the vector layout the
 * instructions use and converts them back to plain order after each call. Finish feeds the padding
 * through Update and reads the state out big-endian. CpuHasSha256Instructions checks the processor
 * once. On other machines CompressBlocks does nothing, so an instance may only be created when
 * that check is true.
 */
#include "base/sha256_cpu.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QN_SHA_X86 1
#endif

namespace qn {
namespace {

constexpr uint32_t kInitialState[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                       0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

#ifdef QN_SHA_X86

// The 16-byte alignment lets each group of four constants be read with the aligned load in the
// round loop.
alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// `blocks` whole 64-byte blocks into `state`. The instructions keep the eight working variables as two vectors,
// A B E F and C D G H; sha256rnds2 runs two rounds, so each group of four message words takes two of them.
// force_align_arg_pointer: 32-bit Windows only promises a 4-byte aligned stack, and vectors may spill.
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer)) void CompressBlocks(uint32_t* state,
                                                                                          const uint8_t* data,
                                                                                          size_t blocks) {
    // Reverses the bytes of each 32-bit lane, because message words are big-endian while the lanes
    // are little-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // These shuffles turn a..h memory order into the ABEF and CDGH vectors that sha256rnds2 takes.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        // Kept for the feed-forward: after the block's 64 rounds, its starting state is added
        // back.
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i w[4];  // message words 4i..4i+3 of the group i, kept in w[i % 4]
#pragma GCC unroll 16
        // Sixteen groups of four words make the block's 64 rounds.
        for (int i = 0; i < 16; ++i) {
            if (i < 4) {
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
            } else {
                // W[t..t+3] from W[t-16..t-1]: msg1 adds sigma0, the alignr brings W[t-7..t-4], msg2 adds sigma1.
                __m128i next = _mm_sha256msg1_epu32(w[i % 4], w[(i + 1) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4));
                w[i % 4] = _mm_sha256msg2_epu32(next, w[(i + 3) % 4]);
            }
            __m128i wk =
                _mm_add_epi32(w[i % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
            // The first call yields the new ABEF while the old ABEF now plays CDGH, so passing the
            // pair back swapped leaves both names correct after four rounds. The shuffle moves the
            // group's upper two words into place for the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }

    // Back from the ABEF/CDGH layout to a..h order for the store.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#else

// Lets the class build where the instructions do not exist; CpuHasSha256Instructions returns false
// there.
void CompressBlocks(uint32_t*, const uint8_t*, size_t) {}

#endif

}  // namespace

// Leaf 1 ECX bits 9 and 19 are SSSE3 and SSE4.1, and leaf 7 EBX bit 29 is the SHA extensions. The
// static runs the check only once, with thread-safe initialisation.
bool CpuHasSha256Instructions() {
#ifdef QN_SHA_X86
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool ssse3 = (c & (1u << 9)) != 0;
        const bool sse41 = (c & (1u << 19)) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        const bool sha = (b & (1u << 29)) != 0;
        return ssse3 && sse41 && sha;
    }();
    return available;
#else
    return false;
#endif
}

Sha256Cpu::Sha256Cpu() { std::memcpy(state_, kInitialState, sizeof(state_)); }

// Example: with 60 bytes buffered and 10 passed, 4 bytes complete the buffered block, which is
// compressed, and the last 6 become the new buffer. Whole blocks beyond that are compressed
// straight from the caller's memory without a copy.
void Sha256Cpu::Update(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    length_bytes_ += length;
    if (buffered_ > 0) {
        const size_t take = length < 64 - buffered_ ? length : 64 - buffered_;
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        length -= take;
        // Still short of a block, so the whole input has gone into the buffer.
        if (buffered_ < 64) return;
        CompressBlocks(state_, buffer_, 1);
        buffered_ = 0;
    }
    if (length >= 64) {
        CompressBlocks(state_, p, length / 64);
        p += length / 64 * 64;
        length %= 64;
    }
    std::memcpy(buffer_, p, length);
    buffered_ = length;
}

Sha256Digest Sha256Cpu::Finish() {
    // The padding: one 1 bit, zeros up to 56 bytes into a block, then the length in bits, big-endian.
    const uint64_t bits = length_bytes_ * 8;
    uint8_t tail[72] = {0x80};
    // zeros counts the 0x80 byte too. Example: 10 bytes buffered gives 46, so 10 + 46 + 8 = 64
    // bytes. 60 buffered gives 60, making 128 bytes over two blocks. The largest case, 56
    // buffered, needs 64 + 8 = 72 bytes, the size of tail.
    const size_t zeros = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) tail[zeros + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(tail, zeros + 8);
    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        // Each state word goes out most significant byte first.
        digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
    }
    return digest;
}

}  // namespace qn

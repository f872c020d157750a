// Delta updates: the block index parser on hostile input, the scan of an old file for the index's blocks
// (at any offset) and the plan of copies and container ranges. SHA-256 comes from OpenSSL.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "engine/delta.h"

namespace qn {
namespace {

// 4096 is the smallest block size the index parser accepts, as the refusal cases below show; it is
// the default block size in these tests.
constexpr uint32_t kBlock = 4096;

// Repeatable pseudo-random bytes from a shift-and-xor generator, each byte taken from the top
// eight bits of the state. Different seeds give unrelated data, so noise blocks are not expected
// to match a file's blocks.
std::vector<uint8_t> Noise(size_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// Strong hash handed to the scanner: the first 8 bytes of the block's SHA-256. It never reports
// failure, unlike failing_hash further down.
bool StrongPrefix(const uint8_t* data, size_t length, uint8_t prefix[8]) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data, length, digest);
    std::memcpy(prefix, digest, 8);
    return true;
}

// The index of `file` as the publisher writes it; every block stored as if it took 1000 bytes (or its
// worst case, when that is less).
DeltaIndex IndexOf(const std::vector<uint8_t>& file, uint32_t block_bytes = kBlock, uint32_t stored = 1000) {
    DeltaIndex index;
    index.block_bytes = block_bytes;
    index.file_bytes = file.size();
    // Blocks are cut every block_bytes from offset 0, and the last one holds the remainder. A file
    // of 3*4096+100 bytes thus gives four blocks, the last of 100 bytes.
    for (size_t start = 0; start < file.size(); start += block_bytes) {
        const size_t length = std::min<size_t>(block_bytes, file.size() - start);
        DeltaBlock block{};
        block.weak = DeltaWeakChecksum(file.data() + start, length);
        block.crc32 = Crc32(file.data() + start, length);
        StrongPrefix(file.data() + start, length, block.strong);
        // The stored length is capped at DeltaMaxStoredBytes, so a 100-byte block asked to take
        // 1000 gets 177.
        block.stored_bytes = static_cast<uint32_t>(std::min<uint64_t>(stored, DeltaMaxStoredBytes(length)));
        index.blocks.push_back(block);
        // container_bytes is the sum of all stored lengths, and the parser checks the header's
        // value against it.
        index.container_bytes += block.stored_bytes;
    }
    return index;
}

// Scans `old_file`, handing it over in reads of `step` bytes (reads of odd sizes cross every boundary).
std::vector<uint64_t> Scan(const DeltaIndex& index, const std::vector<uint8_t>& old_file, size_t step = 300007) {
    // Position in old_file; each call to the read lambda moves it on by what it hands over.
    size_t at = 0;
    const DeltaRead read = [&](uint8_t* buffer, size_t capacity, size_t* got) {
        *got = std::min({capacity, step, old_file.size() - at});
        if (*got) std::memcpy(buffer, old_file.data() + at, *got);
        at += *got;
        return true;
    };
    std::vector<uint64_t> found;
    DeltaScanStats stats;
    std::wstring error;
    // The wide error is narrowed char by char only so that gtest can print it.
    EXPECT_TRUE(ScanDeltaSource(index, read, StrongPrefix, &found, &stats, &error)) << std::string(error.begin(), error.end());
    // old_bytes must count every byte handed over, so the scanner drops no read.
    EXPECT_EQ(stats.old_bytes, old_file.size());
    return found;
}

// `a` is taken by value, so the caller's vector is left as it was and the result is returned.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes from `from` up to, but not including, `to`.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to);
}

TEST(DeltaIndex, WeakChecksumOfCheckString) {
    // a = 477 (the digits' codes summed), b = 9*'1' + 8*'2' + ... + 1*'9' = 2325, both worked out by hand.
    EXPECT_EQ(DeltaWeakChecksum(reinterpret_cast<const uint8_t*>("123456789"), 9), 477u + 65536u * 2325u);
    // The sums wrap at 65536: 70000 bytes of 0xFF give a = 70000 * 255 mod 65536.
    const std::vector<uint8_t> ones(70000, 0xFF);
    // b adds up each running value of a, that is 255 * (1 + 2 + ... + 70000), done in 64 bits
    // before taking it mod 65536.
    const uint64_t b = 255ull * 70000 * 70001 / 2;
    EXPECT_EQ(DeltaWeakChecksum(ones.data(), ones.size()), (70000u * 255u) % 65536u + 65536u * (b % 65536u));
}

TEST(DeltaIndex, BlockSizeKeepsLargeFilesSmall) {
    // The block size starts at 16384 and doubles until the file fits in 131072 blocks. 2 GiB is
    // exactly 131072 blocks of 16384, one byte more needs 32768, and 16 GiB needs 131072-byte
    // blocks.
    EXPECT_EQ(DeltaBlockBytesFor(4ull << 20), 16384u);
    EXPECT_EQ(DeltaBlockBytesFor(2ull << 30), 16384u);           // 131072 blocks
    EXPECT_EQ(DeltaBlockBytesFor((2ull << 30) + 1), 32768u);
    EXPECT_EQ(DeltaBlockBytesFor(4ull << 30), 32768u);
    EXPECT_EQ(DeltaBlockBytesFor(16ull << 30), 131072u);         // a 16 GiB index: 2.5 MiB
    // Where no allowed size keeps the count down, kDeltaMaxBlockBytes is returned.
    EXPECT_EQ(DeltaBlockBytesFor(1ull << 62), kDeltaMaxBlockBytes);
}

TEST(DeltaIndex, RoundTripAndRefusals) {
    const std::vector<uint8_t> file = Noise(3 * kBlock + 100, 1);
    const DeltaIndex index = IndexOf(file);
    const std::vector<uint8_t> good = FormatDeltaIndex(index);
    // A 64-byte header plus one 20-byte record for each of the four blocks.
    ASSERT_EQ(good.size(), 64u + 4 * 20);
    DeltaIndex parsed;
    std::wstring error;
    ASSERT_TRUE(ParseDeltaIndex(good.data(), good.size(), &parsed, &error));
    EXPECT_EQ(parsed.block_bytes, kBlock);
    EXPECT_EQ(parsed.file_bytes, file.size());
    EXPECT_EQ(parsed.container_bytes, 3000u + 177u);  // the short block's worst case: 100 + 6 + 71
    ASSERT_EQ(parsed.blocks.size(), 4u);
    EXPECT_EQ(parsed.BlockLength(3), 100u);
    // The parsed records equal the written ones byte for byte, and formatting the parsed index
    // gives the same bytes back.
    EXPECT_EQ(std::memcmp(parsed.blocks.data(), index.blocks.data(), 4 * sizeof(DeltaBlock)), 0);
    EXPECT_EQ(FormatDeltaIndex(parsed), good);

    // Writes little-endian values. The offsets below are the block size at 8, flags at 12, file
    // size at 16 and container size at 24, plus a record's stored length 16 bytes into it, with
    // the fourth record at 64 + 60.
    auto set32 = [](std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    auto set64 = [&](std::vector<uint8_t>* bytes, size_t at, uint64_t value) {
        set32(bytes, at, static_cast<uint32_t>(value));
        set32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>*)> damage;
    };
    // Each damage breaks one rule: header bytes, block size, flags, record count against the file
    // size, a stored length outside 5 up to the block's worst case, the container sum, or the
    // overall size limit. 2^40 blocks or a file size of 2^64 - 1 must be refused from the header
    // alone.
    const Case cases[] = {
        {"empty", [](auto* b) { b->clear(); }},
        {"header only, cut", [](auto* b) { b->resize(63); }},
        {"wrong magic", [](auto* b) { (*b)[7] = '2'; }},
        {"block size not a power of two", [&](auto* b) { set32(b, 8, 4097); }},
        {"block size below 4096", [&](auto* b) { set32(b, 8, 2048); }},
        {"block size above 16 MiB", [&](auto* b) { set32(b, 8, 32u << 20); }},
        {"flags set", [&](auto* b) { set32(b, 12, 1); }},
        {"one record missing", [](auto* b) { b->resize(b->size() - 20); }},
        {"a byte too many", [](auto* b) { b->push_back(0); }},
        {"file size claims more records", [&](auto* b) { set64(b, 16, 4 * kBlock + 1); }},
        {"file size claims 2^64 - 1", [&](auto* b) { set64(b, 16, UINT64_MAX); }},
        {"file size claims 2^40 blocks", [&](auto* b) { set64(b, 16, (1ull << 40) * kBlock); }},
        {"stored length 4", [&](auto* b) { set32(b, 64 + 16, 4); }},
        {"stored length above the worst case", [&](auto* b) { set32(b, 64 + 16, 4096 + 256 + 72); }},
        {"short block stored above its worst case", [&](auto* b) { set32(b, 64 + 60 + 16, 100 + 6 + 72); }},
        {"container size disagrees", [&](auto* b) { set64(b, 24, 4001); }},
        {"larger than any index the patcher reads", [](auto* b) { b->resize(kDeltaIndexMaxBytes + 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(&bytes);
        DeltaIndex refused;
        // block_bytes starts at 1 so the checks below show that a refused parse resets the output
        // to zero and leaves no blocks.
        refused.block_bytes = 1;
        error.clear();
        EXPECT_FALSE(ParseDeltaIndex(bytes.data(), bytes.size(), &refused, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(refused.blocks.empty());
        EXPECT_EQ(refused.block_bytes, 0u);
    }
    // The largest stored length a 4096-byte block may take is accepted.
    std::vector<uint8_t> worst = good;
    // 4096 + 256 + 71 is the largest stored length a full block may take. The container size is
    // raised by the same amount, 3177 - 1000 + 4423, so only the stored length is being tested.
    set32(&worst, 64 + 16, 4096 + 256 + 71);
    set64(&worst, 24, 3177 - 1000 + 4096 + 256 + 71);
    EXPECT_TRUE(ParseDeltaIndex(worst.data(), worst.size(), &parsed, &error));
}

TEST(DeltaScan, FindsBlocksWhereverTheOldFileHoldsThem) {
    const std::vector<uint8_t> file = Noise(64 * kBlock + 1234, 7);  // 65 blocks, the last one short
    const size_t count = 65;
    const uint64_t kMiss = kDeltaNotFound;
    auto same_place = [](size_t i) { return static_cast<uint64_t>(i) * kBlock; };

    std::vector<uint8_t> scattered = file;
    // Changing byte 50 of blocks 3, 17, 40 and 64 breaks exactly those blocks, including the short
    // last one.
    for (size_t block : {3u, 17u, 40u, 64u}) scattered[block * kBlock + 50] ^= 0x5A;
    // Seven bytes at offset 100 break block 0 and shift every later block by 7. In the next line,
    // 1 KiB at 5000 breaks only block 1 (4096 to 8191) and shifts later blocks by 1024.
    const std::vector<uint8_t> inserted_7 = Join(Join(Slice(file, 0, 100), Noise(7, 9)), Slice(file, 100, file.size()));
    const std::vector<uint8_t> inserted_1k = Join(Join(Slice(file, 0, 5000), Noise(1024, 10)), Slice(file, 5000, file.size()));
    // The cut falls 500 bytes into block 30, so blocks 0 to 29 stay whole and block 30 is lost.
    const std::vector<uint8_t> truncated = Slice(file, 0, 30 * kBlock + 500);
    const std::vector<uint8_t> longer = Join(file, Noise(10000, 11));
    const std::vector<uint8_t> other_game = Noise(80 * kBlock, 12);
    std::vector<uint8_t> swapped = file;  // blocks 10 and 20 trade places
    std::swap_ranges(swapped.begin() + 10 * kBlock, swapped.begin() + 11 * kBlock, swapped.begin() + 20 * kBlock);

    struct Case {
        const char* name;
        const std::vector<uint8_t>& old_file;
        std::function<uint64_t(size_t)> expected;  // old offset of block i
    };
    const Case cases[] = {
        {"the same file", file, same_place},
        {"scattered changes", scattered,
         [&](size_t i) { return i == 3 || i == 17 || i == 40 || i == 64 ? kMiss : same_place(i); }},
        {"7 bytes inserted at 100", inserted_7, [&](size_t i) { return i == 0 ? kMiss : same_place(i) + 7; }},
        {"1 KiB inserted at 5000", inserted_1k,
         [&](size_t i) { return i == 1 ? kMiss : i == 0 ? 0 : same_place(i) + 1024; }},
        {"two blocks swapped", swapped,
         [&](size_t i) { return i == 10 ? same_place(20) : i == 20 ? same_place(10) : same_place(i); }},
        {"the old file is shorter", truncated, [&](size_t i) { return i < 30 ? same_place(i) : kMiss; }},
        {"the old file is longer", longer, same_place},
        {"a file of another game", other_game, [&](size_t) { return kMiss; }},
        {"an empty old file", std::vector<uint8_t>(), [&](size_t) { return kMiss; }},
    };
    const DeltaIndex index = IndexOf(file);
    ASSERT_EQ(index.blocks.size(), count);
    for (const Case& c : cases) {
        // Reads of 4095 bytes never line up with a block, so every block must also be found across
        // read boundaries, not only inside one large read.
        for (size_t step : {size_t{300007}, size_t{4095}}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
            const std::vector<uint64_t> found = Scan(index, c.old_file, step);
            ASSERT_EQ(found.size(), count);
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(found[i], c.expected(i)) << "block " << i;
        }
    }
}

TEST(DeltaScan, RepeatedBlocksAndAFileOfOneShortBlock) {
    // Blocks of zeros repeat; all of them are found at once.
    std::vector<uint8_t> file = Join(std::vector<uint8_t>(3 * kBlock, 0), Noise(2 * kBlock, 3));
    const std::vector<uint8_t> old_file = Join(Noise(77, 4), file);
    const std::vector<uint64_t> found = Scan(IndexOf(file), old_file);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0], 77u);
    EXPECT_EQ(found[1], 77u);  // the same bytes: every equal block is copied from the first copy found
    EXPECT_EQ(found[2], 77u);
    EXPECT_EQ(found[3], 77u + 3 * kBlock);
    EXPECT_EQ(found[4], 77u + 4 * kBlock);

    // A file of one 1000-byte block: that block is short, yet it is found at 9000 after other
    // bytes and at 0 when it comes first.
    const std::vector<uint8_t> tiny = Noise(1000, 5);
    EXPECT_EQ(Scan(IndexOf(tiny), Join(Noise(9000, 6), tiny)), std::vector<uint64_t>{9000});
    EXPECT_EQ(Scan(IndexOf(tiny), Join(tiny, Noise(9000, 6))), std::vector<uint64_t>{0});
}

TEST(DeltaScan, ReadOrHashFailureStopsTheScan) {
    const std::vector<uint8_t> file = Noise(8 * kBlock, 8);
    const DeltaIndex index = IndexOf(file);
    std::vector<uint64_t> found;
    DeltaScanStats stats;
    std::wstring error;
    size_t reads = 0;
    const DeltaRead failing_read = [&](uint8_t* buffer, size_t capacity, size_t* got) {
        // The first read hands over two blocks and the second fails. The scan must then report
        // failure with an error and leave found empty, not partly filled.
        if (++reads > 1) return false;
        *got = std::min<size_t>(capacity, 2 * kBlock);
        std::memcpy(buffer, file.data(), *got);
        return true;
    };
    EXPECT_FALSE(ScanDeltaSource(index, failing_read, StrongPrefix, &found, &stats, &error));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(error.empty());

    size_t at = 0;
    const DeltaRead read = [&](uint8_t* buffer, size_t capacity, size_t* got) {
        *got = std::min(capacity, file.size() - at);
        std::memcpy(buffer, file.data() + at, *got);
        at += *got;
        return true;
    };
    // Even with every read succeeding, a failing strong hash also stops the scan with an error.
    const DeltaStrongHash failing_hash = [](const uint8_t*, size_t, uint8_t*) { return false; };
    error.clear();
    EXPECT_FALSE(ScanDeltaSource(index, read, failing_hash, &found, &stats, &error));
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(error.empty());
}

TEST(DeltaPlan, CopiesAndCoalescedRanges) {
    // 10 blocks of 4096 bytes, the last one 96 bytes; stored lengths 1000 + 100 * i.
    DeltaIndex index;
    index.block_bytes = kBlock;
    index.file_bytes = 9 * kBlock + 96;
    for (uint32_t i = 0; i < 10; ++i) {
        // Only the stored lengths matter to the plan here; every other field is left zero.
        index.blocks.push_back(DeltaBlock{{}, 0, 0, 1000 + 100 * i});
        index.container_bytes += 1000 + 100 * i;
    }
    // Blocks 2, 3, 5 and 9 missing; 0-1 in place, 4 moved, 6-8 shifted by 10.
    const uint64_t m = kDeltaNotFound;
    // found[i] is the old offset of block i or kDeltaNotFound. Blocks next to each other whose old
    // offsets are also next to each other join into one copy, so 0-1 and 6-8 each make one copy.
    const std::vector<uint64_t> found = {0, kBlock, m, m, 50000, m, 6 * kBlock + 10, 7 * kBlock + 10, 8 * kBlock + 10, m};
    DeltaPlan plan;
    BuildDeltaPlan(index, found, 0, &plan);
    ASSERT_EQ(plan.copies.size(), 3u);
    EXPECT_EQ(plan.copies[0].new_offset, 0u);
    EXPECT_EQ(plan.copies[0].old_offset, 0u);
    EXPECT_EQ(plan.copies[0].length, 2u * kBlock);
    EXPECT_EQ(plan.copies[1].new_offset, 4u * kBlock);
    EXPECT_EQ(plan.copies[1].old_offset, 50000u);
    EXPECT_EQ(plan.copies[1].length, kBlock);
    EXPECT_EQ(plan.copies[2].new_offset, 6u * kBlock);
    EXPECT_EQ(plan.copies[2].old_offset, 6u * kBlock + 10);
    EXPECT_EQ(plan.copies[2].length, 3u * kBlock);
    ASSERT_EQ(plan.fetches.size(), 3u);
    // Container offsets: block i starts at 1000 * i + 100 * i * (i - 1) / 2.
    EXPECT_EQ(plan.fetches[0].container_offset, 2100u);
    EXPECT_EQ(plan.fetches[0].container_bytes, 1200u + 1300u);
    EXPECT_EQ(plan.fetches[0].first_block, 2u);
    EXPECT_EQ(plan.fetches[0].block_count, 2u);
    EXPECT_EQ(plan.fetches[1].container_offset, 6000u);
    EXPECT_EQ(plan.fetches[1].container_bytes, 1500u);
    EXPECT_EQ(plan.fetches[2].container_offset, 12600u);
    EXPECT_EQ(plan.fetches[2].container_bytes, 1900u);
    EXPECT_EQ(plan.fetch_bytes, 2500u + 1500u + 1900u);
    EXPECT_EQ(plan.reused_bytes, 6u * kBlock);
    // Blocks 2, 3 and 5 are full and block 9 holds 96 bytes: 3 * 4096 + 96 bytes of the new file
    // come from the fetch.
    EXPECT_EQ(plan.fetched_file_bytes, 3u * kBlock + 96);

    // Block 4 (1400 container bytes) between two missing runs is fetched along when the gap allows it;
    // blocks 6-8 (4800 bytes) are not.
    BuildDeltaPlan(index, found, 1400, &plan);
    ASSERT_EQ(plan.fetches.size(), 2u);
    EXPECT_EQ(plan.fetches[0].first_block, 2u);
    EXPECT_EQ(plan.fetches[0].block_count, 4u);
    EXPECT_EQ(plan.fetches[0].container_bytes, 1200u + 1300u + 1400u + 1500u);
    ASSERT_EQ(plan.copies.size(), 2u);
    EXPECT_EQ(plan.reused_bytes, 5u * kBlock);

    // Nothing found: one range of the whole container.
    BuildDeltaPlan(index, std::vector<uint64_t>(10, m), 0, &plan);
    ASSERT_EQ(plan.fetches.size(), 1u);
    EXPECT_EQ(plan.fetches[0].container_offset, 0u);
    EXPECT_EQ(plan.fetches[0].container_bytes, index.container_bytes);
    EXPECT_TRUE(plan.copies.empty());
}

TEST(DeltaPlan, SegmentsOfTheFetchFileBecomeRangesOfTheContainer) {
    // Three runs: 2500 container bytes at 2100, 1500 at 6000, 1900 at 12600; in the fetch file at 0, 2500
    // and 4000.
    DeltaPlan plan;
    plan.fetches = {{2100, 2500, 2, 2}, {6000, 1500, 5, 1}, {12600, 1900, 9, 1}};
    plan.fetch_bytes = 5900;
    // Each run starts in the fetch file where the previous runs' container bytes end: 0, 2500 and
    // 2500 + 1500.
    const std::vector<uint64_t> starts = DeltaFetchStarts(plan);
    ASSERT_EQ(starts, (std::vector<uint64_t>{0, 2500, 4000}));
    struct Case {
        uint64_t first, end;
        std::vector<DeltaRange> ranges;
    };
    // Each case maps the fetch-file bytes [first, end) to container ranges. For 1000 to 3000, the
    // first run gives 3100 (2100 + 1000) for its last 1500 bytes, and the second run gives its
    // first 500 bytes at 6000.
    const Case cases[] = {
        {0, 5900, {{2100, 2500, 0}, {6000, 1500, 2500}, {12600, 1900, 4000}}},  // everything
        {0, 1000, {{2100, 1000, 0}}},                                            // inside the first run
        {1000, 3000, {{3100, 1500, 1000}, {6000, 500, 2500}}},                   // across a boundary
        {2500, 4000, {{6000, 1500, 2500}}},                                      // exactly one run
        {3999, 4001, {{7499, 1, 3999}, {12600, 1, 4000}}},
        {5899, 9000, {{14499, 1, 5899}}},  // a segment's end past the file is cut
        {5900, 6000, {}},
        {300, 300, {}},
    };
    for (const Case& c : cases) {
        const std::vector<DeltaRange> got = DeltaRangesFor(plan, starts, c.first, c.end);
        ASSERT_EQ(got.size(), c.ranges.size()) << c.first << "-" << c.end;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].container_offset, c.ranges[i].container_offset) << c.first << "-" << c.end << " #" << i;
            EXPECT_EQ(got[i].length, c.ranges[i].length) << c.first << "-" << c.end << " #" << i;
            EXPECT_EQ(got[i].file_offset, c.ranges[i].file_offset) << c.first << "-" << c.end << " #" << i;
        }
    }
    // Segments of any size cover the fetch file exactly once, in order.
    for (uint64_t segment : {1u, 7u, 1000u, 2500u, 4096u}) {
        // Walking the fetch file in segments of any size must give ranges whose file offsets
        // follow on without gaps or overlap, ending exactly at fetch_bytes.
        uint64_t next = 0;
        for (uint64_t first = 0; first < plan.fetch_bytes; first += segment)
            for (const DeltaRange& r : DeltaRangesFor(plan, starts, first, first + segment)) {
                EXPECT_EQ(r.file_offset, next) << segment;
                next += r.length;
            }
        EXPECT_EQ(next, plan.fetch_bytes) << segment;
    }
}

TEST(DeltaPlan, SegmentSizeSpreadsTheFetchOverTheConnections) {
    constexpr uint64_t kMiB = 1048576;
    struct Case {
        uint64_t fetch_bytes;
        int connections;
        uint64_t segment_bytes, expected;
    };
    // The fetch is split into four segments per connection, then held between 64 KiB and the run's
    // segment size. For example, 2600000 / 16 = 162500, 3500000 / 4 = 875000, and 160 MiB / 16 =
    // 10 MiB is cut to 4 MiB. A run segment size under 64 KiB is kept as given.
    const Case cases[] = {
        {2600000, 4, 4 * kMiB, 162500},     // scattered changes: 16 segments
        {160 * kMiB, 4, 4 * kMiB, 4 * kMiB},  // much to fetch: the run's segment size
        {100000, 4, 4 * kMiB, 65536},        // little: no segment under 64 KiB
        {3500000, 1, kMiB, 875000},
        {0, 4, 4 * kMiB, 65536},
        {1000, 0, 32768, 32768},  // a segment size under 64 KiB stays
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeltaSegmentBytes(c.fetch_bytes, c.connections, c.segment_bytes), c.expected) << c.fetch_bytes;
}

}  // namespace
}  // namespace qn

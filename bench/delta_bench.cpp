// Delta updates: what a player would download for a small change to a large pack, and how fast the old
// file is scanned. A generated pack of game-like data (incompressible stretches, text, structured records
// with zero runs); the new version changes 200 bytes in as many random places as 1 % of its 64 KiB blocks
// and inserts 1 KiB near the start. Blocks of the size the publisher picks, or of the size given. Prints
// the container bytes the plan fetches against the full .lz and against the compressed size of the blocks
// that really changed, the scan speed against reading with CRC-32 over the same bytes (both from memory,
// as from the page cache), and the memory of the index and plan, also for 16 GiB. Blocks and the full .lz
// are compressed with LZO1X-1 (LZO1X-999 over a large pack takes minutes); the ratios hardly depend on
// the level. Usage: delta_bench [MiB] [rounds] [block KiB] [KiB per changed place]
// "delta_bench write MiB OLD NEW" only writes the two versions to files (bench/delta_update.sh serves them).
#include <lzo/lzo1x.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "engine/delta.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kWords[] = {"the",    "of",      "and",   "to",     "in",     "player", "guild",  "sword",
                              "castle", "dungeon", "quest", "level",  "reward", "dragon", "potion", "armour",
                              "shield", "magic",   "mana",  "health", "server", "patch",  "update", "client"};

// Stretches of 4-64 KiB of random bytes, text or records with zero runs, in random order.
std::vector<uint8_t> GamePack(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    out.reserve(bytes + 70000);
    while (out.size() < bytes) {
        const size_t stretch = 4096 + rng() % 61440;
        const unsigned kind = rng() % 3;
        const size_t end = out.size() + stretch;
        if (kind == 0) {
            while (out.size() < end) out.push_back(static_cast<uint8_t>(rng()));
        } else if (kind == 1) {
            while (out.size() < end) {
                const char* word = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
                out.insert(out.end(), word, word + std::strlen(word));
                out.push_back(rng() % 12 == 0 ? '\n' : ' ');
            }
        } else {
            uint32_t record = static_cast<uint32_t>(rng());
            while (out.size() < end) {
                if (rng() % 20 == 0) {
                    out.resize(out.size() + 100 + rng() % 2000, 0);
                    continue;
                }
                uint8_t fields[32] = {};
                std::memcpy(fields, &record, 4);
                fields[4] = static_cast<uint8_t>(rng() % 40);
                const uint32_t value = rng() % 100000;
                std::memcpy(fields + 8, &value, 4);
                out.insert(out.end(), fields, fields + 20 + rng() % 12);
                ++record;
            }
        }
    }
    out.resize(bytes);
    return out;
}

bool StrongPrefix(const uint8_t* data, size_t length, uint8_t prefix[8]) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(data, length, digest);
    std::memcpy(prefix, digest, 8);
    return true;
}

size_t Lzo1Size(const uint8_t* data, size_t length, std::vector<uint8_t>* work, std::vector<uint8_t>* out) {
    work->resize(LZO1X_1_MEM_COMPRESS);
    out->resize(length + length / 16 + 64 + 3);
    lzo_uint out_length = 0;
    lzo1x_1_compress(data, length, out->data(), &out_length, work->data());
    return 4 + out_length;
}

qn::DeltaIndex IndexOf(const std::vector<uint8_t>& file, uint32_t block_bytes) {
    qn::DeltaIndex index;
    index.block_bytes = block_bytes;
    index.file_bytes = file.size();
    std::vector<uint8_t> work, out;
    for (size_t start = 0; start < file.size(); start += block_bytes) {
        const size_t length = std::min<size_t>(block_bytes, file.size() - start);
        qn::DeltaBlock block{};
        block.weak = qn::DeltaWeakChecksum(file.data() + start, length);
        block.crc32 = qn::Crc32(file.data() + start, length);
        StrongPrefix(file.data() + start, length, block.strong);
        block.stored_bytes = static_cast<uint32_t>(Lzo1Size(file.data() + start, length, &work, &out));
        index.container_bytes += block.stored_bytes;
        index.blocks.push_back(block);
    }
    return index;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// The old version of the pack and the new one: 200 bytes changed in as many random places as 1 % of the
// units of `change_unit` bytes, then 1 KiB inserted at 10000. Returns the number of changed places.
size_t MakeVersions(size_t mib, size_t change_unit, std::mt19937* rng, std::vector<uint8_t>* old_file,
                    std::vector<uint8_t>* new_file) {
    *old_file = GamePack(mib << 20, 1);
    *new_file = *old_file;
    std::set<size_t> changed;
    const size_t units = (new_file->size() + change_unit - 1) / change_unit;
    while (changed.size() < std::max<size_t>(1, units / 100)) changed.insert((*rng)() % units);
    for (size_t unit : changed) {
        const size_t start = unit * change_unit + (*rng)() % (change_unit - 300);
        for (size_t i = 0; i < 200 && start + i < new_file->size(); ++i) (*new_file)[start + i] ^= 0xA5;
    }
    std::vector<uint8_t> insertion(1024);
    for (uint8_t& byte : insertion) byte = static_cast<uint8_t>((*rng)());
    new_file->insert(new_file->begin() + 10000, insertion.begin(), insertion.end());
    return changed.size();
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// "write MiB OLD NEW": the versions of the main benchmark, as files.
int WriteVersions(int argc, char** argv) {
    const size_t mib = argc == 5 ? static_cast<size_t>(std::atoi(argv[2])) : 0;
    if (mib == 0) {
        std::fprintf(stderr, "usage: delta_bench write MiB OLD NEW\n");
        return 2;
    }
    std::vector<uint8_t> old_file, new_file;
    std::mt19937 rng(2);
    const size_t changed = MakeVersions(mib, 64 * 1024, &rng, &old_file, &new_file);
    if (!WriteFile(argv[3], old_file) || !WriteFile(argv[4], new_file)) {
        std::fprintf(stderr, "delta_bench: cannot write %s or %s\n", argv[3], argv[4]);
        return 1;
    }
    std::printf("wrote %zu MiB: 200 bytes changed in %zu places (1 %% of 64 KiB units), 1 KiB inserted at 10000\n",
                mib, changed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "write") == 0) return WriteVersions(argc, argv);
    const size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (lzo_init() != LZO_E_OK || mib == 0) return 1;
    const uint32_t block_bytes =
        argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) * 1024 : qn::DeltaBlockBytesFor(uint64_t{mib} << 20);
    if (block_bytes < qn::kDeltaMinBlockBytes || block_bytes > qn::kDeltaMaxBlockBytes) return 1;

    std::printf("pack %zu MiB of generated game data, blocks of %u KiB, LZO1X-1\n", mib, block_bytes / 1024);
    // 1 % of the 64 KiB blocks (or of blocks of the size given), whatever the index's block size, so the
    // sizes compare on the same change.
    const size_t change_unit = (argc > 4 ? static_cast<size_t>(std::atoi(argv[4])) : 64) * 1024;
    if (change_unit < 1024) return 1;
    std::vector<uint8_t> old_file, new_file;
    std::mt19937 rng(2);
    const size_t changed = MakeVersions(mib, change_unit, &rng, &old_file, &new_file);

    auto started = Clock::now();
    const qn::DeltaIndex index = IndexOf(new_file, block_bytes);
    const double index_seconds = Seconds(started);
    std::vector<uint8_t> work, out;
    const size_t full_lz = Lzo1Size(new_file.data(), new_file.size(), &work, &out);

    // Scan and read-and-CRC, best of `rounds`.
    double scan_best = 1e9, crc_best = 1e9;
    std::vector<uint64_t> found;
    qn::DeltaScanStats stats;
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t crc_sink = 0;
    for (int round = 0; round < rounds; ++round) {
        size_t at = 0;
        const qn::DeltaRead read = [&](uint8_t* into, size_t capacity, size_t* got) {
            *got = std::min(capacity, old_file.size() - at);
            std::memcpy(into, old_file.data() + at, *got);
            at += *got;
            return true;
        };
        std::wstring error;
        started = Clock::now();
        if (!qn::ScanDeltaSource(index, read, StrongPrefix, &found, &stats, &error)) return 1;
        scan_best = std::min(scan_best, Seconds(started));

        started = Clock::now();
        uint32_t state = 0xFFFFFFFFu;
        for (size_t offset = 0; offset < old_file.size(); offset += buffer.size()) {
            const size_t length = std::min(buffer.size(), old_file.size() - offset);
            std::memcpy(buffer.data(), old_file.data() + offset, length);
            qn::Crc32Update(&state, buffer.data(), length);
        }
        crc_sink ^= state;
        crc_best = std::min(crc_best, Seconds(started));
    }
    qn::DeltaPlan plan;
    qn::BuildDeltaPlan(index, found, 0, &plan);

    // The blocks of the new file whose bytes the old file does not hold anywhere: every block a change
    // touched, and the one the insertion split.
    uint64_t changed_stored = 0;
    size_t changed_blocks = 0;
    for (size_t i = 0; i < index.blocks.size(); ++i) {
        const size_t start = i * block_bytes;
        const size_t length = index.BlockLength(i);
        // In the new file, data after the insertion sits 1024 bytes later than in the old one.
        const size_t old_start = start >= 10000 + 1024 ? start - 1024 : start;
        const bool before = start + length <= 10000;
        const bool after = start >= 10000 + 1024 && old_start + length <= old_file.size();
        const bool same = (before || after) &&
                          std::memcmp(old_file.data() + old_start, new_file.data() + start, length) == 0;
        if (!same) {
            changed_stored += index.blocks[i].stored_bytes;
            ++changed_blocks;
        }
    }

    std::printf("new file %.1f MiB, %zu blocks; 200 bytes changed in %zu places (1 %% of %zu KiB blocks) + 1 KiB "
                "inserted at 10000 (%zu blocks differ)\n",
                MiB(new_file.size()), index.blocks.size(), changed, change_unit / 1024, changed_blocks);
    std::printf("index %.2f MiB, made in %.2f s (with block compression); full .lz %.1f MiB, container %.1f MiB\n",
                MiB(qn::kDeltaHeaderBytes + qn::kDeltaRecordBytes * index.blocks.size()), index_seconds, MiB(full_lz),
                MiB(index.container_bytes));
    std::printf("plan: fetch %.2f MiB in %zu ranges, copy %.1f MiB in %zu runs\n", MiB(plan.fetch_bytes),
                plan.fetches.size(), MiB(plan.reused_bytes), plan.copies.size());
    std::printf("fetched / full .lz: %.4f; fetched / compressed changed blocks: %.3f (+ index %.2f MiB: %.4f of .lz)\n",
                static_cast<double>(plan.fetch_bytes) / full_lz,
                static_cast<double>(plan.fetch_bytes) / std::max<uint64_t>(1, changed_stored),
                MiB(qn::kDeltaHeaderBytes + qn::kDeltaRecordBytes * index.blocks.size()),
                static_cast<double>(plan.fetch_bytes + qn::kDeltaHeaderBytes + qn::kDeltaRecordBytes * index.blocks.size()) / full_lz);
    std::printf("scan %.0f MB/s (weak hits %llu, strong checks %llu); read + CRC-32 %.0f MB/s; scan / read+CRC %.2f%s\n",
                old_file.size() / scan_best / 1e6, static_cast<unsigned long long>(stats.weak_hits),
                static_cast<unsigned long long>(stats.strong_checks), old_file.size() / crc_best / 1e6,
                crc_best / scan_best, crc_sink == 1 ? " " : "");
    std::printf("memory: index + scan result + plan %.2f MiB, during the scan also %.2f MiB\n",
                MiB(qn::DeltaMemoryBytes(index, found, plan)), MiB(stats.scan_memory_bytes));

    // A 16 GiB file: the block size the publisher picks, random records, an old file of 8 MiB to scan.
    const uint64_t big = 16ull << 30;
    qn::DeltaIndex huge;
    huge.block_bytes = qn::DeltaBlockBytesFor(big);
    huge.file_bytes = big;
    huge.blocks.resize(static_cast<size_t>((big + huge.block_bytes - 1) / huge.block_bytes));
    for (qn::DeltaBlock& block : huge.blocks) {
        block.weak = static_cast<uint32_t>(rng());
        block.crc32 = static_cast<uint32_t>(rng());
        block.stored_bytes = 60000;
    }
    huge.container_bytes = 60000ull * huge.blocks.size();
    const std::vector<uint8_t> small_old = GamePack(8 << 20, 3);
    size_t at = 0;
    const qn::DeltaRead read_small = [&](uint8_t* into, size_t capacity, size_t* got) {
        *got = std::min(capacity, small_old.size() - at);
        std::memcpy(into, small_old.data() + at, *got);
        at += *got;
        return true;
    };
    std::wstring error;
    qn::ScanDeltaSource(huge, read_small, StrongPrefix, &found, &stats, &error);
    // 1 % of the blocks missing at random places, and the worst case: every other block missing.
    for (size_t i = 0; i < found.size(); ++i) found[i] = rng() % 100 == 0 ? qn::kDeltaNotFound : i * huge.block_bytes;
    qn::BuildDeltaPlan(huge, found, 0, &plan);
    const size_t typical = qn::DeltaMemoryBytes(huge, found, plan);
    for (size_t i = 0; i < found.size(); ++i) found[i] = i % 2 ? qn::kDeltaNotFound : i * huge.block_bytes;
    qn::BuildDeltaPlan(huge, found, 0, &plan);
    std::printf("16 GiB file: blocks of %u KiB, index %.2f MiB on the wire; index + scan result + plan %.2f MiB "
                "(1 %% changed) or %.2f MiB (every other block), during the scan also %.2f MiB\n",
                huge.block_bytes / 1024, MiB(qn::kDeltaHeaderBytes + qn::kDeltaRecordBytes * huge.blocks.size()),
                MiB(typical), MiB(qn::DeltaMemoryBytes(huge, found, plan)), MiB(stats.scan_memory_bytes));
    return 0;
}

// Finding the index's blocks in an old local file, and the plan of what to copy and what to fetch.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/crc32.h"
#include "engine/delta.h"

namespace qn {
namespace {

constexpr uint32_t kEmptySlot = UINT32_MAX;
constexpr uint32_t kHashMultiplier = 0x9E3779B1u;
// Read in steps this large (plus one block kept for the window that straddles two reads).
constexpr size_t kScanReadBytes = 1 << 20;

uint32_t SpreadWeak(uint32_t weak) { return weak * kHashMultiplier; }

int BitsFor(size_t count) {
    int bits = 0;
    while ((size_t{1} << bits) < count) ++bits;
    return bits;
}

// The full-length blocks by weak checksum: an open-addressed table of block numbers (several blocks may
// share a checksum), and a bit filter, sparser than the table, that the scan asks at every byte before
// it touches the table.
class WeakTable {
public:
    explicit WeakTable(const DeltaIndex& index, size_t full_blocks) : index_(index) {
        table_bits_ = std::max(10, BitsFor(full_blocks * 2));
        slots_.assign(size_t{1} << table_bits_, kEmptySlot);
        filter_bits_ = std::min(23, std::max(16, BitsFor(full_blocks * 32)));
        filter_.assign((size_t{1} << filter_bits_) / 64, 0);
        const size_t mask = slots_.size() - 1;
        for (size_t i = 0; i < full_blocks; ++i) {
            const uint32_t spread = SpreadWeak(index.blocks[i].weak);
            size_t slot = spread >> (32 - table_bits_);
            while (slots_[slot] != kEmptySlot) slot = (slot + 1) & mask;
            slots_[slot] = static_cast<uint32_t>(i);
            const uint32_t bit = spread >> (32 - filter_bits_);
            filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
        }
    }

    bool MayHold(uint32_t spread) const {
        const uint32_t bit = spread >> (32 - filter_bits_);
        return (filter_[bit >> 6] >> (bit & 63)) & 1;
    }

    // Calls visit(block) for every block with this weak checksum.
    template <typename Visit>
    void ForEach(uint32_t weak, Visit visit) const {
        const size_t mask = slots_.size() - 1;
        for (size_t slot = SpreadWeak(weak) >> (32 - table_bits_); slots_[slot] != kEmptySlot;
             slot = (slot + 1) & mask)
            if (index_.blocks[slots_[slot]].weak == weak) visit(slots_[slot]);
    }

    size_t MemoryBytes() const { return slots_.capacity() * sizeof(uint32_t) + filter_.capacity() * sizeof(uint64_t); }

private:
    const DeltaIndex& index_;
    int table_bits_ = 0;
    int filter_bits_ = 0;
    std::vector<uint32_t> slots_;
    std::vector<uint64_t> filter_;
};

class Scanner {
public:
    Scanner(const DeltaIndex& index, const DeltaRead& read, const DeltaStrongHash& strong, std::vector<uint64_t>* found,
            DeltaScanStats* stats)
        : index_(index),
          read_(read),
          strong_(strong),
          found_(*found),
          stats_(*stats),
          length_(index.block_bytes),
          last_length_(index.BlockLength(index.blocks.size() - 1)),
          full_blocks_(last_length_ == index.block_bytes ? index.blocks.size() : index.blocks.size() - 1),
          table_(index, full_blocks_),
          buffer_size_(length_ + kScanReadBytes),
          buffer_(new uint8_t[buffer_size_]) {
        stats_.scan_memory_bytes = table_.MemoryBytes() + buffer_size_;
    }

    bool Run(std::wstring* error);

private:
    bool Refill(std::wstring* error);
    // Marks every block equal to `length` bytes at `window` (old offset `offset`) as found there. `weak`
    // of the window is known; `candidates` yields the blocks to compare. True when one equals it.
    template <typename Candidates>
    bool Match(const uint8_t* window, uint32_t length, uint64_t offset, Candidates candidates, bool* hash_failed);
    bool MatchLastBlock(const uint8_t* window, uint64_t offset, bool* hash_failed);
    // Tries the short last block wherever it may well lie: where it was, and at the old file's end.
    bool CheckShortTail(bool at_end, bool* hash_failed);

    const DeltaIndex& index_;
    const DeltaRead& read_;
    const DeltaStrongHash& strong_;
    std::vector<uint64_t>& found_;
    DeltaScanStats& stats_;
    const uint32_t length_;
    const uint32_t last_length_;
    const size_t full_blocks_;
    WeakTable table_;
    const size_t buffer_size_;
    std::unique_ptr<uint8_t[]> buffer_;  // only the filled part is ever read
    size_t filled_ = 0;     // bytes of buffer_ holding file data
    uint64_t base_ = 0;     // the old file's offset of buffer_[0]
    bool at_end_ = false;
    bool same_place_tried_ = false;
    uint32_t last_matched_ = 0;  // the block Match found last
};

bool Scanner::Refill(std::wstring* error) {
    while (!at_end_ && filled_ < buffer_size_) {
        size_t got = 0;
        if (!read_(buffer_.get() + filled_, buffer_size_ - filled_, &got)) {
            *error = L"eski dosya okunamadi";
            return false;
        }
        if (got > buffer_size_ - filled_) got = buffer_size_ - filled_;
        if (got == 0) at_end_ = true;
        filled_ += got;
        stats_.old_bytes += got;
    }
    return true;
}

template <typename Candidates>
bool Scanner::Match(const uint8_t* window, uint32_t length, uint64_t offset, Candidates candidates, bool* hash_failed) {
    bool crc_known = false, strong_known = false, matched = false;
    uint32_t crc = 0;
    uint8_t strong[8];
    candidates([&](uint32_t block) {
        const DeltaBlock& record = index_.blocks[block];
        if (*hash_failed) return;
        if (!crc_known) {
            crc = Crc32(window, length);
            crc_known = true;
        }
        if (record.crc32 != crc) return;
        if (!strong_known) {
            ++stats_.strong_checks;
            if (!strong_(window, length, strong)) {
                *hash_failed = true;
                return;
            }
            strong_known = true;
        }
        if (std::memcmp(record.strong, strong, 8) != 0) return;
        matched = true;
        last_matched_ = block;
        if (found_[block] == kDeltaNotFound) {
            found_[block] = offset;
            ++stats_.matched_blocks;
        }
    });
    return matched;
}

bool Scanner::MatchLastBlock(const uint8_t* window, uint64_t offset, bool* hash_failed) {
    const size_t last = index_.blocks.size() - 1;
    if (found_[last] != kDeltaNotFound || DeltaWeakChecksum(window, last_length_) != index_.blocks[last].weak)
        return false;
    return Match(window, last_length_, offset, [&](auto visit) { visit(static_cast<uint32_t>(last)); }, hash_failed);
}

bool Scanner::CheckShortTail(bool at_end, bool* hash_failed) {
    if (full_blocks_ == index_.blocks.size()) return false;
    const uint64_t same_place = static_cast<uint64_t>(full_blocks_) * length_;
    if (!same_place_tried_ && same_place >= base_ && same_place + last_length_ <= base_ + filled_) {
        same_place_tried_ = true;
        MatchLastBlock(buffer_.get() + (same_place - base_), same_place, hash_failed);
    }
    if (at_end && filled_ >= last_length_)
        MatchLastBlock(buffer_.get() + filled_ - last_length_, base_ + filled_ - last_length_, hash_failed);
    return !*hash_failed;
}

bool Scanner::Run(std::wstring* error) {
    size_t position = 0;  // of the window in buffer_
    bool sums_valid = false;
    uint32_t a = 0, b = 0;
    constexpr size_t kNoBlock = SIZE_MAX;
    size_t expected = kNoBlock;  // the block to try first at the window after a match
    bool hash_failed = false;
    const uint8_t* data = buffer_.get();
    const uint32_t length = length_;
    // Keeps the bytes from the window on and reads behind them; false when the file has no more.
    auto read_on = [&]() -> int {
        if (at_end_) return 0;
        std::memmove(buffer_.get(), buffer_.get() + position, filled_ - position);
        base_ += position;
        filled_ -= position;
        position = 0;
        if (!Refill(error)) return -1;
        CheckShortTail(false, &hash_failed);
        return hash_failed ? 0 : 1;
    };
    for (;;) {
        if (position + length > filled_) {
            const int more = read_on();
            if (more < 0) return false;
            if (more == 0 || position + length > filled_) break;
        }
        if (full_blocks_ == 0) {
            // Nothing to roll for; read to the end so the short block is tried at the old file's end.
            position = filled_;
            continue;
        }
        if (!sums_valid && expected < full_blocks_) {
            // Right after a match the next block most often follows: one strong hash decides, without
            // the checksum pass and the CRC-32 over the window.
            uint8_t strong[8];
            ++stats_.strong_checks;
            if (!strong_(data + position, length, strong)) {
                hash_failed = true;
                break;
            }
            const size_t tried = expected;
            expected = kNoBlock;
            if (std::memcmp(strong, index_.blocks[tried].strong, 8) == 0) {
                if (found_[tried] == kDeltaNotFound) {
                    found_[tried] = base_ + position;
                    ++stats_.matched_blocks;
                }
                expected = tried + 1;
                position += length;
                continue;
            }
        }
        if (!sums_valid) {
            a = b = 0;
            for (size_t i = 0; i < length; ++i) {
                a += data[position + i];
                b += a;
            }
            sums_valid = true;
        }
        // The hot loop: roll the checksum one byte on until the filter says the window may be a block.
        const size_t last = filled_ - length;  // the last window start this buffer holds
        bool candidate = false;
        for (;;) {
            if (table_.MayHold(SpreadWeak((a & 0xFFFFu) | (b << 16)))) {
                candidate = true;
                break;
            }
            if (position == last) break;
            const uint32_t out = data[position];
            const uint32_t in = data[position + length];
            a += in - out;
            b += a - length * out;
            ++position;
        }
        if (candidate) {
            const uint32_t weak = (a & 0xFFFFu) | (b << 16);
            ++stats_.weak_hits;
            const bool matched = Match(data + position, length, base_ + position,
                                       [&](auto visit) { table_.ForEach(weak, visit); }, &hash_failed);
            if (hash_failed) break;
            if (matched) {
                position += length;
                sums_valid = false;
                expected = last_matched_ + 1;
                continue;
            }
        }
        // One byte on; at the buffer's end read on first.
        if (position + length == filled_) {
            const int more = read_on();
            if (more < 0) return false;
            if (more == 0 || position + length >= filled_) break;
        }
        const uint32_t out = data[position];
        const uint32_t in = data[position + length];
        a += in - out;
        b += a - length * out;
        ++position;
    }
    // Read whatever is left, so the short last block is tried at the old file's real end.
    while (!hash_failed && !at_end_) {
        position = filled_ > last_length_ ? filled_ - last_length_ : 0;
        if (read_on() < 0) return false;
    }
    if (!hash_failed) CheckShortTail(at_end_, &hash_failed);
    if (hash_failed) {
        *error = L"blok ozeti hesaplanamadi";
        return false;
    }
    return true;
}

}  // namespace

bool ScanDeltaSource(const DeltaIndex& index, const DeltaRead& read, const DeltaStrongHash& strong,
                     std::vector<uint64_t>* found, DeltaScanStats* stats, std::wstring* error) {
    *stats = DeltaScanStats();
    found->assign(index.blocks.size(), kDeltaNotFound);
    if (index.blocks.empty()) return true;
    Scanner scanner(index, read, strong, found, stats);
    if (!scanner.Run(error)) {
        found->clear();
        return false;
    }
    return true;
}

void BuildDeltaPlan(const DeltaIndex& index, const std::vector<uint64_t>& found, uint64_t merge_gap_bytes,
                    DeltaPlan* plan) {
    *plan = DeltaPlan();
    const size_t count = index.blocks.size();
    // Which blocks to fetch: the missing ones, and present ones between two missing runs whose container
    // bytes are fewer than the gap worth a request of its own.
    std::vector<bool> fetch(count);
    for (size_t i = 0; i < count; ++i) fetch[i] = found.size() != count || found[i] == kDeltaNotFound;
    if (merge_gap_bytes > 0) {
        size_t i = 0;
        while (i < count && !fetch[i]) ++i;  // present blocks before the first missing one stay copies
        while (i < count) {
            while (i < count && fetch[i]) ++i;
            const size_t gap_start = i;
            uint64_t gap_bytes = 0;
            while (i < count && !fetch[i]) gap_bytes += index.blocks[i++].stored_bytes;
            if (i < count && gap_bytes <= merge_gap_bytes)
                for (size_t j = gap_start; j < i; ++j) fetch[j] = true;
        }
    }
    uint64_t container_offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const DeltaBlock& block = index.blocks[i];
        const uint64_t new_offset = static_cast<uint64_t>(i) * index.block_bytes;
        const uint32_t length = index.BlockLength(i);
        if (fetch[i]) {
            if (!plan->fetches.empty() &&
                plan->fetches.back().first_block + plan->fetches.back().block_count == i) {
                plan->fetches.back().container_bytes += block.stored_bytes;
                ++plan->fetches.back().block_count;
            } else {
                plan->fetches.push_back({container_offset, block.stored_bytes, static_cast<uint32_t>(i), 1});
            }
            plan->fetch_bytes += block.stored_bytes;
            plan->fetched_file_bytes += length;
        } else {
            DeltaCopy* last = plan->copies.empty() ? nullptr : &plan->copies.back();
            if (last && last->new_offset + last->length == new_offset && last->old_offset + last->length == found[i])
                last->length += length;
            else
                plan->copies.push_back({new_offset, found[i], length});
            plan->reused_bytes += length;
        }
        container_offset += block.stored_bytes;
    }
}

size_t DeltaMemoryBytes(const DeltaIndex& index, const std::vector<uint64_t>& found, const DeltaPlan& plan) {
    return index.blocks.capacity() * sizeof(DeltaBlock) + found.capacity() * sizeof(uint64_t) +
           plan.copies.capacity() * sizeof(DeltaCopy) + plan.fetches.capacity() * sizeof(DeltaFetch);
}

}  // namespace qn

namespace qn {

uint64_t DeltaSegmentBytes(uint64_t fetch_bytes, int connections, uint64_t segment_bytes) {
    constexpr uint64_t kSmallest = 65536;
    const uint64_t parts = static_cast<uint64_t>(connections > 0 ? connections : 1) * 4;
    const uint64_t even = (fetch_bytes + parts - 1) / parts;
    return std::max<uint64_t>(std::min<uint64_t>(even, segment_bytes), std::min<uint64_t>(kSmallest, segment_bytes));
}

std::vector<uint64_t> DeltaFetchStarts(const DeltaPlan& plan) {
    std::vector<uint64_t> starts;
    starts.reserve(plan.fetches.size());
    uint64_t at = 0;
    for (const DeltaFetch& fetch : plan.fetches) {
        starts.push_back(at);
        at += fetch.container_bytes;
    }
    return starts;
}

std::vector<DeltaRange> DeltaRangesFor(const DeltaPlan& plan, const std::vector<uint64_t>& starts, uint64_t first,
                                       uint64_t end) {
    std::vector<DeltaRange> ranges;
    if (starts.size() != plan.fetches.size() || first >= end) return ranges;
    // The last fetch starting at or before `first`.
    size_t f = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin());
    if (f == 0) return ranges;
    for (--f; f < plan.fetches.size() && starts[f] < end; ++f) {
        const uint64_t run_first = starts[f];
        const uint64_t run_end = run_first + plan.fetches[f].container_bytes;
        const uint64_t from = std::max(first, run_first);
        const uint64_t to = std::min(end, run_end);
        if (from >= to) continue;
        ranges.push_back({plan.fetches[f].container_offset + (from - run_first), to - from, from});
    }
    return ranges;
}

std::string FormatDeltaMarker(const DeltaJob& job) {
    return "QND1 " + job.token_hex + " " + std::to_string(job.old_size) + " " + std::to_string(job.old_write_time) +
           " " + std::to_string(job.plan.fetch_bytes) + " " + std::to_string(job.plan.fetches.size());
}

}  // namespace qn

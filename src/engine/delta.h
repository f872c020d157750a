#pragma once
// Delta updates of large files: the block index the publisher writes beside a file's .lz (format and
// parser), the scan that finds which of its blocks an older local copy already holds, at any offset, and
// the plan that copies those from the old file and fetches the rest as few byte ranges of the block
// container. Pure functions over bytes and caller-supplied readers: no files, threads or network, so the
// same code runs in the patcher and in the operators' tool. Any thread; nothing here keeps state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qn {

constexpr char kDeltaIndexMagic[8] = {'Q', 'N', 'D', 'E', 'L', 'T', 'A', '1'};
constexpr size_t kDeltaHeaderBytes = 64;
constexpr size_t kDeltaRecordBytes = 20;
constexpr uint32_t kDeltaMinBlockBytes = 4096;
constexpr uint32_t kDeltaMaxBlockBytes = 16u << 20;
// The largest index the patcher reads: 262144 blocks, a 16 GiB file at 64 KiB blocks. The publisher
// keeps below it by choosing larger blocks for larger files.
constexpr size_t kDeltaMaxBlocks = 262144;
constexpr size_t kDeltaIndexMaxBytes = kDeltaHeaderBytes + kDeltaRecordBytes * kDeltaMaxBlocks;
// A block the old file does not hold.
constexpr uint64_t kDeltaNotFound = UINT64_MAX;

struct DeltaBlock {
    uint8_t strong[8];  // the first 8 bytes of the block's SHA-256
    uint32_t weak;      // DeltaWeakChecksum of the block
    uint32_t crc32;
    uint32_t stored_bytes;  // its length in the container: the 4-byte size and the LZO1X stream
};

struct DeltaIndex {
    uint32_t block_bytes = 0;
    uint64_t file_bytes = 0;
    uint64_t container_bytes = 0;
    std::array<uint8_t, 32> file_sha256{};
    std::vector<DeltaBlock> blocks;

    // The length of block `i` of the final file (only the last one may be shorter).
    uint32_t BlockLength(size_t i) const;
};

// The weak rolling checksum of a block: a = sum of x(i), b = sum of (L - i) * x(i), both modulo 65536,
// weak = a + 65536 * b.
uint32_t DeltaWeakChecksum(const uint8_t* data, size_t length);
// The most a block of `length` bytes may take in the container: LZO1X's worst case and the 4-byte size.
uint64_t DeltaMaxStoredBytes(uint64_t length);
// The block size the publisher uses for a file: 16 KiB, doubled until the file has at most 131072 blocks.
// Smaller blocks fetch less for scattered changes but make the index larger (20 bytes per block); 16 KiB
// fetched the fewest bytes, index included, for small changes in 1 % of a pack's 64 KiB units (0.62 MiB for
// a 256 MiB pack, against 0.75 MiB with 32 KiB blocks and 0.78 MiB with 8 KiB).
uint32_t DeltaBlockBytesFor(uint64_t file_bytes);

// Parses and checks an index as a whole: sizes that disagree, a stored length out of range or more than
// kDeltaIndexMaxBytes of input refuse it. Nothing is allocated before the sizes are known to fit `length`.
// On failure `index` is empty and `error` says why (one log line).
bool ParseDeltaIndex(const uint8_t* data, size_t length, DeltaIndex* index, std::wstring* error);
// The index's bytes (the publisher writes them).
std::vector<uint8_t> FormatDeltaIndex(const DeltaIndex& index);

// The first 8 bytes of SHA-256 of `length` bytes; false when hashing failed. The patcher passes its
// platform hash, the tool and the tests theirs.
using DeltaStrongHash = std::function<bool(const uint8_t* data, size_t length, uint8_t prefix[8])>;
// Reads the next bytes of the old file in order into `buffer` (at most `capacity`); *got = 0 at its end.
// False stops the scan (a read error, or a cancel).
using DeltaRead = std::function<bool(uint8_t* buffer, size_t capacity, size_t* got)>;

struct DeltaScanStats {
    uint64_t old_bytes = 0;       // read from the old file
    uint64_t weak_hits = 0;       // windows whose weak checksum is in the index
    uint64_t strong_checks = 0;   // windows that also matched a CRC-32 and were hashed
    uint64_t matched_blocks = 0;  // blocks found (a block found twice counts once)
    size_t scan_memory_bytes = 0;  // held during the scan only: the checksum table and the read buffer
};

// Scans the old file once with the rolling checksum at every offset; a window whose weak checksum, CRC-32
// and strong hash equal a block's is that block. `found` gets, per block of the index, the old file's
// offset holding it or kDeltaNotFound. After a match the scan moves a whole block on and tries the next
// block there with the strong hash alone, so a file that holds the blocks in order costs one hash pass.
// Memory besides `found` (8 bytes per block): about 12 bytes per block for the checksum table and one
// read buffer of 1 MiB plus a block. On failure (the reader or the hash failed) `found` is empty.
bool ScanDeltaSource(const DeltaIndex& index, const DeltaRead& read, const DeltaStrongHash& strong,
                     std::vector<uint64_t>* found, DeltaScanStats* stats, std::wstring* error);

// A run of the final file copied from the old file.
struct DeltaCopy {
    uint64_t new_offset;
    uint64_t old_offset;
    uint64_t length;
};
// A run of consecutive blocks fetched with one Range request of the container.
struct DeltaFetch {
    uint64_t container_offset;
    uint64_t container_bytes;
    uint32_t first_block;
    uint32_t block_count;
};
struct DeltaPlan {
    std::vector<DeltaCopy> copies;
    std::vector<DeltaFetch> fetches;
    uint64_t reused_bytes = 0;   // of the final file, copied from the old one
    uint64_t fetch_bytes = 0;    // of the container, to download
    uint64_t fetched_file_bytes = 0;  // of the final file, decoded from the fetched blocks
};

// The plan for `found` (from ScanDeltaSource). Missing blocks closer than `merge_gap_bytes` of container
// bytes are fetched in one request together with the present blocks between them (those are then fetched,
// not copied): a request costs about as much as a few kilobytes. Copies of consecutive old offsets merge.
void BuildDeltaPlan(const DeltaIndex& index, const std::vector<uint64_t>& found, uint64_t merge_gap_bytes,
                    DeltaPlan* plan);
// The heap memory the index, the scan result and the plan hold (for the memory budget).
size_t DeltaMemoryBytes(const DeltaIndex& index, const std::vector<uint64_t>& found, const DeltaPlan& plan);

// ---- The engine's delta download of one file ----
//
// The fetched runs of container bytes go one after the other, in plan order, into one fetch file: its
// size is the plan's fetch_bytes, and the download code cuts it into segments like any other download.
// A segment may cover parts of several runs; each part is one Range request of the container.

// Everything the engine keeps for one file it updates from blocks: made once on the worker thread before
// the downloads start, then only read (the connection threads share it).
struct DeltaJob {
    std::wstring container_url;   // the block container, with the list's query
    std::wstring old_path;        // the local file the copies come from
    uint64_t old_size = 0;        // its size and last-write time when it was scanned: assembly refuses to
    uint64_t old_write_time = 0;  // copy from a file that changed since
    std::string token_hex;        // the list's delta= token
    DeltaIndex index;
    DeltaPlan plan;
    std::vector<uint64_t> fetch_starts;  // per fetch of the plan, its offset in the fetch file
    uint64_t index_bytes = 0;            // the index's download
    double scan_ms = 0;
};

// One Range request: `length` bytes of the container from `container_offset`, written at `file_offset` of
// the fetch file.
struct DeltaRange {
    uint64_t container_offset;
    uint64_t length;
    uint64_t file_offset;
};

// The segment size for a fetch file of `fetch_bytes`: about four segments per connection, so the many small
// requests of scattered changes run on every connection at once, but no larger than the run's
// `segment_bytes` and no smaller than 64 KiB.
uint64_t DeltaSegmentBytes(uint64_t fetch_bytes, int connections, uint64_t segment_bytes);
// Per fetch of `plan`, its offset in the fetch file.
std::vector<uint64_t> DeltaFetchStarts(const DeltaPlan& plan);
// The requests that fill bytes [first, end) of the fetch file, in order; empty when the range is outside.
std::vector<DeltaRange> DeltaRangesFor(const DeltaPlan& plan, const std::vector<uint64_t>& starts, uint64_t first,
                                       uint64_t end);
// The one line kept beside a delta download's resume state: a resumed fetch file is used only while the
// list's token and the old file (size and time) are those it was planned from, so the plan comes out the
// same.
std::string FormatDeltaMarker(const DeltaJob& job);

}  // namespace qn

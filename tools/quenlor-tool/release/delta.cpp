// The block index and block container of a large file, for patchers that hold an older copy of it.
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crc32.h"
#include "base/text.h"
#include "engine/delta.h"
#include "files.h"
#include "lz/lz.h"
#include "release/release.h"

namespace qn::tool {
namespace {

// Reads until `length` bytes are in or the file ends, retrying reads interrupted by a signal.
// `got` says how many bytes arrived, so true with a short count means the file ended, and false
// leaves errno from the failed read.
bool ReadFull(int fd, uint8_t* data, size_t length, size_t* got) {
    *got = 0;
    while (*got < length) {
        const ssize_t step = read(fd, data + *got, length - *got);
        if (step < 0 && errno == EINTR) continue;
        if (step < 0) return false;
        if (step == 0) break;
        *got += static_cast<size_t>(step);
    }
    return true;
}

// Writes the whole buffer, looping over partial writes and retrying after EINTR; a zero-byte write
// counts as failure so the loop cannot spin forever.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t step = write(fd, data, length);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        data += step;
        length -= static_cast<size_t>(step);
    }
    return true;
}

// One block in the .lz format: the 4-byte little-endian size, then the LZO1X stream.
bool CompressBlock(const uint8_t* data, size_t length, LzLevel level, std::vector<uint8_t>* memory,
                   std::vector<uint8_t>* out) {
    // Sized for the worst case of the stored block before compressing, then cut to 4 plus the real
    // compressed length once LZO is done.
    out->resize(static_cast<size_t>(DeltaMaxStoredBytes(length)));
    // Little-endian length header: a 65,536-byte block gives the bytes 00 00 01 00.
    for (int i = 0; i < 4; ++i) (*out)[i] = static_cast<uint8_t>(length >> (8 * i));
    lzo_uint out_length = 0;
    int result;
    if (level == LzLevel::Fast) {
        memory->resize(LZO1X_1_MEM_COMPRESS);
        result = lzo1x_1_compress(data, length, out->data() + 4, &out_length, memory->data());
    } else {
        memory->resize(LZO1X_999_MEM_COMPRESS);
        result = lzo1x_999_compress(data, length, out->data() + 4, &out_length, memory->data());
    }
    if (result != LZO_E_OK) return false;
    out->resize(4 + out_length);
    return true;
}

}  // namespace

bool WriteDeltaFiles(const GameFile& file, LzLevel level, const std::string& index_path,
                     const std::string& container_path, DeltaFiles* written, std::string* error) {
    Fd in(open(file.full.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        *error = "cannot read " + file.full + ": " + ErrnoText(errno);
        return false;
    }
    posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // O_EXCL makes this fail if the container name already exists, which is why ProcessDelta
    // unlinks that name before calling.
    Fd out(open(container_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        *error = "cannot write " + container_path + ": " + ErrnoText(errno);
        return false;
    }
    DeltaIndex index;
    index.block_bytes = DeltaBlockBytesFor(file.size);
    index.file_bytes = file.size;
    std::vector<uint8_t> block(index.block_bytes);
    std::vector<uint8_t> stored;
    std::vector<uint8_t> memory;
    Sha256 whole;
    Sha256 part;
    // Running CRC over every block, finished with ~ below and compared to the CRC the file was
    // hashed with earlier.
    uint32_t crc_state = 0xFFFFFFFFu;
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        if (!ReadFull(in.get(), block.data(), block.size(), &got)) {
            *error = "cannot read " + file.full + ": " + ErrnoText(errno);
            return false;
        }
        if (got == 0) break;
        total += got;
        // A file that grew since it was hashed stops the loop here and then fails the size check
        // below.
        if (total > file.size) break;
        Crc32Update(&crc_state, block.data(), got);
        whole.Update(block.data(), got);
        DeltaBlock record{};
        record.weak = DeltaWeakChecksum(block.data(), got);
        record.crc32 = Crc32(block.data(), got);
        uint8_t digest[32];
        part.Update(block.data(), got);
        part.Finish(digest);
        std::memcpy(record.strong, digest, sizeof(record.strong));
        if (!CompressBlock(block.data(), got, level, &memory, &stored)) {
            *error = file.full + ": LZO compression of a block failed";
            return false;
        }
        // Decoded again with the patcher's own decoder, as the .lz is.
        MemReader reader(stored.data(), stored.size());
        // LzDecode reports the decoded size and CRC, so a block that would not come back exactly
        // is caught before it is written.
        const LzResult check = LzDecode(reader, nullptr, nullptr, nullptr);
        if (!check.ok || check.outputSize != got || check.crc != record.crc32) {
            *error = file.full + ": a compressed block does not decode to its bytes; this is a fault of the "
                                 "compressor, please report it";
            return false;
        }
        record.stored_bytes = static_cast<uint32_t>(stored.size());
        index.container_bytes += stored.size();
        index.blocks.push_back(record);
        if (!WriteAll(out.get(), stored.data(), stored.size())) {
            *error = "cannot write " + container_path + ": " + ErrnoText(errno);
            return false;
        }
        // A short read means the file ended, so the last block may be smaller than block_bytes and
        // no further read is needed.
        if (got < block.size()) break;
    }
    whole.Finish(index.file_sha256.data());
    // Size, CRC and SHA-256 must all match what GameFile recorded earlier; any difference means
    // the file was modified between that hashing and this pass.
    if (total != file.size || ~crc_state != file.crc || HexText(index.file_sha256.data(), 32) != file.sha256) {
        *error = file.full + " changed while it was published; publish again when nothing writes to the game folder";
        return false;
    }
    const std::vector<uint8_t> bytes = FormatDeltaIndex(index);
    if (!WriteFresh(index_path, bytes.data(), bytes.size(), error)) {
        *error = "cannot write " + index_path + ": " + *error;
        return false;
    }
    // The caller stores these on the GameFile, and ProcessDelta later compares the two sizes
    // against the files on disk before reusing them.
    written->index_sha256 = Sha256Hex(bytes.data(), bytes.size());
    written->index_size = bytes.size();
    written->container_size = index.container_bytes;
    return true;
}

}  // namespace qn::tool

// LZ decoding throughput: LzDecode with a null writer and with a memory writer, against liblzo2's
// lzo1x_decompress_safe followed by zlib's crc32 over its output (the same work: decode, CRC and size).
// The corpus is 64 MiB of game-like data (incompressible stretches, text, structured records with zero
// runs) compressed with LZO1X-999; the compressed image is cached next to the program because LZO1X-999
// takes a while. Prints MB/s of output (1 MB = 10^6 bytes), best of several rounds.
// Usage: lz_bench [MiB] [rounds]
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lz/lz.h"

namespace {

// Shared by the text and record generators; the count is taken with sizeof, so words can be added
// here without other changes.
const char* const kWords[] = {"the",    "of",     "and",    "to",      "in",     "player", "guild",  "sword",
                              "castle", "dungeon", "quest", "level",   "reward", "dragon", "potion", "armour",
                              "shield", "magic",  "mana",   "health",  "server", "patch",  "update", "client",
                              "skill",  "attack", "defence", "village", "forest", "is",     "was",    "with"};

// The low byte of each generator draw, so these stretches do not compress.
void AppendRandom(std::mt19937& rng, std::vector<uint8_t>* out, size_t n) {
    for (size_t i = 0; i < n; ++i) out->push_back(static_cast<uint8_t>(rng()));
}

// Appends words, each followed by a newline (1 in 16), a period (1 in 16) or a space, until at
// least `n` bytes are added.
void AppendText(std::mt19937& rng, std::vector<uint8_t>* out, size_t n) {
    size_t end = out->size() + n;
    while (out->size() < end) {
        const char* word = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        out->insert(out->end(), word, word + std::strlen(word));
        unsigned r = rng() % 16;
        out->push_back(r == 0 ? '\n' : r == 1 ? '.' : ' ');
    }
    // Cuts off the part of the last word that ran past `end`, so exactly `n` bytes are appended.
    out->resize(end);
}

// Records of 36 to 48 bytes hold a record number, two small codes, three floats and a word, with
// zero padding; one time in 20 a run of 100 to 6099 zero bytes comes instead. Record numbers
// restart at 0 in each piece.
void AppendStructured(std::mt19937& rng, std::vector<uint8_t>* out, size_t n) {
    size_t end = out->size() + n;
    uint32_t record = 0;
    while (out->size() < end) {
        if (rng() % 20 == 0) {
            out->resize(out->size() + 100 + rng() % 6000, 0);
            continue;
        }
        uint8_t bytes[48] = {};
        std::memcpy(bytes, &record, 4);
        bytes[4] = static_cast<uint8_t>(rng() % 40);
        bytes[6] = static_cast<uint8_t>(rng() % 4);
        float values[3] = {static_cast<float>(rng() % 10000) / 100.0f, static_cast<float>(rng() % 100) / 100.0f,
                           static_cast<float>(record % 7)};
        std::memcpy(bytes + 8, values, sizeof values);
        const char* name = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        // The longest word has 7 characters, so the name ends by byte 27 and always lies inside
        // the 36 or more bytes kept.
        std::memcpy(bytes + 20, name, std::strlen(name));
        out->insert(out->end(), bytes, bytes + 36 + rng() % 13);
        ++record;
    }
    // Trims the last record or zero run that crossed `end`.
    out->resize(end);
}

// Interleaves the three kinds in pieces of 64 KiB to 1 MiB: about a quarter incompressible, the rest
// text and records, as in a game's folder.
std::vector<uint8_t> MakeCorpus(size_t size) {
    // A fixed seed makes the corpus identical on every run, which the cached compressed image
    // depends on.
    std::mt19937 rng(424242);
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size) {
        // A piece is 65536 to 1048575 bytes, capped by what is left, so the corpus ends at exactly
        // `size` bytes.
        size_t piece = std::min<size_t>(size - data.size(), (64 << 10) + rng() % (960 << 10));
        // Two of eight pieces are random bytes, three are text and three are records.
        switch (rng() % 8) {
            case 0:
            case 1: AppendRandom(rng, &data, piece); break;
            case 2:
            case 3:
            case 4: AppendText(rng, &data, piece); break;
            default: AppendStructured(rng, &data, piece); break;
        }
    }
    return data;
}

// Reads in 64 KiB chunks; returns an empty vector when the file cannot be opened.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[1 << 16];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// The ".lz" image of the corpus: 4 bytes of size, then the LZO1X-999 stream.
std::vector<uint8_t> CompressedCorpus(const std::vector<uint8_t>& data, const std::string& cache) {
    // The cached image is used only if it decompresses to exactly the current corpus; a stale,
    // short or corrupt file leads to recompression.
    std::vector<uint8_t> image = ReadFile(cache);
    if (image.size() > 4) {
        std::vector<uint8_t> check(data.size());
        lzo_uint out_len = check.size();
        if (lzo1x_decompress_safe(image.data() + 4, image.size() - 4, check.data(), &out_len, nullptr) == LZO_E_OK &&
            out_len == data.size() && check == data)
            return image;
    }
    std::printf("compressing the corpus with LZO1X-999 (once; cached in %s)\n", cache.c_str());
    std::fflush(stdout);
    // Room for input that does not compress plus the 4-byte size; for 64 MiB that is 67108864 +
    // 4194304 + 67 + 4 bytes.
    image.assign(4 + data.size() + data.size() / 16 + 64 + 3, 0);
    std::vector<uint8_t> work(LZO1X_999_MEM_COMPRESS);
    lzo_uint out_len = image.size() - 4;
    if (lzo1x_999_compress(data.data(), data.size(), image.data() + 4, &out_len, work.data()) != LZO_E_OK) {
        std::printf("lzo1x_999_compress failed\n");
        std::exit(1);
    }
    image.resize(4 + out_len);
    uint32_t size = static_cast<uint32_t>(data.size());
    // The size is stored low byte first.
    for (int i = 0; i < 4; ++i) image[i] = static_cast<uint8_t>(size >> (8 * i));
    // A failed cache write is ignored; the next run then compresses again.
    if (FILE* f = std::fopen(cache.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    return image;
}

// Times a single call of `run` and returns MB/s of `bytes`.
template <typename F>
double MbPerSecond(size_t bytes, F&& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return bytes / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 64;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (lzo_init() != LZO_E_OK) return 1;
    std::vector<uint8_t> data = MakeCorpus(mib << 20);
    std::string program = argv[0];
    // With program "lz_bench" and 64 MiB this is "lz_bench.corpus64.lz", so each corpus size keeps
    // its own cache.
    std::vector<uint8_t> image = CompressedCorpus(data, program + ".corpus" + std::to_string(mib) + ".lz");
    // The CRC of the original corpus is the value both decoders must reproduce.
    const uint32_t expected_crc = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    std::printf("corpus: %zu MiB, compressed %zu bytes (%.1f %%), best of %d rounds\n", mib, image.size(),
                100.0 * image.size() / data.size(), rounds);

    std::vector<uint8_t> out(data.size());
    std::vector<uint8_t> bytes;
    // Reserved once, and `clear` keeps the capacity, so the memory writer's rounds do not pay for
    // reallocation.
    bytes.reserve(data.size());
    bool reference_ok = true;
    bool ours_ok = true;
    // The ok flags only ever go from true to false, so one bad round in any round marks the
    // candidate wrong.
    auto reference_round = [&](bool with_crc) {
        lzo_uint out_len = out.size();
        int rc = lzo1x_decompress_safe(image.data() + 4, image.size() - 4, out.data(), &out_len, nullptr);
        reference_ok = reference_ok && rc == LZO_E_OK && out_len == data.size();
        if (with_crc) {
            uint32_t crc = static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out_len)));
            reference_ok = reference_ok && crc == expected_crc;
        }
    };
    // Passes no writer and checks the ok flag, CRC and output size that LzDecode reports.
    auto null_writer_round = [&] {
        qn::MemReader reader(image.data(), image.size());
        qn::LzResult result = qn::LzDecode(reader, nullptr, nullptr, nullptr);
        ours_ok = ours_ok && result.ok && result.crc == expected_crc && result.outputSize == data.size();
    };
    // Does not check the output size here; the bytes of the last round are compared with the
    // corpus after the loop.
    auto memory_writer_round = [&] {
        bytes.clear();
        qn::MemReader reader(image.data(), image.size());
        qn::MemWriter writer(&bytes);
        qn::LzResult result = qn::LzDecode(reader, &writer, nullptr, nullptr);
        ours_ok = ours_ok && result.ok && result.crc == expected_crc;
    };
    // The rounds interleave, so that a busy machine slows every candidate alike; each keeps its best round.
    double reference_alone = 0, reference = 0, null_writer = 0, memory_writer = 0;
    for (int i = 0; i < rounds; ++i) {
        // Rates are over output bytes (`data.size()`), not compressed bytes.
        reference_alone = std::max(reference_alone, MbPerSecond(data.size(), [&] { reference_round(false); }));
        reference = std::max(reference, MbPerSecond(data.size(), [&] { reference_round(true); }));
        null_writer = std::max(null_writer, MbPerSecond(data.size(), null_writer_round));
        memory_writer = std::max(memory_writer, MbPerSecond(data.size(), memory_writer_round));
    }
    ours_ok = ours_ok && bytes == data;

    std::printf("lzo1x_decompress_safe alone        : %7.0f MB/s\n", reference_alone);
    std::printf("lzo1x_decompress_safe + zlib crc32 : %7.0f MB/s  (reference)\n", reference);
    // A ratio above 1 means faster than LZO decompression plus zlib's CRC.
    std::printf("LzDecode, null writer              : %7.0f MB/s  (ratio %.2f)\n", null_writer, null_writer / reference);
    std::printf("LzDecode, memory writer            : %7.0f MB/s  (ratio %.2f)\n", memory_writer,
                memory_writer / reference);
    // Rates are printed first, then a failing candidate turns the exit code into 1.
    if (!reference_ok || !ours_ok) {
        std::printf("MISMATCH: reference %s, LzDecode %s\n", reference_ok ? "ok" : "wrong", ours_ok ? "ok" : "wrong");
        return 1;
    }
    return 0;
}

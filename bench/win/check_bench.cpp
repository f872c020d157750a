// The check phase on a generated game folder, against the single-thread read-and-CRC limit on the same files.
//
//   check_bench generate DIR [FILES] [MIB]   writes FILES files of MIB MiB in all under DIR\game, and DIR\list
//   check_bench limit DIR                    reads and CRCs every listed file on one thread (1 MiB blocks)
//   check_bench check DIR [nocache|cache|held|signed]  the engine's check; "nocache" deletes the check cache
//                                            first, "cache" loads the one the last check saved, "held" does too
//                                            while this program holds every file open without sharing;
//                                            "signed" is "nocache" with a key in the skin, so every file is
//                                            hashed with SHA-256 on the same read (the list names no hashes
//                                            here, so every file then counts as to download)
//
// Each run prints seconds, MB/s (10^6 bytes) over the listed bytes, and how many bytes the process read
// from files meanwhile, taken from the kernel's count for this process (Wine runs a Windows program as an
// ordinary Linux process, whose /proc entry is reachable through drive Z:). A cached check must read about
// nothing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/signing.h"
#include "base/text.h"
#include "engine/core.h"
#include "wine_proc.h"

namespace {

using qn::FileEntry;

std::wstring proc_dir;

// Bytes this process has passed through read() and pread() so far, or -1 when the count is not reachable.
long long ReadBytesSoFar() {
    if (proc_dir.empty()) return -1;
    return qn::bench::ProcField(qn::bench::ReadProcFile(proc_dir + L"\\io"), "rchar:");
}

uint64_t Next(uint64_t* state) {
    uint64_t x = *state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return *state = x;
}

bool Generate(const std::wstring& dir, int files, uint64_t total_mib) {
    const std::wstring game = qn::JoinPath(dir, L"game");
    if (!qn::CreateDirectories(game)) return false;
    // A game-like mix: mostly small files, a few large ones; scaled to the requested total.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    std::vector<uint64_t> weights(files);
    uint64_t weight_sum = 0;
    for (int i = 0; i < files; ++i) {
        const uint64_t r = Next(&seed);
        weights[i] = (i % 50 == 0) ? 4096 + r % 12288 : 1 + r % 640;
        weight_sum += weights[i];
    }
    const uint64_t total = total_mib << 20;
    std::string list;
    std::vector<uint8_t> block(1 << 20);
    uint64_t written = 0;
    for (int i = 0; i < files; ++i) {
        const uint64_t size = i + 1 == files ? total - written : total * weights[i] / weight_sum;
        written += size;
        wchar_t name[64];
        swprintf(name, 64, L"pack%02d\\file%04d.bin", i % 40, i);
        const std::wstring path = qn::JoinPath(game, name);
        qn::CreateDirectories(qn::ParentPath(path));
        qn::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!file) return false;
        uint32_t crc = 0xFFFFFFFFu;
        for (uint64_t done = 0; done < size;) {
            const DWORD piece = static_cast<DWORD>(size - done < block.size() ? size - done : block.size());
            for (DWORD k = 0; k < piece; k += 8) {
                const uint64_t v = Next(&seed);
                memcpy(block.data() + k, &v, piece - k < 8 ? piece - k : 8);
            }
            qn::Crc32Update(&crc, block.data(), piece);
            DWORD wrote = 0;
            if (!WriteFile(file.get(), block.data(), piece, &wrote, nullptr) || wrote != piece) return false;
            done += piece;
        }
        char line[160];
        snprintf(line, sizeof(line), "%08x %llu %s\n", ~crc, static_cast<unsigned long long>(size),
                 qn::WideToUtf8(name).c_str());
        list += line;
    }
    return qn::WriteFileAtomic(qn::JoinPath(dir, L"list"), list.data(), list.size());
}

bool LoadList(const std::wstring& dir, std::vector<FileEntry>* entries, uint64_t* bytes) {
    std::vector<uint8_t> body;
    std::wstring error;
    if (!qn::ReadWholeFile(qn::JoinPath(dir, L"list"), &body, 1 << 26) || !qn::ParseFileList(body, entries, &error))
        return false;
    *bytes = 0;
    for (const FileEntry& e : *entries) *bytes += e.size;
    return true;
}

void Report(const char* label, double seconds, uint64_t bytes, long long read_before, size_t to_download) {
    const long long read_after = ReadBytesSoFar();
    std::printf("%-34s %8.3f s  %8.1f MB/s  read %12lld bytes  to download %zu\n", label, seconds,
                bytes / seconds / 1e6, read_before < 0 || read_after < 0 ? -1 : read_after - read_before,
                to_download);
}

int Limit(const std::wstring& dir) {
    std::vector<FileEntry> entries;
    uint64_t bytes = 0;
    if (!LoadList(dir, &entries, &bytes)) return 1;
    const std::wstring game = qn::JoinPath(dir, L"game");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[1 << 20]);
    const long long before = ReadBytesSoFar();
    const auto start = std::chrono::steady_clock::now();
    size_t wrong = 0;
    for (const FileEntry& e : entries) {
        qn::UniqueHandle file(CreateFileW(qn::JoinPath(game, e.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        uint32_t crc = 0xFFFFFFFFu;
        DWORD got = 0;
        while (file && ReadFile(file.get(), buffer.get(), 1 << 20, &got, nullptr) && got) qn::Crc32Update(&crc, buffer.get(), got);
        wrong += ~crc != e.crc32;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report("limit: read + CRC, one thread", seconds, bytes, before, wrong);
    return 0;
}

int Check(const std::wstring& dir, bool use_cache, bool hold_files, bool signed_updates) {
    std::vector<FileEntry> entries;
    uint64_t bytes = 0;
    if (!LoadList(dir, &entries, &bytes)) return 1;
    if (signed_updates)
        for (FileEntry& e : entries) e.sha256_known = true;
    // Held without sharing, no file can be opened for reading: a check that still finds nothing to download
    // has read no file content.
    std::vector<qn::UniqueHandle> held;
    if (hold_files) {
        for (const FileEntry& e : entries)
            held.emplace_back(CreateFileW(qn::JoinPath(qn::JoinPath(dir, L"game"), e.path).c_str(), GENERIC_READ, 0,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    }
    qn::EngineSettings settings;
    settings.game_dir = qn::JoinPath(dir, L"game");
    if (signed_updates) {
        // The generator point of P-256: any valid key turns the signed check on.
        qn::PublicKeyP256 key;
        qn::ParsePublicKeyText(
            "ecdsa-p256:axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==", &key);
        settings.update_keys.push_back(key);
    }
    auto engine = std::make_unique<qn::EngineCore>(settings, nullptr, qn::EngineSeams());
    qn::CreateDirectories(engine->temp_dir);
    if (use_cache)
        engine->LoadCheckCache();
    else
        DeleteFileW(engine->CheckCachePath().c_str());
    std::vector<FileEntry> download;
    FileEntry patcher;
    bool needs_patcher = false;
    const long long before = ReadBytesSoFar();
    const auto start = std::chrono::steady_clock::now();
    engine->CheckFiles(entries, &download, &patcher, &needs_patcher);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(hold_files       ? "engine check, check cache, files held"
           : use_cache      ? "engine check, check cache"
           : signed_updates ? "engine check, no cache, + SHA-256"
                            : "engine check, no check cache",
           seconds, bytes, before, download.size());
    engine->SaveCheckCache();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: check_bench generate|limit|check DIR [...]\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring dir = argv[2];
    if (mode == L"generate") {
        const int files = argc > 3 ? _wtoi(argv[3]) : 2000;
        const uint64_t mib = argc > 4 ? static_cast<uint64_t>(_wtoi(argv[4])) : 1024;
        if (!Generate(dir, files, mib)) {
            std::fprintf(stderr, "check_bench: cannot write the folder\n");
            return 1;
        }
        std::printf("generated %d files, %llu MiB\n", files, static_cast<unsigned long long>(mib));
        return 0;
    }
    proc_dir = qn::bench::OwnProcDir("check_bench", mode);
    if (mode == L"limit") return Limit(dir);
    if (mode == L"check") {
        const std::wstring how = argc > 3 ? argv[3] : L"nocache";
        return Check(dir, how != L"nocache" && how != L"signed", how == L"held", how == L"signed");
    }
    return 2;
}

// The update engine bringing a game folder up to date from a local server, against the platform's floor for
// the same bytes. Prints figures only (bench/update.sh runs the modes and the references beside them).
//
//   update_bench update GAME_DIR CONFIG_URL CONNECTIONS [KEY] MARKER   one whole update run, headless; with
//                                                      KEY (a public key text) the skin wants signed updates
//   update_bench bare URL_LIST CONNECTIONS MARKER       every URL of the list (one per line) on CONNECTIONS
//                                                      threads through the bare WinHTTP loop, bodies discarded
//   update_bench decode LZ_DIR OUT_DIR [HASH] MARKER    every ".lz" under LZ_DIR decoded into OUT_DIR on one
//                                                      thread with the product's decoder, reader and writer;
//                                                      HASH "sha256" also hashes the output on the same pass as
//                                                      a signed update does, "sha256-cng" the same through CNG
//   update_bench sha256 MARKER                          SHA-256 of 256 MiB in memory, on the processor's SHA
//                                                      instructions (when it has them) and through CNG
//
// MARKER is any text unique to this run: it finds the process in /proc. QN_BENCH_MAX_KBPS in the environment
// limits an update run to that many KiB/s, as the player's own limit does.
// Besides seconds it prints what the kernel counted for this process (Wine runs a Windows program as an
// ordinary Linux process, reachable through drive Z:): the peak resident memory (VmHWM) and the bytes it
// wrote and read through write() and read(). MB is 10^6 bytes, MiB 2^20.

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_winhttp.h"
#include "base/crc32.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/signing.h"
#include "base/text.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "lz/lz_file.h"
#include "wine_proc.h"

namespace {

double Seconds() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Usage {
    long long hwm_kib = -1;
    long long written = -1;
    long long read = -1;
};

Usage TakeUsage(const std::wstring& proc) {
    Usage usage;
    if (proc.empty()) return usage;
    usage.hwm_kib = qn::bench::ProcField(qn::bench::ReadProcFile(proc + L"\\status"), "VmHWM:");
    const std::string io = qn::bench::ReadProcFile(proc + L"\\io");
    usage.written = qn::bench::ProcField(io, "wchar:");
    usage.read = qn::bench::ProcField(io, "rchar:");
    return usage;
}

// Seconds of processor time (user and kernel) this process has used so far: on a busy machine it says more
// about the work done than the wall time does.
double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return -1;
    const auto value = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return value(kernel) + value(user);
}

double PeakWorkingSetMiB() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / 1048576.0;
}

// Busy and free bytes of every heap of the process (HeapWalk): whether memory is held by live blocks or by
// free space the heaps keep.
std::string HeapFigures() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    double busy = 0, free_bytes = 0, blocks = 0;
    for (DWORD h = 0; h < count && h < 64; ++h) {
        if (!HeapLock(heaps[h])) continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[h], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                busy += entry.cbData;
                ++blocks;
            } else if (!(entry.wFlags & (PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE))) {
                free_bytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[h]);
    }
    char text[160];
    std::snprintf(text, sizeof(text), "heaps %lu: busy %.1f MiB in %.0f blocks, free %.1f MiB", count,
                  busy / 1048576.0, blocks, free_bytes / 1048576.0);
    return text;
}

// ---- update ----

UINT done_result = 2;
qn::UpdateEngine* engine = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == qn::WM_QN_DONE) {
        done_result = wparam ? 0 : 1;
        PostQuitMessage(0);
        return 0;
    }
    if (message == qn::WM_QN_INUSE) engine->AnswerInUse(qn::InUseAnswer::Stop);
    return DefWindowProcW(window, message, wparam, lparam);
}

int RunUpdate(const std::wstring& game_dir, const std::wstring& config_url, int connections, const std::wstring& key,
              const std::wstring& proc) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuenlorUpdateBench";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    qn::CreateDirectories(qn::JoinPath(game_dir, L"temp"));
    qn::LogOpen(qn::JoinPath(game_dir, L"temp\\Quenlor.log"));  // the product logs too
    qn::EngineSettings settings;
    settings.game_dir = game_dir;
    settings.remote_config_path = config_url;
    settings.connections = connections;
    // A line slower than loopback, with the patcher's own limit: QN_BENCH_MAX_KBPS KiB/s for all connections.
    if (const wchar_t* limit = _wgetenv(L"QN_BENCH_MAX_KBPS")) settings.max_bytes_per_second = _wtoi64(limit) * 1024;
    std::string bad_key;
    if (!key.empty() && !qn::ParsePublicKeyList(qn::WideToUtf8(key), &settings.update_keys, &bad_key)) {
        std::fprintf(stderr, "not a key: %s\n", bad_key.c_str());
        return 2;
    }

    const Usage before = TakeUsage(proc);
    const double cpu_before = ProcessCpuSeconds();
    const double start = Seconds();
    auto owner = std::make_unique<qn::UpdateEngine>(settings, window);
    engine = owner.get();
    engine->Start();
    // QN_BENCH_TRACE=1: the resident memory over the run, beside the phase and progress, every second.
    std::atomic<bool> tracing{_wgetenv(L"QN_BENCH_TRACE") != nullptr && !proc.empty()};
    std::thread tracer;
    if (tracing) {
        tracer = std::thread([&] {
            while (tracing) {
                Sleep(1000);
                const qn::EngineStatus s = engine->GetStatus();
                const long long rss = qn::bench::ProcField(qn::bench::ReadProcFile(proc + L"\\status"), "VmRSS:");
                static int n = 0;
                const std::string heaps = ++n % 10 == 0 ? HeapFigures() : std::string();
                std::fprintf(stderr, "trace %.1f s: rss %.1f MiB, phase %d, progress %.3f %s\n", Seconds() - start,
                             rss / 1024.0, static_cast<int>(s.phase), s.total_progress, heaps.c_str());
            }
        });
    }
    // Where the time goes: when the last byte came over the network; what follows it is decoding and placing
    // that did not overlap the download.
    std::atomic<bool> watching{true};
    double last_byte = 0;
    std::thread watcher([&] {
        uint64_t seen = 0;
        while (watching) {
            Sleep(50);
            const uint64_t received = qn::EngineInternals::Core(*engine).downloads.Totals().bytes_received;
            if (received != seen) {
                seen = received;
                last_byte = Seconds() - start;
            }
        }
    });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    const double seconds = Seconds() - start;
    tracing = false;
    if (tracer.joinable()) tracer.join();
    watching = false;
    watcher.join();
    const double cpu_seconds = ProcessCpuSeconds() - cpu_before;
    const Usage after = TakeUsage(proc);
    const qn::EngineStatus status = engine->GetStatus();
    owner.reset();
    qn::LogClose();

    std::printf("update%s: %.2f s, %s; processor %.2f s; peak memory %.1f MiB (VmHWM; %.1f MiB before the run; PeakWorkingSetSize "
                "%.1f MiB); written %.1f MB, read %.1f MB; last byte received at %.2f s, then %.2f s to the end\n",
                key.empty() ? "" : " (signed)", seconds,
                done_result == 0 ? "ok" : qn::WideToUtf8(status.error_text).c_str(), cpu_seconds, after.hwm_kib / 1024.0,
                before.hwm_kib / 1024.0, PeakWorkingSetMiB(), (after.written - before.written) / 1e6,
                (after.read - before.read) / 1e6, last_byte, seconds - last_byte);
    return static_cast<int>(done_result);
}

// ---- bare ----

int RunBare(const std::wstring& list_path, int connections, const std::wstring& proc) {
    std::vector<uint8_t> bytes;
    if (!qn::ReadWholeFile(list_path, &bytes, 64 << 20)) return 2;
    std::vector<std::wstring> urls;
    for (const std::string& line : qn::SplitLines(std::string(bytes.begin(), bytes.end())))
        if (!qn::TrimAscii(line).empty()) urls.push_back(qn::Utf8ToWide(qn::TrimAscii(line)));
    struct Target {
        std::wstring host, path;
        INTERNET_PORT port = 0;
    };
    std::vector<Target> targets;
    for (const std::wstring& url : urls) {
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.dwHostNameLength = parts.dwUrlPathLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return 2;
        targets.push_back({std::wstring(parts.lpszHostName, parts.dwHostNameLength),
                           std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength), parts.nPort});
    }
    qn::HttpSession session;
    if (!session.Open(L"Quenlor/1.0")) return 2;
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> total{0};
    const double cpu_before = ProcessCpuSeconds();
    const double start = Seconds();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&] {
            for (size_t i = next.fetch_add(1); i < targets.size(); i = next.fetch_add(1))
                total += qn::bench::BareGet(session, targets[i].host, targets[i].port, targets[i].path, -1, -1);
        });
    }
    for (std::thread& thread : threads) thread.join();
    const double seconds = Seconds() - start;
    std::printf("bare WinHTTP loop, %d connections, %zu files: %.2f s, %.1f MB, %.1f MB/s; processor %.2f s; peak "
                "memory %.1f MiB\n",
                connections, targets.size(), seconds, total / 1e6, total / 1e6 / seconds,
                ProcessCpuSeconds() - cpu_before, TakeUsage(proc).hwm_kib / 1024.0);
    return 0;
}

// ---- decode ----

void CollectLz(const std::wstring& dir, std::vector<std::wstring>* files) {
    WIN32_FIND_DATAW found;
    qn::FindHandle find(FindFirstFileW(qn::JoinPath(dir, L"*").c_str(), &found));
    if (!find) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring full = qn::JoinPath(dir, name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CollectLz(full, files);
        else if (qn::EndsWithNoCaseWide(name, L".lz"))
            files->push_back(full);
    } while (FindNextFileW(find.get(), &found));
}

int RunDecode(const std::wstring& lz_dir, const std::wstring& out_dir, const std::wstring& hash,
              const std::wstring& proc) {
    std::vector<std::wstring> files;
    CollectLz(lz_dir, &files);
    qn::CreateDirectories(out_dir);
    const Usage before = TakeUsage(proc);
    const double start = Seconds();
    uint64_t produced = 0;
    int n = 0;
    for (const std::wstring& file : files) {
        qn::FileReader reader;
        qn::FileWriter writer;
        if (!reader.Open(file) || !writer.Create(qn::JoinPath(out_dir, std::to_wstring(n++) + L".out"), nullptr)) return 1;
        std::unique_ptr<qn::Sha256> sha256;
        if (!hash.empty())
            sha256 = std::make_unique<qn::Sha256>(hash == L"sha256-cng" ? qn::Sha256::Engine::Platform
                                                                         : qn::Sha256::Engine::Fastest);
        qn::HashingWriter hashing(&writer, sha256.get());
        const qn::LzResult result = qn::LzDecode(reader, &hashing, nullptr, nullptr);
        qn::Sha256Digest digest;
        if (!result.ok || !writer.Close() || (sha256 && !sha256->Finish(&digest))) return 1;
        produced += result.outputSize;
    }
    const double seconds = Seconds() - start;
    const Usage after = TakeUsage(proc);
    std::printf("decode%s, our decoder on one thread, %zu files: %.2f s, %.1f MB out, %.1f MB/s; read %.1f MB, "
                "written %.1f MB\n",
                hash.empty() ? "" : (" + " + qn::WideToUtf8(hash)).c_str(), files.size(), seconds, produced / 1e6,
                produced / 1e6 / seconds, (after.read - before.read) / 1e6, (after.written - before.written) / 1e6);
    return 0;
}

// ---- sha256 ----

int RunSha256() {
    std::vector<uint8_t> buffer(size_t{256} << 20);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
    for (qn::Sha256::Engine engine : {qn::Sha256::Engine::Fastest, qn::Sha256::Engine::Platform}) {
        const double start = Seconds();
        qn::Sha256 hash(engine);
        // In the decoder's 64 KiB blocks.
        for (size_t at = 0; at < buffer.size(); at += 65536) hash.Update(buffer.data() + at, 65536);
        qn::Sha256Digest digest;
        if (!hash.Finish(&digest)) return 1;
        const double seconds = Seconds() - start;
        const bool cpu = engine == qn::Sha256::Engine::Fastest && qn::CpuHasSha256Instructions();
        std::printf("SHA-256 of 256 MiB in 64 KiB blocks, %s: %.2f s, %.1f MB/s\n",
                    cpu ? "SHA instructions" : "CNG (bcrypt.dll)", seconds, buffer.size() / 1e6 / seconds);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: see the top of update_bench.cpp\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    // The last argument is a marker that makes this process findable in /proc.
    const std::wstring proc = qn::bench::OwnProcDir("update_bench", argv[argc - 1]);
    if (mode == L"update" && (argc == 6 || argc == 7))
        return RunUpdate(argv[2], argv[3], _wtoi(argv[4]), argc == 7 ? argv[5] : L"", proc);
    if (mode == L"bare" && argc == 5) return RunBare(argv[2], _wtoi(argv[3]), proc);
    if (mode == L"decode" && (argc == 5 || argc == 6)) return RunDecode(argv[2], argv[3], argc == 6 ? argv[4] : L"", proc);
    if (mode == L"sha256" && argc == 3) return RunSha256();
    std::fprintf(stderr, "usage: see the top of update_bench.cpp\n");
    return 2;
}

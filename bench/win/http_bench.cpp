// Download throughput of HttpGet (null sink) against a bare WinHTTP read loop on the same session, with one
// connection and with four parallel range requests. Prints figures only. Besides MB/s it prints this
// process's CPU seconds per GB: on a machine shared with other work the wall-clock figures swing by tens of
// percent between runs, the CPU cost per byte much less, and that is where the client's own overhead shows.
//
//   http_bench.exe URL SIZE_BYTES [REPEATS] [CONNECTIONS:NAME=MB_PER_S ...]
//
// The references are figures measured outside (curl on one connection, aria2c on four) that HttpGet with
// the same number of connections is compared with. MB is 10^6 bytes.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/handles.h"
#include "base/text.h"
#include "net/http.h"
#include "bare_winhttp.h"

namespace {

using qn::HttpGet;
using qn::HttpResult;
using qn::HttpSession;
using qn::bench::BareGet;

double Seconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e7;
}

struct Target {
    std::wstring url;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
    uint64_t size = 0;
};

struct Figures {
    double mb_per_s = -1;  // negative when a request came back short
    double cpu_s_per_gb = 0;
};

// One run over `connections` parallel requests that split the file.
Figures Run(HttpSession& session, const Target& target, int connections, bool bare) {
    std::vector<uint64_t> received(connections, 0);
    std::vector<std::thread> threads;
    double start = Seconds();
    double cpu_start = ProcessCpuSeconds();
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            int64_t first = -1, last = -1;
            if (connections > 1) {
                uint64_t part = target.size / connections;
                first = static_cast<int64_t>(part * c);
                last = c + 1 == connections ? static_cast<int64_t>(target.size) - 1
                                            : static_cast<int64_t>(part * (c + 1)) - 1;
            }
            if (bare) {
                received[c] = BareGet(session, target.host, target.port, target.path, first, last);
            } else {
                HttpResult result;
                if (HttpGet(session, target.url, first, last, &result, nullptr, nullptr, nullptr, connections > 1))
                    received[c] = result.hasLength ? result.contentLength : 0;
                else
                    std::fprintf(stderr, "HttpGet failed: %s\n", qn::WideToUtf8(result.message).c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    double seconds = Seconds() - start;
    double cpu_seconds = ProcessCpuSeconds() - cpu_start;
    uint64_t total = 0;
    for (uint64_t r : received) total += r;
    Figures figures;
    if (total == target.size) {
        figures.mb_per_s = static_cast<double>(total) / seconds / 1e6;
        figures.cpu_s_per_gb = cpu_seconds / (static_cast<double>(total) / 1e9);
    }
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: http_bench URL SIZE_BYTES [REPEATS] [NAME=MB_PER_S ...]\n");
        return 2;
    }
    Target target;
    target.url = argv[1];
    target.size = std::wcstoull(argv[2], nullptr, 10);
    int repeats = argc > 3 ? std::max(1, _wtoi(argv[3])) : 3;
    struct Reference {
        int connections;
        std::string name;
        double speed;
    };
    std::vector<Reference> references;
    for (int i = 4; i < argc; ++i) {
        std::string arg = qn::WideToUtf8(argv[i]);
        size_t colon = arg.find(':'), equals = arg.find('=');
        if (colon != std::string::npos && equals != std::string::npos && colon < equals)
            references.push_back({std::atoi(arg.c_str()), arg.substr(colon + 1, equals - colon - 1),
                                  std::atof(arg.c_str() + equals + 1)});
    }

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwHostNameLength = parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(target.url.c_str(), 0, 0, &parts)) {
        std::fprintf(stderr, "bad URL\n");
        return 2;
    }
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);

    HttpSession session;
    if (!session.Open(L"Quenlor/1.0")) {
        std::fprintf(stderr, "session failed\n");
        return 1;
    }
    std::printf("file: %.0f MiB, %d runs each, alternating; MB/s = 10^6 bytes per second\n",
                static_cast<double>(target.size) / (1 << 20), repeats);
    for (int connections : {1, 4}) {
        std::vector<double> bare, get, bare_cpu, get_cpu;
        bool short_transfer = false;
        // Alternate so that drift in the machine's load hits both sides alike.
        for (int r = 0; r < repeats; ++r) {
            Figures b = Run(session, target, connections, true);
            Figures g = Run(session, target, connections, false);
            short_transfer = short_transfer || b.mb_per_s < 0 || g.mb_per_s < 0;
            bare.push_back(b.mb_per_s);
            get.push_back(g.mb_per_s);
            bare_cpu.push_back(b.cpu_s_per_gb);
            get_cpu.push_back(g.cpu_s_per_gb);
        }
        if (short_transfer) {
            std::printf("%d connection(s): a transfer came back short\n", connections);
            continue;
        }
        double bare_median = Median(bare), get_median = Median(get);
        double bare_best = *std::max_element(bare.begin(), bare.end());
        double get_best = *std::max_element(get.begin(), get.end());
        std::printf("%d connection%s: bare WinHTTP loop %6.1f MB/s (best %6.1f, CPU %4.2f s/GB)   "
                    "HttpGet %6.1f MB/s (best %6.1f, CPU %4.2f s/GB)\n",
                    connections, connections == 1 ? " " : "s", bare_median, bare_best, Median(bare_cpu), get_median,
                    get_best, Median(get_cpu));
        std::printf("    HttpGet/bare: median %5.1f%%, best %5.1f%%, CPU per byte %5.1f%%\n",
                    100.0 * get_median / bare_median, 100.0 * get_best / bare_best,
                    100.0 * Median(get_cpu) / Median(bare_cpu));
        for (const Reference& reference : references)
            if (reference.connections == connections && reference.speed > 0)
                std::printf("    %s %7.1f MB/s   HttpGet/%s %5.1f%%\n", reference.name.c_str(), reference.speed,
                            reference.name.c_str(), 100.0 * get_median / reference.speed);
    }
    return 0;
}

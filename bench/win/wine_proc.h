#pragma once
// What Linux counts for the benchmark process under Wine: its /proc folder holds the bytes read and written
// and the peak memory. Wine opens files in its server process, so /proc/self would be the server; the
// benchmark is found by its command line instead.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/handles.h"
#include "base/text.h"

namespace qn::bench {

// /proc files report a size of 0, so they are read as a stream.
inline std::string ReadProcFile(const std::wstring& path) {
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return std::string();
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

// The /proc folder (as a Windows path) of the Linux process whose command line has an argument containing
// `program` and an argument equal to `marker`; empty when there is none.
inline std::wstring OwnProcDir(const char* program, const std::wstring& marker) {
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW(L"Z:\\proc\\*", &found));
    if (!find) return std::wstring();
    const std::string wanted = WideToUtf8(marker);
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9') continue;
        const std::wstring dir = std::wstring(L"Z:\\proc\\") + found.cFileName;
        const std::string cmdline = ReadProcFile(dir + L"\\cmdline");
        bool program_seen = false, marker_seen = false;
        for (size_t start = 0; start < cmdline.size();) {
            const size_t end = cmdline.find('\0', start);
            const std::string argument = cmdline.substr(start, end - start);
            program_seen = program_seen || argument.find(program) != std::string::npos;
            marker_seen = marker_seen || argument == wanted;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if (program_seen && marker_seen) return dir;
    } while (FindNextFileW(find.get(), &found));
    return std::wstring();
}

// The number after `name` in a /proc text such as "rchar: 123", or -1 when it is not there.
inline long long ProcField(const std::string& text, const std::string& name) {
    const size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size());
}

}  // namespace qn::bench

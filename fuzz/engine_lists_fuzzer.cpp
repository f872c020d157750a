// File lists, check cache files and resume state files from arbitrary bytes: never a crash, what is accepted
// is safe and never one of the engine's own files (the rules are checked here on their own, not through the
// code that enforces them), and what is written back reads the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "base/text.h"
#include "base/values.h"
#include "engine/records.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// A component Windows would open as a device: the name before the first dot, without the spaces in front
// of that dot, is con, prn, aux, nul, conin$ or conout$, or com or lpt with a digit or a Latin-1
// superscript one, two or three, in any letter case.
bool NamesDevice(const std::wstring& component) {
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"})
        if (base == device) return true;
    if (base.size() != 4 || (base.compare(0, 3, L"com") != 0 && base.compare(0, 3, L"lpt") != 0)) return false;
    const wchar_t last = base[3];
    return (last >= L'0' && last <= L'9') || last == 0xB9 || last == 0xB2 || last == 0xB3;
}

// Every rule a path from the server must meet before it is joined to the game folder.
void RequireSafePath(const std::wstring& path) {
    Require(!path.empty() && path.size() <= 240);
    for (wchar_t c : path)
        Require(c >= 32 && c != L'/' && c != L':' && c != L'*' && c != L'?' && c != L'"' && c != L'<' &&
                c != L'>' && c != L'|');
    Require(path.front() != L'\\' && path.back() != L'\\');
    Require(path.front() != L' ' && path.back() != L' ' && path.front() != L'\t' && path.back() != L'\t');
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(path.find(L'\\', start), path.size());
        const std::wstring component = path.substr(start, end - start);
        Require(!component.empty() && component != L"." && component != L"..");
        Require(component.back() != L'.' && component.back() != L' ');
        Require(!NamesDevice(component));
        if (end == path.size()) break;
        start = end + 1;
    }
}

// Never a file the engine keeps in its temp folder: the downloads' "qn_" files, the log, the check cache.
void RequireNotEngineFile(const std::wstring& path) {
    std::wstring lower = path;
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (lower.compare(0, 5, L"temp\\") != 0) return;
    const std::wstring name = lower.substr(5, lower.find(L'\\', 5) - 5);
    Require(name.compare(0, 3, L"qn_") != 0);
    Require(name != L"quenlor.log" && name != L"quenlor.cache" && name != L"quenlor.cache.qntmp" &&
            name != L"quenlor.serial" && name != L"quenlor.serial.qntmp");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);

    std::vector<qn::FileEntry> entries;
    std::wstring error;
    if (qn::ParseFileList(bytes, &entries, &error)) {
        std::set<std::wstring> keys;
        for (const qn::FileEntry& e : entries) {
            RequireSafePath(e.path);
            RequireNotEngineFile(e.path);
            // Already in its final form, and naming a file once.
            std::wstring again;
            Require(qn::NormalizeRelativePath(qn::WideToUtf8(e.path), &again) && again == e.path);
            Require(keys.insert(qn::ToLowerWide(e.path)).second);
        }
    } else {
        Require(entries.empty() && !error.empty());
    }

    // The cache file: what was read is written back and read again unchanged.
    qn::CheckCache cache;
    std::wstring run_path;
    qn::ParseCheckCacheText(bytes, &cache, &run_path);
    const std::string text = qn::FormatCheckCacheText(cache, run_path);
    qn::CheckCache again;
    std::wstring run_again;
    qn::ParseCheckCacheText(std::vector<uint8_t>(text.begin(), text.end()), &again, &run_again);
    Require(again.size() == cache.size());
    for (const auto& item : cache) {
        auto found = again.find(item.first);
        Require(found != again.end() && found->second.sha256_known == item.second.sha256_known);
        Require(!item.second.sha256_known || found->second.sha256 == item.second.sha256);
    }

    int64_t serial = -1;
    Require(!qn::FileListSerial(bytes, &serial) || serial >= 0);

    // The resume state, for whatever file it names: one flag per segment, and written back it reads the same.
    const std::vector<std::string> tokens = qn::SplitWhitespace(std::string(bytes.begin(), bytes.end()));
    uint32_t crc32 = 0;
    int64_t listed_size = 0;
    if (tokens.size() == 6 && qn::ParseHex32(tokens[1], &crc32) && qn::ParseInt64(tokens[2], &listed_size) &&
        listed_size >= 0) {
        qn::ResumeState resume;
        if (qn::ParseResumeStateText(bytes, crc32, static_cast<uint64_t>(listed_size), &resume)) {
            const int64_t count = (resume.download_size + resume.segment_size - 1) / resume.segment_size;
            if (resume.download_size <= 0 || resume.segment_size <= 0 ||
                count != static_cast<int64_t>(resume.segment_done.size()))
                Require(false);
            qn::DownloadJob job;
            job.crc32 = crc32;
            job.size = static_cast<uint64_t>(listed_size);
            job.download_size = resume.download_size;
            job.segment_size = resume.segment_size;
            job.segment_done = resume.segment_done;
            const std::string written = qn::FormatResumeStateText(job);
            qn::ResumeState read_back;
            if (!qn::ParseResumeStateText(std::vector<uint8_t>(written.begin(), written.end()), crc32, job.size,
                                          &read_back) ||
                read_back.segment_done != resume.segment_done || read_back.download_size != resume.download_size ||
                read_back.segment_size != resume.segment_size)
                Require(false);
        }
    }
    return 0;
}

// File lists, check cache files and resume state files from arbitrary bytes: never a crash, what is accepted
// is safe, and what is written back reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "base/text.h"
#include "base/values.h"
#include "engine/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);

    std::vector<qn::FileEntry> entries;
    std::wstring error;
    if (qn::ParseFileList(bytes, &entries, &error)) {
        std::set<std::wstring> keys;
        for (const qn::FileEntry& e : entries) {
            // Every accepted path is already in its safe form, and names a file once.
            std::wstring again;
            if (!qn::NormalizeRelativePath(qn::WideToUtf8(e.path), &again) || again != e.path) std::abort();
            if (!keys.insert(qn::ToLowerWide(e.path)).second) std::abort();
        }
    } else if (!entries.empty() || error.empty()) {
        std::abort();
    }

    // The cache file: what was read is written back and read again unchanged.
    qn::CheckCache cache;
    std::wstring run_path;
    qn::ParseCheckCacheText(bytes, &cache, &run_path);
    const std::string text = qn::FormatCheckCacheText(cache, run_path);
    qn::CheckCache again;
    std::wstring run_again;
    qn::ParseCheckCacheText(std::vector<uint8_t>(text.begin(), text.end()), &again, &run_again);
    if (again.size() != cache.size()) std::abort();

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
                std::abort();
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
                std::abort();
        }
    }
    return 0;
}

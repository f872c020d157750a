// File lists and check cache files from arbitrary bytes: never a crash, and what is accepted is safe.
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
    for (const auto& item : cache) {
        auto found = again.find(item.first);
        if (found == again.end() || found->second.sha256_known != item.second.sha256_known) std::abort();
        if (item.second.sha256_known && found->second.sha256 != item.second.sha256) std::abort();
    }

    int64_t serial = -1;
    if (qn::FileListSerial(bytes, &serial) && serial < 0) std::abort();
    return 0;
}

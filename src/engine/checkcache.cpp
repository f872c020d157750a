// The check cache file: "QNC1", an optional "#run " line, then "size last_write crc path" per file.
#include "engine/records.h"

#include "base/format.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr char kCacheMagic[] = "QNC1";
constexpr char kRunPrefix[] = "#run ";
// Starts with '#' and a word, so older patchers, which read "size time crc path", skip it.
constexpr char kShaPrefix[] = "#sha256 ";

}  // namespace

void ParseCheckCacheText(const std::vector<uint8_t>& bytes, CheckCache* cache, std::wstring* run_path) {
    cache->clear();
    // Read line by line in place: a many-file cache is megabytes, and a copy of it split into lines costs
    // a no-op run more than the parse itself.
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const size_t total = bytes.size();
    std::string line;
    size_t begin = 0;
    const auto next_line = [&]() {
        size_t end = begin;
        while (end < total && text[end] != '\n') ++end;
        const size_t stop = end > begin && text[end - 1] == '\r' ? end - 1 : end;
        line.assign(text + begin, stop - begin);
        begin = end + 1;
    };
    next_line();
    if (TrimAscii(line) != kCacheMagic) return;
    while (begin <= total) {
        next_line();
        if (line.compare(0, sizeof(kRunPrefix) - 1, kRunPrefix) == 0) {
            *run_path = Utf8ToWide(TrimAscii(line.substr(sizeof(kRunPrefix) - 1)));
            continue;
        }
        if (line.compare(0, sizeof(kShaPrefix) - 1, kShaPrefix) == 0) {
            // Belongs to the entry line written above it; without one it says nothing.
            const std::vector<std::string> tokens = SplitWhitespace(line);
            Sha256Digest digest;
            if (tokens.size() < 3 || !ParseSha256Hex(tokens[1], &digest)) continue;
            auto found = cache->find(ToLowerWide(Utf8ToWide(TrimAscii(RestAfterTokens(line, 2)))));
            if (found == cache->end()) continue;
            found->second.sha256 = digest;
            found->second.sha256_known = true;
            continue;
        }
        const std::vector<std::string> tokens = SplitWhitespace(line);
        if (tokens.size() < 4) continue;
        CheckCacheEntry entry;
        if (!ParseUint64(tokens[0], &entry.size) || !ParseUint64(tokens[1], &entry.last_write) ||
            !ParseHex32(tokens[2], &entry.crc32))
            continue;
        // The path is the rest of the line after the third token, so it may contain spaces.
        const std::string path = TrimAscii(RestAfterTokens(line, 3));
        (*cache)[ToLowerWide(Utf8ToWide(path))] = entry;
    }
}

std::string FormatCheckCacheText(const CheckCache& cache, const std::wstring& run_path) {
    std::string text = std::string(kCacheMagic) + "\r\n";
    if (!run_path.empty()) text += kRunPrefix + WideToUtf8(run_path) + "\r\n";
    char head[80];
    for (const auto& item : cache) {
        FormatNarrow(head, sizeof(head), "%llu %llu %08x ", static_cast<unsigned long long>(item.second.size),
                     static_cast<unsigned long long>(item.second.last_write), item.second.crc32);
        const std::string path = WideToUtf8(item.first);
        text += head;
        text += path;
        text += "\r\n";
        if (item.second.sha256_known)
            text += kShaPrefix + HexText(item.second.sha256.data(), item.second.sha256.size()) + " " + path + "\r\n";
    }
    return text;
}

}  // namespace qn

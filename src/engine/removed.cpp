// The removed-file lines of a file list.
#include "engine/removed.h"

#include <cstring>
#include <set>

#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {

// Walks the raw body line by line with memchr and appends to `removed` without clearing it. A line
// counts only when it starts with the prefix after any leading spaces or tabs.
unsigned ParseRemovedFiles(const std::vector<uint8_t>& body, std::vector<RemovedFile>* removed) {
    // sizeof counts the terminating NUL, hence the "- 1" wherever the prefix length is used.
    static const char kPrefix[] = "# qn_removed ";
    unsigned invalid = 0;
    // Only the lines that start with the prefix are copied: a big list's body is not split into lines for
    // the few that name removed files.
    const char* text = reinterpret_cast<const char*>(body.data());
    for (size_t begin = 0, end = 0; begin < body.size(); begin = end + 1) {
        const void* newline = std::memchr(text + begin, '\n', body.size() - begin);
        // A last line without '\n' ends at the body size; begin = end + 1 then passes the size and
        // the loop stops.
        end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - text) : body.size();
        size_t first = begin;
        while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
        if (end - first < sizeof(kPrefix) - 1 || std::memcmp(text + first, kPrefix, sizeof(kPrefix) - 1) != 0)
            continue;
        const std::string line = TrimAscii(std::string(text + first, end - first));
        const std::string fields = line.substr(sizeof(kPrefix) - 1);
        const std::vector<std::string> tokens = SplitWhitespace(fields);
        RemovedFile file;
        int64_t size = -1;
        // The path is the rest after three tokens, so it may hold spaces. For example, "1a2b 10
        // sha256=<hex> my file.dat" gives "my file.dat".
        const std::string path_text = tokens.size() >= 4 ? TrimAscii(RestAfterTokens(fields, 3)) : std::string();
        // Size must be at least 0 so the cast to uint64_t below keeps its value.
        if (tokens.size() < 4 || !ParseHex32(tokens[0], &file.crc32) || !ParseInt64(tokens[1], &size) || size < 0 ||
            tokens[2].compare(0, 7, "sha256=") != 0 || !ParseSha256Hex(tokens[2].substr(7), &file.sha256)) {
            ++invalid;
            Log(L"Gecersiz qn_removed satiri atlandi: %ls", Utf8ToWide(line).c_str());
            continue;
        }
        file.size = static_cast<uint64_t>(size);
        // The same rules as a listed name; and never the patcher's own working folder, whose files it manages.
        if (!NormalizeRelativePath(path_text, &file.path) || ToLowerWide(file.path) == L"temp" ||
            ToLowerWide(file.path).compare(0, 5, L"temp\\") == 0) {
            ++invalid;
            Log(L"Gecersiz yol atlandi (qn_removed): %ls", Utf8ToWide(path_text).c_str());
            continue;
        }
        removed->push_back(std::move(file));
    }
    return invalid;
}

// Rebuilds `removed` only when some listed path matches a removed one. The rest keep their order,
// and every line naming a matched path goes, duplicates included.
void ForgetListedFiles(const std::vector<FileEntry>& listed, std::vector<RemovedFile>* removed) {
    if (removed->empty()) return;
    std::set<std::wstring> names;
    for (const RemovedFile& file : *removed) names.insert(ToLowerWide(file.path));
    std::set<std::wstring> again;
    for (const FileEntry& entry : listed) {
        std::wstring key = ToLowerWide(entry.path);
        if (names.count(key)) again.insert(std::move(key));
    }
    if (again.empty()) return;
    std::vector<RemovedFile> kept;
    for (RemovedFile& file : *removed)
        if (!again.count(ToLowerWide(file.path))) kept.push_back(std::move(file));
    removed->swap(kept);
}

}  // namespace qn

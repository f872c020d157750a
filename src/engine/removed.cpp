// The removed-file lines of a file list.
#include "engine/removed.h"

#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {

unsigned ParseRemovedFiles(const std::vector<uint8_t>& body, std::vector<RemovedFile>* removed) {
    static const char kPrefix[] = "# qn_removed ";
    unsigned invalid = 0;
    for (const std::string& raw : SplitLines(std::string(body.begin(), body.end()))) {
        const std::string line = TrimAscii(raw);
        if (line.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) continue;
        const std::string fields = line.substr(sizeof(kPrefix) - 1);
        const std::vector<std::string> tokens = SplitWhitespace(fields);
        RemovedFile file;
        int64_t size = -1;
        const std::string path_text = tokens.size() >= 4 ? TrimAscii(RestAfterTokens(fields, 3)) : std::string();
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

}  // namespace qn

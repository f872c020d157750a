// The "crclist" format: one file per line as CRC, size and path.
#include "engine/records.h"

#include <algorithm>
#include <cstddef>
#include <map>

#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

// Only the start of the body is searched: a real list can be megabytes long and an error page announces
// itself at once.
constexpr size_t kHtmlProbeBytes = 512;

bool IsSpaceByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool LooksLikeHtml(const std::vector<uint8_t>& body) {
    const size_t n = std::min(body.size(), kHtmlProbeBytes);
    const std::string head = ToLowerAscii(std::string(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n)));
    return (head.size() >= 5 && head.find("<html") != std::string::npos) ||
           (head.size() >= 9 && head.find("<!doctype") != std::string::npos);
}

// The long form's third and fourth tokens: "sha256=<64 hex>" and "delta=<64 hex>" in either place; "-" and
// anything else say nothing.
void ReadHashToken(const std::string& token, FileEntry* entry) {
    const size_t equals = token.find('=');
    if (equals == std::string::npos) return;
    const std::string name = ToLowerAscii(token.substr(0, equals));
    Sha256Digest digest;
    if (!ParseSha256Hex(token.substr(equals + 1), &digest)) return;
    if (name == "sha256") {
        entry->sha256 = digest;
        entry->sha256_known = true;
    } else if (name == "delta") {
        entry->delta = digest;
        entry->delta_known = true;
    }
}

// Whether a listed game file would land on one of the engine's own working files in "temp": the downloads'
// "qn_" files, the log, the check cache and the accepted release number (with their atomic writes). The
// cleanup of the same run would delete such a file, and the next run would fetch it again (or, for the
// release number, the rollback rule would read a game file). 8.3 aliases ("QN_A~1.PAR",
// "QUENLO~1.LOG") can name those files too, so names of that shape in "temp" are refused as well.
bool IsEngineWorkingFile(const std::wstring& path) {
    const std::wstring lower = ToLowerWide(path);
    const std::wstring folder = L"temp\\";
    if (lower.compare(0, folder.size(), folder) != 0) return false;
    const std::wstring name = lower.substr(folder.size(), lower.find(L'\\', folder.size()) - folder.size());
    if (name.compare(0, 3, L"qn_") == 0) return true;
    if (name == L"quenlor.log" || name == L"quenlor.cache" || name == L"quenlor.cache.qntmp" ||
        name == L"quenlor.serial" || name == L"quenlor.serial.qntmp")
        return true;
    const size_t tilde = name.find(L'~');
    const size_t dot = name.find(L'.');
    return tilde != std::wstring::npos && tilde < 8 && tilde + 1 < name.size() && name[tilde + 1] >= L'0' &&
           name[tilde + 1] <= L'9' && (dot == std::wstring::npos || dot <= 8);
}

}  // namespace

bool ParseFileList(const std::vector<uint8_t>& body, std::vector<FileEntry>* entries, std::wstring* error,
                   std::vector<SkippedListLine>* skipped) {
    entries->clear();
    if (skipped) skipped->clear();
    if (LooksLikeHtml(body)) {
        *error = L"crclist yerine HTML sayfası geldi (dosya yolu yanlış olabilir).";
        return false;
    }
    unsigned data_lines = 0;
    unsigned invalid_lines = 0;
    std::map<std::wstring, size_t> index_of;
    int number = 0;
    const auto skip = [&](SkippedListLine::Reason reason, size_t tokens, const std::string& path) {
        ++invalid_lines;
        if (skipped) skipped->push_back({number, reason, tokens, path});
    };
    // Line by line in place: a copy of a big list split into lines would cost a no-op run more than the parse.
    const char* text = reinterpret_cast<const char*>(body.data());
    std::string line;
    for (size_t begin = 0, end = 0; begin <= body.size(); begin = end + 1) {
        ++number;
        end = begin;
        while (end < body.size() && text[end] != '\n') ++end;
        size_t first = begin, last = end;
        while (first < last && IsSpaceByte(text[first])) ++first;
        while (last > first && IsSpaceByte(text[last - 1])) --last;
        line.assign(text + first, last - first);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        ++data_lines;
        const std::vector<std::string> tokens = SplitWhitespace(line);
        std::string path_text;
        if (tokens.size() == 3) {
            path_text = tokens[2];
        } else if (tokens.size() >= 5) {
            // The long form lets a path keep its spaces: everything after the fourth token.
            path_text = TrimAscii(RestAfterTokens(line, 4));
        } else {
            skip(SkippedListLine::Reason::Tokens, tokens.size(), "");
            continue;
        }
        FileEntry entry;
        int64_t size = 0;
        if (!ParseHex32(tokens[0], &entry.crc32) || !ParseInt64(tokens[1], &size) || size < 0) {
            skip(SkippedListLine::Reason::Numbers, tokens.size(), "");
            continue;
        }
        if (tokens.size() >= 5) {
            ReadHashToken(tokens[2], &entry);
            ReadHashToken(tokens[3], &entry);
        }
        entry.size = static_cast<uint64_t>(size);
        if (!NormalizeRelativePath(path_text, &entry.path)) {
            skip(SkippedListLine::Reason::Path, tokens.size(), path_text);
            Log(L"Gecersiz yol atlandi: %ls", Utf8ToWide(path_text).c_str());
            continue;
        }
        if (IsEngineWorkingFile(entry.path)) {
            skip(SkippedListLine::Reason::EngineFile, tokens.size(), path_text);
            Log(L"Gecersiz yol atlandi (Quenlor'un temp klasorundeki kendi dosyasiyla cakisir): %ls", entry.path.c_str());
            continue;
        }
        std::wstring slashed = entry.path;
        std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
        entry.url_path = UrlEncodePath(WideToUtf8(slashed));
        const std::wstring key = ToLowerWide(entry.path);
        auto found = index_of.find(key);
        if (found == index_of.end()) {
            if (entries->size() == kFileListMaxEntries) {
                entries->clear();
                *error = L"crclist çok fazla dosya listeliyor (en çok " + std::to_wstring(kFileListMaxEntries) + L").";
                return false;
            }
            index_of.emplace(key, entries->size());
            entries->push_back(std::move(entry));
        } else {
            (*entries)[found->second] = std::move(entry);
        }
    }
    if (data_lines > 0 && entries->empty()) {
        *error = L"crclist okunamadı (" + std::to_wstring(invalid_lines) + L" geçersiz satır).";
        return false;
    }
    if (invalid_lines != 0) Log(L"crclist: %d gecersiz satir atlandi", static_cast<int>(invalid_lines));
    Log(L"crclist: %u dosya", static_cast<unsigned>(entries->size()));
    return true;
}

bool FileListSerial(const std::vector<uint8_t>& body, int64_t* serial) {
    static const char kSerialLine[] = "# qn_serial ";
    const char* text = reinterpret_cast<const char*>(body.data());
    for (size_t begin = 0; begin < body.size();) {
        size_t end = begin;
        while (end < body.size() && text[end] != '\n') ++end;
        const std::string line = TrimAscii(std::string(text + begin, end - begin));
        if (line.compare(0, sizeof(kSerialLine) - 1, kSerialLine) == 0)
            return ParseSerial(TrimAscii(line.substr(sizeof(kSerialLine) - 1)), serial);
        begin = end + 1;
    }
    return false;
}

void MergeFileList(std::vector<FileEntry>&& list, const std::wstring& source, std::vector<FileEntry>* merged,
                   std::map<std::wstring, size_t>* index) {
    // One copy of the source's address for all its entries.
    const auto shared_source = std::make_shared<const std::wstring>(source);
    // The first list has no duplicates of its own: it is taken whole, and indexed only when a second comes.
    if (merged->empty()) {
        *merged = std::move(list);
        for (FileEntry& entry : *merged) entry.source_url = shared_source;
        index->clear();
        return;
    }
    if (index->empty())
        for (size_t i = 0; i < merged->size(); ++i) index->emplace(ToLowerWide((*merged)[i].path), i);
    for (FileEntry& entry : list) {
        entry.source_url = shared_source;
        const std::wstring key = ToLowerWide(entry.path);
        auto found = index->find(key);
        if (found == index->end()) {
            index->emplace(key, merged->size());
            merged->push_back(std::move(entry));
        } else {
            // Overridden in place, so the download order does not depend on which source named a file.
            (*merged)[found->second] = std::move(entry);
        }
    }
}

}  // namespace qn

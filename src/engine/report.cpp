#include "engine/report.h"

#include <cstdio>

#include "skin/locale.h"

namespace qn {
namespace {

// The keys whose texts open the messages a run fails with.
const char* const kFailureKeys[] = {
    "INTERNET_OPEN_ERROR", "REMOTE_CONFIG_OPEN_ERROR", "QN_INVALID_CONFIG", "QN_NO_DOWNLOAD_URL",
    "INVALID_CRC_TABLE", "QN_WRITE_DENIED", "LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES", "FAILED_DOWNLOAD_FILE",
    "FAILED_WRITE_FILE", "FAILED_CREATE_FILE", "ERROR_LZO_DECOMPRESS", "QN_CRC_MISMATCH", "QN_HTTP_ERROR",
    "QN_NET_ERROR", "QN_DISK_FULL", "QN_INUSE_STOPPED", "QN_SIGNATURE_MISSING", "QN_SIGNATURE_BAD",
    "QN_HASH_MISMATCH", "QN_HASH_MISSING", "QN_ROLLBACK", "QN_HTTPS_REQUIRED",
};

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The part of a locale text that every message made from it starts with.
std::wstring FixedStart(const std::wstring& text) {
    std::wstring start = text.substr(0, text.find(L'%'));
    // A short form of the same failure may stop after the first sentence ("...yok." alone).
    const size_t sentence = start.find(L". ");
    if (sentence != std::wstring::npos) start.resize(sentence + 1);
    const size_t line = start.find(L'\n');
    if (line != std::wstring::npos) start.resize(line);
    return start;
}

}  // namespace

std::string FormatUpdateReport(const UpdateReport& r) {
    const auto number = [](uint64_t value) { return std::to_string(value); };
    // Tenths of a second written by hand: a decimal comma from the C library's locale would break the JSON.
    const uint64_t tenths = (r.milliseconds + 50) / 100;
    return "{\"format\":1,\"patcher_version\":" + JsonString(r.patcher_version) + ",\"outcome\":" +
           JsonString(r.outcome) + ",\"failure_key\":" + JsonString(r.failure_key) + ",\"stage\":" +
           JsonString(r.stage) + ",\"repair\":" + (r.repair ? "true" : "false") +
           ",\"bytes_downloaded\":" + number(r.bytes_downloaded) +
           ",\"bytes_saved_by_delta\":" + number(r.bytes_saved_by_delta) + ",\"seconds\":" +
           number(tenths / 10) + "." + number(tenths % 10) + ",\"files_listed\":" + number(r.files_listed) +
           ",\"files_to_update\":" + number(r.files_to_update) + ",\"files_updated\":" +
           number(r.files_updated) + "}";
}

std::string FailureKeyOf(const LocaleTable& locale, const std::wstring& error_text) {
    std::string best = "OTHER";
    size_t best_length = 0;
    for (const char* key : kFailureKeys) {
        const std::wstring start = FixedStart(locale.Text(key));
        if (start.size() <= best_length || start.size() < 4) continue;
        if (error_text.compare(0, start.size(), start) == 0) {
            best = key;
            best_length = start.size();
        }
    }
    return best;
}

}  // namespace qn

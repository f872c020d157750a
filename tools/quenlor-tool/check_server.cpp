// check-server: downloads what a live server offers the patcher, with the patcher's own URL rules and
// parsers, and reports everything a patcher would stumble over.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/crc32.h"
#include "base/text.h"
#include "base/values.h"
#include "cmdline.h"
#include "crypto.h"
#include "engine/records.h"
#include "lz/lz.h"
#include "progress.h"
#include "skin/locale.h"
#include "tool.h"
#include "tree.h"
#include "xml/xml.h"

namespace qn::tool {
namespace {

constexpr char kHelp[] =
    "Usage: quenlor-tool check-server CONFIG_URL [--key KEY] [--connections N]\n"
    "\n"
    "Fetches the configuration at CONFIG_URL the way the patcher does, then every source's file list and\n"
    "every listed file and the patcher's own executable: each .lz is downloaded, decoded, and its CRC-32,\n"
    "size and SHA-256 compared with the list. Reports every mismatch; exit code 0 only when all is well.\n"
    "\n"
    "  --key KEY          also check the signatures, as a patcher whose skin has this update_key: a public\n"
    "                     key text, a .pub file or the private key file; may be repeated (key rotation)\n"
    "  --connections N    parallel downloads (default 4)\n";

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kStallSeconds = 60;

size_t AppendToString(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<std::pair<std::string*, uint64_t>*>(context);
    const size_t bytes = size * count;
    if (sink->first->size() + bytes > sink->second) return 0;  // over the limit: curl stops with an error
    sink->first->append(data, bytes);
    return bytes;
}

size_t AppendToFile(char* data, size_t size, size_t count, void* context) {
    auto* file = static_cast<FILE*>(context);
    return std::fwrite(data, 1, size * count, file);
}

// One connection; one per thread.
class Http {
public:
    Http() : curl_(curl_easy_init()) {}
    ~Http() { curl_easy_cleanup(curl_); }
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    // The body of a 200 answer; otherwise false with the reason ("HTTP 404", a connection error).
    bool Get(const std::string& url, uint64_t max_bytes, std::string* body, std::string* error) {
        body->clear();
        std::pair<std::string*, uint64_t> sink(body, max_bytes);
        Prepare(url);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, AppendToString);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
        if (!Perform(error)) {
            if (body->size() >= max_bytes) *error = "larger than the patcher accepts (" + FormatBytes(max_bytes) + ")";
            return false;
        }
        return true;
    }

    bool GetToFile(const std::string& url, FILE* file, std::string* error) {
        Prepare(url);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, AppendToFile);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, file);
        return Perform(error) && std::fflush(file) == 0;
    }

    bool ok() const { return curl_ != nullptr; }

private:
    void Prepare(const std::string& url) {
        curl_easy_reset(curl_);
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, "quenlor-tool/1.0");
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_buffer_);
        error_buffer_[0] = '\0';
    }

    bool Perform(std::string* error) {
        const CURLcode code = curl_easy_perform(curl_);
        if (code != CURLE_OK) {
            *error = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code);
            return false;
        }
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            *error = "HTTP " + std::to_string(status);
            return false;
        }
        return true;
    }

    CURL* curl_;
    char error_buffer_[CURL_ERROR_SIZE];
};

// Reads a FILE from its start for the decoder.
class FileSource : public LzReader {
public:
    explicit FileSource(FILE* file) : file_(file) {}
    size_t Read(uint8_t* buffer, size_t capacity) override { return std::fread(buffer, 1, capacity, file_); }

private:
    FILE* file_;
};

// Hashes the decoder's output instead of keeping it.
class HashSink : public LzWriter {
public:
    bool Write(const uint8_t* data, size_t size) override {
        sha.Update(data, size);
        return true;
    }
    Sha256 sha;
};

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }
std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

// "<document>.sig" with the same query: the signature sits beside the document.
std::string SignatureUrl(const std::string& url) {
    const size_t query = url.find_first_of("?#");
    if (query == std::string::npos) return url + kSignatureSuffix;
    return url.substr(0, query) + kSignatureSuffix + url.substr(query);
}

std::string CacheBuster() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return "t=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", value);
    return text;
}

struct Entry {
    std::string url;
    std::string label;  // the path and source for messages
    uint32_t crc = 0;
    uint64_t size = 0;
    std::string sha256;  // empty when the list has none
};

class Checker {
public:
    Checker(const std::vector<PublicKey>& keys, int connections) : keys_(keys), connections_(connections) {}
    int Run(const std::string& config_url);

private:
    void Problem(const std::string& text);
    void Note(const std::string& text);
    // Checks the detached signature of `document` fetched from `url`; a problem when it is missing or wrong
    // and keys were given, a note otherwise.
    void CheckSignature(Http* http, const std::string& url, const std::string& what, const std::string& document);
    void CheckPatcher(Http* http, const RemoteConfig& config, const XmlElement& root);
    void CheckFile(Http* http, const Entry& entry);
    void DownloadLoop();

    const std::vector<PublicKey>& keys_;
    const int connections_;
    std::unique_ptr<Progress> progress_;
    std::mutex problems_lock_;  // guards problems_
    std::vector<std::string> problems_;
    std::vector<Entry> entries_;
    std::atomic<size_t> next_{0};
};

void Checker::Problem(const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(problems_lock_);
        problems_.push_back(text);
    }
    const std::string line = "PROBLEM: " + text;
    if (progress_) progress_->Line(line);
    else std::printf("%s\n", line.c_str());
}

void Checker::Note(const std::string& text) {
    if (progress_) progress_->Line(text);
    else std::printf("%s\n", text.c_str());
}

void Checker::CheckSignature(Http* http, const std::string& url, const std::string& what,
                             const std::string& document) {
    const std::string sig_url = SignatureUrl(url);
    std::string body;
    std::string error;
    if (!http->Get(sig_url, kSignatureFileMaxBytes, &body, &error)) {
        if (!keys_.empty()) Problem(what + ": no signature at " + sig_url + " (" + error + ")");
        return;
    }
    std::vector<SignatureLine> lines;
    int malformed = 0;
    if (!ParseSignatureFile(body, &lines, &malformed, &error)) {
        Problem(what + ": " + sig_url + " is not a signature file: " + error);
        return;
    }
    if (keys_.empty()) {
        Note(what + ": signed (" + std::to_string(lines.size()) + " signature lines; give --key to check them)");
        return;
    }
    const std::string id = FindValidSignature(lines, keys_, document.data(), document.size());
    if (id.empty())
        Problem(what + ": no valid signature by the given key(s) in " + sig_url +
                " (the document changed after signing, or another key signed it)");
    else
        Note(what + ": good signature by key " + id);
}

void Checker::CheckPatcher(Http* http, const RemoteConfig& config, const XmlElement& root) {
    if (config.qn_patcher_url.empty()) return;
    if (!config.qn_patcher_crc32_valid) {
        Problem("qn_patcher_url is set but qn_patcher_crc32 is not a CRC-32; the patcher never updates itself");
        return;
    }
    const std::string sha = TrimAscii(root.Attribute("qn_patcher_sha256", ""));
    if (sha.empty() && !keys_.empty())
        Problem("qn_patcher_sha256 is missing; patchers with update_key need it to update themselves");
    const std::string url = Narrow(UrlAddQuery(config.qn_patcher_url, L"v=" + Wide(Hex8(config.qn_patcher_crc32))));
    std::string body;
    std::string error;
    if (!http->Get(url, kMaxPatcherDownloadBytes, &body, &error)) {
        Problem("patcher " + url + ": " + error);
        return;
    }
    std::string base = ToLowerAscii(Narrow(config.qn_patcher_url));
    base = base.substr(0, base.find('?'));
    std::vector<uint8_t> exe(body.begin(), body.end());
    if (EndsWithNoCaseAscii(base, kLzSuffix)) {
        std::wstring message;
        if (!LzDecodeMemory(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &exe, &message)) {
            Problem("patcher " + url + ": does not decode (" + Narrow(message) + ")");
            return;
        }
    }
    const uint32_t crc = Crc32(exe.data(), exe.size());
    if (exe.empty() || crc != config.qn_patcher_crc32) {
        Problem("patcher " + url + ": CRC-32 " + Hex8(crc) + ", the configuration says " +
                Hex8(config.qn_patcher_crc32));
        return;
    }
    if (!sha.empty() && Sha256Hex(exe.data(), exe.size()) != ToLowerAscii(sha)) {
        Problem("patcher " + url + ": SHA-256 differs from qn_patcher_sha256");
        return;
    }
    Note("patcher: " + url + " matches (" + FormatBytes(exe.size()) + ")");
}

void Checker::CheckFile(Http* http, const Entry& entry) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file) {
        Problem(entry.label + ": cannot make a temporary file for the download");
        return;
    }
    std::string error;
    if (!http->GetToFile(entry.url, file.get(), &error)) {
        Problem(entry.label + ": " + entry.url + ": " + error);
        return;
    }
    std::rewind(file.get());
    FileSource reader(file.get());
    HashSink sink;
    const LzResult result = LzDecode(reader, &sink, nullptr, nullptr);
    if (!result.ok) {
        Problem(entry.label + ": " + entry.url + " does not decode (" + Narrow(result.message) + ")");
        return;
    }
    if (result.outputSize != entry.size) {
        Problem(entry.label + ": decodes to " + std::to_string(result.outputSize) + " bytes, the list says " +
                std::to_string(entry.size));
        return;
    }
    if (result.crc != entry.crc) {
        Problem(entry.label + ": CRC-32 " + Hex8(result.crc) + ", the list says " + Hex8(entry.crc));
        return;
    }
    if (!entry.sha256.empty() && sink.sha.FinishHex() != ToLowerAscii(entry.sha256))
        Problem(entry.label + ": SHA-256 differs from the list's (same CRC-32 and size: forged or damaged)");
}

void Checker::DownloadLoop() {
    Http http;
    for (;;) {
        const size_t index = next_++;
        if (index >= entries_.size()) return;
        const Entry& entry = entries_[index];
        if (http.ok()) CheckFile(&http, entry);
        else Problem(entry.label + ": cannot start an HTTP connection");
        progress_->Add(entry.size);
    }
}

int Checker::Run(const std::string& config_url) {
    Http http;
    if (!http.ok()) return Failure("cannot start libcurl");
    const std::string fetch_url = Narrow(UrlAddQuery(Wide(config_url), Wide(CacheBuster())));
    std::string body;
    std::string error;
    if (!http.Get(fetch_url, kMaxConfigBytes, &body, &error)) {
        Problem("configuration " + config_url + ": " + error);
        std::printf("check-server: %s cannot be fetched; nothing else checked.\n", config_url.c_str());
        return kExitFailed;
    }
    LocaleTable locale;
    locale.LoadDefaults();
    RemoteConfig config;
    std::wstring parse_error;
    if (!ParseRemoteConfigText(std::vector<uint8_t>(body.begin(), body.end()), Wide(config_url), locale, &config,
                               &parse_error)) {
        Problem("configuration " + config_url + ": the patcher refuses it: " + Narrow(parse_error));
        std::printf("check-server: 1 problem; nothing else checked.\n");
        return kExitFailed;
    }
    Note("configuration " + config_url + ": " + std::to_string(config.sources.size()) + " source(s)");
    CheckSignature(&http, fetch_url, "configuration", body);
    XmlDocument document;
    document.Parse(NormalizeToUtf8(body), nullptr);
    const XmlAttribute* serial_attribute = document.root.FindAttribute("qn_serial");
    int64_t serial = 0;
    if (serial_attribute && !ParseSerial(serial_attribute->value, &serial))
        Problem("configuration: qn_serial=\"" + serial_attribute->value + "\" is not a whole number");
    else
        Note("configuration: qn_serial " + std::to_string(serial) + (serial_attribute ? "" : " (not set)"));
    CheckPatcher(&http, config, document.root);

    uint64_t total = 0;
    for (size_t s = 0; s < config.sources.size(); ++s) {
        const std::string list_url = Narrow(UrlAddQuery(UrlJoin(config.sources[s], Wide(kListName)), Wide(CacheBuster())));
        const std::string what = "file list " + Narrow(UrlJoin(config.sources[s], Wide(kListName)));
        std::string list;
        if (!http.Get(list_url, kMaxListBytes, &list, &error)) {
            Problem(what + ": " + error);
            continue;
        }
        std::vector<FileEntry> parsed;
        std::wstring list_error;
        if (!ParseFileList(std::vector<uint8_t>(list.begin(), list.end()), &parsed, &list_error)) {
            Problem(what + ": the patcher refuses it: " + Narrow(list_error));
            continue;
        }
        CheckSignature(&http, list_url, what, list);
        std::vector<std::string> skipped;
        const std::map<std::wstring, std::string> hashes = ListHashes(list, &skipped);
        for (const std::string& line : skipped) Problem(what + ": " + line + " (the patcher skips it)");
        int without_hash = 0;
        for (const FileEntry& file : parsed) {
            Entry entry;
            entry.url = Narrow(UrlAddQuery(UrlJoin(config.sources[s], Wide(file.url_path + kLzSuffix)),
                                           Wide("v=" + Hex8(file.crc32))));
            std::string shown = Narrow(file.path);
            std::replace(shown.begin(), shown.end(), '\\', '/');
            entry.label = shown + (config.sources.size() > 1 ? " (source " + std::to_string(s + 1) + ")" : "");
            entry.crc = file.crc32;
            entry.size = file.size;
            auto hash = hashes.find(ToLowerWide(file.path));
            if (hash != hashes.end()) entry.sha256 = hash->second;
            if (entry.sha256.empty()) ++without_hash;
            total += entry.size;
            entries_.push_back(entry);
        }
        Note(what + ": " + std::to_string(parsed.size()) + " files");
        if (without_hash && !keys_.empty())
            Problem(what + ": " + std::to_string(without_hash) +
                    " entries have no sha256= token; patchers with update_key refuse them");
        else if (without_hash)
            Note(what + ": " + std::to_string(without_hash) + " entries have no SHA-256 (checked by CRC-32 only)");
    }

    progress_ = std::make_unique<Progress>("check", total);
    std::vector<std::thread> threads;
    for (int i = 0; i < connections_; ++i) threads.emplace_back(&Checker::DownloadLoop, this);
    for (std::thread& thread : threads) thread.join();
    progress_->Finish();
    const double seconds = progress_->ElapsedSeconds();
    progress_.reset();

    if (problems_.empty()) {
        std::printf("check-server: everything matches: %zu files (%s) in %zu source(s), checked in %.1f s.\n",
                    entries_.size(), FormatBytes(total).c_str(), config.sources.size(), seconds);
        return kExitOk;
    }
    std::printf("check-server: %zu problem(s) found in %zu files:\n", problems_.size(), entries_.size());
    for (const std::string& problem : problems_) std::printf("  %s\n", problem.c_str());
    return kExitFailed;
}

}  // namespace

int CheckServerCommand(const Args& args) {
    if (WantsHelp(args)) {
        std::printf("%s", kHelp);
        return kExitOk;
    }
    CommandLine line;
    std::string error;
    if (!line.Parse(args, {{"--key", true, true}, {"--connections", true, false}}, &error))
        return UsageError("check-server", error);
    if (line.positional().size() != 1) return UsageError("check-server", "give the CONFIG_URL");
    const std::string url = line.positional()[0];
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
        return UsageError("check-server", "CONFIG_URL must start with http:// or https://");
    long long connections = 4;
    if (line.Has("--connections") && !ParseCount(line.Value("--connections"), 1, 32, &connections))
        return UsageError("check-server", "--connections takes a number from 1 to 32");
    std::vector<PublicKey> keys;
    for (const std::string& value : line.Values("--key"))
        if (!LoadPublicKeys(value, &keys, &error)) return Failure(error);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Failure("cannot start libcurl");
    int result;
    {
        Checker checker(keys, static_cast<int>(connections));
        result = checker.Run(url);
    }
    curl_global_cleanup();
    return result;
}

}  // namespace qn::tool

#pragma once
// The update engine's records and the pure text formats it reads and writes (remote configuration, file
// list, check cache, notice version). Nothing here touches files, threads or the network, so it builds and
// is tested on every platform; the engine object itself is in engine/engine.h.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/signing.h"
#include "engine/delta.h"

namespace qn {

class LocaleTable;

enum class EnginePhase : int { Idle = 0, LoadingConfig = 1, Checking = 2, Downloading = 3, Finished = 4, Failed = 5 };

// The copy of the engine's status that the window keeps and draws.
struct EngineStatus {
    EnginePhase phase = EnginePhase::Idle;
    std::wstring phase_text;
    std::wstring detail_text;
    std::wstring speed_text;
    std::wstring remaining_text;
    std::wstring size_text;
    float total_progress = 0;
    float file_progress = 0;
    std::wstring error_text;
    bool stopped_by_user = false;  // the engine's stopped_by_user_shown
    bool paused = false;           // the downloads are paused (the phase stays Downloading)
    int revision = 0;
};

constexpr int kNoticeWidthDefault = 680;
constexpr int kNoticeHeightDefault = 500;

// The parsed remote configuration "rilvane_config".
struct RemoteConfig {
    std::wstring first_source_url;
    std::wstring first_crcversion;
    std::wstring run_path;
    std::vector<std::wstring> sources;  // base URLs ending in '/', no two equal; never empty once loaded
    // Per source (only those that name any): other base URLs holding the same files, in the same form.
    std::map<std::wstring, std::vector<std::wstring>> mirrors;
    int notice_ver = 0;
    std::wstring notice_url;
    int notice_width = kNoticeWidthDefault;    // 200..4000
    int notice_height = kNoticeHeightDefault;  // 150..3000
    std::wstring qn_patcher_url;
    uint32_t qn_patcher_crc32 = 0;
    bool qn_patcher_crc32_valid = false;
    int qn_connections = 0;  // 0: use the settings
    std::wstring qn_report_url;  // where the update report goes, when the skin allows it; empty: nowhere
    bool loaded = false;
    // Signed updates: the release number (never lower than one accepted before) and the SHA-256 of the
    // patcher named by qn_patcher_url and qn_patcher_crc32.
    int64_t qn_serial = 0;        // 0 when absent
    bool qn_serial_valid = true;  // false when present but not a decimal number 0..2^63-1
    Sha256Digest qn_patcher_sha256{};
    bool qn_patcher_sha256_known = false;
    // What the release is bound to (engine/trust.h): its channel ("live" when absent), the time after which a
    // patcher with a key refuses it, the size of the patcher executable, and each source's list by its SHA-256.
    std::string qn_channel = "live";
    int64_t qn_expires = 0;  // seconds since 1970-01-01 UTC
    bool qn_expires_set = false;
    bool qn_expires_valid = true;  // false when present but not a time
    uint64_t qn_patcher_size = 0;
    bool qn_patcher_size_known = false;
    bool qn_patcher_size_valid = true;
    std::map<std::wstring, Sha256Digest> list_sha256;  // by source base URL; sources without a pin are absent
    std::wstring bad_list_pin;  // the crcpatch_url of a source whose qn_list_sha256 is not 64 hex digits
};

// One file of a file list.
struct FileEntry {
    std::wstring path;        // safe relative path (NormalizeRelativePath), backslash-separated
    std::string url_path;     // '/'-separated, UTF-8, percent-encoded
    // The source the entry came from, one copy shared by all its entries; null until the lists are merged.
    std::shared_ptr<const std::wstring> source_url;
    uint32_t crc32 = 0;       // of the final, decompressed content
    uint64_t size = 0;
    // From the long line form's two extra tokens ("sha256=<hex>", "delta=<hex>"); required only when the
    // skin carries a key.
    Sha256Digest sha256{};  // of the final content
    bool sha256_known = false;
    Sha256Digest delta{};  // of the publisher's block index for the file
    bool delta_known = false;
};

struct CheckCacheEntry {
    uint64_t size = 0;
    uint64_t last_write = 0;  // the file's last-write FILETIME as one number
    uint32_t crc32 = 0;
    Sha256Digest sha256{};  // kept only by patchers with a key; older entries have none
    bool sha256_known = false;
};

// Keyed by the lower-cased (ToLowerWide) relative path.
using CheckCache = std::map<std::wstring, CheckCacheEntry>;

// One unit of work of the download phase: the first request of a job (segment -1) or one segment.
struct TransferTask {
    int job = 0;
    int segment = -1;
    int attempts = 0;
    int reserved = 0;
    uint64_t not_before = 0;  // GetTickCount64 milliseconds; 0 = at once
    bool delta = false;       // a segment of a delta download's fetch file
};

enum class JobState : int { Queued = 0, Downloading = 1, Writing = 2, Done = 3, Failed = 4 };

// One file of the download phase, from its list entry to its placement. A big update holds one per listed
// file for the whole phase, so it keeps only what cannot be derived: the addresses and working-file names
// (part, state, out, target) are made from the path, the source and the phase's folders when a job is
// read (DownloadState::Job), never stored per file.
struct DownloadJob {
    std::wstring path;  // of its FileEntry
    std::string url_path;  // of its FileEntry: '/'-separated, UTF-8, percent-encoded
    // Its FileEntry's source_url (null: none).
    std::shared_ptr<const std::wstring> source_url;
    // What refetches appended to the address ("r=..." parameters joined by '&'); empty until then.
    std::wstring refetch_query;
    uint32_t crc32 = 0;
    uint64_t size = 0;
    Sha256Digest sha256{};     // checked on the decoding pass when the skin carries a key
    bool sha256_known = false;
    JobState state = JobState::Queued;
    bool is_patcher = false;
    bool server_changed = false;
    int64_t download_size = -1;  // compressed size on the server; -1 while unknown
    int64_t segment_size = 0;
    int segment_count = 0;
    int segments_left = 0;
    std::vector<uint8_t> segment_done;
    uint64_t downloaded = 0;
    int redownloads = 0;
    // Which of the source's addresses (MirrorBoard::Bit) delivered segments of the download under way, and
    // which delivered a copy that failed its check: a refetch avoids those.
    uint32_t served_by = 0;
    uint32_t avoid_mirrors = 0;
    // Set while the file comes from blocks: download_size is then the fetch file's size and the part and
    // state files are the fetch file's (".dpart", ".dstate"). Cleared for good when it falls back to the
    // whole file.
    std::shared_ptr<const DeltaJob> delta;
};

struct ProgressSample {
    uint64_t tick_ms = 0;
    uint64_t bytes = 0;
};

// Parses a "rilvane_config" body. `remote_config_path` is the url file's address of the document: its
// folder is the only source when the document names none. Logs the summary lines. On failure `config` is
// untouched and `error` holds a user-readable reason.
bool ParseRemoteConfigText(const std::vector<uint8_t>& body, const std::wstring& remote_config_path,
                           const LocaleTable& locale, RemoteConfig* config, std::wstring* error);

// A qn_serial text: decimal digits only, 0 to 2^63 - 1. False leaves `value` untouched.
bool ParseSerial(const std::string& text, int64_t* value);
// A qn_expires text: exactly "YYYY-MM-DDTHH:MM:SSZ" (UTC, from 1970) as seconds since 1970-01-01 UTC. False
// leaves `seconds` untouched.
bool ParseUtcTime(const std::string& text, int64_t* seconds);

// The accepted notice version from the local config file's bytes; 0 for anything unreadable.
int NoticeVersionFromText(const std::vector<uint8_t>& bytes);
// The one-line document that records an accepted notice version.
std::string NoticeVersionText(int version);

// A list line the patcher skips, and why (for the operators' tool, which reports each one).
struct SkippedListLine {
    enum class Reason { Tokens, Numbers, Path, EngineFile };
    int line = 0;      // counted from 1
    Reason reason = Reason::Tokens;
    size_t tokens = 0;  // how many the line had
    std::string path;  // the path as written, for Path and EngineFile
};

// The most files a list may name. Each costs a few hundred bytes of records from the list to placement, so a
// list of short lines within the size bound could otherwise ask a 32-bit patcher for more memory than it has;
// five times the largest games players meet.
constexpr size_t kFileListMaxEntries = 1000000;

// Parses one "crclist" body. `entries` is cleared first; on failure it is empty and `error` says why.
// Unsafe paths and other bad lines are skipped with a log line (and described in `skipped` when it is not
// null); the last line for a path wins. More than kFileListMaxEntries files fail the whole list.
bool ParseFileList(const std::vector<uint8_t>& body, std::vector<FileEntry>* entries, std::wstring* error,
                   std::vector<SkippedListLine>* skipped = nullptr);

// The release number a signed list carries in its comment line "# qn_serial N" (the first such line counts;
// older patchers skip it like any comment). False when there is none or it is not a serial.
bool FileListSerial(const std::vector<uint8_t>& body, int64_t* serial);

// Adds one source's list to the merged list. Every entry gets `source` as its source_url; a path already
// merged (compared lower-cased) is replaced in place, so a later source wins and the order stays.
// `index` maps the lower-cased paths of `merged` to their positions; it is built when a second list comes
// (the first, as ParseFileList gives it, has no duplicates of its own and is taken whole).
void MergeFileList(std::vector<FileEntry>&& list, const std::wstring& source, std::vector<FileEntry>* merged,
                   std::map<std::wstring, size_t>* index);

// What a job's part file holds, as its resume state file says: the compressed file's size on the server,
// the segment size it was fetched with, and which segments are present.
struct ResumeState {
    int64_t download_size = 0;
    int64_t segment_size = 0;
    std::vector<uint8_t> segment_done;  // one per segment, 1 = present
};

// Reads a resume state file ("QNS1 <crc> <size> <download size> <segment size> <flags>", one flag character
// per segment, '1' present). False unless it is a state file of exactly the listed file (`crc32`, `size`)
// with sizes above 0 and one flag per segment: the job then starts again from byte 0.
bool ParseResumeStateText(const std::vector<uint8_t>& bytes, uint32_t crc32, uint64_t size, ResumeState* state);
// The state file's one line for `job` (no line break).
std::string FormatResumeStateText(const DownloadJob& job);

// Reads the check cache file's bytes into `cache` (cleared first). A foreign or empty file leaves it empty.
// `run_path` is replaced only when the file remembers one. A "#sha256 <hex> <path>" line gives the entry
// above it its SHA-256; older patchers skip such lines, and their cache files simply have none.
void ParseCheckCacheText(const std::vector<uint8_t>& bytes, CheckCache* cache, std::wstring* run_path);
// The check cache file's bytes: the header, the remembered run path when not empty, one line per entry, each
// followed by its "#sha256" line when its SHA-256 is known.
std::string FormatCheckCacheText(const CheckCache& cache, const std::wstring& run_path);

}  // namespace qn

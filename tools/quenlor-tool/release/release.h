#pragma once
// The pieces of `publish` and `prune`: reading the game folder and refusing what the patcher would refuse,
// the tool's incremental state, the configuration document, and compressing files on every core.
//
// Layout of a published tree (OUT_DIR):
//   rilvane_config.xml (+ .sig)   the document patchers read first; replaced last, by a rename
//   v<serial>/crclist (+ .sig)    one complete version: the list and every listed file as <path>.lz
//   v<serial>/<path>.qnd, .qnb    for large files: the block index and the block container that let a
//                                 patcher holding an older copy fetch only the blocks that changed
// The tool's own state for the next publish is kept outside OUT_DIR (PublishStatePath), so publishing
// straight into a web server's folder never serves it. Earlier versions kept it as OUT_DIR/.quenlor-publish;
// that file is still read, and removed once the state is written at its own place.
// With --flat there are no version folders: the list and the .lz files lie in OUT_DIR itself.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto.h"
#include "tree.h"

namespace qn::tool {

class WorkProgress;

constexpr char kOldStateFileName[] = ".quenlor-publish";
constexpr char kStagingSuffix[] = ".partial";
constexpr uint64_t kDefaultDeltaMinBytes = 4ull << 20;

enum class LzLevel : int { Fast = 1, Best = 999 };

// What the state remembers of one published file.
struct StateEntry {
    uint32_t crc = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;  // of the source file when it was published
    std::string sha256;    // 64 hex digits
    int level = 0;         // LzLevel of its .lz
    uint64_t lz_size = 0;
    // Its block index and container (of the same level), when it has them.
    std::string delta_sha256;  // of the index file; empty when none
    uint64_t delta_index_size = 0;
    uint64_t delta_container_size = 0;
};

struct PublishState {
    bool present = false;
    int64_t serial = 0;
    bool flat = false;
    std::string folder;    // version folder holding the .lz files ("" when flat)
    std::string base_url;  // "" when none was given
    std::string key_id;    // "" when unsigned
    // SHA-256 of the release's list (crclist): the state belongs to the tree whose list this is. Empty in
    // states of earlier versions, which lay inside their tree.
    std::string list_sha256;
    std::map<std::string, StateEntry> files;  // by relative path ('/'-separated, case as on disk)
    bool has_patcher = false;
    StateEntry patcher;
    std::string patcher_path;  // relative path of the patcher's .lz in the folder, without ".lz"
};

// Where the state of OUT_DIR (`out_dir`, a canonical path) is kept: `given` when the operator names a file
// (--state), else a file in the user's own state folder ($XDG_STATE_HOME or ~/.local/state, on Windows
// %LOCALAPPDATA%, then quenlor/publish/) named after OUT_DIR's folder name and the SHA-256 of its path.
// False when no such folder is known (no HOME), or `given` lies inside OUT_DIR.
bool PublishStatePath(const std::string& out_dir, const std::string& given, std::string* path, std::string* error);
// Reads the state at `state_path`, or, when there is none, the one earlier versions kept in OUT_DIR. A
// missing file gives an empty state; a damaged one, or one whose list is not the list in OUT_DIR (the tree
// was copied, replaced or changed by hand), too, with a warning in `warning`: the state only saves time, and
// without it the next publish compresses everything again, which is always right.
PublishState ReadPublishState(const std::string& out_dir, const std::string& state_path, std::string* warning);
// Removes the state earlier versions kept in OUT_DIR itself, once the state is written at its own place.
void RemoveOldPublishState(const std::string& out_dir);
std::string FormatPublishState(const PublishState& state);

// One file of the game folder (or the patcher's own executable) and what publishing made of it.
struct GameFile {
    std::string path;  // relative, '/'-separated, as on disk
    std::string full;  // where it is read from
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    bool listed = true;  // false for the patcher executable when it is not a game file

    enum class Outcome { Unchanged, Added, Changed };
    Outcome outcome = Outcome::Added;
    uint32_t crc = 0;
    std::string sha256;
    int level = 0;
    uint64_t lz_size = 0;
    std::string delta_sha256;  // empty when the file has no block index
    uint64_t delta_index_size = 0;
    uint64_t delta_container_size = 0;

    StateEntry Entry() const {
        return {crc, size, mtime_ns, sha256, level, lz_size, delta_sha256, delta_index_size, delta_container_size};
    }
};

// The game folder's regular files (symlinks followed), sorted by path, without the excluded ones.
// Problems (unreadable folders, special files, broken links) go to `problems` as "path: reason".
void ScanGameFolder(const std::string& game_dir, const std::vector<std::string>& excludes,
                    std::vector<GameFile>* files, std::vector<std::string>* problems);
// Every path the patcher would refuse or read differently, names that differ only in case, paths over
// the length limit and files too large for the .lz format, as "path: reason".
void CheckGamePaths(const std::vector<GameFile>& files, std::vector<std::string>* problems);
// True when `name` passes the patcher's rules unchanged; otherwise the reason.
bool CheckServerName(const std::string& name, std::string* reason);

struct PackOptions {
    LzLevel level = LzLevel::Best;
    int jobs = 1;
    bool flat = false;
    std::string target_dir;    // where the new .lz files go (the staging folder, or OUT_DIR when flat)
    std::string previous_dir;  // where the state's .lz files are ("" when there is no state)
    bool delta = true;         // block indexes for listed files of at least delta_min_bytes
    uint64_t delta_min_bytes = kDefaultDeltaMinBytes;
    // Reads a file whose size and time are as the state has them to check its CRC-32, instead of trusting them.
    bool rehash = false;
};

// Hashes every new or touched file, compresses the new and changed ones on `jobs` threads and places every .lz in
// target_dir (hard links or copies for unchanged files). Fills each file's results. On failure returns
// false with the reason in `error`; files already placed in target_dir stay (the caller drops them).
bool PackFiles(std::vector<GameFile>* files, const PublishState& state, const PackOptions& options,
               WorkProgress* progress, std::string* error);

struct DeltaFiles {
    std::string index_sha256;  // 64 hex digits
    uint64_t index_size = 0;
    uint64_t container_size = 0;
};

// Writes the block index and the block container of `file` (read again from file.full, which must still
// hold file.crc and file.size) at the two paths, compressing every block on its own at `level` and
// checking that each decodes back. Creates both files (they must not exist). On failure the reason is in
// `error`; a partly written file stays for the caller to drop with the rest.
bool WriteDeltaFiles(const GameFile& file, LzLevel level, const std::string& index_path,
                     const std::string& container_path, DeltaFiles* written, std::string* error);

// The previous configuration, kept as bytes and as a tree.
struct PreviousConfig {
    bool present = false;
    std::string bytes;
    std::string signature_bytes;  // its .sig, when there is one
    bool signature_present = false;
    int64_t serial = 0;
};

// Reads OUT_DIR/NAME and NAME.sig. False (with the reason) when the file exists but is not a configuration
// the patcher reads, or its qn_serial is not a number.
bool ReadPreviousConfig(const std::string& path, PreviousConfig* config, std::string* error);

struct ConfigChanges {
    // Root attributes to set (name, value) in this order; an empty value removes the attribute.
    std::vector<std::pair<std::string, std::string>> attributes;
    // The source element of this publish ("" for none) and the URLs that mark earlier ones of ours.
    std::string source_element;
    std::vector<std::string> own_urls;
};

// The new configuration: the previous one's root attributes (changed ones replaced in place, new ones
// appended), its other children kept byte for byte, and our source in place of our earlier one.
std::string BuildConfig(const PreviousConfig& previous, const ConfigChanges& changes,
                        std::vector<std::string>* kept_sources);
// The previous configuration's root attribute, or `fallback`.
std::string PreviousAttribute(const PreviousConfig& previous, const std::string& name, const std::string& fallback);
// The mirror addresses (each ending in '/') of the previous configuration's source whose crcpatch_url is one
// of `own_urls`.
std::vector<std::string> PreviousMirrors(const PreviousConfig& previous, const std::vector<std::string>& own_urls);
// A channel name: 1 to 32 of a-z, 0-9, '-', '_'; false with the reason.
bool CheckChannelName(const std::string& name, std::string* error);
// "30d" or "12h" as seconds; false with the reason.
bool ParseValidFor(const std::string& text, int64_t* seconds, std::string* error);
// Seconds since 1970 as the qn_expires text "YYYY-MM-DDTHH:MM:SSZ".
std::string FormatUtcTime(int64_t seconds);
// The crcversion values of the configuration's foreground_patch children (folders it references).
std::vector<std::string> ReferencedVersions(const PreviousConfig& config);

// A plain file name for a configuration in OUT_DIR (not a list, version folder or served file); false with
// the reason.
bool CheckConfigName(const std::string& name, std::string* error);
// Folders in OUT_DIR: the version folders by serial, and leftovers of stopped publishes (*.partial).
void ListOutFolders(const std::string& out_dir, std::vector<std::pair<int64_t, std::string>>* versions,
                    std::vector<std::string>* leftovers);
// The configuration's element for our source: its address, version folder ("" when flat), the list's pin and
// the mirrors.
std::string SourceElement(const std::string& base_url, const std::string& folder, const std::string& list,
                          const std::vector<std::string>& mirrors);
// When the signing key changed: the old key's lines of the previous configuration's .sig, so players whose
// skin knows only the old key still find a signature of the old document while it is being replaced.
std::vector<std::string> OldKeyLines(const PreviousConfig& previous, const std::string& old_key_id,
                                     const std::string& new_key_id);

// The version folder of the release the configuration's own source (crcpatch_url one of `own_urls`) names:
// "" for a flat tree. False when it names no source of ours.
bool OwnReleaseFolder(const PreviousConfig& config, const std::vector<std::string>& own_urls, std::string* folder);
// The "# qn_removed" lines of a new release: every file of the previous release's list `previous_list` (the
// release players have now) that the new release does not list, and that list's own removed lines for paths
// still not listed, so a player who skipped releases loses those too. `listed` holds the new release's paths
// as the patcher keys them (lower-cased, backslash-separated). Entries without a SHA-256 cannot be named
// exactly and are left out, counted in `unnamed`. `count` gets the number of lines.
std::string RemovedLines(const std::string& previous_list, const std::set<std::wstring>& listed, size_t* count,
                         size_t* unnamed);
// RemovedLines against the list of the release `previous` names for our source (own_urls) in OUT_DIR; nothing
// when it names none (with a printed warning when that list cannot be read).
std::string PreviousReleaseRemovals(const std::string& out_dir, const PreviousConfig& previous,
                                    const std::vector<std::string>& own_urls, const std::set<std::wstring>& listed,
                                    size_t* count);
// The patcher's key for a '/'-separated relative path: lower-cased, with backslashes.
std::wstring ListedKey(const std::string& path);

// A test seam: with QN_TOOL_TEST_CRASH_AT=N in the environment the process ends at once (as if killed) at
// the N-th checkpoint, so tests can stop a publish at every step it takes.
void Checkpoint();

}  // namespace qn::tool

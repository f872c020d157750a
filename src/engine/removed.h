#pragma once
// Files a release no longer has. A list names them in comment lines that older patchers skip like any
// comment:
//   # qn_removed <crc32> <size> sha256=<64 hex> <path>
// each with the exact content an earlier release had, so that a player's copy is removed only while it is
// still that content (never a file the player made or changed).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/signing.h"
#include "engine/records.h"

namespace qn {

struct RemovedFile {
    std::wstring path;  // safe relative path (NormalizeRelativePath), backslash-separated
    uint32_t crc32 = 0;
    uint64_t size = 0;
    Sha256Digest sha256{};
};

// Appends the removed-file lines of one list body to `removed`. A line that is not of the form above, or whose
// path the list's own rules refuse or that lies in the patcher's working folder "temp", is skipped with a log
// line; the return value counts those.
unsigned ParseRemovedFiles(const std::vector<uint8_t>& body, std::vector<RemovedFile>* removed);

// Drops from `removed` every path a list of this release names (letter case aside): a file of this release, from
// any source, stays whatever an older release said. Called once all lists are merged.
void ForgetListedFiles(const std::vector<FileEntry>& listed, std::vector<RemovedFile>* removed);

// After an update succeeded (Windows build only): deletes each file of `removed` from `game_dir` while it is a
// plain file whose size, CRC-32 and SHA-256 are those of the line, and it is not the patcher itself (`own_exe_name`, empty when it lies elsewhere).
// Never follows a link: a path through a linked folder, and a link itself, are kept. One log line per file
// removed or kept and a summary when there was any; failures are logged and never fail the update.
void RemoveDroppedFiles(const std::wstring& game_dir, const std::wstring& own_exe_name,
                        const std::vector<RemovedFile>& removed, const std::atomic<int32_t>& cancel);

}  // namespace qn

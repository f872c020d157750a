#pragma once
// What a publish makes of the game folder, decided apart from the command line that asks for it: the
// release's serial, where its version folder is built, and, once its files are packed, what is new,
// changed, unchanged and gone since the last release, its file list and the state for the next publish.
// The command carries the plan out through CommitRelease.

#include <cstdint>
#include <string>
#include <vector>

#include "release/release.h"

namespace qn::tool {

struct ReleasePlan {
    int64_t serial = 0;
    bool flat = false;
    std::string out_dir;       // canonical
    std::string folder;        // the version folder's name; empty in the flat layout
    std::string target;        // where the files are written: the folder's staging name, or OUT_DIR when flat
    std::string previous_dir;  // where the last release's .lz files (and delta pairs) are; empty without a state

    // Filled by PlanContents.
    std::vector<GameFile> listed;  // the files of the list, by path (not the patcher when it is no game file)
    int added = 0, changed = 0, unchanged = 0;
    std::vector<std::string> removed;  // files of the last release this one does not list
    // Flat layout: files whose delta pair of the last release is no longer current.
    std::vector<std::string> dropped_deltas;
};

// The new serial: one above the higher of the configuration's and the state's (1 for a first publish),
// or `requested` (>= 0) when that is higher. False with the reason otherwise. `config_path` names the
// configuration in messages.
bool PlanSerial(const PreviousConfig& previous, const PublishState& state, int64_t requested,
                const std::string& config_path, int64_t* serial, std::string* error);

// Lays out the new version in plan->out_dir for plan->serial and plan->flat: removes what stopped publishes
// left, refuses a version folder the current release still uses, and makes the folder the files are
// written to (plan->target). Fills folder, target and previous_dir.
bool PlanVersionFolder(const PreviousConfig& previous, const PublishState& state, ReleasePlan* plan,
                       std::string* error);

// After packing: the listed files by path, the counts, the removed files and stale delta pairs.
void PlanContents(const std::vector<GameFile>& files, const PublishState& state, ReleasePlan* plan);

// The state the next publish starts from: this release's files, layout, address and key.
PublishState NextPublishState(const ReleasePlan& plan, const std::string& base_url, const std::string& key_id);

}  // namespace qn::tool

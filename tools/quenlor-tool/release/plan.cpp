/*
 * Plans one release in four steps, each reading the previous configuration and the tool's publish
 * state: PlanSerial picks the serial, PlanVersionFolder clears the output folder and makes the
 * staging target, PlanContents sorts the packed files and diffs them against the state, and
 * NextPublishState records the result. The last two run after packing, so PlanVersionFolder must
 * have set plan->target and previous_dir for PackFiles first. The ReleasePlan carries every result
 * from one step to the next.
 */
#include "release/plan.h"

#include <algorithm>
#include <map>

#include "files.h"
#include "tree.h"

namespace qn::tool {

// The base is the higher serial of the configuration and the state, or -1 when neither is present.
// For example, configuration 7 and state 9 give 10; a requested 5 fails, and a requested 12 gives
// 12.
bool PlanSerial(const PreviousConfig& previous, const PublishState& state, int64_t requested,
                const std::string& config_path, int64_t* serial, std::string* error) {
    int64_t last_serial = -1;
    if (previous.present) last_serial = previous.serial;
    if (state.present) last_serial = std::max(last_serial, state.serial);
    // The +1 below would overflow, so the publish stops here.
    if (last_serial == INT64_MAX) {
        *error = config_path + ": qn_serial cannot go any higher";
        return false;
    }
    *serial = last_serial + 1;
    if (requested >= 0) {
        // An equal serial is refused as well as a lower one.
        if (requested <= last_serial) {
            *error = "--serial " + std::to_string(requested) + " is not higher than the last serial " +
                     std::to_string(last_serial) + "; patchers refuse a configuration older than one they saw";
            return false;
        }
        *serial = requested;
    }
    // With no configuration, no state and no request, the base -1 gives 0, which becomes 1. An
    // explicit --serial 0 on a first publish is kept, because requested is then 0, not negative.
    if (*serial == 0 && requested < 0) *serial = 1;
    return true;
}

bool PlanVersionFolder(const PreviousConfig& previous, const PublishState& state, ReleasePlan* plan,
                       std::string* error) {
    const std::string& out = plan->out_dir;
    // A flat plan has no folder name, so the check for an existing folder below is skipped.
    plan->folder = plan->flat ? "" : VersionFolderName(plan->serial);
    std::vector<std::pair<int64_t, std::string>> versions;
    std::vector<std::string> leftovers;
    ListOutFolders(out, &versions, &leftovers);
    // Staging folders of stopped publishes are removed before anything new is written; the first
    // removal that fails ends the plan.
    for (const std::string& leftover : leftovers) {
        if (!RemoveTree(JoinPath(out, leftover), error)) {
            *error = "cannot remove the leftover " + JoinPath(out, leftover) + ": " + *error;
            return false;
        }
    }
    const std::vector<std::string> referenced = ReferencedVersions(previous);
    // The new folder can already exist if an earlier publish with this serial stopped before the
    // configuration pointed at it; it is refused if the previous configuration or the state still
    // names it.
    if (!plan->folder.empty() && PathExists(JoinPath(out, plan->folder))) {
        // A stopped publish got this far before; nothing points here, so it is built again.
        if (std::find(referenced.begin(), referenced.end(), plan->folder) != referenced.end() ||
            state.folder == plan->folder) {
            *error = JoinPath(out, plan->folder) + " is in use by the current configuration; give --serial "
                                                   "with a higher number";
            return false;
        }
        if (!RemoveTree(JoinPath(out, plan->folder), error)) {
            *error = "cannot remove " + JoinPath(out, plan->folder) + ": " + *error;
            return false;
        }
    }
    // In the versioned layout, files are written to the folder name plus the staging suffix. If
    // this publish is stopped, the next ListOutFolders call sees that folder as a leftover.
    plan->target = plan->flat ? out : JoinPath(out, plan->folder + kStagingSuffix);
    // A state with an empty folder is a flat state, whose .lz files lie in OUT_DIR itself; with no
    // state there is nothing to reuse.
    plan->previous_dir = state.present ? (state.folder.empty() ? out : JoinPath(out, state.folder)) : "";
    if (!MakeDirectories(plan->target, error)) {
        *error = "cannot make " + plan->target + ": " + *error;
        return false;
    }
    return true;
}

void PlanContents(const std::vector<GameFile>& files, const PublishState& state, ReleasePlan* plan) {
    plan->listed.clear();
    plan->added = plan->changed = plan->unchanged = 0;
    for (const GameFile& file : files) {
        if (!file.listed) continue;
        plan->listed.push_back(file);
        // Each comparison adds 1 when true and 0 when false, so every listed file counts toward
        // exactly one of the three totals.
        plan->added += file.outcome == GameFile::Outcome::Added;
        plan->changed += file.outcome == GameFile::Outcome::Changed;
        plan->unchanged += file.outcome == GameFile::Outcome::Unchanged;
    }
    std::sort(plan->listed.begin(), plan->listed.end(),
              [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
    // By path: a search through every listed file for each state entry cost a republish of 20,000 files a
    // second of comparisons.
    std::map<std::string, const GameFile*> listed_by_path;
    // The map points into plan->listed, so it is built only after the sort and is valid only while
    // listed is not resized; when two files share a path, emplace keeps the first.
    for (const GameFile& file : plan->listed) listed_by_path.emplace(file.path, &file);
    plan->removed.clear();
    plan->dropped_deltas.clear();
    for (const auto& [path, entry] : state.files) {
        const auto found = listed_by_path.find(path);
        const GameFile* still = found == listed_by_path.end() ? nullptr : found->second;
        // Only the flat layout reports dropped deltas, because there the last release's delta pair
        // lies in OUT_DIR beside the new files; a gone file with a delta pair lands in both lists.
        if (plan->flat && !entry.delta_sha256.empty() && (!still || still->delta_sha256.empty()))
            plan->dropped_deltas.push_back(path);
        if (!still) plan->removed.push_back(path);
    }
}

// Only listed files go into the state, so removed files drop out of it. list_sha256 and the
// patcher fields keep their defaults here.
PublishState NextPublishState(const ReleasePlan& plan, const std::string& base_url, const std::string& key_id) {
    PublishState next;
    next.present = true;
    next.serial = plan.serial;
    next.flat = plan.flat;
    next.folder = plan.folder;
    next.base_url = base_url;
    next.key_id = key_id;
    for (const GameFile& file : plan.listed) next.files[file.path] = file.Entry();
    return next;
}

}  // namespace qn::tool

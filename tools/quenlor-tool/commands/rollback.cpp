// rollback: an earlier version's content published again as a new release. Patchers never accept a lower
// serial, so going back means the old files under the next serial, signed like any publish.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "base/text.h"
#include "base/values.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "engine/records.h"
#include "files.h"
#include "lz_digest.h"
#include "release/commit.h"
#include "release/release.h"
#include "tree.h"

namespace qn::tool {
namespace {

constexpr char kRollbackHelp[] =
    "Usage: quenlor-tool rollback OUT_DIR --to vN [--key KEYFILE | --unsigned] [options]\n"
    "\n"
    "Publishes the game files of the earlier version vN again, as a new version with the next qn_serial\n"
    "(patchers never go back to a lower serial, so this is how players return to vN's files). The new\n"
    "version folder links vN's files, which are checked first (each must decode to what vN's list says);\n"
    "its list is signed and names the current release's files that vN does not have as removed, so\n"
    "players' unchanged copies of them go. Nothing already served is changed or deleted: the configuration\n"
    "is switched last, as by publish. The patcher published last stays (a patcher that is a file of the\n"
    "game goes back with vN). The next publish carries on from the rolled-back content.\n"
    "\n"
    "Options:\n"
    "  --to vN              the version to go back to (v3, or 3): a version folder still in OUT_DIR\n"
    "  --key KEYFILE        sign the list and the configuration (required when the last publish was signed)\n"
    "  --unsigned           no signatures although the last publish was signed\n"
    "  --channel NAME       roll back this channel's configuration (rilvane_config.NAME.xml)\n"
    "  --config NAME        the configuration's file name (default rilvane_config.xml)\n"
    "  --valid-for TIME     a new expiry (qn_expires, 30d or 12h); otherwise the configuration keeps its own\n"
    "  --serial N           the new qn_serial instead of the last one plus one (must be higher)\n"
    "  --state FILE         the publish state, when publish was given --state FILE\n";

// Decodes the .lz at `path` and checks it against the list entry; the SHA-256 of the content in `sha256`.
bool CheckLz(const std::string& path, const FileEntry& entry, std::string* sha256, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot read " + path + ": " + ErrnoText(errno);
        return false;
    }
    const LzResult result = DecodeDigest(file, sha256);
    std::fclose(file);
    if (!result.ok || result.outputSize != entry.size || result.crc != entry.crc32) {
        *error = path + " does not decode to the file its list names" +
                 (result.ok ? std::string() : " (" + WideToUtf8(result.message) + ")");
        return false;
    }
    if (entry.sha256_known && *sha256 != HexText(entry.sha256.data(), entry.sha256.size())) {
        *error = path + " decodes to other content than the SHA-256 its list names";
        return false;
    }
    return true;
}

uint64_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

std::string Slashed(const std::wstring& path) {
    std::string text = WideToUtf8(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string VersionList(const std::vector<std::pair<int64_t, std::string>>& versions) {
    std::string text;
    for (const auto& version : versions) text += (text.empty() ? "" : ", ") + version.second;
    return text.empty() ? "none" : text;
}

}  // namespace

int RollbackCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    // ParseCommand returns false both for help and for bad options; in either case it has set
    // exit_code, which is returned unchanged.
    if (!ParseCommand(args, "rollback", kRollbackHelp,
                      {{"--to", true, false}, {"--key", true, false}, {"--unsigned", false, false},
                       {"--channel", true, false}, {"--config", true, false}, {"--valid-for", true, false},
                       {"--serial", true, false}, {"--state", true, false}},
                      &line, &exit_code))
        return exit_code;
    std::string error;
    if (line.positional().size() != 1) return UsageError("rollback", "give OUT_DIR");
    if (!line.Has("--to")) return UsageError("rollback", "--to vN is missing (the version to go back to)");
    // Both "--to 3" and "--to v3" end up as "v3". An empty value stays empty and is rejected by
    // ParseVersionFolderName below.
    std::string wanted = TrimAscii(line.Value("--to"));
    if (!wanted.empty() && wanted[0] != 'v') wanted = "v" + wanted;
    int64_t wanted_serial = 0;
    // The numeric serial of the wanted folder is used later only to choose the error message when
    // the folder is missing.
    if (!ParseVersionFolderName(wanted, &wanted_serial))
        return UsageError("rollback", "--to takes a version such as v3 (or 3)");
    if (line.Has("--key") && line.Has("--unsigned")) return UsageError("rollback", "--unsigned and --key exclude each other");
    if (line.Has("--config") && line.Has("--channel"))
        return UsageError("rollback", "--config and --channel exclude each other");
    int64_t valid_for = 0;
    if (line.Has("--valid-for") && !ParseValidFor(line.Value("--valid-for"), &valid_for, &error))
        return UsageError("rollback", error);
    // A value of -1 stands for no --serial given. ParseCount accepts 0 and up, so any given value
    // is at least 0 and replaces the computed serial below.
    long long given_serial = -1;
    if (line.Has("--serial") && !ParseCount(line.Value("--serial"), 0, INT64_MAX, &given_serial))
        return UsageError("rollback", "--serial takes a whole number");
    // --config and --channel were rejected together above, so with --channel this is always the
    // default name. Channel "beta" gives "rilvane_config.beta.xml", while "live" keeps the
    // default.
    std::string config_name = line.Value("--config", kDefaultConfigName);
    if (line.Has("--channel")) {
        const std::string channel = TrimAscii(line.Value("--channel"));
        if (!CheckChannelName(channel, &error)) return UsageError("rollback", error);
        if (channel != "live") config_name = "rilvane_config." + channel + ".xml";
    }
    // The name is checked even when it was built from a channel.
    if (!CheckConfigName(config_name, &error)) return UsageError("rollback", error);

    const std::string out_given = line.positional()[0];
    if (!IsDirectory(out_given)) return Failure(out_given + " is not a folder (OUT_DIR)");
    // The canonical path serves the key containment check and every joined path. The path as given
    // is kept only for messages.
    const std::string out = CanonicalPath(out_given);
    const std::string config_path = JoinPath(out, config_name);
    PreviousConfig previous;
    // ReadPreviousConfig can succeed on a missing file, reporting present as false. A rollback
    // needs an existing configuration to copy its settings from, so that case fails next.
    if (!ReadPreviousConfig(config_path, &previous, &error)) return Failure(error);
    if (!previous.present) return Failure(config_path + " does not exist: publish first (nothing to roll back)");
    std::string warning;
    std::string state_path;
    if (!PublishStatePath(out, line.Value("--state"), &state_path, &error)) return Failure(error);
    // The state supplies the base URL, the last serial, the folder served last, the patcher and
    // per-file compression data. Without it the new release could not be described.
    const PublishState state = ReadPublishState(out, state_path, &warning);
    if (!state.present)
        return Failure(out_given + " has no usable publish state (" + (warning.empty() ? "none" : warning) +
                       "); roll back in the OUT_DIR publish wrote, or publish the old game folder again");
    if (state.flat) return Failure(out_given + " was published with --flat: it keeps no earlier versions");
    if (state.base_url.empty()) return Failure(out_given + ": the last publish had no --base-url; publish again first");

    SigningKey key;
    const bool signing = line.Has("--key");
    if (signing) {
        // Canonical paths are compared so that a relative or linked key path inside OUT_DIR is
        // still caught before the key is loaded.
        const std::string key_canonical = CanonicalPath(line.Value("--key"));
        if (IsSameOrInside(key_canonical, out))
            return Failure("the key " + line.Value("--key") + " lies inside OUT_DIR, where it would be published; "
                           "move it elsewhere and keep it private");
        if (!LoadSigningKey(line.Value("--key"), &key, &error)) return Failure(error);
    } else if (previous.signature_present && !line.Has("--unsigned")) {
        return Failure(config_path + ".sig shows that the last publish was signed; give --key KEYFILE (or --unsigned)");
    }

    // The version to go back to, and that it is whole.
    const std::vector<std::string> own_urls = {state.base_url};
    std::string current;
    OwnReleaseFolder(previous, own_urls, &current);
    std::vector<std::pair<int64_t, std::string>> versions;
    std::vector<std::string> leftovers;
    ListOutFolders(out, &versions, &leftovers);
    // Rolling back to the version the configuration already points at would only bump the serial,
    // so it is refused.
    if (wanted == current) return Failure(wanted + " is the current release of " + config_name + "; nothing to do");
    const std::string source_dir = JoinPath(out, wanted);
    // With a last serial of 7, a missing v4 is reported as no longer present, while a missing v9
    // is reported as never existing. Both messages list the version folders that are there.
    if (!IsDirectory(source_dir)) {
        if (wanted_serial < state.serial)
            return Failure(wanted + " is no longer in " + out_given + " (pruned, or never published); the versions "
                           "there: " + VersionList(versions));
        return Failure("there is no version " + wanted + " in " + out_given + " (the last one is v" +
                       std::to_string(state.serial) + "); the versions there: " + VersionList(versions));
    }
    std::string old_list;
    // The list read is capped at kMaxListBytes. Its entries drive both the checks and the new
    // release.
    if (!ReadFileBytes(JoinPath(source_dir, kListName), kMaxListBytes, &old_list, &error))
        return Failure(wanted + " has no readable file list (" + error + "); it cannot be rolled back to");
    std::vector<FileEntry> entries;
    std::wstring list_error;
    if (!ParseFileList(std::vector<uint8_t>(old_list.begin(), old_list.end()), &entries, &list_error))
        return Failure(JoinPath(source_dir, kListName) + ": " + WideToUtf8(list_error));
    std::printf("Checking the %zu files of %s\n", entries.size(), wanted.c_str());
    std::fflush(stdout);
    std::vector<std::string> sha256(entries.size());
    // Every file is verified before anything is written or removed. A damaged vN therefore stops
    // the command with OUT_DIR as it was. The content digests gathered here go into the new list
    // and state.
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string path = JoinPath(source_dir, Slashed(entries[i].path));
        if (!CheckLz(path + kLzSuffix, entries[i], &sha256[i], &error))
            return Failure(error + "; " + wanted + " cannot be rolled back to");
        // For delta files, only the block index is hashed against the list's digest. The container
        // is only required to exist as a regular file.
        if (entries[i].delta_known) {
            std::string index;
            if (!ReadFileBytes(path + kDeltaIndexSuffix, kMaxLzInputBytes, &index, &error) ||
                Sha256Hex(index.data(), index.size()) != HexText(entries[i].delta.data(), entries[i].delta.size()) ||
                !IsRegularFile(path + kDeltaContainerSuffix))
                return Failure(path + kDeltaIndexSuffix + " or " + kDeltaContainerSuffix +
                               " is missing or not the block index its list names; " + wanted +
                               " cannot be rolled back to");
        }
    }

    // The new serial is one past the higher of the configuration's and the state's serials;
    // configuration 7 and state 8 give 9. --serial may equal that value, since only lower values
    // are rejected.
    int64_t serial = std::max(previous.serial, state.serial) + 1;
    if (given_serial >= 0) {
        if (given_serial < serial)
            return Failure("--serial " + std::to_string(given_serial) + " is not higher than the last serial " +
                           std::to_string(serial - 1));
        serial = given_serial;
    }
    const std::string folder = VersionFolderName(serial);
    // Leftover folders found by ListOutFolders are cleared before staging, so an earlier
    // interrupted run cannot collide with this one.
    for (const std::string& leftover : leftovers)
        if (!RemoveTree(JoinPath(out, leftover), &error))
            return Failure("cannot remove the leftover " + JoinPath(out, leftover) + ": " + error);
    // A folder already holding the new name is deleted only when neither the configuration nor the
    // publish state refers to it. Otherwise another serial is needed.
    if (PathExists(JoinPath(out, folder))) {
        const std::vector<std::string> referenced = ReferencedVersions(previous);
        if (std::find(referenced.begin(), referenced.end(), folder) != referenced.end() || state.folder == folder)
            return Failure(JoinPath(out, folder) + " is in use; give --serial with a higher number");
        if (!RemoveTree(JoinPath(out, folder), &error)) return Failure("cannot remove " + JoinPath(out, folder) + ": " + error);
    }
    // The version is built under a staging name. abandon deletes that staging folder on any later
    // failure, so nothing partial stays behind.
    const std::string target = JoinPath(out, folder + kStagingSuffix);
    if (!MakeDirectories(target, &error)) return Failure("cannot make " + target + ": " + error);
    auto abandon = [&](const std::string& message) {
        std::string ignored;
        RemoveTree(target, &ignored);
        return Failure(message);
    };

    // The new version: vN's files linked, the patcher published last, the list, its signature.
    PublishState next;
    next.present = true;
    next.serial = serial;
    next.folder = folder;
    next.base_url = state.base_url;
    next.key_id = signing ? key.public_key().Id() : "";
    std::set<std::wstring> listed_keys;
    // The channel is taken from the configuration's qn_channel attribute, defaulting to "live". It
    // goes with the serial into the list's header lines.
    std::string channel = TrimAscii(PreviousAttribute(previous, "qn_channel", ""));
    if (channel.empty()) channel = "live";
    std::string list = "# qn_serial " + std::to_string(serial) + "\n# qn_channel " + channel + "\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        const std::string path = Slashed(entry.path);
        const std::string from = JoinPath(source_dir, path);
        const std::string to = JoinPath(target, path);
        if (!MakeDirectories(ParentOf(to), &error)) return abandon("cannot make " + ParentOf(to) + ": " + error);
        StateEntry kept;
        kept.crc = entry.crc32;
        kept.size = entry.size;
        kept.sha256 = sha256[i];
        kept.level = static_cast<int>(LzLevel::Fast);  // unknown: a publish at LZO1X-999 compresses it once more
        // The compressed size is read from vN's file on disk. If stat fails it records 0, since
        // that file was already opened by CheckLz.
        kept.lz_size = FileSize(from + kLzSuffix);
        std::vector<const char*> suffixes = {kLzSuffix};
        if (entry.delta_known) {
            kept.delta_sha256 = HexText(entry.delta.data(), entry.delta.size());
            kept.delta_index_size = FileSize(from + kDeltaIndexSuffix);
            kept.delta_container_size = FileSize(from + kDeltaContainerSuffix);
            suffixes.push_back(kDeltaIndexSuffix);
            suffixes.push_back(kDeltaContainerSuffix);
        }
        // What the last publish knew of the same content (its compression, the source file's time) still holds.
        const auto known = state.files.find(path);
        // The last publish's compression level and source time are reused only when its entry for
        // the same slashed path has the same SHA-256 and size.
        if (known != state.files.end() && known->second.sha256 == kept.sha256 && known->second.size == kept.size) {
            kept.level = known->second.level;
            kept.mtime_ns = known->second.mtime_ns;
        }
        // The .lz file, and for delta files the index and container, are linked or copied into the
        // staging folder. Whether a copy was made is not used.
        for (const char* suffix : suffixes) {
            bool copied = false;
            if (!LinkOrCopy(from + suffix, to + suffix, &copied, &error))
                return abandon("cannot link or copy " + from + suffix + ": " + error);
        }
        next.files[path] = kept;
        // Keys are lower-cased, so a later file differing only in case is not listed as removed.
        listed_keys.insert(ToLowerWide(entry.path));
        list += ListLine(entry.crc32, entry.size, sha256[i], path, kept.delta_sha256);
        Checkpoint();
    }
    // When the patcher path is one of vN's files, the loop has already linked that file and vN's
    // entry replaces the last patcher. Otherwise the last publish's patcher .lz is linked from its
    // folder. The note is printed only when the two digests differ.
    if (state.has_patcher) {
        next.has_patcher = true;
        next.patcher_path = state.patcher_path;
        next.patcher = state.patcher;
        const auto as_game_file = next.files.find(state.patcher_path);
        if (as_game_file != next.files.end()) {
            next.patcher = as_game_file->second;
            if (next.patcher.sha256 != state.patcher.sha256)
                std::printf("note: the patcher %s is a file of the game: it goes back to %s's copy too\n",
                            state.patcher_path.c_str(), wanted.c_str());
        } else {
            const std::string from = JoinPath(JoinPath(out, state.folder), state.patcher_path + kLzSuffix);
            bool copied = false;
            if (!LinkOrCopy(from, JoinPath(target, state.patcher_path + kLzSuffix), &copied, &error))
                return abandon("the patcher published last (" + from + ") cannot be kept: " + error);
        }
        // The patcher's key is added so the removal lines never name it.
        listed_keys.insert(ListedKey(state.patcher_path));
    }
    size_t removed_lines = 0;
    // PreviousReleaseRemovals appends a removal line for each current-release file whose key is
    // not in listed_keys, and counts those lines in removed_lines.
    list += PreviousReleaseRemovals(out, previous, own_urls, listed_keys, &removed_lines);
    // The configuration last: same settings, the new serial and version.
    ConfigChanges changes;
    if (next.has_patcher) {
        char crc[16];
        // The CRC is written as eight lowercase hex digits; 0x1a2b becomes "00001a2b".
        std::snprintf(crc, sizeof(crc), "%08x", next.patcher.crc);
        // The patcher URL points into the new folder, where both patcher branches above placed its
        // .lz.
        changes.attributes.emplace_back("qn_patcher_url",
                                        state.base_url + folder + "/" + UrlEncodePath(next.patcher_path) + kLzSuffix);
        changes.attributes.emplace_back("qn_patcher_crc32", crc);
        changes.attributes.emplace_back("qn_patcher_sha256", next.patcher.sha256);
        changes.attributes.emplace_back("qn_patcher_size", std::to_string(next.patcher.size));
    }
    changes.attributes.emplace_back("qn_serial", std::to_string(serial));
    // qn_expires is replaced only when --valid-for was given, as the current time in seconds plus
    // valid_for; "12h" adds 43200. Otherwise the configuration's own expiry stays.
    if (valid_for > 0)
        changes.attributes.emplace_back("qn_expires", FormatUtcTime(static_cast<int64_t>(std::time(nullptr)) + valid_for));
    changes.own_urls = own_urls;
    // The source element carries the list text and keeps the previous configuration's mirrors.
    changes.source_element = SourceElement(state.base_url, folder, list, PreviousMirrors(previous, own_urls));
    const std::string config = BuildConfig(previous, changes, nullptr);

    // The commit, in the same order as publish's: the version whole, the state, the signature, the configuration.
    ReleaseWrite write;
    write.versions.push_back(folder);
    // The list's digest is stored in the state next to the per-file entries.
    next.list_sha256 = Sha256Hex(list.data(), list.size());
    write.local.push_back({state_path, FormatPublishState(next)});
    if (signing) {
        // The signature file is built from the previous configuration's bytes and the new
        // configuration. Lines derived from the previous configuration and the old and new key ids
        // are carried into it.
        const std::vector<std::string> carried = OldKeyLines(previous, state.key_id, key.public_key().Id());
        write.signatures.push_back({config_name + kSignatureSuffix, ""});
        if (!SwitchSignatureFile(&previous.bytes, config, key, carried, &write.signatures.back().bytes, &error))
            return abandon(error);
    }
    write.configurations.push_back({config_name, config});
    FolderSink sink(out, list, signing ? &key : nullptr);
    // FolderSink receives the list text and, when signing, the key. CommitRelease writes the parts
    // in the order set up above.
    if (!CommitRelease(write, &sink, &error)) return abandon(error);
    RemoveOldPublishState(out);
    // Without signing, an old signature beside the configuration is deleted once the commit is
    // done; the result of unlink is not checked.
    if (!signing) unlink((config_path + kSignatureSuffix).c_str());

    std::printf("Rolled %s back to the files of %s: published as %s (qn_serial %lld), %zu file%s%s.\n",
                config_name.c_str(), wanted.c_str(), folder.c_str(), static_cast<long long>(serial), entries.size(),
                entries.size() == 1 ? "" : "s", signing ? (", signed with key " + key.public_key().Id()).c_str() : "");
    if (removed_lines)
        std::printf("%zu file%s of later releases listed as removed: players' copies go while unchanged.\n",
                    removed_lines, removed_lines == 1 ? "" : "s");
    // The configuration is named last in the upload advice, matching the order of the commit.
    std::printf("Upload %s with %s last.\n", out_given.c_str(), config_name.c_str());
    return kExitOk;
}

}  // namespace qn::tool

// The tool's incremental state, the configuration document and the test checkpoints of publishing.
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "base/values.h"
#include "engine/records.h"
#include "files.h"
#include "release/release.h"
#include "tree.h"
#include "xml/xml.h"

namespace qn::tool {
namespace {

// Header that the first line of a state file must match exactly; ParseState rejects anything else,
// so a file in another format is treated as damaged.
constexpr char kStateHeader[] = "quenlor-publish-state 1";
// Largest state file ReadFileBytes is asked to read: 256 << 20 bytes, which is 256 MiB.
constexpr uint64_t kMaxStateBytes = 256ull << 20;

// Writes an empty value as "-" so each key line still carries a visible value token; FromDash
// turns "-" back into empty when the file is read.
std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }
std::string FromDash(const std::string& text) { return text == "-" ? "" : text; }

// Formats every field of an entry except the path, in the order ParseEntry reads them. It ends
// with a space so the caller can append the path, and that path may itself contain spaces. The CRC
// is eight zero-padded hex digits (0x1a2b gives "00001a2b"), which is the exact width ParseEntry
// requires.
std::string EntryFields(const StateEntry& entry) {
    char text[128];
    std::snprintf(text, sizeof(text), "%08x %" PRIu64 " %" PRId64 " ", entry.crc, entry.size, entry.mtime_ns);
    std::string out = text;
    out += entry.sha256;
    std::snprintf(text, sizeof(text), " %d %" PRIu64 " ", entry.level, entry.lz_size);
    return out + text;
}

// "<crc> <size> <mtime_ns> <sha256> <level> <lz_size> <path>"; the path is the rest of the line.
bool ParseEntry(const std::string& fields, StateEntry* entry, std::string* path) {
    std::vector<std::string> tokens;
    size_t position = 0;
    // Cuts exactly six space-terminated tokens, and whatever follows the sixth space, spaces
    // included, is the path; a line with fewer than six spaces fails.
    for (int i = 0; i < 6; ++i) {
        const size_t end = fields.find(' ', position);
        if (end == std::string::npos) return false;
        tokens.push_back(fields.substr(position, end - position));
        position = end + 1;
    }
    *path = fields.substr(position);
    // Each number must use its whole token (*end is then the terminator) and must not be empty,
    // since the strto functions return 0 without error on an empty token.
    char* end = nullptr;
    entry->crc = static_cast<uint32_t>(std::strtoul(tokens[0].c_str(), &end, 16));
    if (*end || tokens[0].size() != 8) return false;
    entry->size = std::strtoull(tokens[1].c_str(), &end, 10);
    if (*end || tokens[1].empty()) return false;
    entry->mtime_ns = std::strtoll(tokens[2].c_str(), &end, 10);
    if (*end || tokens[2].empty()) return false;
    entry->sha256 = tokens[3];
    if (entry->sha256.size() != 64) return false;
    // Only LzLevel::Fast and LzLevel::Best are accepted; any other number fails the entry and,
    // with it, the whole state.
    entry->level = static_cast<int>(std::strtol(tokens[4].c_str(), &end, 10));
    if (*end || (entry->level != static_cast<int>(LzLevel::Fast) && entry->level != static_cast<int>(LzLevel::Best)))
        return false;
    entry->lz_size = std::strtoull(tokens[5].c_str(), &end, 10);
    // An empty path also fails, so a line that ends right after the sixth space is rejected.
    return !*end && !tokens[5].empty() && !path->empty();
}

// Fills *state from the key-value lines after the header. Any unknown key or malformed value fails
// the whole parse and can leave *state partly filled, which is why ReadPublishState discards the
// object then.
bool ParseState(const std::string& bytes, PublishState* state) {
    const std::vector<std::string> lines = SplitLines(bytes);
    if (lines.empty() || lines[0] != kStateHeader) return false;
    bool have_serial = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Blank lines are skipped; every other line is split at its first space into key and
        // value, and a line with no space rejects the state.
        if (line.empty()) continue;
        const size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        // A serial line is required: without one the state counts as absent, and a bad one fails
        // at once. A repeated key simply overwrites the earlier value.
        if (key == "serial") {
            have_serial = ParseSerial(TrimAscii(value), &state->serial);
            if (!have_serial) return false;
        } else if (key == "layout") {
            // Any layout word other than these two fails instead of falling back to a default.
            if (value != "flat" && value != "versions") return false;
            state->flat = value == "flat";
        } else if (key == "folder") {
            state->folder = FromDash(value);
        } else if (key == "base_url") {
            state->base_url = FromDash(value);
        } else if (key == "key") {
            state->key_id = FromDash(value);
        } else if (key == "list") {
            // Only the length of the list hash is checked here; ReadPublishState later compares it
            // with the hash of the list file in the tree.
            if (value.size() != 64) return false;
            state->list_sha256 = value;
        } else if (key == "patcher") {
            if (!ParseEntry(value, &state->patcher, &state->patcher_path)) return false;
            state->has_patcher = true;
        } else if (key == "file") {
            StateEntry entry;
            std::string path;
            if (!ParseEntry(value, &entry, &path)) return false;
            // A second line for the same path replaces the earlier entry wholesale, dropping any
            // delta fields already attached to it.
            state->files[path] = entry;
        } else if (key == "delta") {
            // "<index sha256> <index size> <container size> <path>", after the file's own line.
            const std::vector<std::string> tokens = SplitWhitespace(value);
            if (tokens.size() < 4 || tokens[0].size() != 64) return false;
            // Finds the third space so the path keeps any spaces of its own: in "<64 hex> 120 3400
            // data/a b.pak", path_at points just before "data/a b.pak".
            const size_t path_at = value.find(' ', value.find(' ', value.find(' ') + 1) + 1);
            // The delta's file line must already have been read, which is why FormatPublishState
            // writes each delta right after its file.
            auto it = state->files.find(value.substr(path_at + 1));
            if (it == state->files.end()) return false;
            char* end = nullptr;
            it->second.delta_index_size = std::strtoull(tokens[1].c_str(), &end, 10);
            if (*end) return false;
            it->second.delta_container_size = std::strtoull(tokens[2].c_str(), &end, 10);
            if (*end) return false;
            it->second.delta_sha256 = tokens[0];
        } else {
            return false;
        }
    }
    // A state that parsed but had no serial line returns false, with present false.
    state->present = have_serial;
    return have_serial;
}

// Trims the address and ends it with one slash, so "host/p" and "host/p/" compare equal; an empty
// address stays empty.
std::string NormalizedUrl(const std::string& url) {
    std::string out = TrimAscii(url);
    if (!out.empty() && out.back() != '/') out += '/';
    return out;
}

}  // namespace

// Chooses the state file. A given --state path is used as is unless its folder, once made
// canonical, is out_dir or lies inside it; without one, a per-tree file under the user's state
// folder is used. If the canonical parent comes back empty, the inside check is skipped.
bool PublishStatePath(const std::string& out_dir, const std::string& given, std::string* path, std::string* error) {
    if (!given.empty()) {
        const std::string parent = CanonicalPath(ParentOf(given));
        if (!parent.empty() && IsSameOrInside(parent, out_dir)) {
            *error = "--state " + given + " lies inside OUT_DIR, where it would be served; keep it elsewhere";
            return false;
        }
        *path = given;
        return true;
    }
    const auto from_env = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::string(value) : std::string();
    };
#ifdef _WIN32
    std::string folder = from_env("LOCALAPPDATA");
#else
    // XDG_STATE_HOME is used first, then HOME/.local/state; with neither set, the caller has to
    // name a file.
    std::string folder = from_env("XDG_STATE_HOME");
    if (folder.empty() && !from_env("HOME").empty()) folder = JoinPath(from_env("HOME"), ".local/state");
#endif
    if (folder.empty()) {
        *error = "no folder for the publish state is known (HOME is not set); name a file with --state FILE";
        return false;
    }
    // The folder name says which tree a file belongs to; the hash keeps trees of the same name apart.
    *path = JoinPath(folder, "quenlor/publish/" + BaseName(out_dir) + "-" +
                                 Sha256Hex(out_dir.data(), out_dir.size()).substr(0, 16) + ".state");
    return true;
}

// Returns the saved state, or a default PublishState with *warning set when the file cannot be
// read, parsed or matched to this tree. When no state file exists in either place, the default
// state comes back with no warning.
PublishState ReadPublishState(const std::string& out_dir, const std::string& state_path, std::string* warning) {
    std::string path = state_path;
    PublishState state;
    // When the state file is missing, the older file kept inside out_dir is tried instead.
    const bool old_place = !PathExists(path);
    if (old_place) path = JoinPath(out_dir, kOldStateFileName);
    if (!PathExists(path)) return state;
    std::string bytes;
    std::string error;
    if (!ReadFileBytes(path, kMaxStateBytes, &bytes, &error)) {
        *warning = "cannot read " + path + " (" + error + "); every file is compressed again";
        return state;
    }
    if (!ParseState(bytes, &state)) {
        *warning = path + " is damaged; every file is compressed again";
        // Returns a fresh object because ParseState may have filled some fields before it failed.
        return PublishState();
    }
    if (old_place) return state;  // it lay inside the tree it describes
    // A state of another tree than the one at OUT_DIR now would reuse files that are not there, or not these.
    std::string list;
    // The list file sits in the state's folder under out_dir, or in out_dir itself when folder is
    // empty. Its SHA-256 must equal the recorded list hash, so a state with no list line never
    // matches.
    const std::string list_path = JoinPath(state.folder.empty() ? out_dir : JoinPath(out_dir, state.folder), kListName);
    if (state.list_sha256.empty() || !ReadFileBytes(list_path, kMaxListBytes, &list, &error) ||
        Sha256Hex(list.data(), list.size()) != state.list_sha256) {
        *warning = "the publish state " + path + " is of another tree than " + out_dir +
                   " (copied, replaced or changed since); every file is compressed again";
        return PublishState();
    }
    return state;
}

// The result of unlink is ignored, so a missing old file is not an error.
void RemoveOldPublishState(const std::string& out_dir) {
    unlink(JoinPath(out_dir, kOldStateFileName).c_str());
}

// Writes the format ParseState reads. Header, serial, layout, folder, base_url and key are always
// written (empty ones as "-"), list and patcher only when set, then each file line followed by its
// delta line.
std::string FormatPublishState(const PublishState& state) {
    std::string out = std::string(kStateHeader) + "\n";
    out += "serial " + std::to_string(state.serial) + "\n";
    out += std::string("layout ") + (state.flat ? "flat" : "versions") + "\n";
    out += "folder " + OrDash(state.folder) + "\n";
    out += "base_url " + OrDash(state.base_url) + "\n";
    out += "key " + OrDash(state.key_id) + "\n";
    if (!state.list_sha256.empty()) out += "list " + state.list_sha256 + "\n";
    if (state.has_patcher) out += "patcher " + EntryFields(state.patcher) + state.patcher_path + "\n";
    for (const auto& [path, entry] : state.files) {
        out += "file " + EntryFields(entry) + path + "\n";
        if (!entry.delta_sha256.empty())
            out += "delta " + entry.delta_sha256 + " " + std::to_string(entry.delta_index_size) + " " +
                   std::to_string(entry.delta_container_size) + " " + path + "\n";
    }
    return out;
}

// Reads the configuration the patcher uses, plus its signature file when one exists. A missing
// configuration is success with present false; unreadable bytes, a root other than rilvane_config,
// or a bad qn_serial fail with *error set.
bool ReadPreviousConfig(const std::string& path, PreviousConfig* config, std::string* error) {
    *config = PreviousConfig();
    if (!PathExists(path)) return true;
    if (!ReadFileBytes(path, kMaxConfigBytes, &config->bytes, error)) {
        *error = "cannot read " + path + ": " + *error;
        return false;
    }
    XmlDocument document;
    std::string xml_error;
    // The raw bytes stay in config->bytes, and the readers below parse them again on every call;
    // only this UTF-8 form is checked here.
    const std::string text = NormalizeToUtf8(config->bytes);
    // A cheap substring test runs before the full parse, and the root name must then match
    // ignoring ASCII case.
    if (text.find("<rilvane_config") == std::string::npos || !document.Parse(text, &xml_error) ||
        !EqualsNoCaseAscii(document.root.name, "rilvane_config")) {
        *error = path + " is not a configuration the patcher reads" +
                 (xml_error.empty() ? std::string() : " (" + xml_error + ")") +
                 "; repair it or move it away, then publish again";
        return false;
    }
    const XmlAttribute* serial = document.root.FindAttribute("qn_serial");
    // qn_serial is optional; only a value that is present but cannot be parsed is an error.
    if (serial && !ParseSerial(TrimAscii(serial->value), &config->serial)) {
        *error = path + ": qn_serial=\"" + serial->value + "\" is not a whole number from 0 to 9223372036854775807";
        return false;
    }
    config->present = true;
    // The signature sits next to the configuration, with kSignatureSuffix added to its name. It
    // may be absent, but one that exists and cannot be read fails the call.
    const std::string sig_path = path + kSignatureSuffix;
    if (PathExists(sig_path)) {
        config->signature_present = true;
        if (!ReadFileBytes(sig_path, kSignatureFileMaxBytes, &config->signature_bytes, error)) {
            *error = "cannot read " + sig_path + ": " + *error;
            return false;
        }
    }
    return true;
}

// Parses the stored bytes again on each call. It returns fallback when there is no previous
// configuration or it does not parse; otherwise it returns the root's Attribute lookup with that
// same fallback.
std::string PreviousAttribute(const PreviousConfig& previous, const std::string& name, const std::string& fallback) {
    if (!previous.present) return fallback;
    XmlDocument document;
    if (!document.Parse(NormalizeToUtf8(previous.bytes), nullptr)) return fallback;
    return document.root.Attribute(name, fallback);
}

// Collects the trimmed crcversion of each foreground_patch child, in document order, pushing the
// trimmed empty fallback for a child that lacks the attribute.
std::vector<std::string> ReferencedVersions(const PreviousConfig& config) {
    std::vector<std::string> versions;
    XmlDocument document;
    if (!config.present || !document.Parse(NormalizeToUtf8(config.bytes), nullptr)) return versions;
    for (const XmlElement& child : document.root.children)
        if (EqualsNoCaseAscii(child.name, "foreground_patch"))
            versions.push_back(TrimAscii(child.Attribute("crcversion", "")));
    return versions;
}

// Returns the mirror addresses, each normalized, listed under the first foreground_patch whose
// normalized crcpatch_url matches one of own_urls; any later matching sources are ignored.
std::vector<std::string> PreviousMirrors(const PreviousConfig& previous, const std::vector<std::string>& own_urls) {
    std::vector<std::string> mirrors;
    XmlDocument document;
    if (!previous.present || !document.Parse(NormalizeToUtf8(previous.bytes), nullptr)) return mirrors;
    for (const XmlElement& child : document.root.children) {
        if (!EqualsNoCaseAscii(child.name, "foreground_patch")) continue;
        const std::string url = NormalizedUrl(child.Attribute("crcpatch_url", ""));
        bool ours = false;
        // An empty own URL never matches, so a source without crcpatch_url is never taken for
        // ours.
        for (const std::string& own : own_urls) ours = ours || (!own.empty() && url == NormalizedUrl(own));
        if (!ours) continue;
        for (const XmlElement& mirror : child.children) {
            const std::string address = TrimAscii(mirror.Attribute("url", ""));
            // Only children named mirror that have a non-blank url are counted.
            if (EqualsNoCaseAscii(mirror.name, "mirror") && !address.empty()) mirrors.push_back(NormalizedUrl(address));
        }
        break;
    }
    return mirrors;
}

// Rebuilds the configuration text. Root attributes are merged from the previous file and the
// changes, then our source element is placed among the other previous children, which are copied
// verbatim from the old text. When kept_sources is given, the crcpatch_url of each kept foreign
// source is appended to it.
std::string BuildConfig(const PreviousConfig& previous, const ConfigChanges& changes,
                        std::vector<std::string>* kept_sources) {
    XmlDocument document;
    const bool have_previous = previous.present && document.Parse(NormalizeToUtf8(previous.bytes), nullptr);
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<bool> used(changes.attributes.size(), false);
    if (have_previous) {
        for (const XmlAttribute& attribute : document.root.attributes) {
            bool seen = false;
            for (const auto& kept : attributes) seen = seen || EqualsNoCaseAscii(kept.first, attribute.name);
            if (seen) continue;  // the patcher reads the first of duplicates only
            std::string value = attribute.value;
            bool keep = true;
            // A change for an existing name replaces its value in place, and an empty change value
            // drops the attribute. If several changes name it, the last one wins. Example:
            // previous a="1" b="2" with changes b="" and c="3" gives a="1" then c="3", with the
            // unmatched c appended after.
            for (size_t i = 0; i < changes.attributes.size(); ++i) {
                if (!EqualsNoCaseAscii(changes.attributes[i].first, attribute.name)) continue;
                used[i] = true;
                value = changes.attributes[i].second;
                keep = !value.empty();
            }
            if (keep) attributes.emplace_back(attribute.name, value);
        }
    }
    for (size_t i = 0; i < changes.attributes.size(); ++i)
        if (!used[i] && !changes.attributes[i].second.empty()) attributes.push_back(changes.attributes[i]);

    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rilvane_config";
    for (const auto& [name, value] : attributes) out += "\n    " + name + "=\"" + XmlEscape(value) + "\"";
    out += ">\n";
    bool source_written = false;
    // An empty source_element writes nothing, so our earlier sources are removed with nothing put
    // in their place.
    const std::string own_element = changes.source_element.empty() ? "" : "  " + changes.source_element + "\n";
    if (have_previous) {
        const std::string& source = document.source;
        auto is_ours = [&changes](const XmlElement& child) {
            if (!EqualsNoCaseAscii(child.name, "foreground_patch")) return false;
            const std::string url = NormalizedUrl(child.Attribute("crcpatch_url", ""));
            for (const std::string& own : changes.own_urls)
                if (!own.empty() && url == NormalizedUrl(own)) return true;
            return false;
        };
        // Ours takes the place of our earlier source, so the order of sources (a later one wins) stays;
        // without one it comes first.
        bool had_ours = false;
        for (const XmlElement& child : document.root.children) had_ours = had_ours || is_ours(child);
        if (!had_ours) {
            out += own_element;
            source_written = true;
        }
        for (const XmlElement& child : document.root.children) {
            if (is_ours(child)) {
                // Only the first of our earlier sources is replaced; any further ones are dropped.
                if (!source_written) out += own_element;
                source_written = true;
                continue;
            }
            if (kept_sources && EqualsNoCaseAscii(child.name, "foreground_patch"))
                kept_sources->push_back(TrimAscii(child.Attribute("crcpatch_url", "")));
            // Foreign children are copied as their exact source text between startOffset and
            // endOffset, so their content stays as written instead of being serialized again.
            out += "  " + source.substr(static_cast<size_t>(child.startOffset),
                                        child.endOffset - static_cast<size_t>(child.startOffset)) + "\n";
        }
    }
    // Without a previous configuration that parses, the output holds only the merged attributes
    // and our element.
    if (!source_written) out += own_element;
    out += "</rilvane_config>\n";
    return out;
}

// Test hook: each call counts one step. When QN_TOOL_TEST_CRASH_AT is N > 0, the N-th call ends
// the process at once with status 86 through _exit, so no destructors or atexit handlers run;
// stdout is flushed first so printed progress is kept. Unset, zero, negative or non-numeric values
// never stop the process.
void Checkpoint() {
    // The variable is read once, on the first call; later changes to it are ignored.
    static const long crash_at = [] {
        const char* value = std::getenv("QN_TOOL_TEST_CRASH_AT");
        return value ? std::strtol(value, nullptr, 10) : 0L;
    }();
    // The counter is atomic so calls from several threads each get a distinct count, and only the
    // call that reaches exactly crash_at exits.
    static std::atomic<long> reached{0};
    if (crash_at > 0 && ++reached == crash_at) {
        std::fflush(stdout);
        _exit(86);
    }
}

}  // namespace qn::tool

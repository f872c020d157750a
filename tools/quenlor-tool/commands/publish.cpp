// publish and prune: the server tree the patcher reads, written so that players who update meanwhile
// always see one complete version.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "base/text.h"
#include "base/values.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "commands/progress.h"
#include "files.h"
#include "release/commit.h"
#include "release/plan.h"
#include "release/release.h"
#include "skin/settings.h"
#include "skin_tool.h"
#include "tree.h"

namespace qn::tool {
namespace {

// Shown by ParseCommand when publish is asked for help; the option names it describes must match
// kPublishOptions below.
constexpr char kPublishHelp[] =
    "Usage: quenlor-tool publish GAME_DIR OUT_DIR --base-url URL [options]\n"
    "\n"
    "Publishes GAME_DIR as the server tree the patcher reads, in OUT_DIR:\n"
    "  rilvane_config.xml    the configuration (its qn_serial goes up by one at every publish)\n"
    "  v<serial>/crclist     the file list: CRC-32, size and SHA-256 of every file\n"
    "  v<serial>/<path>.lz   every file, compressed with LZO1X\n"
    "  v<serial>/<path>.qnd  for files of 4 MiB and more: a block index and (.qnb) the blocks compressed\n"
    "                        one by one, so players with an older copy download about what changed\n"
    "Every publish makes a new version folder; unchanged files are linked from the previous one instead of\n"
    "being compressed again, and the configuration is switched last, so players who update meanwhile get\n"
    "the old or the new version, never a mix. Serve OUT_DIR at URL from any static web host (upload the\n"
    "configuration file itself last), and remove old versions with quenlor-tool prune.\n"
    "Files the previous release had and GAME_DIR has not are named in the list as removed, with their size,\n"
    "CRC-32 and SHA-256: patchers delete a player's copy after the update only while it is still that file.\n"
    "To go back to an earlier version, see quenlor-tool rollback.\n"
    "\n"
    "Options:\n"
    "  --base-url URL       the address OUT_DIR is served at (http:// or https://)\n"
    "  --key KEYFILE        sign the configuration and the file list with this key (quenlor-tool keygen);\n"
    "                       the key must lie outside GAME_DIR and OUT_DIR\n"
    "  --unsigned           publish without signatures although the last publish was signed\n"
    "  --channel NAME       the channel this release is for (qn_channel, default live); a patcher takes\n"
    "                       only its skin's channel. Other channels default to the configuration name\n"
    "                       rilvane_config.NAME.xml, so one OUT_DIR serves every channel\n"
    "  --mirror URL         another address serving OUT_DIR (repeatable; written into the signed\n"
    "                       configuration; without --mirror the previous publish's mirrors are kept)\n"
    "  --no-mirrors         remove the mirrors\n"
    "  --valid-for TIME     players with a key refuse the configuration after TIME (for example 30d or\n"
    "                       12h; qn_expires); refresh it with quenlor-tool resign before then\n"
    "  --fast               LZO1X-1 instead of LZO1X-999: much faster, somewhat larger files\n"
    "  --patcher EXE        publish the patcher executable for its self-update (qn_patcher_url,\n"
    "                       qn_patcher_crc32, qn_patcher_sha256); later publishes keep it until --no-patcher\n"
    "  --no-patcher         remove the patcher's self-update from the configuration\n"
    "  --run-path PATH      the program START runs, relative to the game folder (run_path)\n"
    "  --notice-url URL     the notice page shown before updating; a new URL also raises notice_ver\n"
    "  --notice-ver N       the notice version (each player sees a notice once per version)\n"
    "  --notice-width N     the notice window's width (200-4000) and\n"
    "  --notice-height N    height (150-3000)\n"
    "  --connections N      download connections of each player (1-8; 0 leaves it to the skin)\n"
    "  --config NAME        the configuration's file name (default rilvane_config.xml)\n"
    "  --exclude PATTERN    leave out matching files and folders: \"*.pdb\", \"temp\", \"logs/*.txt\"\n"
    "                       (a pattern without '/' matches a name anywhere); may be repeated\n"
    "  --flat               no version folders: the list and the .lz files directly in OUT_DIR, at fixed\n"
    "                       paths (players who update during the publish may get a mix)\n"
    "  --serial N           the new qn_serial instead of the last one plus one (must be higher)\n"
    "  --jobs N             compression threads (default: one per core)\n"
    "  --delta-min SIZE     make block indexes for files of at least SIZE bytes (K, M, G: KiB, MiB, GiB;\n"
    "                       default 4M)\n"
    "  --no-delta           make no block indexes (players then download changed files whole)\n"
    "  --state FILE         keep the publish state (what the next publish reuses) in FILE instead of the\n"
    "                       user's own folder (~/.local/state/quenlor/publish/); never inside OUT_DIR\n"
    "  --rehash             read every file again, also those whose size and modification time are as at\n"
    "                       the last publish (which are otherwise taken as unchanged, as make and rsync do)\n"
    "Settings of the previous configuration in OUT_DIR that are not given here are kept.\n";

constexpr char kResignHelp[] =
    "Usage: quenlor-tool resign OUT_DIR --key KEYFILE --valid-for TIME [--config NAME | --channel NAME]\n"
    "\n"
    "Signs the published configuration again with a new expiry (qn_expires, TIME from now: 30d, 12h),\n"
    "changing nothing else: no new version, the same qn_serial, the same file lists. Run it from a\n"
    "scheduled job well before the configuration expires, then upload the configuration's .sig first and\n"
    "the configuration last. When the skin asks for several keys (update_threshold), add the other keys'\n"
    "lines afterwards with quenlor-tool sign --key KEYFILE OUT_DIR/CONFIG.\n";

constexpr char kPruneHelp[] =
    "Usage: quenlor-tool prune OUT_DIR --keep N [--dry-run] [--state FILE]\n"
    "\n"
    "Removes the version folders (v<serial>) of OUT_DIR except the N newest and the ones the configuration\n"
    "or the next publish still needs. Players still updating from a removed version fail and retry with\n"
    "the current one, so keep at least one older version for as long as an update takes.\n"
    "Also removes folders a stopped publish left behind (*.partial). --state FILE names the publish state\n"
    "when publish was given one.\n";

// The publish settings after ParseOptions has checked them; the defaults here are what an absent
// option leaves.
struct Options {
    std::string game_dir;
    std::string out_dir;
    // Empty only when --flat is given without --base-url; ParseOptions rejects that combination
    // for version-folder publishes.
    std::string base_url;  // ends with '/', or empty
    std::string key_path;
    std::string config_name = kDefaultConfigName;
    std::string patcher_path;
    std::string channel = "live";
    std::vector<std::string> mirrors;  // each ends with '/'
    bool no_mirrors = false;
    // Derived from --valid-for, for example 30d becomes 2592000 seconds.
    int64_t valid_for_seconds = 0;  // 0: no qn_expires
    std::vector<std::string> excludes;
    bool fast = false;
    bool flat = false;
    bool unsigned_ok = false;
    bool no_patcher = false;
    bool serial_given = false;
    int64_t serial = 0;
    // ParseOptions always overwrites this with the number of cores, or with --jobs when that is
    // given.
    int jobs = 1;
    bool delta = true;
    uint64_t delta_min_bytes = kDefaultDeltaMinBytes;
    bool rehash = false;
};

// A byte count with an optional K, M or G (binary units); false for anything else.
bool ParseByteSize(const std::string& text, uint64_t* bytes) {
    if (text.empty()) return false;
    std::string digits = text;
    uint64_t unit = 1;
    // Upper-cased so that "4m" and "4M" are read alike; without a unit letter the whole text must
    // be digits.
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (last == 'K' || last == 'M' || last == 'G') {
        unit = last == 'K' ? 1ull << 10 : last == 'M' ? 1ull << 20 : 1ull << 30;
        digits.pop_back();
    }
    long long number = 0;
    // The count without its unit must lie between 0 and 2^40, so "4M" gives 4 × 1048576 = 4194304
    // bytes.
    if (!ParseCount(digits, 0, 1ll << 40, &number)) return false;
    *bytes = static_cast<uint64_t>(number) * unit;
    return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && EqualsNoCaseAscii(text.substr(0, prefix.size()), prefix);
}

bool CheckBaseUrl(const std::string& url, std::string* error) {
    const size_t scheme = StartsWithNoCase(url, "https://") ? 8 : StartsWithNoCase(url, "http://") ? 7 : 0;
    if (scheme == 0) {
        *error = "--base-url must start with http:// or https://";
        return false;
    }
    if (url.size() == scheme || url[scheme] == '/') {
        *error = "--base-url has no host name";
        return false;
    }
    for (unsigned char c : url) {
        // Every byte up to and including the space, the quote, the angle brackets, the backslash
        // and DEL is refused; bytes above 0x7F pass because c is unsigned.
        if (c <= ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == 0x7F) {
            *error = "--base-url holds a space or a character URLs may not hold; percent-encode it";
            return false;
        }
        // The patcher builds file addresses by appending to this URL, so a query or fragment would
        // end up in the middle of every address.
        if (c == '?' || c == '#') {
            *error = "--base-url may not hold a query or a fragment ('?', '#'): the patcher appends paths to it";
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Prints every problem under one heading on stderr and returns the failure exit code.
int ReportProblems(const std::string& heading, const std::vector<std::string>& problems) {
    // Always returns kExitFailed, so callers can return its result directly.
    std::fprintf(stderr, "quenlor-tool: %s\n", heading.c_str());
    for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
    return kExitFailed;
}

}  // namespace

namespace {

// The .lz of the patcher's executable, relative to the version folder (without ".lz").
struct PatcherPlan {
    // None means the release offers no self-update. NewFile means --patcher is not a game file and
    // is packed as an extra, unlisted file. GameFile means a top-level game file of the same name
    // serves as the patcher. Carried means the previous publish's .lz is kept from the previous
    // version folder.
    enum class Source { None, NewFile, GameFile, Carried } source = Source::None;
    std::string path;
    // For Carried this starts as the state's entry; otherwise it is filled after PackFiles, once
    // CRC, sizes and SHA-256 exist.
    StateEntry entry;  // filled once known
};

// Reads both files whole, up to 1 GiB each, into memory. It returns false both when they differ
// and when a read fails, so the caller tells the two apart by whether *error was set.
bool SameContent(const std::string& a, const std::string& b, std::string* error) {
    std::string bytes_a, bytes_b;
    if (!ReadFileBytes(a, 1ull << 30, &bytes_a, error)) {
        *error = "cannot read " + a + ": " + *error;
        return false;
    }
    if (!ReadFileBytes(b, 1ull << 30, &bytes_b, error)) {
        *error = "cannot read " + b + ": " + *error;
        return false;
    }
    return bytes_a == bytes_b;
}

const GameFile* FindTopLevelNoCase(const std::vector<GameFile>& files, const std::string& name) {
    // Compares whole paths, lower-cased as wide text, so a bare name such as "Patcher.exe" can
    // only match a file at the top of the game folder, in any letter case.
    const std::wstring lower = ToLowerWide(Utf8ToWide(name));
    for (const GameFile& file : files)
        if (ToLowerWide(Utf8ToWide(file.path)) == lower) return &file;
    return nullptr;
}

// Builds base_url, then "folder/" when not flat, then the URL-encoded path and the .lz suffix; in
// a flat publish folder is empty and the file sits directly under base_url.
std::string ServedUrl(const Options& options, const std::string& folder, const std::string& path) {
    std::string url = options.base_url;
    if (!folder.empty()) url += folder + "/";
    return url + UrlEncodePath(path) + kLzSuffix;
}

// A signed publish of a patcher whose skin would refuse this very publish leaves every player stuck on the
// patcher they have: its skin must carry the signing key, read the configuration being published, and be
// built for the same channel.
bool CheckPatcherSkin(const std::string& patcher, const SigningKey& key, const Options& options,
                      std::string* error) {
    SkinInput input;
    // Reads the skin packaged in the patcher executable; without a readable package the checks
    // below cannot be made.
    if (!ReadSkinInput(patcher, &input, error)) {
        *error = "--patcher " + patcher + ": " + *error;
        return false;
    }
    // A package without quenlor.ini is loaded as empty settings, so the key checks below then see
    // no update keys.
    const std::vector<uint8_t>* ini = input.package.Find("quenlor.ini");
    const SkinSettings settings = LoadSettings(ini ? *ini : std::vector<uint8_t>());
    if (!settings.update_key_error.empty()) {
        *error = "--patcher " + patcher + ": its skin does not load: " + WideToUtf8(settings.update_key_error);
        return false;
    }
    std::string key_ids;
    bool has_key = false;
    for (const PublicKeyP256& listed : settings.update_keys) {
        // A listed key's id is the first 16 hex digits of the SHA-256 of its xy bytes, the same
        // form as the signing key's Id, so they compare as plain strings.
        const std::string id = Sha256Hex(listed.xy.data(), listed.xy.size()).substr(0, 16);
        // All ids are collected only for the error message, which names every key the skin does
        // list.
        key_ids += (key_ids.empty() ? "" : ", ") + id;
        has_key = has_key || id == key.public_key().Id();
    }
    if (!has_key) {
        *error = "--patcher " + patcher + ": its skin does not list the signing key " + key.public_key().Id() +
                 (key_ids.empty() ? std::string(" (it has no update_key: it would accept unsigned updates)")
                                  : " (it lists " + key_ids + ")") +
                 "; embed a skin with update_key=" + key.public_key().Text();
        return false;
    }
    UrlFileValues urls;
    std::wstring url_error;
    if (!LoadUrlFile(input.package, &urls, &url_error)) {
        *error = "--patcher " + patcher + ": " + WideToUtf8(url_error);
        return false;
    }
    const std::string wanted = options.base_url + options.config_name;
    std::string address = WideToUtf8(urls.remote_config_path);
    // Anything from '?' on is dropped, so a skin that adds a query string to the configuration
    // address still matches base_url plus config_name.
    address = address.substr(0, address.find('?'));
    if (address != wanted) {
        *error = "--patcher " + patcher + ": its skin reads the configuration at " +
                 (address.empty() ? std::string("(no remoteConfigPath)") : address) + ", not at " + wanted +
                 " where this publish puts it";
        return false;
    }
    // The channel is compared without regard to ASCII case, so "Live" and "live" are the same
    // channel.
    if (!EqualsNoCaseAscii(settings.channel, options.channel)) {
        *error = "--patcher " + patcher + ": its skin is for the channel " + settings.channel + ", not " +
                 options.channel;
        return false;
    }
    // Only a note: this publish signs with one key, and the other signatures a threshold above 1
    // needs are added afterwards.
    if (settings.update_threshold > 1)
        std::printf("note: the patcher's skin asks for signatures by %d keys; add the others with quenlor-tool "
                    "sign --key KEYFILE on the configuration and the new file list before uploading\n",
                    settings.update_threshold);
    return true;
}

// Each entry gives the option's name, whether it takes a value, and whether it may be repeated;
// only --exclude and --mirror may be repeated.
const std::vector<OptionSpec> kPublishOptions = {
    {"--base-url", true, false},      {"--key", true, false},         {"--unsigned", false, false},
        {"--fast", false, false},         {"--patcher", true, false},     {"--no-patcher", false, false},
        {"--run-path", true, false},      {"--notice-url", true, false},  {"--notice-ver", true, false},
        {"--notice-width", true, false},  {"--notice-height", true, false}, {"--connections", true, false},
        {"--config", true, false},        {"--exclude", true, true},      {"--flat", false, false},
        {"--serial", true, false},        {"--jobs", true, false},       {"--delta-min", true, false},
        {"--no-delta", false, false},      {"--channel", true, false},    {"--mirror", true, true},
        {"--no-mirrors", false, false},    {"--valid-for", true, false},  {"--rehash", false, false},
    {"--state", true, false},
};

bool ParseOptions(const CommandLine& line, Options* options, std::string* error) {
    // Exactly GAME_DIR and OUT_DIR; any other count is a usage error.
    if (line.positional().size() != 2) {
        *error = "give GAME_DIR and OUT_DIR";
        return false;
    }
    options->game_dir = line.positional()[0];
    options->out_dir = line.positional()[1];
    options->fast = line.Has("--fast");
    options->flat = line.Has("--flat");
    options->unsigned_ok = line.Has("--unsigned");
    options->no_patcher = line.Has("--no-patcher");
    options->key_path = line.Value("--key");
    options->patcher_path = line.Value("--patcher");
    options->excludes = line.Values("--exclude");
    if (line.Has("--channel")) {
        options->channel = TrimAscii(line.Value("--channel"));
        if (!CheckChannelName(options->channel, error)) return false;
    }
    // --config wins; otherwise the live channel uses the default name and any other channel gets
    // its own, for example "beta" gives rilvane_config.beta.xml.
    options->config_name = line.Value("--config", options->channel == "live"
                                                       ? std::string(kDefaultConfigName)
                                                       : "rilvane_config." + options->channel + ".xml");
    if (!CheckConfigName(options->config_name, error)) return false;
    for (std::string mirror : line.Values("--mirror")) {
        mirror = TrimAscii(mirror);
        std::string mirror_error;
        if (!CheckBaseUrl(mirror, &mirror_error)) {
            *error = "--mirror " + mirror + ": " + mirror_error.substr(mirror_error.find(' ') + 1);
            return false;
        }
        // Every mirror and the base URL end with '/' so that version folders and paths can be
        // appended directly.
        if (mirror.back() != '/') mirror += '/';
        options->mirrors.push_back(mirror);
    }
    options->no_mirrors = line.Has("--no-mirrors");
    if (options->no_mirrors && !options->mirrors.empty()) {
        *error = "--mirror and --no-mirrors exclude each other";
        return false;
    }
    if (line.Has("--valid-for") && !ParseValidFor(line.Value("--valid-for"), &options->valid_for_seconds, error))
        return false;
    if (line.Has("--base-url")) {
        options->base_url = TrimAscii(line.Value("--base-url"));
        if (!CheckBaseUrl(options->base_url, error)) return false;
        if (options->base_url.back() != '/') options->base_url += '/';
    } else if (!options->flat) {
        *error = "--base-url URL is missing (the address OUT_DIR will be served at)";
        return false;
    }
    if (options->unsigned_ok && line.Has("--key")) {
        *error = "--unsigned and --key exclude each other";
        return false;
    }
    if (options->no_patcher && line.Has("--patcher")) {
        *error = "--patcher and --no-patcher exclude each other";
        return false;
    }
    if (line.Has("--patcher") && options->base_url.empty()) {
        *error = "--patcher needs --base-url: the patcher downloads itself from an absolute address";
        return false;
    }
    long long number = 0;
    struct Range {
        const char* name;
        long long min, max;
    };
    // This loop only validates; the accepted values are read again below or passed on as text into
    // the configuration.
    for (const Range& range : {Range{"--notice-ver", 0, 2147483647}, Range{"--notice-width", 200, 4000},
                               Range{"--notice-height", 150, 3000}, Range{"--connections", 0, 8},
                               Range{"--jobs", 1, 256}, Range{"--serial", 0, INT64_MAX}}) {
        if (line.Has(range.name) && !ParseCount(line.Value(range.name), range.min, range.max, &number)) {
            *error = std::string(range.name) + " takes a whole number from " + std::to_string(range.min) + " to " +
                     std::to_string(range.max);
            return false;
        }
    }
    // hardware_concurrency may return 0, hence at least one job.
    options->jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // --jobs was already range-checked above, so this parse succeeds whenever the option is
    // present.
    if (line.Has("--jobs") && ParseCount(line.Value("--jobs"), 1, 256, &number)) options->jobs = static_cast<int>(number);
    options->delta = !line.Has("--no-delta");
    options->rehash = line.Has("--rehash");
    // Checked only after the range loop, so a bad --jobs value is reported before this conflict.
    if (line.Has("--no-delta") && line.Has("--delta-min")) {
        *error = "--delta-min and --no-delta exclude each other";
        return false;
    }
    if (line.Has("--delta-min") && !ParseByteSize(line.Value("--delta-min"), &options->delta_min_bytes)) {
        *error = "--delta-min takes a size in bytes, or with K, M or G (for example 4M)";
        return false;
    }
    if (line.Has("--serial")) {
        // Already validated by the range loop, so the result is not checked again.
        ParseCount(line.Value("--serial"), 0, INT64_MAX, &number);
        options->serial_given = true;
        options->serial = number;
    }
    return true;
}

}  // namespace

int PublishCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "publish", kPublishHelp, kPublishOptions, &line, &exit_code)) return exit_code;
    Options options;
    std::string error;
    if (!ParseOptions(line, &options, &error)) return UsageError("publish", error);

    // Where things are, and that none of them lies inside another.
    if (!IsDirectory(options.game_dir)) return Failure(options.game_dir + " is not a folder (GAME_DIR)");
    if (PathExists(options.out_dir) && !IsDirectory(options.out_dir))
        return Failure(options.out_dir + " exists and is not a folder (OUT_DIR)");
    // Canonical paths resolve links and relative parts, so the nesting checks below compare real
    // locations.
    const std::string game = CanonicalPath(options.game_dir);
    const std::string out = CanonicalPath(options.out_dir);
    if (game.empty() || out.empty()) return Failure("cannot find the working folder");
    // OUT_DIR inside the game would make the next scan publish the published files.
    if (IsSameOrInside(out, game))
        return Failure("OUT_DIR " + options.out_dir + " lies inside GAME_DIR " + options.game_dir +
                       "; publish into a folder outside the game");
    if (IsSameOrInside(game, out))
        return Failure("GAME_DIR " + options.game_dir + " lies inside OUT_DIR " + options.out_dir +
                       "; publish into a folder outside the game");
    SigningKey key;
    const bool signing = !options.key_path.empty();
    if (signing) {
        const std::string key_canonical = CanonicalPath(options.key_path);
        // A key inside either tree would itself be scanned or served with the release.
        if (IsSameOrInside(key_canonical, out) || IsSameOrInside(key_canonical, game))
            return Failure("the key " + options.key_path +
                           " lies inside GAME_DIR or OUT_DIR, where it would be published; move it elsewhere "
                           "(for example ~/.quenlor/) and keep it private");
        if (!LoadSigningKey(options.key_path, &key, &error)) return Failure(error);
    }
    PatcherPlan patcher;
    std::string patcher_full;
    if (!options.patcher_path.empty()) {
        if (!IsRegularFile(options.patcher_path)) return Failure(options.patcher_path + " is not a file (--patcher)");
        patcher_full = CanonicalPath(options.patcher_path);
        // The patcher must come from outside OUT_DIR, not be a copy taken from an earlier publish.
        if (IsSameOrInside(patcher_full, out))
            return Failure("--patcher " + options.patcher_path + " lies inside OUT_DIR; give the executable you build");
    }

    // What was published before.
    const std::string config_path = JoinPath(out, options.config_name);
    PreviousConfig previous;
    // Fails only on an unreadable configuration; a missing one leaves previous.present false and
    // counts as a first publish.
    if (!ReadPreviousConfig(config_path, &previous, &error)) return Failure(error);
    std::string warning;
    std::string state_path;
    // --state, when given, overrides the default location of the publish state.
    if (!PublishStatePath(out, line.Value("--state"), &state_path, &error)) return Failure(error);
    // A damaged or foreign state gives a warning and is treated as absent rather than stopping the
    // publish.
    const PublishState state = ReadPublishState(out, state_path, &warning);
    if (!warning.empty()) std::printf("warning: %s\n", warning.c_str());
    // Only the state remembers which listed file was the patcher; without it a release that had one would
    // quietly stop offering self-update.
    if (previous.present && !state.present && options.patcher_path.empty() && !options.no_patcher)
        std::printf("warning: no publish state for %s: a patcher published there before is not carried over; "
                    "give --patcher again if the last release had one\n", out.c_str());
    // Going from signed to unsigned must be asked for with --unsigned, since players whose skin
    // has a key would then refuse every update.
    if (previous.signature_present && !signing && !options.unsigned_ok)
        return Failure(config_path + ".sig shows that the last publish was signed; give --key KEYFILE (or "
                                     "--unsigned to stop signing: patchers whose skin has update_key then refuse "
                                     "every update)");
    ReleasePlan plan;
    plan.out_dir = out;
    plan.flat = options.flat;
    // -1 tells PlanSerial that no --serial was given, so it takes the previous serial plus one; a
    // given --serial must be higher than the last.
    if (!PlanSerial(previous, state, options.serial_given ? options.serial : -1, config_path, &plan.serial, &error))
        return Failure(error);
    const int64_t serial = plan.serial;

    // The game, and everything the patcher would refuse, before anything is written.
    std::vector<GameFile> files;
    std::vector<std::string> problems;
    // Every problem in the game tree is collected first and reported together, before OUT_DIR is
    // touched at all.
    ScanGameFolder(game, options.excludes, &files, &problems);
    CheckGamePaths(files, &problems);
    if (!problems.empty())
        return ReportProblems("the patcher would refuse these paths of " + options.game_dir +
                                  "; rename or --exclude them (nothing was written):",
                              problems);
    if (!options.patcher_path.empty()) {
        const std::string name = BaseName(options.patcher_path);  // the name given, not a link target's
        if (!CheckServerName(name, &error))
            return Failure("--patcher " + options.patcher_path + ": " + error + "; rename the executable");
        // A game folder named like the patcher, for example "patcher.exe/data.bin", would clash on
        // case-insensitive file systems with the patcher's .lz.
        const std::wstring folder_prefix = ToLowerWide(Utf8ToWide(name)) + L"/";
        for (const GameFile& file : files)
            if (ToLowerWide(Utf8ToWide(file.path)).compare(0, folder_prefix.size(), folder_prefix) == 0)
                return Failure("GAME_DIR has a folder named like the patcher " + name + "; rename one of them");
        // When the game has the same file at its top level it must be byte-identical, and then the
        // game's own listed .lz also serves self-update.
        if (const GameFile* same = FindTopLevelNoCase(files, name)) {
            const bool equal = SameContent(same->full, patcher_full, &error);
            if (!error.empty()) return Failure(error);
            if (!equal)
                return Failure("GAME_DIR/" + same->path + " differs from --patcher " + options.patcher_path +
                               "; copy the new patcher into the game folder or remove it from there");
            patcher.source = PatcherPlan::Source::GameFile;
            patcher.path = same->path;
        } else {
            // Otherwise the patcher joins the files as an unlisted task, with size and
            // modification time from stat, so PackFiles compresses it alongside the game.
            struct stat info;
            stat(patcher_full.c_str(), &info);
            GameFile task;
            task.path = name;
            task.full = patcher_full;
            task.size = static_cast<uint64_t>(info.st_size);
            task.mtime_ns = ModifiedNs(info);
            // listed = false keeps it out of the file list; after packing its entry is picked up
            // below.
            task.listed = false;
            files.push_back(task);
            patcher.source = PatcherPlan::Source::NewFile;
            patcher.path = name;
        }
    } else if (state.has_patcher && !options.no_patcher) {
        patcher.path = state.patcher_path;
        patcher.entry = state.patcher;
        patcher.source = PatcherPlan::Source::Carried;
        // If the game now has a top-level file of that name, that file serves instead, but only if
        // it still matches the state's entry (checked after packing).
        if (const GameFile* same = FindTopLevelNoCase(files, state.patcher_path)) {
            patcher.source = PatcherPlan::Source::GameFile;
            patcher.path = same->path;
        }
        if (options.base_url.empty())
            return Failure("the last publish had a patcher for self-update, which needs --base-url; give it, or "
                           "--no-patcher");
    }
    // The skin check needs both a new executable to read and a key whose id the skin must list.
    if (signing && !options.patcher_path.empty() && !CheckPatcherSkin(options.patcher_path, key, options, &error))
        return Failure(error);
    const std::string run_path = line.Value("--run-path");
    // Backslashes become slashes and the comparison ignores case, so "Bin\\Game.exe" matches a
    // listed "bin/game.exe"; a miss only warns.
    if (line.Has("--run-path") && !run_path.empty()) {
        std::string run_name = run_path;
        std::replace(run_name.begin(), run_name.end(), '\\', '/');
        bool found = false;
        for (const GameFile& file : files)
            found = found || (file.listed && ToLowerWide(Utf8ToWide(file.path)) == ToLowerWide(Utf8ToWide(run_name)));
        if (!found) std::printf("warning: --run-path %s is not a file of the game folder\n", run_path.c_str());
    }

    // The new version's folder: built under a temporary name, renamed when complete.
    if (!MakeDirectories(out, &error)) return Failure("cannot make OUT_DIR " + options.out_dir + ": " + error);
    if (!PlanVersionFolder(previous, state, &plan, &error)) return Failure(error);
    const std::string& folder = plan.folder;
    const std::string& target = plan.target;
    // abandon removes the partly built version folder, except in flat mode, and returns the
    // failure code; every error after MakeDirectories goes through it.
    auto abandon = [&](const std::string& message) {
        std::string ignored;
        if (!options.flat) RemoveTree(target, &ignored);
        return Failure(message);
    };

    PackOptions pack;
    pack.level = options.fast ? LzLevel::Fast : LzLevel::Best;
    pack.jobs = options.jobs;
    pack.flat = options.flat;
    pack.target_dir = target;
    pack.previous_dir = plan.previous_dir;
    pack.delta = options.delta;
    pack.delta_min_bytes = options.delta_min_bytes;
    pack.rehash = options.rehash;
    uint64_t total_bytes = 0;
    // Includes the unlisted patcher task, so the progress total and the speed cover everything
    // PackFiles reads.
    for (const GameFile& file : files) total_bytes += file.size;
    std::printf("Publishing %s (%zu files, %s) as %s into %s\n", options.game_dir.c_str(), files.size(),
                FormatBytes(total_bytes).c_str(), folder.empty() ? "a flat tree" : folder.c_str(),
                options.out_dir.c_str());
    std::fflush(stdout);
    Progress progress("publish", total_bytes);
    if (!PackFiles(&files, state, pack, &progress, &error)) {
        // Finish first, so the bar's last line is complete before the error is printed.
        progress.Finish();
        return abandon(error);
    }
    progress.Finish();

    // The patcher's own .lz, when it did not come with the game files.
    PlanContents(files, state, &plan);
    const std::vector<GameFile>& listed = plan.listed;
    // An unlisted file in files is the NewFile patcher, whose entry exists only now that packing
    // has computed its hashes.
    for (const GameFile& file : files)
        if (!file.listed) patcher.entry = file.Entry();
    if (patcher.source == PatcherPlan::Source::GameFile) {
        for (const GameFile& file : listed) {
            if (file.path != patcher.path) continue;
            // A new --patcher was already compared byte for byte; a carried name must match the
            // state's CRC, size and SHA-256, or players would get an unexpected executable.
            if (!options.patcher_path.empty() || (file.crc == state.patcher.crc && file.size == state.patcher.size &&
                                                  file.sha256 == state.patcher.sha256)) {
                patcher.entry = file.Entry();
            } else {
                return abandon("GAME_DIR/" + file.path + " differs from the patcher published last time; give the "
                               "new patcher with --patcher EXE, or --no-patcher");
            }
        }
    } else if (patcher.source == PatcherPlan::Source::Carried) {
        const std::string from = JoinPath(pack.previous_dir, patcher.path + kLzSuffix);
        const std::string to = JoinPath(target, patcher.path + kLzSuffix);
        // from equals to when both lie in the same folder, for example in a flat publish, and the
        // .lz is already in place.
        if (from != to) {
            bool copied = false;
            // In flat mode the live .lz is replaced by a rename from a temporary name, so a player
            // never downloads a half-written patcher.
            const std::string written = options.flat ? to + ".qntmp" : to;
            // Clears a leftover file of a stopped earlier run, because LinkOrCopy writes to a
            // fresh path.
            unlink(written.c_str());
            if (!LinkOrCopy(from, written, &copied, &error) ||
                (options.flat && !RenameOver(written, to)))
                return abandon("the patcher published last time (" + from + ") cannot be kept: " + error +
                               "; give --patcher EXE again, or --no-patcher");
        }
    }
    // Checked after all branches, so the limit applies to new, game and carried patchers alike.
    if (patcher.source != PatcherPlan::Source::None && patcher.entry.lz_size > kMaxPatcherDownloadBytes)
        return abandon("the patcher compresses to " + FormatBytes(patcher.entry.lz_size) +
                       "; the patcher downloads itself only up to 64 MiB");

    // The file list, signed, inside the version folder.
    // The release's serial as the list's first line: a list's signature stays valid for ever, so a patcher
    // with a key refuses a list older than the configuration it accepted (older patchers skip the comment).
    // The channel likewise: a list of another channel's release is refused even where no pin names it.
    std::string list = "# qn_serial " + std::to_string(serial) + "\n# qn_channel " + options.channel + "\n";
    // One line per listed file, with CRC, size, SHA-256, path and the delta hash used by block
    // downloads.
    for (const GameFile& file : listed)
        list += ListLine(file.crc, file.size, file.sha256, file.path, file.delta_sha256);
    std::set<std::wstring> listed_keys;
    for (const GameFile& file : listed) listed_keys.insert(ListedKey(file.path));
    // The patcher's path counts as present so it is never listed as removed, even when it is not a
    // game file.
    if (patcher.source != PatcherPlan::Source::None) listed_keys.insert(ListedKey(patcher.path));
    size_t removed_lines = 0;
    // Appends lines for files the previous release had and this one lacks, trying both the new and
    // the previous base URL, and counts them in removed_lines.
    list += PreviousReleaseRemovals(out, previous, {options.base_url, state.base_url}, listed_keys, &removed_lines);
    const std::string list_path = JoinPath(target, kListName);

    // The state for the next publish, then the configuration that switches players over.
    PublishState next = NextPublishState(plan, options.base_url, signing ? key.public_key().Id() : "");
    if (patcher.source != PatcherPlan::Source::None) {
        next.has_patcher = true;
        next.patcher = patcher.entry;
        next.patcher_path = patcher.path;
    }

    ConfigChanges changes;
    // Given even when empty, so an empty --run-path sets run_path to an empty value.
    if (line.Has("--run-path")) changes.attributes.emplace_back("run_path", run_path);
    const std::string old_notice_url = TrimAscii(PreviousAttribute(previous, "notice_url", ""));
    std::string notice_ver = line.Value("--notice-ver");
    // Only a changed, non-empty --notice-url without --notice-ver raises the version: a previous
    // notice_ver of 4 becomes 5; a missing one counts as 0, giving 1.
    if (line.Has("--notice-url") && !line.Has("--notice-ver") && TrimAscii(line.Value("--notice-url")) != old_notice_url &&
        !TrimAscii(line.Value("--notice-url")).empty()) {
        notice_ver = std::to_string(ParseInt(PreviousAttribute(previous, "notice_ver", "0"), 0) + 1);
        std::printf("The notice page changed: notice_ver is now %s, so every player sees it once.\n",
                    notice_ver.c_str());
    }
    if (!notice_ver.empty()) changes.attributes.emplace_back("notice_ver", notice_ver);
    if (line.Has("--notice-url")) changes.attributes.emplace_back("notice_url", TrimAscii(line.Value("--notice-url")));
    if (line.Has("--notice-width")) changes.attributes.emplace_back("notice_width", line.Value("--notice-width"));
    if (line.Has("--notice-height")) changes.attributes.emplace_back("notice_height", line.Value("--notice-height"));
    if (line.Has("--connections"))
        changes.attributes.emplace_back("qn_connections",
                                        line.Value("--connections") == "0" ? "" : line.Value("--connections"));
    if (patcher.source != PatcherPlan::Source::None) {
        char crc[16];
        // Eight lowercase hex digits, padded with zeros, for example 0000abcd.
        std::snprintf(crc, sizeof(crc), "%08x", patcher.entry.crc);
        changes.attributes.emplace_back("qn_patcher_url", ServedUrl(options, folder, patcher.path));
        changes.attributes.emplace_back("qn_patcher_crc32", crc);
        changes.attributes.emplace_back("qn_patcher_sha256", patcher.entry.sha256);
        // Bounds the download and the decoding of the patcher's .lz before any hash can be checked.
        changes.attributes.emplace_back("qn_patcher_size", std::to_string(patcher.entry.size));
    } else if (options.no_patcher) {
        // --no-patcher sets all four self-update attributes to empty values.
        for (const char* name : {"qn_patcher_url", "qn_patcher_crc32", "qn_patcher_sha256", "qn_patcher_size"})
            changes.attributes.emplace_back(name, "");
    }
    changes.attributes.emplace_back("qn_serial", std::to_string(serial));
    changes.attributes.emplace_back("qn_channel", options.channel);
    if (options.valid_for_seconds > 0) {
        // An expiry counted from now, for example --valid-for 12h gives the current UTC time plus
        // 43200 seconds.
        const std::string expires = FormatUtcTime(static_cast<int64_t>(std::time(nullptr)) + options.valid_for_seconds);
        changes.attributes.emplace_back("qn_expires", expires);
        std::printf("The configuration expires at %s: refresh it before then with quenlor-tool resign %s --key "
                    "KEYFILE --valid-for ...\n",
                    expires.c_str(), options.out_dir.c_str());
    } else if (!PreviousAttribute(previous, "qn_expires", "").empty()) {
        std::printf("note: the configuration keeps qn_expires=%s; give --valid-for to set a new one\n",
                    PreviousAttribute(previous, "qn_expires", "").c_str());
    }
    // Both the new and the previous base URL count as this tree's own addresses, so neither is
    // kept as a separate source.
    changes.own_urls = {options.base_url, state.base_url};
    if (!options.base_url.empty()) {
        std::vector<std::string> mirrors = options.mirrors;
        // Without --mirror and without --no-mirrors the previous configuration's mirrors are
        // carried over.
        if (mirrors.empty() && !options.no_mirrors) mirrors = PreviousMirrors(previous, changes.own_urls);
        changes.source_element = SourceElement(options.base_url, folder, list, mirrors);
    }
    std::vector<std::string> kept_sources;
    // Settings of the previous configuration that changes does not name are kept; kept_sources
    // receives the other sources left in place.
    const std::string config = BuildConfig(previous, changes, &kept_sources);
    for (const std::string& source : kept_sources)
        std::printf("note: the configuration keeps its other source %s\n", source.c_str());

    // The commit: the version folder whole (or, flat, the list after its signature), the state for the next
    // publish, then the configuration's signature and the configuration that switches players over.
    ReleaseWrite write;
    // A flat release has no version folder, so the list is written at its fixed name, with its
    // signature before it.
    if (options.flat) {
        if (signing) {
            std::string old_list;
            // The old list, if readable, is handed to SwitchSignatureFile, which builds the new
            // signature file from it.
            const bool have_old = ReadFileBytes(list_path, kMaxListBytes, &old_list, &error);
            write.others.push_back({std::string(kListName) + kSignatureSuffix, ""});
            if (!SwitchSignatureFile(have_old ? &old_list : nullptr, list, key, {}, &write.others.back().bytes, &error))
                return abandon(error);
        }
        write.others.push_back({kListName, list});
    } else {
        write.versions.push_back(folder);
    }
    // The hash of this exact list goes into the state for the next publish.
    next.list_sha256 = Sha256Hex(list.data(), list.size());
    write.local.push_back({state_path, FormatPublishState(next)});
    if (signing) {
        // Lines of other keys on the old configuration's signature are carried into the new
        // signature file.
        const std::vector<std::string> carried = OldKeyLines(previous, state.key_id, key.public_key().Id());
        write.signatures.push_back({options.config_name + kSignatureSuffix, ""});
        if (!SwitchSignatureFile(previous.present ? &previous.bytes : nullptr, config, key, carried,
                                 &write.signatures.back().bytes, &error))
            return abandon(error);
    }
    write.configurations.push_back({options.config_name, config});
    FolderSink sink(out, list, signing ? &key : nullptr);
    // CommitRelease writes in the order described above; a failure removes the new version folder
    // through abandon.
    if (!CommitRelease(write, &sink, &error)) return abandon(error);
    RemoveOldPublishState(out);

    // After the switch: what nobody needs any more.
    for (const std::string& path : plan.dropped_deltas) {
        unlink(JoinPath(out, path + kDeltaIndexSuffix).c_str());
        unlink(JoinPath(out, path + kDeltaContainerSuffix).c_str());
    }
    const int removed = static_cast<int>(plan.removed.size());
    // Only a flat tree removes old .lz files here, and never the patcher's; version folders keep
    // theirs until prune removes the whole folder.
    for (const std::string& path : plan.removed)
        if (options.flat && (patcher.source == PatcherPlan::Source::None || path != patcher.path))
            unlink(JoinPath(out, path + kLzSuffix).c_str());
    // An unsigned publish deletes old signature files, which would no longer match the new
    // configuration or list.
    if (!signing) {
        unlink((config_path + kSignatureSuffix).c_str());
        if (options.flat) unlink((list_path + kSignatureSuffix).c_str());
    }
    Checkpoint();

    const int added = plan.added, changed = plan.changed, unchanged = plan.unchanged;
    // Game and served bytes count listed files only; compressed counts every file not left
    // unchanged, including an unlisted patcher.
    uint64_t compressed_in = 0, compressed_out = 0, game_bytes = 0, served_bytes = 0;
    int compressed = 0;
    for (const GameFile& file : files) {
        if (file.listed) {
            game_bytes += file.size;
            served_bytes += file.lz_size;
        }
        if (file.outcome != GameFile::Outcome::Unchanged) {
            ++compressed;
            compressed_in += file.size;
            compressed_out += file.lz_size;
        }
    }
    const double seconds = progress.ElapsedSeconds();
    std::printf("Published %s (qn_serial %lld): %zu file%s, %d added, %d changed, %d removed, %d unchanged.\n",
                folder.empty() ? "the flat tree" : folder.c_str(), static_cast<long long>(serial), listed.size(),
                listed.size() == 1 ? "" : "s",
                added, changed, removed, unchanged);
    std::printf("Compressed %d file%s with %s: %s -> %s in %.1f s (%s/s of input).\n", compressed,
                compressed == 1 ? "" : "s", options.fast ? "LZO1X-1" : "LZO1X-999", FormatBytes(compressed_in).c_str(),
                FormatBytes(compressed_out).c_str(), seconds,
                FormatBytes(static_cast<uint64_t>(seconds > 0 ? total_bytes / seconds : 0)).c_str());
    std::printf("Game %s, served as %s.%s\n", FormatBytes(game_bytes).c_str(), FormatBytes(served_bytes).c_str(),
                signing ? (" Signed with key " + key.public_key().Id() + ".").c_str() : " Not signed.");
    if (removed_lines)
        std::printf("%zu file%s of earlier releases listed as removed: players' copies go while unchanged.\n",
                    removed_lines, removed_lines == 1 ? "" : "s");
    if (patcher.source != PatcherPlan::Source::None)
        std::printf("Patcher: %s (CRC-32 %08x)\n", ServedUrl(options, folder, patcher.path).c_str(), patcher.entry.crc);
    std::printf("Configuration: %s%s\n", config_path.c_str(),
                options.base_url.empty() ? "" : (" -> " + options.base_url + folder + (folder.empty() ? "" : "/")).c_str());
    if (!options.flat)
        std::printf("Upload %s with %s last; later remove old versions with: quenlor-tool prune %s --keep 2\n",
                    options.out_dir.c_str(), options.config_name.c_str(), options.out_dir.c_str());
    return kExitOk;
}

int ResignCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "resign", kResignHelp,
                      {{"--key", true, false}, {"--valid-for", true, false}, {"--config", true, false},
                       {"--channel", true, false}},
                      &line, &exit_code))
        return exit_code;
    std::string error;
    // resign works on one OUT_DIR, the only positional argument.
    if (line.positional().size() != 1) return UsageError("resign", "give OUT_DIR");
    if (!line.Has("--key")) return UsageError("resign", "--key KEYFILE is missing");
    if (!line.Has("--valid-for")) return UsageError("resign", "--valid-for TIME is missing (for example 30d)");
    if (line.Has("--config") && line.Has("--channel")) return UsageError("resign", "--config and --channel exclude each other");
    int64_t valid_for = 0;
    if (!ParseValidFor(line.Value("--valid-for"), &valid_for, &error)) return UsageError("resign", error);
    std::string config_name = line.Value("--config", kDefaultConfigName);
    if (line.Has("--channel")) {
        const std::string channel = TrimAscii(line.Value("--channel"));
        if (!CheckChannelName(channel, &error)) return UsageError("resign", error);
        // Only a non-live channel changes the name, as in publish: "beta" gives
        // rilvane_config.beta.xml.
        if (channel != "live") config_name = "rilvane_config." + channel + ".xml";
    }
    if (!CheckConfigName(config_name, &error)) return UsageError("resign", error);
    SigningKey key;
    if (!LoadSigningKey(line.Value("--key"), &key, &error)) return Failure(error);
    const std::string config_path = JoinPath(line.positional()[0], config_name);
    PreviousConfig previous;
    if (!ReadPreviousConfig(config_path, &previous, &error)) return Failure(error);
    // resign only renews an existing signed configuration; it never creates one.
    if (!previous.present) return Failure(config_path + " does not exist: publish first");
    if (!previous.signature_present)
        return Failure(config_path + " is not signed: publish it with --key first");

    ConfigChanges changes;
    const std::string expires = FormatUtcTime(static_cast<int64_t>(std::time(nullptr)) + valid_for);
    changes.attributes.emplace_back("qn_expires", expires);
    // The only change is qn_expires, so serial, sources and file lists stay as they were.
    const std::string config = BuildConfig(previous, changes, nullptr);
    // The other keys' lines of the document being replaced stay, for players who fetch it during the switch.
    std::vector<std::string> carried;
    std::vector<SignatureFileLine> old_lines;
    std::string ignored;
    // If the old signature file cannot be parsed, no lines of other keys are carried.
    if (ReadSignatureLines(previous.signature_bytes, &old_lines, &ignored))
        carried = OtherKeysLines(old_lines, key.public_key().Id());
    // Replaces the configuration and its signature together, comparing against previous.bytes, the
    // document being replaced.
    if (!SwitchSignedDocument(config_path, &previous.bytes, config, &key, carried, &error)) return Failure(error);
    std::printf("%s: signed by key %s, expires at %s (qn_serial %lld unchanged). Upload %s.sig, then %s.\n",
                config_path.c_str(), key.public_key().Id().c_str(), expires.c_str(),
                static_cast<long long>(previous.serial), config_name.c_str(), config_name.c_str());
    return kExitOk;
}

int PruneCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "prune", kPruneHelp,
                      {{"--keep", true, false}, {"--config", true, false}, {"--dry-run", false, false}, {"--state", true, false}}, &line,
                      &exit_code))
        return exit_code;
    std::string error;
    if (line.positional().size() != 1) return UsageError("prune", "give OUT_DIR");
    long long keep = 0;
    if (!line.Has("--keep")) return UsageError("prune", "--keep N is missing (how many versions to keep)");
    // At least one version is always kept.
    if (!ParseCount(line.Value("--keep"), 1, 1000000, &keep))
        return UsageError("prune", "--keep takes a whole number of at least 1");
    const std::string config_name = line.Value("--config", kDefaultConfigName);
    if (!CheckConfigName(config_name, &error)) return UsageError("prune", error);
    const std::string out = line.positional()[0];
    const bool dry_run = line.Has("--dry-run");
    if (!IsDirectory(out)) return Failure(out + " is not a folder (OUT_DIR)");

    PreviousConfig config;
    if (!ReadPreviousConfig(JoinPath(out, config_name), &config, &error)) return Failure(error);
    std::string warning;
    std::string state_path;
    // The state is looked up by the canonical OUT_DIR, as publish recorded it.
    if (!PublishStatePath(CanonicalPath(out), line.Value("--state"), &state_path, &error)) return Failure(error);
    const PublishState state = ReadPublishState(CanonicalPath(out), state_path, &warning);
    if (!config.present && !state.present)
        return Failure(out + " holds no configuration " + config_name + " and no publish state: nothing to prune "
                             "(is it the OUT_DIR of quenlor-tool publish?)");
    // A flat tree's folder that looks like v<serial> holds game files, not a version, so it must
    // not be removed.
    if (state.present && state.flat)
        return Failure(out + " was published with --flat: it has no version folders to prune (a folder named "
                             "like one holds game files)");
    std::set<std::string> needed;
    // Versions the configuration refers to are kept whatever --keep says.
    for (const std::string& version : ReferencedVersions(config)) needed.insert(version);
    // Other channels' configurations in the same OUT_DIR need their versions as well.
    if (DIR* dir = opendir(out.c_str())) {
        while (const dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            // Every other .xml in OUT_DIR is tried as the configuration of another channel; ones
            // that cannot be read are skipped.
            if (name == config_name || !EndsWithNoCaseAscii(name, ".xml")) continue;
            PreviousConfig other;
            std::string other_error;
            if (ReadPreviousConfig(JoinPath(out, name), &other, &other_error))
                for (const std::string& version : ReferencedVersions(other)) needed.insert(version);
        }
        closedir(dir);
    }
    // The state's folder is the one the next publish reuses unchanged files from, so it is kept as
    // well.
    if (state.present && !state.folder.empty()) needed.insert(state.folder);

    std::vector<std::pair<int64_t, std::string>> versions;
    std::vector<std::string> leftovers;
    // Splits OUT_DIR into version folders with their serials and leftover folders of stopped
    // publishes; the leftovers are always removed.
    ListOutFolders(out, &versions, &leftovers);
    std::vector<std::string> doomed = leftovers;
    int kept = 0;
    // Walks from the back of the list; needed versions also count towards keep, so with --keep 2
    // and one needed version only one more is kept.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        if (needed.count(it->second) || kept < keep) {
            ++kept;
            continue;
        }
        doomed.push_back(it->second);
    }
    for (const std::string& name : doomed) {
        const std::string path = JoinPath(out, name);
        // A dry run only prints what it would remove.
        if (dry_run) {
            std::printf("would remove %s\n", path.c_str());
            continue;
        }
        // Stops at the first failure; folders removed before it stay removed.
        if (!RemoveTree(path, &error)) return Failure("cannot remove " + path + ": " + error);
        std::printf("removed %s\n", path.c_str());
    }
    std::printf("%s %zu folders, kept %d versions.\n", dry_run ? "Would remove" : "Removed", doomed.size(), kept);
    // Only the local OUT_DIR changes, so the same folders must be removed from the web host
    // separately.
    if (!dry_run && !doomed.empty())
        std::printf("Remove the same folders from the web host (for example with rsync --delete).\n");
    return kExitOk;
}

}  // namespace qn::tool

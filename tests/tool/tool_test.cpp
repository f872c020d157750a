/*
 * Test helpers that run the packaging tool and a Python interpreter as child processes and check
 * what the tool publishes. Spawn is the one launcher: it sends the child's output to files in a
 * fresh Folder and reads them back once the child has exited. RunTool points XDG_STATE_HOME at one
 * process-wide StateHome folder, so every run in a test process shares publish states, and
 * StateFileOf computes a path inside that folder. CheckServedTree reads a published tree back
 * under the patcher's trust rules, checking the configuration, then each source's list, then every
 * compressed file. The remaining helpers write, read, copy, snapshot and generate test files.
 */
#include "tool_test.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/crc32.h"
#include "base/text.h"
#include "crypto.h"
#include "engine/records.h"
#include "engine/trust.h"
#include "lz/lz.h"
#include "skin/locale.h"
#include "skin/package.h"
#include "tools/pe_fixture.h"
#include "tree.h"

// Declared here so Spawn can copy the inherited environment into the child's.
extern char** environ;

namespace qn::test {
namespace fs = std::filesystem;

namespace {

// Runs `argv` with stdin from `stdin_path` (or /dev/null) and both outputs into files of `folder`.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& stdin_path,
          const Folder& folder, std::string* out, std::string* err) {
    // Output goes to files, not pipes, so the parent never has to drain a pipe while it waits for
    // the child.
    const std::string out_path = folder / "stdout";
    const std::string err_path = folder / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty stdin_path selects /dev/null, so a child that reads stdin gets end of file at once.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> arg_pointers;
    // posix_spawn takes non-const char pointers. The strings stay valid because argv and
    // environment outlive the call.
    for (const std::string& arg : argv) arg_pointers.push_back(const_cast<char*>(arg.c_str()));
    arg_pointers.push_back(nullptr);
    std::vector<std::string> environment;
    // An entry of `env` replaces the inherited one of its name (getenv would find the first).
    const auto named_in_env = [&](const std::string& entry) {
        for (const std::string& extra : env)
            if (extra.compare(0, extra.find('=') + 1, entry, 0, entry.find('=') + 1) == 0) return true;
        return false;
    };
    for (char** entry = environ; *entry; ++entry)
        if (!named_in_env(*entry)) environment.push_back(*entry);
    // Extras come after the filtered inherited entries, so each replaced name appears once, with
    // its new value.
    for (const std::string& extra : env) environment.push_back(extra);
    std::vector<char*> env_pointers;
    for (const std::string& entry : environment) env_pointers.push_back(const_cast<char*>(entry.c_str()));
    env_pointers.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a usable path.
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // On failure, out is left untouched and err holds a message instead of the child's output.
    if (spawned != 0) {
        *err = "cannot start " + argv[0];
        return -1;
    }
    int status = 0;
    // Waiting is retried only on EINTR, so a signal that arrives during the wait does not end it
    // early.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *out = GetFile(out_path);
    *err = GetFile(err_path);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A signal death follows the shell convention: signal 9 gives 137. Any other state gives -1.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Returns the part of source after base_url, without a trailing slash. With base_url "B/" and
// source "B/main/", the result is "main". A source outside base_url gives "".
std::string FolderOfSource(const std::string& source, const std::string& base_url) {
    if (source.compare(0, base_url.size(), base_url) != 0) return "";
    std::string folder = source.substr(base_url.size());
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

// Returns "" when the signature holds, otherwise a message prefixed with what. The signature file
// is parsed first, and the parsed lines are discarded, so that a malformed file gets its own
// message apart from a failed check.
std::string VerifyWithKey(const std::string& document, const std::string& signature_bytes,
                          const std::string& public_key_text, const std::string& what) {
    using namespace qn::tool;
    std::vector<PublicKey> keys(1);
    std::string error;
    if (!ParsePublicKeyText(public_key_text, &keys[0], &error)) return "bad test key: " + error;
    std::vector<SignatureFileLine> lines;
    if (!ReadSignatureLines(signature_bytes, &lines, &error)) return what + ".sig: " + error;
    std::string result;
    if (!CheckSignatureRule(document, signature_bytes, keys, 1, &result)) return what + ": " + result;
    return "";
}

}  // namespace

// Builds a PE32 fixture program whose single resource is a skin package holding an ini file and a
// URL file. ini_lines are appended after a "[patcher]" header, so they belong to that section.
void WriteSkinnedPatcher(const std::string& path, const std::string& ini_lines, const std::string& config_url) {
    const std::string ini = "[patcher]\n" + ini_lines;
    const std::string url = "<url remoteConfigPath=\"" + config_url + "\"/>";
    const std::vector<uint8_t> package = SerializeSkinPackage(
        {{"quenlor.ini", std::vector<uint8_t>(ini.begin(), ini.end())},
         {"rilvanepatch.url.xml", std::vector<uint8_t>(url.begin(), url.end())}});
    FixtureProgram program;
    program.pe32_plus = false;
    program.resources = {{10, 900, 0x0409, std::string(package.begin(), package.end())}};
    const std::vector<uint8_t> image = MakeProgram(program);
    PutFile(path, std::string(image.begin(), image.end()));
}

namespace {

// A function-local static is created on first use and kept until the process exits. All RunTool
// calls therefore share one state folder, and a later run sees the states that earlier runs wrote.
const Folder& StateHome() {
    static const Folder home;
    return home;
}

}  // namespace

// Each run gets its own fresh Folder for captured output. Entries in env come after XDG_STATE_HOME
// in the list passed to Spawn.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    Folder folder;
    std::vector<std::string> argv = {QN_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The publish states of the tests' trees stay in the test's own folder, not the user's.
    std::vector<std::string> full_env = {"XDG_STATE_HOME=" + StateHome().path()};
    full_env.insert(full_env.end(), env.begin(), env.end());
    ToolRun run;
    run.exit_code = Spawn(argv, full_env, "", folder, &run.out, &run.err);
    return run;
}

// fs::canonical requires out_dir to exist and throws otherwise. The folder's base name, a '-', the
// first 16 hex digits of the SHA-256 of its canonical path, and ".state" make the file name.
// Because the path is canonical, a relative path or a symlink to the same folder yields the same
// name.
std::string StateFileOf(const std::string& out_dir) {
    const std::string real = fs::canonical(out_dir).string();
    return StateHome() / ("quenlor/publish/" + fs::path(real).filename().string() + "-" +
                          tool::Sha256Hex(real.data(), real.size()).substr(0, 16) + ".state");
}

std::string Describe(const ToolRun& run) {
    return "exit " + std::to_string(run.exit_code) + "\n--- stdout:\n" + run.out + "--- stderr:\n" + run.err;
}

std::string Folder::path() const { return WideToUtf8(dir_.path()); }

std::string Folder::operator/(const std::string& relative) const { return path() + "/" + relative; }

// A failed ASSERT_TRUE returns only from PutFile; the caller keeps running, with the failure
// recorded.
void PutFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

// A missing file reads as "", exactly like an empty one. Callers that must tell them apart check
// Exists.
std::string GetFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// symlink_status counts a dangling symlink as existing. The error_code overload turns any error
// into false instead of an exception.
bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Maps each regular file's path, relative to root, to its contents. A missing root gives an empty
// map.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!fs::exists(root, error)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = GetFile(entry.path().string());
    return files;
}

// The target is removed first, so files left over from an earlier copy cannot survive into the new
// one.
void CopyTree(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

void WriteGame(const std::string& dir, const Game& game) {
    fs::create_directories(dir);
    for (const auto& [path, bytes] : game) PutFile(dir + "/" + path, bytes);
}

// A deterministic xorshift generator, so the same size, seed and mode always give the same bytes.
// Seed 0 starts at state 1 rather than 0, a state where the shifts would only ever return 0. Text
// mode joins random words and ends a sentence about once in nine words. The final resize can cut a
// multibyte word in the middle.
std::string GameBytes(size_t size, uint32_t seed, bool text) {
    static const char* const kWords[] = {"kılıç", "kale", "zindan", "görev", "seviye", "ödül", "ejderha", "iksir"};
    std::string bytes;
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    while (bytes.size() < size) {
        if (text) {
            bytes += kWords[next() % 8];
            bytes += next() % 9 == 0 ? ".\n" : " ";
        } else {
            bytes.push_back(static_cast<char>(next() >> 24));
        }
    }
    bytes.resize(size);
    return bytes;
}

std::string CheckServedTree(const std::string& out_dir, const std::string& base_url, const std::string& config_bytes,
                            const std::string& signature_bytes, const std::string& public_key_text) {
    // An empty key skips every signature check and leaves the policy without keys.
    if (!public_key_text.empty()) {
        const std::string bad = VerifyWithKey(config_bytes, signature_bytes, public_key_text, "configuration");
        if (!bad.empty()) return bad;
    }
    LocaleTable locale;
    locale.LoadDefaults();
    RemoteConfig config;
    std::wstring error;
    if (!ParseRemoteConfigText(std::vector<uint8_t>(config_bytes.begin(), config_bytes.end()),
                               Utf8ToWide(base_url + "rilvane_config.xml"), locale, &config, &error))
        return "configuration refused: " + WideToUtf8(error);
    // The patcher's trust rules, for a skin of the tree's own channel (with the key, when one is given).
    UpdatePolicy policy;
    policy.channel = config.qn_channel;
    if (!public_key_text.empty()) {
        std::vector<PublicKeyP256> keys;
        std::string bad;
        if (!ParsePublicKeyList(public_key_text, &keys, &bad)) return "bad test key " + bad;
        policy.keys = keys;
    }
    // Checks the configuration against the current wall-clock time.
    const TrustVerdict config_verdict = CheckConfigRules(config, policy, 0, static_cast<int64_t>(std::time(nullptr)));
    if (!config_verdict.ok()) return "configuration refused by the trust rules: " + WideToUtf8(TrustRuleDetail(config_verdict));
    for (const std::wstring& wide_source : config.sources) {
        const std::string source = WideToUtf8(wide_source);
        if (source.compare(0, base_url.size(), base_url) != 0) return "source outside the tree: " + source;
        const std::string folder = out_dir + "/" + FolderOfSource(source, base_url);
        const std::string list = GetFile(folder + "/crclist");
        // The list was read before this check, which is harmless because GetFile returns "" for a
        // missing file. The separate check tells a missing list apart from an empty one.
        if (!Exists(folder + "/crclist")) return "no list at " + folder;
        if (!public_key_text.empty()) {
            const std::string bad = VerifyWithKey(list, GetFile(folder + "/crclist.sig"), public_key_text, folder + "/crclist");
            if (!bad.empty()) return bad;
        }
        std::vector<FileEntry> entries;
        if (!ParseFileList(std::vector<uint8_t>(list.begin(), list.end()), &entries, &error))
            return "list refused: " + WideToUtf8(error);
        Sha256Digest list_digest{};
        // The list's digest is computed as hex and parsed back into the byte form that
        // CheckListRules takes.
        ParseSha256Hex(tool::Sha256Hex(list.data(), list.size()), &list_digest);
        const TrustVerdict list_verdict = CheckListRules(std::vector<uint8_t>(list.begin(), list.end()), list_digest,
                                                         entries, config, wide_source, policy);
        if (!list_verdict.ok())
            return folder + "/crclist refused by the trust rules: " + WideToUtf8(TrustRuleDetail(list_verdict));
        for (const FileEntry& entry : entries) {
            std::string relative = WideToUtf8(entry.path);
            // Listed paths use backslashes; they are turned into '/' to locate the files here.
            for (char& c : relative)
                if (c == '\\') c = '/';
            const std::string lz = GetFile(folder + "/" + relative + ".lz");
            std::vector<uint8_t> decoded;
            std::wstring message;
            if (!LzDecodeMemory(reinterpret_cast<const uint8_t*>(lz.data()), lz.size(), &decoded, &message))
                return relative + ".lz does not decode: " + WideToUtf8(message);
            // A decoded file must match both the listed size and the listed CRC-32.
            if (decoded.size() != entry.size || Crc32(decoded.data(), decoded.size()) != entry.crc32)
                return relative + ".lz decodes to other content than listed";
            // An entry without a known SHA-256 also fails.
            if (!entry.sha256_known ||
                HexText(entry.sha256.data(), entry.sha256.size()) != tool::Sha256Hex(decoded.data(), decoded.size()))
                return relative + ": SHA-256 missing or different";
        }
    }
    return "";
}

std::string CheckServedTree(const std::string& out_dir, const std::string& base_url, const std::string& public_key_text,
                            const std::string& config_name) {
    const std::string config = out_dir + "/" + config_name;
    if (!Exists(config)) return "no configuration";
    // A missing .sig reads as "", which matters only when a key is given.
    return CheckServedTree(out_dir, base_url, GetFile(config), GetFile(config + ".sig"), public_key_text);
}

// Writes the script to a file and feeds it to python3 as stdin through "-", so args become the
// script's arguments. Stderr is appended after stdout in out. An empty env list leaves the
// inherited environment unchanged.
int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out) {
    Folder folder;
    PutFile(folder / "script.py", script);
    std::vector<std::string> argv = {"/usr/bin/python3", "-"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string err;
    const int code = Spawn(argv, {}, folder / "script.py", folder, out, &err);
    *out += err;
    return code;
}

}  // namespace qn::test

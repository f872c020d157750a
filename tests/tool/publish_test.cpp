// publish and prune: the served tree as the patcher reads it, refusals, incremental republishing and a
// publish stopped at every step it takes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "base/crc32.h"
#include "base/signing.h"
#include "base/text.h"
#include "crypto.h"
#include "engine/delta.h"
#include "engine/records.h"
#include "engine/removed.h"
#include "lz/lz.h"
#include "skin/locale.h"
#include "tool_test.h"
#include "xml/xml.h"

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// Base URL given to publish and to CheckServedTree. The expected source, patcher and mirror URLs
// below are built by appending to it, for example kBase + "v1/" for the first version folder. The
// patcher URL in the refusal messages is this same string.
constexpr char kBase[] = "http://127.0.0.1:1/game/";

// Checks a published list against the game folder with other implementations: CRC-32 from zlib, SHA-256
// from hashlib, and every .lz byte for byte against python3-lzo's compressor at LEVEL (9: LZO1X-999, 1:
// LZO1X-1). With a patcher executable, checks the configuration's patcher attributes and its .lz too.
constexpr char kIndependentCheck[] = R"PY(
import hashlib, lzo, os, re, struct, sys, zlib
game, folder, level = sys.argv[1], sys.argv[2], int(sys.argv[3])
def check_lz(path, data):
    assert open(path, "rb").read() == struct.pack("<I", len(data)) + lzo.compress(data, level, False), path
seen = set()
lines = open(os.path.join(folder, "crclist"), encoding="utf-8").read().splitlines()
# The release's serial leads the list: the configuration's own, when the configuration is given.
assert lines and re.fullmatch("# qn_serial [0-9]+", lines[0]), lines[:1]
# Then the channel it is for.
assert lines[1] == "# qn_channel live", lines[1:2]
if len(sys.argv) > 5:
    config = open(sys.argv[5], encoding="utf-8").read()
    serial = re.search('qn_serial="([0-9]+)"', config)
    assert serial and lines[0] == "# qn_serial " + serial.group(1), (lines[0], serial)
    assert 'qn_channel="live"' in config, config
    # The configuration pins the list by the SHA-256 of its bytes.
    pin = hashlib.sha256(open(os.path.join(folder, "crclist"), "rb").read()).hexdigest()
    assert 'qn_list_sha256="%s"' % pin in config, config
for line in lines[2:]:
    if line.startswith("#"):
        continue
    crc, size, sha, dash, path = line.split(" ", 4)
    data = open(os.path.join(game, path), "rb").read()
    assert crc == "%08x" % zlib.crc32(data), path
    assert int(size) == len(data), path
    assert sha == "sha256=" + hashlib.sha256(data).hexdigest(), line
    assert dash == "-" or re.fullmatch("delta=[0-9a-f]{64}", dash), line
    check_lz(os.path.join(folder, path + ".lz"), data)
    seen.add(path)
files = set(os.path.relpath(os.path.join(d, f), game) for d, _, names in os.walk(game) for f in names)
assert seen == files, seen ^ files
if len(sys.argv) > 4:
    exe, config = sys.argv[4], open(sys.argv[5], encoding="utf-8").read()
    data = open(exe, "rb").read()
    assert 'qn_patcher_crc32="%08x"' % zlib.crc32(data) in config, config
    assert 'qn_patcher_sha256="%s"' % hashlib.sha256(data).hexdigest() in config, config
    assert 'qn_patcher_size="%d"' % len(data) in config, config
    url = re.search('qn_patcher_url="([^"]*)"', config).group(1)
    check_lz(os.path.join(folder, url.rsplit("/", 1)[1]), data)
print("ok", len(seen))
)PY";

// Reads the ".pub" file that keygen writes beside the key and strips trailing CR and LF
// characters. The result can then be spliced into an "update_key=...\n" skin line or passed to
// CheckServedTree. For example, text ending in "\r\n" loses both characters.
std::string PublicKeyText(const std::string& key) {
    std::string text = GetFile(key + ".pub");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Parses a configuration with the patcher's XML reader. A parse failure is recorded as a non-fatal
// expectation that prints the file. The root is returned either way, so later attribute checks
// fail on their own instead of aborting the test.
XmlElement ConfigRoot(const std::string& path) {
    XmlDocument document;
    EXPECT_TRUE(document.Parse(GetFile(path), nullptr)) << GetFile(path);
    return document.root;
}

// Returns 0 when stat fails. Two missing files therefore compare equal, so an inode equality check
// proves a file was reused only where other checks show that it exists.
ino_t Inode(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The "# qn_removed" line the patcher must read for `content` at `path`, written out by hand.
std::string RemovedLine(const std::string& path, const std::string& content) {
    // Eight hex digits plus the terminator fit in 16 bytes. "%08x" zero-pads, so an empty file
    // gives "00000000".
    char crc[16];
    std::snprintf(crc, sizeof(crc), "%08x", Crc32(content.data(), content.size()));
    return std::string("# qn_removed ") + crc + " " + std::to_string(content.size()) +
           " sha256=" + tool::Sha256Hex(content.data(), content.size()) + " " + path + "\n";
}

// Keeps only the lines whose first 13 characters are "# qn_removed ", in list order. It re-adds
// the "\n" that SplitLines dropped, so the result compares directly with a vector of RemovedLine
// values.
std::vector<std::string> RemovedLinesOf(const std::string& list) {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(list))
        if (line.compare(0, 13, "# qn_removed ") == 0) lines.push_back(line + "\n");
    return lines;
}

// Each test gets a fresh folder with game/, out/ and a signing key. Publish runs the signed
// publish of game into out at kBase, with any extra options appended. env is handed to RunTool,
// which is how the tests set QN_TOOL_TEST_CRASH_AT.
struct Publisher {
    Folder dir;
    // game, out and key are built from dir, so dir must stay the first member: members are
    // initialized in declaration order.
    std::string game = dir / "game";
    std::string out = dir / "out";
    std::string key = dir / "keys/key.pem";
    Publisher() {
        // Creates keys/ before keygen is asked to write key.pem there.
        fs::create_directories(dir / "keys");
        const ToolRun keygen = RunTool({"keygen", key});
        EXPECT_EQ(keygen.exit_code, 0) << Describe(keygen);
    }
    ToolRun Publish(std::vector<std::string> extra, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> args = {"publish", game, out, "--base-url", kBase, "--key", key};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args, env);
    }
};

// One game covers the published check values, an empty file, a non-ASCII path with a space,
// compressible and incompressible data, and the program to run. It is published both in version
// folders and flat, and the result is checked with Python, with CheckServedTree and with the
// patcher's own configuration parser.
TEST(Publish, WritesWhatThePatcherReads) {
    const Game game = {
        {"check.txt", "123456789"},
        {"empty.dat", ""},
        {"veri/şehir 1.txt", GameBytes(70000, 1, true)},
        {"data/noise.bin", GameBytes(150000, 2, false)},
        {"Rilvane.exe", GameBytes(5000, 3, false)},
    };
    // folder is the version folder that holds the list, relative to OUT_DIR, and "" for the flat
    // layout. level is the LZO level the Python script compresses with, because it compares every
    // .lz byte for byte.
    struct Layout {
        const char* name;
        std::vector<std::string> options;
        bool signed_tree;
        const char* folder;
        int level;
    };
    const Layout layouts[] = {
        {"version folders, LZO1X-999, signed", {}, true, "v1", 9},
        {"flat, LZO1X-1, unsigned", {"--flat", "--fast"}, false, "", 1},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A new Publisher per layout, so neither layout sees the other's output or state.
        Publisher s;
        WriteGame(s.game, game);
        // The skin carries this publish's public key and configuration URL. A signed publish
        // refuses a patcher whose skin does not match (see SignedPatcherMustTrustWhatIsPublished).
        // The unsigned layout publishes the same patcher without looking into it.
        WriteSkinnedPatcher(s.dir / "build/Patcher.exe", "update_key=" + PublicKeyText(s.key) + "\n",
                            std::string(kBase) + "rilvane_config.xml");
        // The arguments are built here instead of through Publish, because --key is added only for
        // the signed layout.
        std::vector<std::string> args = {"publish", s.game, s.out, "--base-url", kBase, "--run-path", "Rilvane.exe",
                                         "--patcher", s.dir / "build/Patcher.exe"};
        if (layout.signed_tree) args.insert(args.end(), {"--key", s.key});
        args.insert(args.end(), layout.options.begin(), layout.options.end());
        const ToolRun run = RunTool(args);
        ASSERT_EQ(run.exit_code, 0) << Describe(run);
        // OUT_DIR starts empty, so all five files count as added.
        EXPECT_TRUE(Contains(run.out, "5 files, 5 added, 0 changed, 0 removed, 0 unchanged")) << run.out;

        // "out/v1" for version folders and "out" itself for the flat layout.
        const std::string folder = layout.folder[0] ? s.out + "/" + layout.folder : s.out;
        const std::string list = GetFile(folder + "/crclist");
        // Published check values: CRC-32 and SHA-256 of "123456789" and of nothing.
        EXPECT_TRUE(Contains(list, "cbf43926 9 sha256=15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225 - "
                                   "check.txt\n")) << list;
        EXPECT_TRUE(Contains(list, "00000000 0 sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 - "
                                   "empty.dat\n")) << list;
        std::string out;
        // With five arguments the script also checks the list's serial, channel and SHA-256 pin in
        // the configuration, and the patcher's CRC-32, SHA-256, size and .lz.
        EXPECT_EQ(RunPython(kIndependentCheck, {s.game, folder, std::to_string(layout.level), s.dir / "build/Patcher.exe",
                                                s.out + "/rilvane_config.xml"},
                            &out),
                  0)
            << out;
        // An empty key string is passed for the unsigned layout.
        EXPECT_EQ(CheckServedTree(s.out, kBase, layout.signed_tree ? PublicKeyText(s.key) : ""), "");
        // The configuration's signature file exists only when --key was given.
        EXPECT_EQ(Exists(s.out + "/rilvane_config.xml.sig"), layout.signed_tree);

        // The patcher's own parser: the source, the program to start and the self-update.
        LocaleTable locale;
        locale.LoadDefaults();
        RemoteConfig config;
        std::wstring error;
        const std::string config_bytes = GetFile(s.out + "/rilvane_config.xml");
        ASSERT_TRUE(ParseRemoteConfigText(std::vector<uint8_t>(config_bytes.begin(), config_bytes.end()),
                                          Utf8ToWide(std::string(kBase) + "rilvane_config.xml"), locale, &config,
                                          &error))
            << WideToUtf8(error);
        const std::string source = std::string(kBase) + (layout.folder[0] ? std::string(layout.folder) + "/" : "");
        EXPECT_EQ(config.sources, std::vector<std::wstring>{Utf8ToWide(source)});
        EXPECT_EQ(config.run_path, L"Rilvane.exe");
        // The patcher is served compressed inside the source folder, next to the game's files.
        EXPECT_EQ(config.qn_patcher_url, Utf8ToWide(source + "Patcher.exe.lz"));
        EXPECT_TRUE(config.qn_patcher_crc32_valid);
        // A first publish into an empty OUT_DIR gets serial 1.
        EXPECT_EQ(ConfigRoot(s.out + "/rilvane_config.xml").Attribute("qn_serial", ""), "1");
    }
}

// A clean signed publish first gives OUT_DIR a previous configuration, list, state and serial 1.
// Each case starts from a copy of that tree and must leave it byte for byte as it was, with the
// expected exit code and every expected message.
TEST(Publish, RefusesBeforeWritingAnything) {
    Publisher s;
    const Game base = {{"Rilvane.exe", "game"}, {"data/a.txt", "a"}};
    WriteGame(s.game, base);
    ASSERT_EQ(s.Publish({}).exit_code, 0);
    const std::string pristine = s.dir / "pristine";
    CopyTree(s.out, pristine);

    // additions are written over the base game. prepare then changes files outside the game list.
    // args is built lazily so that it sees paths prepare created. Exit code 1 marks a refused tree
    // and 2 a command-line error.
    struct Case {
        const char* name;
        Game additions;
        std::function<void()> prepare;
        std::function<std::vector<std::string>()> args;
        int exit_code;
        std::vector<std::string> messages;
    };
    // 120 + 1 + 120 = 241 characters, which the tool is expected to report by count.
    const std::string long_name = std::string(120, 'k') + "/" + std::string(120, 'l');  // 241 characters
    // Returns a builder rather than a vector, matching Case::args. extra is captured by value so
    // each case keeps its own options.
    auto publish = [&s](std::vector<std::string> extra) {
        return [&s, extra] {
            std::vector<std::string> args = {"publish", s.game, s.out, "--base-url", kBase, "--key", s.key};
            args.insert(args.end(), extra.begin(), extra.end());
            return args;
        };
    };
    const std::vector<Case> cases = {
        {"names the patcher refuses, every one listed",
         {{"aux.txt", "x"}, {"dot./f.txt", "x"}, {"space /f.txt", "x"}, {"a:b.txt", "x"}, {"back\\slash", "x"},
          {"Data/A.txt", "x"}, {"data/a.TXT", "y"}, {long_name, "x"}},
         [] {},
         publish({}),
         1,
         {"nothing was written", "aux.txt: 'aux.txt' is a reserved device name", "dot./f.txt: 'dot.' ends with a dot",
          "space /f.txt: 'space ' ends with a space", "a:b.txt: contains ':'", "back\\slash: contains a backslash",
          "Data/A.txt and data/a.TXT: the names differ only in letter case", long_name + ": 241 characters"}},
        {"a file and a folder of one name", {{"Maps", "x"}, {"maps/x.txt", "x"}}, [] {}, publish({}), 1,
         {"Maps and the folder maps"}},
        {"a file too large for the .lz format", {},
         [&s] {
             PutFile(s.game + "/huge.pak", "");
             // 4294967296 is 2^32. The .lz header the Python check packs with "<I" is 32 bits, so
             // 4294967295 is the largest size it can hold.
             fs::resize_file(s.game + "/huge.pak", 4294967296ull);  // sparse: nothing is read before the refusal
         },
         publish({}), 1, {"huge.pak: 4294967296 bytes"}},
        {"the key inside OUT_DIR", {}, [&s] { fs::copy_file(s.key, s.out + "/key.pem"); },
         [&s] { return std::vector<std::string>{"publish", s.game, s.out, "--base-url", kBase, "--key", s.out + "/key.pem"}; },
         1, {"lies inside GAME_DIR or OUT_DIR"}},
        {"the key inside GAME_DIR", {{"key.pem", "x"}}, [] {},
         [&s] { return std::vector<std::string>{"publish", s.game, s.out, "--base-url", kBase, "--key", s.game + "/key.pem"}; },
         1, {"lies inside GAME_DIR or OUT_DIR"}},
        {"OUT_DIR inside GAME_DIR", {}, [] {},
         [&s] { return std::vector<std::string>{"publish", s.game, s.game + "/out", "--base-url", kBase}; }, 1,
         {"lies inside GAME_DIR"}},
        {"no base URL", {}, [] {}, [&s] { return std::vector<std::string>{"publish", s.game, s.out}; }, 2,
         {"--base-url URL is missing"}},
        {"a base URL with a query", {}, [] {}, [&s] {
             // Exit code 2, like the missing URL: a malformed option is refused before any tree is
             // read.
             return std::vector<std::string>{"publish", s.game, s.out, "--base-url", "http://h/p?x=1"};
         }, 2, {"may not hold a query"}},
        {"signed before, no key now", {}, [] {},
         [&s] { return std::vector<std::string>{"publish", s.game, s.out, "--base-url", kBase}; }, 1,
         {"last publish was signed; give --key"}},
        {"a serial that is not higher", {}, [] {}, publish({"--serial", "1"}), 1, {"not higher than the last serial 1"}},
        {"a damaged previous configuration", {}, [&s] { PutFile(s.out + "/rilvane_config.xml", "<html>oops</html>"); },
         publish({}), 1, {"not a configuration the patcher reads"}},
        {"the game's patcher differs from --patcher", {{"Patcher.exe", "old"}},
         [&s] { PutFile(s.dir / "build/Patcher.exe", "new"); }, publish({"--patcher", s.dir / "build/Patcher.exe"}), 1,
         {"GAME_DIR/Patcher.exe differs from --patcher"}},
    };
    // The game folder is rebuilt from scratch and OUT_DIR restored from pristine, so files and
    // settings left by one case cannot mask another case's refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyTree(pristine, s.out);
        fs::remove_all(s.game);
        WriteGame(s.game, base);
        WriteGame(s.game, c.additions);
        c.prepare();
        // Taken after prepare, so the expected "before" already includes whatever prepare put into
        // OUT_DIR, such as the copied key or the damaged configuration.
        const auto before = Snapshot(s.out);
        const ToolRun run = RunTool(c.args());
        EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
        for (const std::string& message : c.messages) EXPECT_TRUE(Contains(run.err, message)) << message << "\n" << Describe(run);
        EXPECT_EQ(Snapshot(s.out), before);
        // The "OUT_DIR inside GAME_DIR" case must not even create the folder it was pointed at.
        EXPECT_FALSE(Exists(s.game + "/out"));
    }
}

// v1 has five files. The second publish should count one added (f.txt), one changed (a.txt), one
// removed (d.txt) and three unchanged (b.bin, c.txt, sub/e.txt). It should compress only a.txt and
// f.txt and reuse the other .lz files on disk.
TEST(Publish, RepublishCompressesOnlyWhatChanged) {
    Publisher s;
    WriteGame(s.game, {{"a.txt", "first"},
                       {"b.bin", GameBytes(300000, 5, false)},
                       {"c.txt", GameBytes(20000, 6, true)},
                       {"d.txt", "removed later"},
                       {"sub/e.txt", GameBytes(30000, 7, true)}});
    ToolRun run = s.Publish({});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    // Kept to check that a reader holding v1's configuration still finds v1 whole after v2 is
    // published.
    const std::string v1_config = GetFile(s.out + "/rilvane_config.xml");

    // a.txt: new bytes of the same size under the old time, so only its CRC tells (read with --rehash; a
    // publish otherwise takes size and time as the state has them for unchanged). c.txt: only touched.
    struct stat a_info;
    // The old access and modification times are read first so they can be put back after the
    // rewrite.
    ASSERT_EQ(stat((s.game + "/a.txt").c_str(), &a_info), 0);
    // "first" and "fir5t" are both 5 bytes. Together with the restored times, size and time match
    // the state, so the change is found only by reading the bytes.
    PutFile(s.game + "/a.txt", "fir5t");
    const struct timespec old_times[2] = {a_info.st_atim, a_info.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (s.game + "/a.txt").c_str(), old_times, 0), 0);
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    // c.txt gets a new time but keeps its bytes. The test requires it to count as unchanged and
    // keep its v1 .lz.
    ASSERT_EQ(utimensat(AT_FDCWD, (s.game + "/c.txt").c_str(), now, 0), 0);
    PutFile(s.game + "/f.txt", "added");
    fs::remove(s.game + "/d.txt");

    run = s.Publish({"--rehash"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "Published v2 (qn_serial 2): 5 files, 1 added, 1 changed, 1 removed, 3 unchanged."))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "Compressed 2 files")) << run.out;
    // The same inode and modification time in v1 and v2 means v2 reuses v1's file instead of
    // writing a copy.
    for (const char* same : {"b.bin.lz", "c.txt.lz", "sub/e.txt.lz"}) {
        EXPECT_EQ(Inode(s.out + "/v1/" + same), Inode(s.out + "/v2/" + same)) << same << " was written again";
        EXPECT_EQ(fs::last_write_time(s.out + "/v1/" + same), fs::last_write_time(s.out + "/v2/" + same)) << same;
    }
    // a.txt's content changed, so its .lz must be a new file.
    EXPECT_NE(Inode(s.out + "/v1/a.txt.lz"), Inode(s.out + "/v2/a.txt.lz"));
    EXPECT_FALSE(Exists(s.out + "/v2/d.txt.lz"));
    const std::string key = PublicKeyText(s.key);
    EXPECT_EQ(CheckServedTree(s.out, kBase, key), "");
    // A player who fetched the old configuration just before the switch still gets a valid, complete v1.
    EXPECT_EQ(CheckServedTree(s.out, kBase, v1_config, GetFile(s.out + "/rilvane_config.xml.sig"), key), "");
    std::string out;
    // Only three arguments, so the script checks the list against the game without configuration
    // or patcher checks. Level 9 because no --fast was given.
    EXPECT_EQ(RunPython(kIndependentCheck, {s.game, s.out + "/v2", "9"}, &out), 0) << out;

    // Nothing changed: nothing compressed; --fast keeps the better LZO1X-999 files it already has.
    run = s.Publish({"--fast"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "5 files, 0 added, 0 changed, 0 removed, 5 unchanged.")) << run.out;
    EXPECT_TRUE(Contains(run.out, "Compressed 0 files")) << run.out;
}

// Checks every block index and container of a published list with other implementations: the weak
// checksum written out from its definition, CRC-32 from zlib, SHA-256 from hashlib and every block against
// python3-lzo's compressor at LEVEL. Prints "<path> <blocks>" per indexed file; files below the threshold
// must have no index.
constexpr char kIndependentDeltaCheck[] = R"PY(
import hashlib, lzo, os, struct, sys, zlib
folder, level, minimum = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
game = sys.argv[4]
def weak(block):
    a = b = 0
    for i, x in enumerate(block):
        a += x
        b += (len(block) - i) * x
    return (a % 65536) + 65536 * (b % 65536)
for line in open(os.path.join(folder, "crclist"), encoding="utf-8").read().splitlines():
    if line.startswith("#"):
        continue
    crc, size, sha, delta, path = line.split(" ", 4)
    data = open(os.path.join(game, path), "rb").read()
    index_path, container_path = os.path.join(folder, path + ".qnd"), os.path.join(folder, path + ".qnb")
    if len(data) < minimum:
        assert delta == "-" and not os.path.exists(index_path) and not os.path.exists(container_path), line
        continue
    index = open(index_path, "rb").read()
    assert delta == "delta=" + hashlib.sha256(index).hexdigest(), line
    magic, block_size, flags, file_size, container_size = struct.unpack_from("<8sIIQQ", index, 0)
    assert (magic, block_size, flags, file_size) == (b"QNDELTA1", 16384, 0, len(data)), path
    assert index[32:64] == hashlib.sha256(data).digest(), path
    blocks = [data[i:i + block_size] for i in range(0, len(data), block_size)]
    assert len(index) == 64 + 20 * len(blocks), path
    container = b""
    for n, block in enumerate(blocks):
        stored = struct.pack("<I", len(block)) + lzo.compress(block, level, False)
        w, c, strong, length = struct.unpack_from("<II8sI", index, 64 + 20 * n)
        assert (w, c, strong, length) == (weak(block), zlib.crc32(block), hashlib.sha256(block).digest()[:8], len(stored)), (path, n)
        container += stored
    assert open(container_path, "rb").read() == container and container_size == len(container), path
    print(path, len(blocks))
)PY";

// "200K" is 204800 bytes, the minimum passed to the Python check. The check expects an index for
// big.pak and edge.pak but none for small.pak.
TEST(Publish, BlockIndexesForLargeFiles) {
    Publisher s;
    // Over, at and under a threshold of 200 KiB; the large one ends in a short block.
    const std::string big = GameBytes(13 * 16384 + 1000, 11, true);
    // edge.pak is exactly 204800 bytes and still gets an index: 204800 / 16384 = 12.5, rounded up
    // to 13 blocks. small.pak is one byte under the threshold.
    WriteGame(s.game, {{"big.pak", big}, {"edge.pak", GameBytes(200 * 1024, 12, false)},
                       {"small.pak", GameBytes(200 * 1024 - 1, 13, true)}});
    ToolRun run = s.Publish({"--delta-min", "200K"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    std::string out;
    EXPECT_EQ(RunPython(kIndependentDeltaCheck, {s.out + "/v1", "9", "204800", s.game}, &out), 0) << out;
    // One line per indexed file, in the list's order. small.pak must not appear.
    EXPECT_EQ(out, "big.pak 14\nedge.pak 13\n");
    EXPECT_EQ(RunPython(kIndependentCheck, {s.game, s.out + "/v1", "9"}, &out), 0) << out;
    EXPECT_EQ(CheckServedTree(s.out, kBase, PublicKeyText(s.key)), "");

    // The patcher's parser takes the index, and its scan finds in the old file every block a change
    // left alone: 5 bytes inserted near the start touch block 0 only.
    std::string edited = big;
    // Inserting 5 bytes at offset 300 shifts every later byte by 5. The new file has 213997 bytes,
    // still 14 blocks. Only new block 0 holds bytes that the old file lacks.
    edited.insert(300, "12345");
    PutFile(s.game + "/big.pak", edited);
    run = s.Publish({"--delta-min", "200K"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    // Of three files only big.pak changed. edge.pak and small.pak are unchanged.
    EXPECT_TRUE(Contains(run.out, "3 files, 0 added, 1 changed, 0 removed, 2 unchanged.")) << run.out;
    EXPECT_EQ(RunPython(kIndependentDeltaCheck, {s.out + "/v2", "9", "204800", s.game}, &out), 0) << out;
    // An unchanged indexed file keeps both its index and its block container from v1.
    for (const char* same : {"edge.pak.qnd", "edge.pak.qnb"})
        EXPECT_EQ(Inode(s.out + "/v1/" + same), Inode(s.out + "/v2/" + same)) << same << " was written again";
    const std::string index_bytes = GetFile(s.out + "/v2/big.pak.qnd");
    DeltaIndex index;
    std::wstring error;
    ASSERT_TRUE(ParseDeltaIndex(reinterpret_cast<const uint8_t*>(index_bytes.data()), index_bytes.size(), &index,
                                &error));
    size_t at = 0;
    // Streams the old file in pieces of at most capacity bytes, with at as the read position. Once
    // at reaches the end it reports 0 bytes.
    const DeltaRead read_old = [&](uint8_t* buffer, size_t capacity, size_t* got) {
        *got = std::min(capacity, big.size() - at);
        std::memcpy(buffer, big.data() + at, *got);
        at += *got;
        return true;
    };
    // The first 8 bytes of SHA-256, the same prefix the Python check compares against each index
    // entry.
    const DeltaStrongHash strong = [](const uint8_t* data, size_t length, uint8_t prefix[8]) {
        tool::Sha256 sha;
        sha.Update(data, length);
        uint8_t digest[32];
        sha.Finish(digest);
        std::memcpy(prefix, digest, 8);
        return true;
    };
    std::vector<uint64_t> found;
    DeltaScanStats stats;
    ASSERT_TRUE(ScanDeltaSource(index, read_old, strong, &found, &stats, &error));
    ASSERT_EQ(found.size(), 14u);
    // Block 0 holds the inserted bytes, so no match is found in the old file.
    EXPECT_EQ(found[0], kDeltaNotFound);
    // New block i starts at i * 16384 in the new file, which is 5 bytes later than the same bytes
    // in the old file. For example, block 1 is found at 16379. The 1005-byte last block starts at
    // 212992 new, 212987 old, and ends at the old file's end, 213992.
    for (size_t i = 1; i < 14; ++i) EXPECT_EQ(found[i], i * 16384 - 5) << i;

    // Without block indexes the list has none, and none are served.
    run = s.Publish({"--no-delta"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    // A minimum larger than every file makes the check require that no list line has a delta=
    // field and that no .qnd or .qnb file is served.
    EXPECT_EQ(RunPython(kIndependentDeltaCheck, {s.out + "/v3", "9", "99999999999", s.game}, &out), 0) << out;
    // Back on: made again for the unchanged files that lost them.
    run = s.Publish({"--delta-min", "200K", "--fast"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_EQ(RunPython(kIndependentDeltaCheck, {s.out + "/v4", "9", "204800", s.game}, &out), 0) << out;
    EXPECT_EQ(out, "big.pak 14\nedge.pak 13\n");

    // A bad unit, an empty value, a negative number and a fraction. Each must fail and name the
    // option.
    for (const char* bad : {"4X", "", "-1", "1.5M"}) {
        run = s.Publish({"--delta-min", bad});
        EXPECT_NE(run.exit_code, 0) << bad;
        EXPECT_TRUE(Contains(run.err, "--delta-min")) << run.err;
    }
}

// For step 1, 2 and so on, the publish is stopped at that step from a restored copy of the v1
// tree. The stopped tree must still serve one complete signed version to both a new reader and a
// reader holding the old configuration. A following publish must then complete the change set.
TEST(Publish, StoppedAtAnyStepLeavesAConsistentTree) {
    Publisher s;
    WriteGame(s.game, {{"a.txt", "one"}, {"b.txt", GameBytes(20000, 8, true)}, {"c.txt", "gone"}});
    ASSERT_EQ(s.Publish({}).exit_code, 0);
    const std::string pristine = s.dir / "pristine";
    CopyTree(s.out, pristine);
    const std::string old_config = GetFile(s.out + "/rilvane_config.xml");
    // The change set: a.txt changed, new/d.txt added in a new folder, c.txt removed.
    PutFile(s.game + "/a.txt", "two");
    PutFile(s.game + "/new/d.txt", "four");
    fs::remove(s.game + "/c.txt");
    const std::string key = PublicKeyText(s.key);

    int stops = 0;
    for (int step = 1; step < 100; ++step) {
        SCOPED_TRACE("stopped at step " + std::to_string(step));
        CopyTree(pristine, s.out);
        // QN_TOOL_TEST_CRASH_AT makes the tool stop at that step with exit code 86. The stopped
        // run uses --jobs 1. The finishing run below uses the default.
        const ToolRun stopped = s.Publish({"--jobs", "1"}, {"QN_TOOL_TEST_CRASH_AT=" + std::to_string(step)});
        // A publish that finishes means the step number is past its last step, so the loop ends.
        if (stopped.exit_code == 0) break;  // the publish has fewer steps than this
        ASSERT_EQ(stopped.exit_code, 86) << Describe(stopped);
        ++stops;
        // Whatever a patcher reads now, and whatever it read just before: one complete, signed version.
        EXPECT_EQ(CheckServedTree(s.out, kBase, key), "");
        // As in the republish test, the current signature file must still verify the configuration
        // fetched before the stop.
        EXPECT_EQ(CheckServedTree(s.out, kBase, old_config, GetFile(s.out + "/rilvane_config.xml.sig"), key), "");
        // The next publish finishes the job.
        const ToolRun again = s.Publish({});
        ASSERT_EQ(again.exit_code, 0) << Describe(again);
        EXPECT_EQ(CheckServedTree(s.out, kBase, key), "");
        const XmlElement root = ConfigRoot(s.out + "/rilvane_config.xml");
        // The first child of the configuration's root names the current version folder in its
        // crcversion attribute.
        const std::string list = GetFile(s.out + "/" + root.children.at(0).Attribute("crcversion", "") + "/crclist");
        // c.txt must not appear as a file line, which ends in "- c.txt\n" when it has no delta
        // index.
        EXPECT_TRUE(Contains(list, " new/d.txt\n") && !Contains(list, "- c.txt\n")) << list;
        // Exactly one removed-file line, describing c.txt by its v1 content "gone", even after a
        // stop and a second publish.
        EXPECT_EQ(RemovedLinesOf(list), std::vector<std::string>{RemovedLine("c.txt", "gone")}) << list;
    }
    // At least eight separate steps must have been stopped at; the message names the steps the
    // test relies on.
    EXPECT_GE(stops, 8) << "every file, the list, its signature, the folder, the state, and both halves of the switch";
}

// A configuration edited by hand must keep its extra attribute and extra source across publishes.
// Options given once, such as run path, notice URL, connection count and patcher, must carry over
// until a later publish changes or removes them.
TEST(Publish, KeepsTheConfigurationsSettingsAndThePatcher) {
    Publisher s;
    WriteGame(s.game, {{"game.exe", "x"}});
    WriteSkinnedPatcher(s.dir / "Patcher.exe", "update_key=" + PublicKeyText(s.key) + "\n",
                        std::string(kBase) + "rilvane_config.xml");
    ToolRun run = s.Publish({"--patcher", s.dir / "Patcher.exe", "--notice-url", "http://x/n1", "--connections", "4",
                             "--run-path", "game.exe"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    // The operator adds a setting and a mirror source by hand.
    std::string config = GetFile(s.out + "/rilvane_config.xml");
    // "<rilvane_config" is 15 characters. It is replaced by itself plus one new attribute.
    config.replace(config.find("<rilvane_config"), 15, "<rilvane_config custom_attr=\"kept\"");
    // "</rilvane_config>" is 17 characters. A second source element is put in front of it.
    config.replace(config.find("</rilvane_config>"), 17,
                   "  <foreground_patch crcpatch_url=\"http://mirror/extra/\"/>\n</rilvane_config>");
    PutFile(s.out + "/rilvane_config.xml", config);

    // No options are given, so every setting below comes from the previous configuration.
    run = s.Publish({});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "keeps its other source http://mirror/extra/")) << run.out;
    XmlElement root = ConfigRoot(s.out + "/rilvane_config.xml");
    EXPECT_EQ(root.Attribute("custom_attr", ""), "kept");
    EXPECT_EQ(root.Attribute("run_path", ""), "game.exe");
    EXPECT_EQ(root.Attribute("notice_url", ""), "http://x/n1");
    // The notice URL is the same as before, so notice_ver stays 1.
    EXPECT_EQ(root.Attribute("notice_ver", ""), "1");
    EXPECT_EQ(root.Attribute("qn_connections", ""), "4");
    EXPECT_EQ(root.Attribute("qn_serial", ""), "2");
    // The patcher is published again into the new version folder, although --patcher was not
    // repeated.
    EXPECT_EQ(root.Attribute("qn_patcher_url", ""), std::string(kBase) + "v2/Patcher.exe.lz");
    // The publish's own source comes first, the operator's mirror source second.
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].Attribute("crcversion", ""), "v2");
    EXPECT_EQ(root.children[1].Attribute("crcpatch_url", ""), "http://mirror/extra/");
    std::string out;
    // The configuration's patcher attributes must still describe the Patcher.exe given to the
    // first publish.
    EXPECT_EQ(RunPython(kIndependentCheck, {s.game, s.out + "/v2", "9", s.dir / "Patcher.exe", s.out + "/rilvane_config.xml"},
                        &out),
              0)
        << out;

    run = s.Publish({"--notice-url", "http://x/n2", "--no-patcher", "--connections", "0"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    root = ConfigRoot(s.out + "/rilvane_config.xml");
    // A changed notice URL moves notice_ver from 1 to 2.
    EXPECT_EQ(root.Attribute("notice_ver", ""), "2") << "a new notice page is shown to everyone once";
    // --no-patcher drops every patcher attribute, and --connections 0 drops qn_connections.
    for (const char* gone : {"qn_patcher_url", "qn_patcher_crc32", "qn_patcher_sha256", "qn_connections"})
        EXPECT_EQ(root.FindAttribute(gone), nullptr) << gone;
    EXPECT_FALSE(Exists(s.out + "/v3/Patcher.exe.lz"));
}

TEST(Publish, ChannelsMirrorsExpiryAndResign) {
    Publisher s;
    WriteGame(s.game, {{"a.txt", "hello"}});
    // Parses a configuration with the patcher's parser, using a fixed configuration URL. A failure
    // is recorded and the partly filled config is returned anyway.
    const auto parse = [](const std::string& path) {
        LocaleTable locale;
        locale.LoadDefaults();
        RemoteConfig config;
        std::wstring error;
        const std::string bytes = GetFile(path);
        EXPECT_TRUE(ParseRemoteConfigText(std::vector<uint8_t>(bytes.begin(), bytes.end()), L"http://h/c.xml", locale,
                                          &config, &error))
            << WideToUtf8(error);
        return config;
    };
    // The pin is the SHA-256 of the list's exact bytes, taken through its hex form into the digest
    // type the configuration uses.
    const auto pin_of = [](const std::string& list_path) {
        const std::string list = GetFile(list_path);
        Sha256Digest digest{};
        EXPECT_TRUE(ParseSha256Hex(tool::Sha256Hex(list.data(), list.size()), &digest));
        return digest;
    };
    // Taken before the publish, so the expiry can be bounded on both sides: 2d is 2 * 86400 =
    // 172800 seconds after some moment between this call and the one after the publish.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    ToolRun run = s.Publish({"--mirror", "http://127.0.0.1:2/m1", "--mirror", "https://localhost:3/m2/", "--valid-for", "2d"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    const std::wstring v1 = Utf8ToWide(std::string(kBase) + "v1/");
    RemoteConfig config = parse(s.out + "/rilvane_config.xml");
    EXPECT_EQ(config.qn_channel, "live");
    EXPECT_EQ(config.mirrors[v1], (std::vector<std::wstring>{L"http://127.0.0.1:2/m1/v1/", L"https://localhost:3/m2/v1/"}));
    ASSERT_EQ(config.list_sha256.count(v1), 1u);
    EXPECT_EQ(config.list_sha256[v1], pin_of(s.out + "/v1/crclist"));
    EXPECT_TRUE(config.qn_expires_set);
    EXPECT_GE(config.qn_expires, before + 2 * 86400);
    EXPECT_LE(config.qn_expires, static_cast<int64_t>(std::time(nullptr)) + 2 * 86400);
    EXPECT_EQ(CheckServedTree(s.out, kBase, PublicKeyText(s.key)), "");

    // Later publishes keep the mirrors until told otherwise.
    ASSERT_EQ(s.Publish({}).exit_code, 0);
    config = parse(s.out + "/rilvane_config.xml");
    EXPECT_EQ(config.mirrors[Utf8ToWide(std::string(kBase) + "v2/")].size(), 2u);
    ASSERT_EQ(s.Publish({"--no-mirrors"}).exit_code, 0);
    EXPECT_TRUE(parse(s.out + "/rilvane_config.xml").mirrors.empty());

    // resign: a new expiry, nothing else; the old document's signature stays beside the new one's.
    const std::string old_config = GetFile(s.out + "/rilvane_config.xml");
    // After three publishes the tree is at v3. resign must keep serial 3 and folder v3, create no
    // v4, and set a new expiry 10 days out.
    run = RunTool({"resign", s.out, "--key", s.key, "--valid-for", "10d"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    config = parse(s.out + "/rilvane_config.xml");
    EXPECT_EQ(config.qn_serial, 3);
    EXPECT_GE(config.qn_expires, before + 10 * 86400);
    EXPECT_EQ(config.list_sha256[Utf8ToWide(std::string(kBase) + "v3/")], pin_of(s.out + "/v3/crclist"));
    EXPECT_EQ(CheckServedTree(s.out, kBase, PublicKeyText(s.key)), "");
    // As after a publish, the signature file must still verify the document it replaced.
    EXPECT_EQ(CheckServedTree(s.out, kBase, old_config, GetFile(s.out + "/rilvane_config.xml.sig"), PublicKeyText(s.key)),
              "");
    EXPECT_FALSE(Exists(s.out + "/v4"));

    // Another channel: its own configuration beside the live one, in the same OUT_DIR.
    run = s.Publish({"--channel", "beta"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_EQ(parse(s.out + "/rilvane_config.beta.xml").qn_channel, "beta");
    EXPECT_TRUE(Contains(GetFile(s.out + "/v4/crclist"), "# qn_channel beta\n"));
    EXPECT_EQ(ConfigRoot(s.out + "/rilvane_config.xml").children.at(0).Attribute("crcversion", ""), "v3");
    EXPECT_EQ(CheckServedTree(s.out, kBase, PublicKeyText(s.key), "rilvane_config.beta.xml"), "");
    // prune --keep 1 must keep every folder a channel's configuration still reads, here v3 for
    // live and v4 for beta, and remove v2.
    run = RunTool({"prune", s.out, "--keep", "1"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Exists(s.out + "/v3/crclist")) << "the live channel still reads v3";
    EXPECT_TRUE(Exists(s.out + "/v4/crclist"));
    EXPECT_FALSE(Exists(s.out + "/v2"));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    // Each refusal is a command-line error, exit code 2.
    const Case refusals[] = {
        {"a channel name with capitals", {"--channel", "Beta"}, "--channel takes a name"},
        {"a mirror that is no address", {"--mirror", "ftp://x/"}, "--mirror ftp://x/"},
        {"an expiry without a unit", {"--valid-for", "30"}, "--valid-for takes"},
        {"mirrors and none", {"--mirror", "http://x/", "--no-mirrors"}, "exclude each other"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        run = s.Publish(c.args);
        EXPECT_EQ(run.exit_code, 2) << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << Describe(run);
    }
}

// Each case writes a patcher whose skin disagrees with this signed publish: no key, another key,
// another configuration URL, another channel, a bad update_threshold, or the beta configuration
// for a live skin. Each must fail with exit code 1 before any configuration exists.
TEST(Publish, SignedPatcherMustTrustWhatIsPublished) {
    // A patcher whose skin would refuse this very publish would leave every player on the patcher they have.
    Publisher s;
    WriteGame(s.game, {{"a.txt", "a"}});
    Folder other;
    ASSERT_EQ(RunTool({"keygen", other / "other.pem"}).exit_code, 0);
    const std::string config_url = std::string(kBase) + "rilvane_config.xml";
    const std::string own_key = "update_key=" + PublicKeyText(s.key) + "\n";
    struct Case {
        const char* name;
        std::string ini;
        std::string url;
        std::vector<std::string> extra;
        std::string message;
    };
    const Case cases[] = {
        {"a skin without a key", "title=x\n", config_url, {}, "(it has no update_key: it would accept unsigned updates)"},
        {"a skin with another key", "update_key=" + PublicKeyText(other / "other.pem") + "\n", config_url, {},
         "its skin does not list the signing key"},
        {"a skin reading another configuration", own_key, std::string(kBase) + "config.xml", {},
         "its skin reads the configuration at http://127.0.0.1:1/game/config.xml, not at " +
             std::string(kBase) + "rilvane_config.xml"},
        {"a skin of another channel", own_key + "channel=beta\n", config_url, {}, "its skin is for the channel beta"},
        {"a skin whose threshold is a typo", own_key + "update_threshold=2\n", config_url, {}, "update_threshold"},
        {"the beta configuration for a live skin", own_key, config_url, {"--channel", "beta"},
         "its skin reads the configuration at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSkinnedPatcher(s.dir / "Patcher.exe", c.ini, c.url);
        std::vector<std::string> args = {"--patcher", s.dir / "Patcher.exe"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = s.Publish(args);
        EXPECT_EQ(run.exit_code, 1) << Describe(run);
        EXPECT_TRUE(Contains(run.err, c.message)) << Describe(run);
        EXPECT_FALSE(Exists(s.out + "/rilvane_config.xml"));
    }
    // Bytes with no skin at all are refused too, when the publish is signed.
    PutFile(s.dir / "Patcher.exe", GameBytes(3000, 5, false));
    const ToolRun run = s.Publish({"--patcher", s.dir / "Patcher.exe"});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    EXPECT_FALSE(Exists(s.out + "/rilvane_config.xml"));
    // Unsigned, the patcher is not looked into.
    EXPECT_EQ(RunTool({"publish", s.game, s.out, "--base-url", kBase, "--patcher", s.dir / "Patcher.exe"}).exit_code, 0);
}

// The state only saves time: it lives outside the served tree, belongs to one tree, and a tree without it
// (copied, or given another tree's state) still publishes correctly.
TEST(Publish, KeepsItsStateOutOfTheServedTree) {
    // The state file must live outside OUT_DIR: no served path may contain "quenlor-publish". The
    // test also covers a state found in OUT_DIR, a copied tree that has no state, and another
    // tree's state given with --state.
    Publisher s;
    WriteGame(s.game, {{"a.txt", GameBytes(20000, 1, true)}, {"b.bin", GameBytes(50000, 2, false)}});
    ToolRun run = s.Publish({});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    for (const auto& [path, bytes] : Snapshot(s.out)) EXPECT_EQ(path.find("quenlor-publish"), std::string::npos) << path;
    ASSERT_TRUE(Exists(StateFileOf(s.out)));
    const std::string key = PublicKeyText(s.key);

    // A state from before, inside OUT_DIR: read (nothing is compressed again), then moved to its own place.
    fs::rename(StateFileOf(s.out), s.out + "/.quenlor-publish");
    run = s.Publish({});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "2 files, 0 added, 0 changed, 0 removed, 2 unchanged.")) << run.out;
    EXPECT_FALSE(Exists(s.out + "/.quenlor-publish"));
    EXPECT_TRUE(Exists(StateFileOf(s.out)));

    // A copy of OUT_DIR has no state of its own: everything is compressed again, and the tree is right.
    CopyTree(s.out, s.dir / "copy");
    // a.txt gets new content, so the copy's list differs from the original's.
    WriteGame(s.game, {{"a.txt", GameBytes(20000, 3, true)}, {"b.bin", GameBytes(50000, 2, false)}});
    run = RunTool({"publish", s.game, s.dir / "copy", "--base-url", kBase, "--key", s.key});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "0 unchanged.")) << run.out;
    EXPECT_EQ(CheckServedTree(s.dir / "copy", kBase, key), "");

    // The copy's state given for the original: its list is not the original's, so it is not used.
    run = s.Publish({"--state", StateFileOf(s.dir / "copy")});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "is of another tree")) << run.out;
    EXPECT_TRUE(Contains(run.out, "0 unchanged.")) << run.out;
    EXPECT_EQ(CheckServedTree(s.out, kBase, key), "");

    // A state path inside OUT_DIR would be served, so it is refused with exit code 1.
    run = s.Publish({"--state", s.out + "/state"});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "inside OUT_DIR")) << Describe(run);
}

// Flat layout, no key, no base URL. Files keep fixed paths directly under OUT_DIR, so an unchanged
// .lz must keep its inode across publishes.
TEST(Publish, FlatLayoutKeepsFixedPaths) {
    Folder dir;
    const std::string game = dir / "game";
    const std::string out = dir / "out";
    WriteGame(game, {{"a.txt", "a"}, {"b.txt", "b"}, {"c/d.txt", GameBytes(5000, 10, true)}});
    ASSERT_EQ(RunTool({"publish", game, out, "--flat"}).exit_code, 0);
    // Without a base URL the configuration names no source: the patcher uses the configuration's folder.
    EXPECT_TRUE(ConfigRoot(out + "/rilvane_config.xml").children.empty());
    // Unsigned, so the key is "".
    EXPECT_EQ(CheckServedTree(out, kBase, ""), "");
    const ino_t unchanged = Inode(out + "/c/d.txt.lz");

    PutFile(game + "/a.txt", "changed");
    fs::remove(game + "/b.txt");
    const ToolRun run = RunTool({"publish", game, out, "--flat"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    // Two files remain: a.txt changed, b.txt removed, c/d.txt unchanged.
    EXPECT_TRUE(Contains(run.out, "2 files, 0 added, 1 changed, 1 removed, 1 unchanged.")) << run.out;
    EXPECT_FALSE(Exists(out + "/b.txt.lz"));
    EXPECT_EQ(Inode(out + "/c/d.txt.lz"), unchanged);
    EXPECT_EQ(CheckServedTree(out, kBase, ""), "");
    std::string python;
    EXPECT_EQ(RunPython(kIndependentCheck, {game, out, "9"}, &python), 0) << python;

    // A game folder named like a version folder lies in OUT_DIR itself here; prune must not take it.
    PutFile(game + "/v1/x.txt", "x");
    ASSERT_EQ(RunTool({"publish", game, out, "--flat"}).exit_code, 0);
    const ToolRun prune = RunTool({"prune", out, "--keep", "1"});
    // prune refuses a flat tree with exit code 1 and leaves the game file in place.
    EXPECT_EQ(prune.exit_code, 1);
    EXPECT_TRUE(Contains(prune.err, "was published with --flat")) << Describe(prune);
    EXPECT_TRUE(Exists(out + "/v1/x.txt.lz"));
}

TEST(Publish, ExcludedFilesStayOut) {
    Folder dir;
    WriteGame(dir / "game", {{"game.exe", "x"}, {"temp/Quenlor.log", "log"}, {"bin/temp/x.txt", "x"},
                             {"bin/debug.pdb", "pdb"}, {"logs/a.txt", "a"}, {"logs/sub/b.txt", "b"}});
    const ToolRun run = RunTool({"publish", dir / "game", dir / "out", "--flat", "--exclude", "*.pdb", "--exclude",
                                 "temp", "--exclude", "logs/*.txt"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    // A pattern without '/' matches a name anywhere; one with '/' a path from the game folder, where '*'
    // also crosses folders.
    EXPECT_EQ(GetFile(dir / "out/crclist").find("temp"), std::string::npos);
    EXPECT_EQ(GetFile(dir / "out/crclist").find(".pdb"), std::string::npos);
    EXPECT_EQ(GetFile(dir / "out/crclist").find("logs/"), std::string::npos);
    EXPECT_TRUE(Contains(run.out, "1 file, 1 added")) << run.out;
}

// Three publishes give v1, v2 and v3. v9.partial looks like a folder left by a stopped publish;
// prune removes it together with the oldest version.
TEST(Publish, PruneKeepsWhatIsStillNeeded) {
    Publisher s;
    WriteGame(s.game, {{"a.txt", "a"}});
    for (int i = 0; i < 3; ++i) ASSERT_EQ(s.Publish({}).exit_code, 0);
    fs::create_directories(s.out + "/v9.partial/x");

    // --dry-run names what it would remove but leaves v1 and v9.partial in place.
    ToolRun run = RunTool({"prune", s.out, "--keep", "2", "--dry-run"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "would remove " + s.out + "/v1\n")) << run.out;
    EXPECT_TRUE(Exists(s.out + "/v1/crclist") && Exists(s.out + "/v9.partial"));

    run = RunTool({"prune", s.out, "--keep", "2"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_FALSE(Exists(s.out + "/v1") || Exists(s.out + "/v9.partial"));
    EXPECT_TRUE(Exists(s.out + "/v2/crclist") && Exists(s.out + "/v3/crclist"));

    // A publish stopped after its version folder and state were written but before the switch: the
    // configuration still needs v3, the next publish builds on v4.
    int step = 1;
    for (;; ++step) {
        fs::remove_all(s.dir / "probe");
        CopyTree(s.out, s.dir / "probe");
        fs::copy_file(StateFileOf(s.out), s.dir / "probe.state", fs::copy_options::overwrite_existing);
        const std::vector<std::string> args = {"publish", s.game, s.dir / "probe", "--base-url", kBase, "--key", s.key,
                                               "--state", s.dir / "probe.state"};
        const ToolRun probe = RunTool(args, {"QN_TOOL_TEST_CRASH_AT=" + std::to_string(step)});
        // A probe that finishes means no step between writing the state and the switch was found.
        ASSERT_NE(probe.exit_code, 0) << "never stopped between the state and the switch";
        if (Exists(s.dir / "probe/v4/crclist") && GetFile(s.dir / "probe.state").find("folder v4") != std::string::npos)
            break;
    }
    // Stops the real publish at that step, so v4 exists and the state names it, while the
    // configuration still reads v3.
    ASSERT_NE(s.Publish({}, {"QN_TOOL_TEST_CRASH_AT=" + std::to_string(step)}).exit_code, 0);
    // --keep 1 must still keep v3, which the configuration reads, and v4, which the state names.
    // Only v2 goes.
    run = RunTool({"prune", s.out, "--keep", "1"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_FALSE(Exists(s.out + "/v2"));
    EXPECT_TRUE(Exists(s.out + "/v3/crclist") && Exists(s.out + "/v4/crclist"));
    EXPECT_EQ(CheckServedTree(s.out, kBase, PublicKeyText(s.key)), "");

    // The game folder holds no published tree, so there is nothing to prune.
    run = RunTool({"prune", s.dir / "game", "--keep", "1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(Contains(run.err, "nothing to prune")) << Describe(run);
}

// A removed file is listed by the CRC-32, size and SHA-256 of its last published content. It stays
// listed in later releases until it is published again.
TEST(Publish, ListsRemovedFilesByTheirContent) {
    Publisher s;
    const std::string old_d = "removed in v2, back in v3 with other bytes";
    WriteGame(s.game, {{"a.txt", "kept until v3"}, {"d.txt", old_d}, {"dir with space/f.txt", "gone in v2"},
                       {"keep.txt", "always"}});
    ASSERT_EQ(s.Publish({}).exit_code, 0);
    // The first release removed nothing.
    EXPECT_TRUE(RemovedLinesOf(GetFile(s.out + "/v1/crclist")).empty());

    fs::remove(s.game + "/d.txt");
    fs::remove_all(s.game + "/dir with space");
    ToolRun run = s.Publish({});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "2 files of earlier releases listed as removed")) << run.out;
    // Both removed files are described by their v1 content, including a path with a space in a
    // folder name.
    EXPECT_EQ(RemovedLinesOf(GetFile(s.out + "/v2/crclist")),
              (std::vector<std::string>{RemovedLine("d.txt", old_d), RemovedLine("dir with space/f.txt", "gone in v2")}));

    // v3: d.txt is back (never named as removed while listed), a.txt goes, and f.txt stays named for players
    // who skip v2.
    PutFile(s.game + "/d.txt", "new d");
    fs::remove(s.game + "/a.txt");
    ASSERT_EQ(s.Publish({}).exit_code, 0);
    const std::string list = GetFile(s.out + "/v3/crclist");
    EXPECT_EQ(RemovedLinesOf(list), (std::vector<std::string>{RemovedLine("a.txt", "kept until v3"),
                                                               RemovedLine("dir with space/f.txt", "gone in v2")}));
    EXPECT_EQ(CheckServedTree(s.out, kBase, PublicKeyText(s.key)), "");

    // The patcher's readers: the file list is the same with or without the lines (an older patcher sees no
    // difference and nothing invalid), and the removed-file reader gets both entries back.
    std::string without;
    // Drops the removed-file lines and empty lines, keeping the rest in order.
    for (const std::string& line : SplitLines(list))
        if (line.compare(0, 13, "# qn_removed ") != 0 && !line.empty()) without += line + "\n";
    std::vector<FileEntry> with_lines, without_lines;
    std::wstring error;
    ASSERT_TRUE(ParseFileList(std::vector<uint8_t>(list.begin(), list.end()), &with_lines, &error));
    ASSERT_TRUE(ParseFileList(std::vector<uint8_t>(without.begin(), without.end()), &without_lines, &error));
    // The list has two files, d.txt and keep.txt.
    ASSERT_EQ(with_lines.size(), 2u);
    ASSERT_EQ(with_lines.size(), without_lines.size());
    for (size_t i = 0; i < with_lines.size(); ++i) EXPECT_EQ(with_lines[i].path, without_lines[i].path);
    std::vector<RemovedFile> removed;
    // The return value is expected to be 0 for this list.
    EXPECT_EQ(ParseRemovedFiles(std::vector<uint8_t>(list.begin(), list.end()), &removed), 0u);
    ASSERT_EQ(removed.size(), 2u);
    // The patcher's reader gives the path with a backslash in place of '/'.
    EXPECT_EQ(removed[1].path, L"dir with space\\f.txt");
    // 10 bytes, the length of "gone in v2".
    EXPECT_EQ(removed[1].size, 10u);
}

// v1 holds a.txt, b.bin and sub/c.txt. v2 changes a.txt, adds new.txt and removes sub. Rolling
// back to v1 publishes v1's files as a new signed v3 with serial 3, reusing v1's .lz files, and
// leaves v1 and v2 as they were.
TEST(Rollback, EarlierContentAsANewSignedRelease) {
    Publisher s;
    const Game v1 = {{"a.txt", "first a"}, {"b.bin", GameBytes(200000, 3, false)}, {"sub/c.txt", "c"}};
    WriteGame(s.game, v1);
    ASSERT_EQ(s.Publish({}).exit_code, 0);
    PutFile(s.game + "/a.txt", "second a, longer");
    PutFile(s.game + "/new.txt", "only in v2");
    fs::remove_all(s.game + "/sub");
    ASSERT_EQ(s.Publish({}).exit_code, 0);
    const auto v1_before = Snapshot(s.out + "/v1");
    const auto v2_before = Snapshot(s.out + "/v2");
    const std::string v2_config = GetFile(s.out + "/rilvane_config.xml");

    ToolRun run = RunTool({"rollback", s.out, "--to", "v1", "--key", s.key});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Contains(run.out, "published as v3 (qn_serial 3), 3 files")) << run.out;
    EXPECT_EQ(ConfigRoot(s.out + "/rilvane_config.xml").Attribute("qn_serial", ""), "3");
    const std::string key = PublicKeyText(s.key);
    EXPECT_EQ(CheckServedTree(s.out, kBase, key), "");
    // A player who fetched v2's configuration just before the switch still gets a valid v2.
    EXPECT_EQ(CheckServedTree(s.out, kBase, v2_config, GetFile(s.out + "/rilvane_config.xml.sig"), key), "");
    // v3 serves v1's very files; nothing served before changed.
    for (const char* file : {"a.txt.lz", "b.bin.lz", "sub/c.txt.lz"})
        EXPECT_EQ(Inode(s.out + "/v1/" + file), Inode(s.out + "/v3/" + file)) << file;
    EXPECT_EQ(Snapshot(s.out + "/v1"), v1_before);
    EXPECT_EQ(Snapshot(s.out + "/v2"), v2_before);
    std::string out;
    const Folder v1_game;
    WriteGame(v1_game.path(), v1);
    // The game folder now holds v2's content, so v1's content is rebuilt in a temporary folder for
    // the Python check of v3.
    EXPECT_EQ(RunPython(kIndependentCheck, {v1_game.path(), s.out + "/v3", "9"}, &out), 0) << out;
    // What v2 had and v1 has not goes from players while unchanged: the longer a.txt is listed again.
    EXPECT_EQ(RemovedLinesOf(GetFile(s.out + "/v3/crclist")),
              (std::vector<std::string>{RemovedLine("new.txt", "only in v2")}));

    // The next publish carries on from v1's content: the game folder still holds v2's files.
    run = s.Publish({});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    // From v3 (v1's content) to the game folder (v2's content): new.txt added, a.txt changed,
    // sub/c.txt removed, b.bin unchanged.
    EXPECT_TRUE(Contains(run.out, "Published v4 (qn_serial 4): 3 files, 1 added, 1 changed, 1 removed, 1 unchanged."))
        << run.out;
    EXPECT_EQ(CheckServedTree(s.out, kBase, key), "");

    // Refusals, each leaving the tree as it was.
    ASSERT_EQ(RunTool({"prune", s.out, "--keep", "2"}).exit_code, 0);
    const auto before = Snapshot(s.out);
    struct Refusal {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    // A bare "4" is read as v4. Unknown names and a missing --to are command-line errors with exit
    // code 2. The others exit with 1.
    const Refusal refusals[] = {
        {"pruned version", {"--to", "v2", "--key", s.key}, 1, "v2 is no longer in"},
        {"unknown version", {"--to", "v9", "--key", s.key}, 1, "there is no version v9"},
        {"current version", {"--to", "4", "--key", s.key}, 1, "v4 is the current release"},
        {"signed before, no key", {"--to", "v3"}, 1, "give --key KEYFILE"},
        {"not a version", {"--to", "latest", "--key", s.key}, 2, "--to takes a version"},
        {"no --to", {"--key", s.key}, 2, "--to vN is missing"},
    };
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> args = {"rollback", s.out};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        run = RunTool(args);
        EXPECT_EQ(run.exit_code, refusal.exit_code) << refusal.name << ": " << Describe(run);
        EXPECT_TRUE(Contains(run.err, refusal.message)) << refusal.name << ": " << Describe(run);
    }
    EXPECT_EQ(Snapshot(s.out), before);

    // A damaged version is refused before anything is written.
    PutFile(s.out + "/v3/sub/c.txt.lz", GetFile(s.out + "/v4/a.txt.lz"));
    run = RunTool({"rollback", s.out, "--to", "v3", "--key", s.key});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    EXPECT_TRUE(Contains(run.err, "does not decode to the file its list names")) << Describe(run);
    // Neither the next version folder nor its ".partial" form may exist after the refusal.
    EXPECT_FALSE(Exists(s.out + "/v5") || Exists(s.out + "/v5.partial"));

    // --help succeeds and prints the rollback usage line.
    run = RunTool({"rollback", "--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(Contains(run.out, "Usage: quenlor-tool rollback OUT_DIR --to vN")) << run.out;
}

}  // namespace
}  // namespace qn::test

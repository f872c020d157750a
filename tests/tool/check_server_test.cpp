// check-server against a tree published by the tool and served by nginx on loopback, intact and damaged in
// the ways a player's patcher would notice.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/crc32.h"
#include "base/text.h"
#include "crypto.h"
#include "engine/delta.h"
#include "tool_test.h"

extern char** environ;

namespace qn::test {
namespace {

namespace fs = std::filesystem;

// nginx serving a folder on a free loopback port, for as long as this object lives (and never longer than
// this process: the launcher watches our pid).
class LoopbackServers {
public:
    LoopbackServers() {
        const std::string pid = std::to_string(getpid());
        const std::string folder = dir_.path();
        const char* argv[] = {"/usr/bin/python3", QN_TEST_SERVERS_SCRIPT, "--dir", folder.c_str(), "--watch-pid",
                              pid.c_str(), nullptr};
        fs::create_directories(dir_ / "www");
        if (posix_spawn(&launcher_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
        // The launcher writes its ready file once nginx answers; a start takes well under a second.
        for (int i = 0; i < 600 && !Exists(dir_ / "ready") && !Exists(dir_ / "error"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string ready = GetFile(dir_ / "ready");
        const size_t at = ready.find("nginx_port=");
        if (at != std::string::npos) port_ = std::stoi(ready.substr(at + 11));
    }
    ~LoopbackServers() {
        if (launcher_ > 0) {
            kill(launcher_, SIGTERM);
            int status;
            waitpid(launcher_, &status, 0);
        }
    }
    bool ok() const { return port_ > 0; }
    std::string error() const { return GetFile(dir_ / "error"); }
    std::string www() const { return dir_ / "www"; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    Folder dir_;
    pid_t launcher_ = -1;
    int port_ = 0;
};

// Replaces the last four bytes of `data` so that its CRC-32 becomes `crc`: the forgery a CRC cannot see.
std::string ForgeCrc(std::string data, uint32_t crc) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = value & 1 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    // Backwards from the wanted final register: the table index of each of the last four steps is the one
    // whose entry has the register's top byte.
    uint8_t index[4];
    uint32_t reg = ~crc;
    for (int step = 3; step >= 0; --step) {
        for (uint32_t k = 0; k < 256; ++k) {
            if ((table[k] >> 24) == (reg >> 24)) {
                index[step] = static_cast<uint8_t>(k);
                reg = (reg ^ table[k]) << 8;
                break;
            }
        }
    }
    // Forwards from the real register before those bytes: each byte is what reaches that index.
    uint32_t state = 0xFFFFFFFFu;
    Crc32Update(&state, data.data(), data.size() - 4);
    for (int step = 0; step < 4; ++step) {
        const uint8_t byte = static_cast<uint8_t>((state & 0xFF) ^ index[step]);
        data[data.size() - 4 + step] = static_cast<char>(byte);
        state = (state >> 8) ^ table[index[step]];
    }
    return data;
}

void FlipByte(const std::string& path, size_t offset) {
    std::string bytes = GetFile(path);
    ASSERT_GT(bytes.size(), offset) << path;
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    PutFile(path, bytes);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CheckServer, ReportsEveryMismatchOfAServedTree) {
    LoopbackServers servers;
    ASSERT_TRUE(servers.ok()) << servers.error();
    Folder dir;
    ASSERT_EQ(RunTool({"keygen", dir / "key.pem"}).exit_code, 0);
    const std::string forged_original = GameBytes(4000, 11, false);
    WriteGame(dir / "game", {{"a.txt", GameBytes(20000, 12, true)},
                             {"b.txt", GameBytes(9000, 13, true)},
                             {"c/d.bin", GameBytes(50000, 14, false)},
                             {"forge.dat", forged_original}});
    const std::string tree = servers.www() + "/p";
    const std::string base = servers.url() + "p/";
    WriteSkinnedPatcher(dir / "Patcher.exe", "update_key=" + TrimAscii(GetFile(dir / "key.pem.pub")) + "\n",
                        base + "rilvane_config.xml");
    ToolRun run = RunTool({"publish", dir / "game", tree, "--base-url", base, "--key", dir / "key.pem", "--patcher",
                           dir / "Patcher.exe"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    CopyTree(tree, dir / "pristine");

    // Other bytes of the same size under the same CRC-32, compressed by the tool into a scratch tree.
    std::string forged = forged_original;
    forged.replace(100, 13, "other content");
    forged = ForgeCrc(forged, Crc32(forged_original.data(), forged_original.size()));
    ASSERT_EQ(Crc32(forged.data(), forged.size()), Crc32(forged_original.data(), forged_original.size()));
    WriteGame(dir / "forged", {{"forge.dat", forged}});
    ASSERT_EQ(RunTool({"publish", dir / "forged", dir / "forged-out", "--flat"}).exit_code, 0);

    auto corrupt = [&] { FlipByte(tree + "/v1/a.txt.lz", 100); };
    auto remove = [&] { fs::remove(tree + "/v1/c/d.bin.lz"); };
    auto bad_signature = [&] { PutFile(tree + "/v1/crclist.sig", GetFile(tree + "/rilvane_config.xml.sig")); };
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool with_key;
        int exit_code;
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {"intact, signatures checked", [] {}, true, 0,
         {"configuration: good signature by key", "crclist: good signature by key", "patcher: " + base + "v1/Patcher.exe.lz",
          "everything matches: 4 files"}},
        {"intact, no key given", [] {}, false, 0, {"give --key to check them", "everything matches"}},
        {"one corrupted .lz", corrupt, true, 1, {"PROBLEM: a.txt: ", "1 problem(s)"}},
        {"one missing file", remove, true, 1, {"PROBLEM: c/d.bin: " + base + "v1/c/d.bin.lz?v=", "HTTP 404"}},
        {"one bad signature", bad_signature, true, 1, {"PROBLEM: file list " + base + "v1/crclist: no valid signature"}},
        {"same CRC-32 and size, other bytes",
         [&] { fs::copy_file(dir / "forged-out/forge.dat.lz", tree + "/v1/forge.dat.lz", fs::copy_options::overwrite_existing); },
         true, 1, {"PROBLEM: forge.dat: SHA-256 differs"}},
        {"the patcher's own download damaged", [&] { FlipByte(tree + "/v1/Patcher.exe.lz", 100); }, true, 1,
         {"PROBLEM: patcher " + base + "v1/Patcher.exe.lz?v="}},
        {"a configuration changed after signing",
         [&] {
             std::string config = GetFile(tree + "/rilvane_config.xml");
             config.replace(config.find("qn_serial=\"1\""), 13, "qn_serial=\"9\"");
             PutFile(tree + "/rilvane_config.xml", config);
         },
         true, 1, {"PROBLEM: configuration: no valid signature"}},
        {"corrupted, missing and badly signed at once",
         [&] {
             corrupt();
             remove();
             bad_signature();
         },
         true, 1, {"3 problem(s)", "  a.txt: ", "  c/d.bin: ", "  file list " + base + "v1/crclist: no valid signature"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyTree(dir / "pristine", tree);
        c.damage();
        std::vector<std::string> args = {"check-server", base + "rilvane_config.xml"};
        if (c.with_key) args.insert(args.end(), {"--key", dir / "key.pem.pub"});
        run = RunTool(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
        for (const std::string& report : c.reports) EXPECT_TRUE(Contains(run.out, report)) << report << "\n" << Describe(run);
    }

    run = RunTool({"check-server", servers.url() + "nothing.xml"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(Contains(run.out, "nothing.xml: HTTP 404")) << Describe(run);
}

TEST(CheckServer, AppliesThePatchersRulesAtEveryMirror) {
    // What the patcher refuses, check-server reports, through the same rules; and it looks at the mirrors.
    LoopbackServers servers;
    ASSERT_TRUE(servers.ok()) << servers.error();
    Folder dir;
    ASSERT_EQ(RunTool({"keygen", dir / "key.pem"}).exit_code, 0);
    ASSERT_EQ(RunTool({"keygen", dir / "second.pem"}).exit_code, 0);
    WriteGame(dir / "game", {{"a.txt", GameBytes(20000, 21, true)}});
    const std::string tree = servers.www() + "/r";
    const std::string base = servers.url() + "r/";
    const std::string mirror = servers.url() + "m/";
    ToolRun run = RunTool({"publish", dir / "game", tree, "--base-url", base, "--key", dir / "key.pem", "--mirror",
                           mirror});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    CopyTree(tree, dir / "pristine");
    const std::string config_path = tree + "/rilvane_config.xml";
    const std::string list_path = tree + "/v1/crclist";
    const auto sign = [&](const std::string& path) {
        ASSERT_EQ(RunTool({"sign", "--key", dir / "key.pem", "--new", path}).exit_code, 0);
    };
    // A list changed and signed again, pinned by a configuration signed again: only the rule under test fails.
    const auto replace_list = [&](const std::string& list) {
        const std::string old_pin = tool::Sha256Hex(GetFile(list_path).data(), GetFile(list_path).size());
        PutFile(list_path, list);
        sign(list_path);
        std::string config = GetFile(config_path);
        config.replace(config.find(old_pin), 64, tool::Sha256Hex(list.data(), list.size()));
        PutFile(config_path, config);
        sign(config_path);
    };
    const auto edit_config = [&](const std::string& from, const std::string& to) {
        std::string config = GetFile(config_path);
        config.replace(config.find(from), from.size(), to);
        PutFile(config_path, config);
        sign(config_path);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> options;
        int exit_code;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"intact, source and mirror", [] {}, {}, 0, "everything matches: 2 files"},
        {"a bad mirror", [&] { FlipByte(servers.www() + "/m/v1/a.txt.lz", 100); }, {}, 1, "PROBLEM: a.txt (mirror 1): "},
        {"a mirror serving another list",
         [&] {
             std::string list = GetFile(servers.www() + "/m/v1/crclist");
             list.replace(0, list.find('\n'), "# qn_serial 2");
             PutFile(servers.www() + "/m/v1/crclist", list);
             ASSERT_EQ(RunTool({"sign", "--key", dir / "key.pem", "--new", servers.www() + "/m/v1/crclist"}).exit_code, 0);
         },
         {}, 1, "PROBLEM: file list " + mirror + "v1/crclist: the patcher refuses it: SHA-256 "},
        {"a list without the serial line",
         [&] {
             const std::string list = GetFile(list_path);
             replace_list(list.substr(list.find('\n') + 1));
         },
         {}, 1, "crclist: the patcher refuses it: no \"# qn_serial\" line"},
        {"a malformed signature line",
         [&] { PutFile(list_path + ".sig", GetFile(list_path + ".sig") + "ecdsa-p256-sha256 0011 AAAA\n"); }, {}, 1,
         "a signature line is malformed"},
        {"a skin of another channel", [] {}, {"--channel", "beta"}, 1,
         "configuration: the patcher refuses it: channel live, the patcher's is beta"},
        {"an expired configuration", [&] { edit_config("qn_serial=", "qn_expires=\"2020-01-01T00:00:00Z\" qn_serial="); },
         {}, 1, "configuration: the patcher refuses it: expired"},
        {"one of two required keys", [] {}, {"--key", dir / "second.pem.pub", "--threshold", "2"}, 1,
         "valid signatures by 1 key(s)"},
        {"plain http under require_https", [] {}, {"--require-https"}, 1, "is not https (require_https)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree);
        fs::remove_all(servers.www() + "/m");
        CopyTree(dir / "pristine", tree);
        CopyTree(dir / "pristine", servers.www() + "/m");
        c.change();
        std::vector<std::string> args = {"check-server", base + "rilvane_config.xml", "--key", dir / "key.pem.pub"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run = RunTool(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
        EXPECT_TRUE(Contains(run.out, c.report)) << c.report << "\n" << Describe(run);
    }
}

TEST(CheckServer, ChecksBlockIndexesAndContainers) {
    LoopbackServers servers;
    ASSERT_TRUE(servers.ok()) << servers.error();
    Folder dir;
    // Five blocks of 16 KiB, the last one short; random bytes, so that a block changed in place still
    // compresses to the same stored length.
    const std::string pack = GameBytes(4 * 16384 + 1000, 21, false);
    WriteGame(dir / "game", {{"data/pack.bin", pack}, {"small.txt", GameBytes(3000, 22, true)}});
    const std::string tree = servers.www() + "/p";
    const std::string base = servers.url() + "p/";
    ToolRun run = RunTool({"publish", dir / "game", tree, "--base-url", base, "--delta-min", "64K"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    CopyTree(tree, dir / "pristine");
    const std::string index_path = tree + "/v1/data/pack.bin.qnd";
    const std::string container_path = tree + "/v1/data/pack.bin.qnb";
    const std::string index_bytes = GetFile(index_path);
    DeltaIndex index;
    std::wstring error;
    ASSERT_TRUE(ParseDeltaIndex(reinterpret_cast<const uint8_t*>(index_bytes.data()), index_bytes.size(), &index,
                                &error));
    ASSERT_EQ(index.blocks.size(), 5u);
    const size_t block2_at = index.blocks[0].stored_bytes + index.blocks[1].stored_bytes;

    // Block 2 with other bytes under the same CRC-32, compressed by the tool on its own (a block in the
    // container is stored exactly like a whole .lz).
    const std::string block2 = pack.substr(2 * 16384, 16384);
    std::string forged = block2;
    forged.replace(100, 13, "other content");
    forged = ForgeCrc(forged, Crc32(block2.data(), block2.size()));
    WriteGame(dir / "forged", {{"block.bin", forged}});
    ASSERT_EQ(RunTool({"publish", dir / "forged", dir / "forged-out", "--flat"}).exit_code, 0);
    const std::string forged_stored = GetFile(dir / "forged-out/block.bin.lz");
    ASSERT_EQ(forged_stored.size(), index.blocks[2].stored_bytes);

    const std::string index_url = base + "v1/data/pack.bin.qnd?v=";
    const std::string container_url = base + "v1/data/pack.bin.qnb?v=";
    struct Case {
        const char* name;
        std::function<void()> damage;
        int exit_code;
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {"intact", [] {}, 0, {"2 files, 1 with a block index", "everything matches: 2 files", "1 with block index"}},
        {"one byte of the index changed", [&] { FlipByte(index_path, 70); }, 1,
         {"PROBLEM: data/pack.bin: block index " + index_url, "the list's delta= says", "1 problem(s)"}},
        {"one block's stored bytes changed", [&] { FlipByte(container_path, block2_at + 3000); }, 1,
         {"PROBLEM: data/pack.bin: block container " + container_url,
          "1 of 5 blocks differ from the index; the first: block 2 (container bytes " + std::to_string(block2_at) +
              " to "}},
        {"one block replaced by other bytes with its CRC-32",
         [&] {
             std::string container = GetFile(container_path);
             container.replace(block2_at, forged_stored.size(), forged_stored);
             PutFile(container_path, container);
         },
         1,
         {"the first: block 2 (", "): SHA-256 starts", "(same CRC-32: forged or damaged)"}},
        {"the container cut short",
         [&] {
             const std::string container = GetFile(container_path);
             PutFile(container_path, container.substr(0, container.size() - 10));
         },
         1,
         {"PROBLEM: data/pack.bin: block container " + container_url,
          std::to_string(index.container_bytes - 10) + " bytes, the index says " +
              std::to_string(index.container_bytes) + " (block 4 is missing or cut short)"}},
        {"the container missing", [&] { fs::remove(container_path); }, 1,
         {"PROBLEM: data/pack.bin: block container " + container_url, "HTTP 404"}},
        {"the index missing", [&] { fs::remove(index_path); }, 1,
         {"PROBLEM: data/pack.bin: block index " + index_url, "HTTP 404"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyTree(dir / "pristine", tree);
        c.damage();
        run = RunTool({"check-server", base + "rilvane_config.xml"});
        EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
        for (const std::string& report : c.reports) EXPECT_TRUE(Contains(run.out, report)) << report << "\n" << Describe(run);
        // Only the delta files were damaged: the .lz files still match.
        EXPECT_FALSE(Contains(run.out, "PROBLEM: small.txt")) << Describe(run);
        EXPECT_FALSE(Contains(run.out, ".lz?v=")) << Describe(run);
    }
}

}  // namespace
}  // namespace qn::test

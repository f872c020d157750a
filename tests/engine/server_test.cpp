/*
 * Provides the shared base for engine tests that run against the loopback servers: deterministic
 * content generators, a publisher that drives publish.py through the Linux shell, and ServerTest
 * helpers that serve files, build configurations and check the game folder after a run. SetUp
 * gives each test its own www subfolder named after its suite and test, and Serve, Url, FaultUrl,
 * WwwPath and Publish all build on that folder, so SetUp must run before any of them. Publish and
 * CompressLz write files on the Windows side and pass their Linux paths to the script, together
 * with one compression cache folder kept for the whole program. The Expect helpers read the engine
 * status and the game folder afterwards. The two KillRunner helpers start the separate runner
 * executable on the same game folder and configuration and terminate it at a chosen moment.
 */
#include "server_test.h"

#include "base/crc32.h"
#include "inuse/child_process.h"
#include "support/temp_dir.h"

namespace qn::test {
namespace {

// Limit in milliseconds for one publish.py run through the Linux shell.
constexpr DWORD kPublishTimeoutMs = 120000;

// Xorshift step with shifts 13, 17 and 5: it advances the state in place and returns it, so equal
// seeds give equal sequences; a state of zero stays zero.
uint32_t Next(uint32_t* state) {
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

// Sixteen words, matching the `% 16` used to pick one; several hold multi-byte UTF-8 letters, so
// generated text is not plain ASCII.
const char* const kWords[] = {"kılıç", "kale", "zindan", "görev", "seviye", "ödül", "ejderha", "iksir",
                              "zırh",  "kalkan", "büyü", "mana", "sağlık", "sunucu", "yama", "oyuncu"};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Earlier compression results, shared by every test of this program.
const std::wstring& LzCacheDir() {
    // Function-local static: made on first use and kept until the program exits, so every publish
    // hands the script the same cache folder.
    static TempDir cache;
    return cache.path();
}

bool RunPublish(const std::string& mode, const std::wstring& source, const std::wstring& target,
                const std::string& options = std::string()) {
    // An empty path would make the script write into its working folder.
    if (UnixPath(source).empty() || UnixPath(target).empty() || UnixPath(LzCacheDir()).empty()) {
        ADD_FAILURE() << "no Linux path for " << WideToUtf8(source) << " or " << WideToUtf8(target);
        return false;
    }
    // Command line: script, mode, source, target, cache folder, then `options`, which callers
    // either leave empty or start with a space, as in " --signed 3".
    const std::string script = "/usr/bin/python3 " + Quoted(std::string(QN_ENGINE_TEST_DIR) + "/publish.py") + " " +
                               mode + " " + Quoted(UnixPath(source)) + " " + Quoted(UnixPath(target)) + " " +
                               Quoted(UnixPath(LzCacheDir())) + options;
    std::string output;
    // A non-zero status fails the current test with the script's output, and the caller also gets
    // false.
    const int status = RunLinuxShell(script, &output, kPublishTimeoutMs);
    EXPECT_EQ(status, 0) << output;
    return status == 0;
}

}  // namespace

// Each byte is the top eight bits of one generator step; the seed is mixed into the start state
// with a different offset here (+1) than in TextBytes (+7) and RecordBytes (+3), so one seed
// starts the three generators from different states.
std::string RandomBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(Next(&state) >> 24);
    return bytes;
}

// Appends random words, each followed by ".\n" when a step is a multiple of 9 and by a space
// otherwise, until at least `size` bytes exist, then cuts to exactly `size`; the cut may fall
// inside a word or a multi-byte letter.
std::string TextBytes(size_t size, uint32_t seed) {
    std::string text;
    uint32_t state = seed * 2654435761u + 7;
    while (text.size() < size) {
        text += kWords[Next(&state) % 16];
        text += Next(&state) % 9 == 0 ? ".\n" : " ";
    }
    text.resize(size);
    return text;
}

// Each record is 16 bytes of four 32-bit values in the machine's byte order (a running counter, a
// value below 40, one below 4, a raw step), then one word, then 0 to 23 zero bytes; the result is
// cut to `size`.
std::string RecordBytes(size_t size, uint32_t seed) {
    std::string bytes;
    uint32_t state = seed * 2654435761u + 3;
    uint32_t record = 0;
    while (bytes.size() < size) {
        // Elements of a braced list are evaluated left to right, so the three generator calls
        // happen in a fixed order and the output stays reproducible.
        const uint32_t values[4] = {record++, Next(&state) % 40, Next(&state) % 4, Next(&state)};
        bytes.append(reinterpret_cast<const char*>(values), sizeof(values));
        bytes.append(kWords[Next(&state) % 16]);
        bytes.append(Next(&state) % 24, '\0');
    }
    bytes.resize(size);
    return bytes;
}

// Keeps a head when its first line (up to the first CRLF, or the whole head without one) contains
// `file` anywhere, so a name also matches longer names holding it, such as "a.bin" inside
// "a.bin.lz".
std::vector<std::string> HeadsFor(TestServers& servers, const std::string& id, const std::string& file) {
    std::vector<std::string> heads;
    for (const std::string& head : servers.RequestHeads(id))
        if (head.substr(0, head.find("\r\n")).find(file) != std::string::npos) heads.push_back(head);
    return heads;
}

bool WriteGame(const std::wstring& dir, const GameFiles& files) {
    for (const auto& file : files) {
        const std::wstring path = JoinPath(dir, file.first);
        // Stops at the first file that fails; files already written stay in place.
        if (!CreateDirectories(ParentPath(path)) || !WriteTestFile(path, file.second)) return false;
    }
    return true;
}

bool CompressLz(const std::wstring& source, const std::wstring& target) {
    // Wine knows the Linux path only of a file that exists.
    if (!CreateDirectories(ParentPath(target)) || !WriteTestFile(target, "")) return false;
    return RunPublish("lz", source, target);
}

void ServerTest::SetUp() {
    // An ASSERT in SetUp ends the test before its body when the shared servers did not start.
    ASSERT_TRUE(servers.ok()) << servers.error_utf8();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named "Suite.Test", so two tests never share files under the servers' www
    // folder.
    folder = Utf8ToWide(std::string(info->test_suite_name()) + "." + info->name());
}

std::wstring ServerTest::Serve(const std::wstring& name, const std::string& bytes) {
    // A failed write marks the test failed, but the URL is still returned.
    EXPECT_TRUE(servers.PutFile(folder + L"\\" + name, bytes));
    return Url(name);
}

std::wstring ServerTest::Url(const std::wstring& name) const {
    return servers.nginx_url() + L"/" + folder + L"/" + name;
}

std::wstring ServerTest::FaultUrl(const std::wstring& options, const std::wstring& name) const {
    // `options` is a path segment after "/o/", such as "status=503" or "range=ignore;length=none"
    // in the signed tests.
    return servers.fault_url() + L"/o/" + options + L"/" + folder + L"/" + name;
}

std::wstring ServerTest::WwwPath(const std::wstring& name) const {
    return JoinPath(JoinPath(servers.www_dir(), folder), name);
}

void ServerTest::ServeConfig(const std::vector<std::wstring>& sources, const std::string& root_attributes) {
    // `root_attributes` is pasted inside the root tag, so it must start with a space, as in "
    // qn_serial='2'".
    std::string xml = "<rilvane_config run_path='game.exe'" + root_attributes + ">";
    for (const std::wstring& s : sources) xml += "<foreground_patch crcpatch_url='" + WideToUtf8(s) + "'/>";
    xml += "</rilvane_config>";
    // Served under the same name every time: an engine already made keeps reading it.
    const std::wstring url = Serve(L"cfg.xml", xml);
    // The setting is written only when the URL differs from the current one.
    if (h.CurrentSettings().remote_config_path != url) h.Settings().remote_config_path = url;
}

bool ServerTest::Publish(const std::wstring& name, const GameFiles& files, int64_t signed_serial,
                         uint32_t delta_block) {
    // The game is written to a scratch folder first; the script reads it from there and writes the
    // published form into this test's www folder.
    TempDir staging;
    // Wine knows the Linux path only of a folder that exists.
    if (!WriteGame(staging.path(), files) || !CreateDirectories(WwwPath(name))) return false;
    // A negative serial means an unsigned list; serial 3 with block 4096 gives " --signed 3
    // --delta 4096", and a zero block adds nothing.
    std::string options = signed_serial < 0 ? std::string() : " --signed " + std::to_string(signed_serial);
    if (delta_block) options += " --delta " + std::to_string(delta_block);
    return RunPublish("game", staging.path(), WwwPath(name), options);
}

bool ServerTest::PutGameFile(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = JoinPath(h.game.path(), name);
    // The result of creating folders is not checked; a missing folder shows up as a failed write.
    CreateDirectories(ParentPath(path));
    return WriteTestFile(path, bytes);
}

void ServerTest::ExpectEachFileIsOneOf(const std::vector<const GameFiles*>& versions) {
    std::map<std::wstring, bool> paths;
    for (const GameFiles* version : versions)
        for (const auto& file : *version) paths[file.first] = true;
    for (const auto& item : paths) {
        const std::wstring full = JoinPath(h.game.path(), item.first);
        const bool exists = FileExists(full);
        const std::string content = exists ? ReadTestFile(full) : std::string();
        bool matched = false;
        for (const GameFiles* version : versions) {
            auto found = version->find(item.first);
            // A version matches when it lacks the path and the file is absent, or has it with
            // equal bytes; with A = {x:"1"} and B = {x:"2", y:"3"}, an absent y matches A. Each
            // path is judged on its own.
            matched = matched || (found == version->end() ? !exists : exists && found->second == content);
        }
        EXPECT_TRUE(matched) << WideToUtf8(item.first) << " holds " << content.size() << " bytes of no version";
    }
}

void ServerTest::ExpectGame(const GameFiles& files) {
    for (const auto& file : files) {
        const std::wstring full = JoinPath(h.game.path(), file.first);
        EXPECT_TRUE(FileExists(full)) << WideToUtf8(file.first);
        // Only the listed files are checked; other files in the game folder are allowed.
        EXPECT_TRUE(ReadTestFile(full) == file.second) << WideToUtf8(file.first);
    }
}

void ServerTest::ExpectFailure(const std::wstring& text) {
    EXPECT_EQ(h.DoneResult(), 0);
    const EngineStatus s = h.engine().GetStatus();
    EXPECT_EQ(s.phase, EnginePhase::Failed);
    EXPECT_EQ(s.error_text, text);
    // The phase text is the error's first line: for "A\nB" it is "A", and a text without a newline
    // is compared whole.
    EXPECT_EQ(s.phase_text, text.substr(0, text.find(L'\n')));
}

void ServerTest::ExpectFinished() {
    EXPECT_EQ(h.DoneResult(), 1);
    const EngineStatus s = h.engine().GetStatus();
    EXPECT_EQ(s.phase, EnginePhase::Finished) << WideToUtf8(s.error_text);
    // Progress must be exactly 1.0f.
    EXPECT_EQ(s.total_progress, 1.0f);
    EXPECT_TRUE(s.error_text.empty());
}

std::vector<std::wstring> ServerTest::TempDownloadFiles() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    // Matches files and folders whose names start with "qn_"; the list is empty when nothing
    // matches or the folder cannot be searched.
    FindHandle find(FindFirstFileW(JoinPath(h.temp_dir(), L"qn_*").c_str(), &found));
    if (!find) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileW(find.get(), &found));
    return names;
}

std::string ServerTest::KillRunnerOnceASegmentArrived(const std::wstring& state_path) {
    ChildProcess runner;
    // Runner arguments: game folder, configuration URL, and 1 connection.
    if (!runner.Start(L"\"" + h.game.path() + L"\" \"" + h.CurrentSettings().remote_config_path + L"\" 1",
                      JoinPath(ExeDir(), L"qn_engine_runner.exe"))) {
        ADD_FAILURE() << "qn_engine_runner.exe did not start";
        return std::string();
    }
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (;;) {
        const std::string text = ReadTestFile(state_path);
        // Looks at the text after the last space (the whole text when there is none) and stops
        // once it holds a '1'; a tail of "0010" stops the wait, while an empty file or "0000"
        // keeps it going.
        if (text.substr(text.find_last_of(' ') + 1).find('1') != std::string::npos) break;
        if (GetTickCount64() >= deadline || !runner.Running()) {
            ADD_FAILURE() << "no segment arrived before the runner " << (runner.Running() ? "ran out of time" : "ended");
            return std::string();
        }
        Sleep(20);
    }
    // Exit code 9 marks the kill, so the next check tells it apart from the runner ending on its
    // own.
    EXPECT_TRUE(TerminateProcess(runner.handle(), 9));
    EXPECT_EQ(runner.ExitCode(10000), 9);
    // Read again: a segment may have arrived while the runner was being killed.
    const std::string text = ReadTestFile(state_path);
    return text.substr(text.find_last_of(' ') + 1);
}

bool ServerTest::KillRunnerWhen(const std::function<bool()>& moment, int connections) {
    ChildProcess runner;
    if (!runner.Start(L"\"" + h.game.path() + L"\" \"" + h.CurrentSettings().remote_config_path + L"\" " +
                          std::to_wstring(connections),
                      JoinPath(ExeDir(), L"qn_engine_runner.exe"))) {
        ADD_FAILURE() << "qn_engine_runner.exe did not start";
        return false;
    }
    const ULONGLONG deadline = GetTickCount64() + 60000;
    // `moment` is asked before each 20 ms sleep, so a moment that is already true kills the runner
    // at once.
    while (!moment()) {
        if (GetTickCount64() >= deadline || !runner.Running()) {
            ADD_FAILURE() << "the moment did not come before the runner " << (runner.Running() ? "ran out of time" : "ended");
            return false;
        }
        Sleep(20);
    }
    EXPECT_TRUE(TerminateProcess(runner.handle(), 9));
    EXPECT_EQ(runner.ExitCode(10000), 9);
    return true;
}

}  // namespace qn::test

// Signed updates end to end against the loopback servers: releases published and signed at test time with keys
// made by python3-cryptography (tests/engine/signing.py), the happy paths, each attack of a man in the middle
// refused with its message and nothing placed or started, key rotation, the serial rule, and https only.
#include <gtest/gtest.h>

#include <functional>

#include "base/crypto.h"
#include "base/crc32.h"
#include "base/format.h"
#include "base/signing.h"
#include "log_capture.h"
#include "patcher_test.h"

namespace qn {
namespace {

// Limit in milliseconds for each signing.py run and for the ln and rm calls through the Linux
// shell.
constexpr DWORD kScriptTimeoutMs = 60000;

// A key pair made by signing.py: the private half stays in a PEM file, and the public half is
// parsed for the engine settings.
struct TestKey {
    std::wstring pem;  // the private key, in a folder of the test program
    PublicKeyP256 key;
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// `arguments` is appended as given, so any paths in it must already be quoted; a non-zero status
// fails the test with the arguments and output, and `output` gets the text in either case.
bool RunSigning(const std::string& arguments, std::string* output = nullptr) {
    const std::string script =
        "/usr/bin/python3 " + Quoted(std::string(QN_ENGINE_TEST_DIR) + "/signing.py") + " " + arguments;
    std::string text;
    const int status = test::RunLinuxShell(script, &text, kScriptTimeoutMs);
    EXPECT_EQ(status, 0) << arguments << "\n" << text;
    if (output) *output = text;
    return status == 0;
}

// Three keys for the whole program: the skin lists the first two (a rotation in progress), not the third.
const TestKey& Key(int n) {
    static test::TempDir dir;
    static TestKey keys[3];
    // Runs once per program on the first call; the first failing key stops the loop, and every
    // later call reports that through EXPECT_TRUE while still returning the requested key. `n`
    // must be 0, 1 or 2.
    static const bool made = [] {
        for (int i = 0; i < 3; ++i) {
            keys[i].pem = dir.File(L"key" + std::to_wstring(i) + L".pem");
            std::string text;
            // Wine knows the Linux path only of a file that exists.
            if (!test::WriteTestFile(keys[i].pem, "") ||
                !RunSigning("key " + Quoted(test::UnixPath(keys[i].pem)), &text) ||
                !ParsePublicKeyText(TrimAscii(text), &keys[i].key))
                return false;
        }
        return true;
    }();
    EXPECT_TRUE(made);
    return keys[n];
}

// Writes `path`.sig signed by `key`.
bool Sign(const TestKey& key, const std::wstring& path) {
    return RunSigning("sign " + Quoted(test::UnixPath(key.pem)) + " " + Quoted(test::UnixPath(path)));
}

// Adds a line by `key` to `path`.sig.
bool AddSignature(const TestKey& key, const std::wstring& path) {
    return RunSigning("add " + Quoted(test::UnixPath(key.pem)) + " " + Quoted(test::UnixPath(path)));
}

// Hex of the 32-byte digest, so 64 characters; when hashing fails the zero-filled digest is what
// gets printed.
std::string Sha256Hex(const std::string& data) {
    Sha256Digest digest{};
    EXPECT_TRUE(Sha256Of(data.data(), data.size(), &digest));
    return HexText(digest.data(), digest.size());
}

// Empties a folder, sub-folders included.
void Empty(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW(JoinPath(dir, L"*").c_str(), &found));
    // A missing or unreadable folder is left as it is.
    if (!find) return;
    do {
        const std::wstring name = found.cFileName;
        // The self and parent entries are skipped, since following them would recurse without end.
        if (name == L"." || name == L"..") continue;
        const std::wstring full = JoinPath(dir, name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Empty(full);
            // Removed only after its content, because RemoveDirectoryW removes only empty folders;
            // failures of both calls are ignored.
            RemoveDirectoryW(full.c_str());
        } else {
            // Attributes are cleared first, since DeleteFileW fails on a read-only file.
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(full.c_str());
        }
    } while (FindNextFileW(find.get(), &found));
}

// Adds signed-release helpers; from SetUp on, the engine trusts keys 0 and 1.
class SignedTest : public SelfUpdateTest {
public:
    void SetUp() override {
        SelfUpdateTest::SetUp();
        // Key 2 stays untrusted, which the wrong-key cases rely on.
        h.Settings().update_keys = {Key(0).key, Key(1).key};
    }

    // Publishes `files` as the signed release `serial` in the folder `dir` of this test ("dir/src" and
    // "dir/cfg.xml"), everything signed by `key`, and points the engine settings at it.
    void Release(const std::wstring& dir, int64_t serial, const test::GameFiles& files,
                 const std::string& attributes = "", const TestKey* key = nullptr) {
        // Key 0 unless a case passes another one.
        if (!key) key = &Key(0);
        ASSERT_TRUE(Publish(dir + L"/src", files, serial));
        // The list is signed after Publish wrote it, so the signature covers the published bytes;
        // any later change to the list needs a new Sign to stay valid.
        ASSERT_TRUE(Sign(*key, WwwPath(dir + L"/src/crclist")));
        // `attributes` lands on the root element after qn_serial and must start with a space.
        ServeSignedConfig(dir, "<rilvane_config run_path='game.exe' qn_serial='" + std::to_string(serial) + "'" +
                                   attributes + "><foreground_patch crcpatch_url='" + WideToUtf8(Url(dir + L"/src")) +
                                   "'/></rilvane_config>",
                          *key);
    }
    void ServeSignedConfig(const std::wstring& dir, const std::string& xml, const TestKey& key) {
        // Served before signing: Sign reads the file from the www folder and writes its .sig
        // beside it, so this order decides which bytes the signature covers.
        const std::wstring url = Serve(dir + L"/cfg.xml", xml);
        if (h.CurrentSettings().remote_config_path != url) h.Settings().remote_config_path = url;
        ASSERT_TRUE(Sign(key, WwwPath(dir + L"/cfg.xml")));
    }
    // A fresh start on an empty game folder holding `files`, on a machine that never ran the patcher.
    void FreshGame(const test::GameFiles& files) {
        // A new engine and a forgotten serial come first, so nothing accepted in an earlier case
        // counts for this one.
        NewEngine();
        h.ForgetAcceptedSerial();
        Empty(h.game.path());
        ASSERT_TRUE(test::WriteGame(h.game.path(), files));
        ASSERT_TRUE(test::WriteTestFile(exe, old_exe));
    }
    std::string Www(const std::wstring& name) { return test::ReadTestFile(WwwPath(name)); }
    // Pads the served ".lz" `name` with 0xFF bytes to kPaddedLz bytes: its header still declares the listed
    // size, but no listed file's ".lz" can be that long.
    static constexpr size_t kPaddedLz = 2000000;
    void PadLz(const std::wstring& name) {
        std::string lz = Www(name);
        // The served file must be shorter than the padded size, or resize would cut it.
        ASSERT_LT(lz.size(), kPaddedLz);
        // Pads with 0xFF after the existing bytes, leaving the .lz header at the front untouched.
        lz.resize(kPaddedLz, '\xFF');
        PutWww(name, lz);
    }
    // Re-signs the configuration of release `dir` with its source moved from nginx to `source`.
    void MoveSource(const std::wstring& dir, const std::wstring& source) {
        std::string xml = Www(dir + L"/cfg.xml");
        const std::string from = WideToUtf8(Url(dir + L"/src"));
        ASSERT_NE(xml.find(from), std::string::npos);
        // Only the first occurrence of the source URL is replaced; the ASSERT above fails the test
        // when it is not there.
        xml.replace(xml.find(from), from.size(), WideToUtf8(source));
        // Re-signed with key 0, the default of Release, because the edit voids the old signature.
        ServeSignedConfig(dir, xml, Key(0));
    }
    // A failed write makes the ASSERT return from PutWww only; the caller carries on.
    void PutWww(const std::wstring& name, const std::string& bytes) { ASSERT_TRUE(servers.PutFile(folder + L"/" + name, bytes)); }
    std::wstring Text(const char* key) const { return h.CurrentSettings().locale.Text(key); }
    std::wstring Format(const char* key, const std::wstring& argument) const {
        return h.CurrentSettings().locale.Format(key, {argument});
    }
};

TEST_F(SignedTest, UpdateThenNoOpRerun) {
    // One of the three files is empty, so the empty-file path runs too.
    const test::GameFiles game = {{L"a.bin", test::TextBytes(40000, 1)},
                                  {L"data/b.bin", test::RecordBytes(70000, 2)},
                                  {L"empty.dat", ""}};
    // Release serial 3, signed by key 0.
    Release(L"r", 3, game);
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    bool config_checked = false, list_checked = false;
    for (const std::string& m : log.Messages()) {
        // rfind at position 0 tests for a prefix: the line must start with the verification text
        // for cfg.xml, whatever key it then names.
        config_checked = config_checked || m.rfind("Imza dogrulandi: cfg.xml (anahtar ", 0) == 0;
        list_checked = list_checked || m.rfind("Imza dogrulandi: crclist (anahtar ", 0) == 0;
    }
    EXPECT_TRUE(config_checked);
    EXPECT_TRUE(list_checked);
    // The accepted serial is stored as "3\r\n".
    EXPECT_EQ(test::ReadTestFile(h.core().SerialPath()), "3\r\n");
    // The check cache vouches with the SHA-256 from the decoding pass.
    const std::string cache = test::ReadTestFile(h.core().CheckCachePath());
    // The cache line holds the content's SHA-256 hex and the path with a backslash.
    EXPECT_NE(cache.find("#sha256 " + Sha256Hex(game.at(L"data/b.bin")) + " data\\b.bin\r\n"), std::string::npos)
        << cache;

    // The same release again: nothing to do, nothing read again.
    NewEngine();
    test::LogCapture rerun;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    EXPECT_EQ(h.engine().GetStatus().detail_text, Text("QN_UP_TO_DATE"));
    // The check summary counts three files and none to fetch, zero bytes.
    EXPECT_TRUE(rerun.Contains("Kontrol: 3 dosyadan 0 tanesi guncellenecek (0 B)"));
}

TEST_F(SignedTest, KeyRotation) {
    // The configuration by the first listed key, the list by the second: both count.
    const test::GameFiles game = {{L"a.bin", test::TextBytes(5000, 3)}};
    Release(L"r", 1, game);
    // Replaces the list's key-0 signature with one by key 1, so the configuration and the list are
    // verified by different trusted keys.
    ASSERT_TRUE(Sign(Key(1), WwwPath(L"r/src/crclist")));
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
}

TEST_F(SignedTest, ListFromAMirrorIsCheckedByTheMirrorsSignature) {
    // The source is down, so the list and its signature come from the mirror; a list changed there is refused.
    const test::GameFiles game = {{L"a.bin", test::TextBytes(20000, 6)}};
    ASSERT_TRUE(Publish(L"m/src", game, 2));
    ASSERT_TRUE(Sign(Key(0), WwwPath(L"m/src/crclist")));
    // The primary source is the fault server answering 503, and the mirror is the same published
    // folder on nginx.
    ServeSignedConfig(L"m",
                      "<rilvane_config run_path='game.exe' qn_serial='2'><foreground_patch crcpatch_url='" +
                          WideToUtf8(FaultUrl(L"status=503", L"m/src")) + "'><mirror url='" +
                          WideToUtf8(Url(L"m/src")) + "'/></foreground_patch></rilvane_config>",
                      Key(0));
    {
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFinished();
        ExpectGame(game);
        EXPECT_TRUE(log.Contains("Liste aynadan alindi: " + WideToUtf8(Url(L"m/src")) + "/"));
    }
    std::string list = Www(L"m/src/crclist");
    // Turns the listed size 20000 into 30000 by changing the byte after the found space, its first
    // digit.
    list[list.find(" 20000 ") + 1] = '3';
    PutWww(L"m/src/crclist", list);
    // An empty game folder: after the refusal nothing may have been placed there.
    FreshGame({});
    ASSERT_TRUE(h.Run());
    ExpectFailure(Text("QN_SIGNATURE_BAD") + L"\ncrclist: imza belgeyle uyuşmuyor (belge değiştirilmiş)");
    ExpectGame({});
}

TEST_F(SignedTest, DeltaIndexIsCoveredByTheSignedList) {
    // A large file changed a little: it comes from blocks. Then an index swapped on the way (its own
    // container beside it) does not match the signed list's token, and the file comes whole.
    const std::string old_pack = test::RecordBytes(600000, 7);
    std::string pack = old_pack;
    // 5000 bytes at offset 300000 change, so only the blocks around that offset differ from the
    // installed file.
    pack.replace(300000, 5000, test::RandomBytes(5000, 8));
    const test::GameFiles game = {{L"pack.bin", pack}};
    // Serial 3 with 4096-byte blocks; at 600000 bytes the file is larger than one block and gets
    // its delta files.
    ASSERT_TRUE(Publish(L"d/src", game, 3, 4096));
    ASSERT_TRUE(Sign(Key(0), WwwPath(L"d/src/crclist")));
    ServeSignedConfig(L"d",
                      "<rilvane_config run_path='game.exe' qn_serial='3'><foreground_patch crcpatch_url='" +
                          WideToUtf8(Url(L"d/src")) + "'/></rilvane_config>",
                      Key(0));
    // Confirms the list carries a delta= token before the test relies on it.
    ASSERT_NE(Www(L"d/src/crclist").find(" delta="), std::string::npos);
    // The old version is installed, so blocks it already holds can be reused.
    FreshGame({{L"pack.bin", old_pack}});
    {
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFinished();
        ExpectGame(game);
        bool assembled = false;
        // Looks for a pack.bin delta line that also holds " indirildi (".
        for (const std::string& m : log.Messages())
            assembled = assembled || (m.rfind("Delta: pack.bin: ", 0) == 0 && m.find(" indirildi (") != std::string::npos);
        EXPECT_TRUE(assembled);
    }
    // The index and container of another version of the file, served under the signed list.
    std::string other = pack;
    // A second version changed near offset 100000, published apart only to obtain its .qnd and
    // .qnb files.
    other.replace(100000, 5000, test::RandomBytes(5000, 9));
    ASSERT_TRUE(Publish(L"e/src", {{L"pack.bin", other}}, 3, 4096));
    // Both files are swapped into the signed release's folder while its list stays the same, so
    // the index no longer matches the hash the list carries.
    PutWww(L"d/src/pack.bin.qnd", Www(L"e/src/pack.bin.qnd"));
    PutWww(L"d/src/pack.bin.qnb", Www(L"e/src/pack.bin.qnb"));
    FreshGame({{L"pack.bin", old_pack}});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    // The run still finishes with the right content, taken as a whole file.
    ExpectGame(game);
    EXPECT_TRUE(log.Contains(
        "Delta: pack.bin: blok dizininin SHA-256 degeri listedekinden farkli; tam dosya indiriliyor"));
}

TEST_F(SignedTest, AttacksAreRefused) {
    // The versions differ only in a.bin, so a refused run must leave both files exactly as
    // installed.
    const test::GameFiles installed = {{L"a.bin", test::TextBytes(30000, 4)}, {L"data/b.bin", "unchanged"}};
    const test::GameFiles next = {{L"a.bin", test::TextBytes(30000, 5)}, {L"data/b.bin", "unchanged"}};
    // The list's line for a.bin as the publisher wrote it, and the same without its SHA-256.
    const auto without_hash = [&](std::string list) {
        const size_t at = list.find("sha256=");
        // Replaces "sha256=", its 64 hex digits and the next two characters with "0 0", removing
        // the hash from the first entry that has one.
        list.replace(at, 7 + 64 + 2, "0 0");
        return list;
    };
    using Attack = std::function<void(SignedTest*, const std::wstring& dir)>;
    struct Case {
        const char* name;
        Attack attack;
        std::wstring message;
    };
    // Messages are built once before the loop from the current locale; each tampering runs after
    // Release has published and signed that case's folder.
    const Case cases[] = {
        {"one byte of the configuration changed",
         [](SignedTest* t, const std::wstring& dir) {
             std::string xml = t->Www(dir + L"/cfg.xml");
             // Turns the 'g' of the first "game.exe" into 'f', one byte the signature no longer
             // covers.
             xml[xml.find("game.exe")] = 'f';
             t->PutWww(dir + L"/cfg.xml", xml);
         },
         Text("QN_SIGNATURE_BAD") + L"\ncfg.xml: imza belgeyle uyuşmuyor (belge değiştirilmiş)"},
        {"one byte of a list changed",
         [](SignedTest* t, const std::wstring& dir) {
             std::string list = t->Www(dir + L"/src/crclist");
             // Turns the listed size 30000 into 40000.
             list[list.find(" 30000 ") + 1] = '4';
             t->PutWww(dir + L"/src/crclist", list);
         },
         Text("QN_SIGNATURE_BAD") + L"\ncrclist: imza belgeyle uyuşmuyor (belge değiştirilmiş)"},
        {"a game file with the listed CRC-32 and size but other bytes",
         [&](SignedTest* t, const std::wstring& dir) {
             test::TempDir work;
             const std::wstring raw = work.File(L"a.bin");
             ASSERT_TRUE(test::WriteTestFile(raw, next.at(L"a.bin")));
             // signing.py rewrites the file in place with the genuine size and CRC-32 but other
             // bytes, as the ASSERTs below confirm. An ASSERT failure ends only this lambda, and
             // the case still runs.
             ASSERT_TRUE(RunSigning("forge " + Quoted(test::UnixPath(raw)) + " 100"));
             const std::string forged = test::ReadTestFile(raw);
             ASSERT_EQ(forged.size(), next.at(L"a.bin").size());
             ASSERT_EQ(Crc32(forged.data(), forged.size()), Crc32(next.at(L"a.bin").data(), forged.size()));
             // Replaces the published .lz, while the signed list keeps the genuine SHA-256.
             ASSERT_TRUE(test::CompressLz(raw, t->WwwPath(dir + L"/src/a.bin.lz")));
         },
         Format("QN_HASH_MISMATCH", L"a.bin")},
        {"the configuration's signature missing",
         [](SignedTest* t, const std::wstring& dir) { DeleteFileW(t->WwwPath(dir + L"/cfg.xml.sig").c_str()); },
         Text("QN_SIGNATURE_MISSING") + L"\ncfg.xml: HTTP 404 (dosya sunucuda yok)"},
        {"the list's signature missing",
         [](SignedTest* t, const std::wstring& dir) { DeleteFileW(t->WwwPath(dir + L"/src/crclist.sig").c_str()); },
         Text("QN_SIGNATURE_MISSING") + L"\ncrclist: HTTP 404 (dosya sunucuda yok)"},
        {"the configuration signed by a key the skin does not list",
         [](SignedTest* t, const std::wstring& dir) { ASSERT_TRUE(Sign(Key(2), t->WwwPath(dir + L"/cfg.xml"))); },
         Text("QN_SIGNATURE_BAD") + L"\ncfg.xml: imza bu patcherın tanıdığı bir anahtarla atılmamış"},
        {"the list signed by a key the skin does not list",
         [](SignedTest* t, const std::wstring& dir) { ASSERT_TRUE(Sign(Key(2), t->WwwPath(dir + L"/src/crclist"))); },
         Text("QN_SIGNATURE_BAD") + L"\ncrclist: imza bu patcherın tanıdığı bir anahtarla atılmamış"},
        {"a page instead of a signature",
         [](SignedTest* t, const std::wstring& dir) { t->PutWww(dir + L"/cfg.xml.sig", "<html>404</html>"); },
         Text("QN_SIGNATURE_BAD") +
             L"\ncfg.xml: imza dosyası tanınmıyor (ilk satır \"quenlor-signature 1\" değil)"},
        {"an entry without SHA-256 in a signed list",
         [&](SignedTest* t, const std::wstring& dir) {
             // The edited list is re-signed with key 0, so its signature is valid and only the
             // missing hash remains to refuse it.
             t->PutWww(dir + L"/src/crclist", without_hash(t->Www(dir + L"/src/crclist")));
             ASSERT_TRUE(Sign(Key(0), t->WwwPath(dir + L"/src/crclist")));
         },
         Format("QN_HASH_MISSING", L"a.bin") + L"\ncrclist"},
        {"the signed list of an older release",
         [&](SignedTest* t, const std::wstring& dir) {
             // Publishes serial 1 of the installed files over the case's source and signs it,
             // while the configuration still names serial 2.
             ASSERT_TRUE(t->Publish(dir + L"/src", installed, 1));
             ASSERT_TRUE(Sign(Key(0), t->WwwPath(dir + L"/src/crclist")));
         },
         Text("QN_ROLLBACK") + L"\ncrclist: qn_serial 1, yapılandırmanın 2"},
        {"a 200 answer without a length that goes on past what the listed file can take",
         [](SignedTest* t, const std::wstring& dir) {
             t->PadLz(dir + L"/src/a.bin.lz");
             // The padded .lz is served through the fault server, which ignores ranges and sends
             // no length, so only the bytes that arrive reveal the overrun.
             t->MoveSource(dir, t->FaultUrl(L"range=ignore;length=none", dir + L"/src"));
         },
         Text("FAILED_DOWNLOAD_FILE") + L"\na.bin: yanıt listedeki dosyanın sıkıştırılmış halinden uzun"},
        {"a 200 answer whose length is more than the listed file can take",
         [](SignedTest* t, const std::wstring& dir) {
             t->PadLz(dir + L"/src/a.bin.lz");
             // Same padding, answered whole with its length of 2000000 bytes, which the expected
             // message names.
             t->MoveSource(dir, t->FaultUrl(L"range=ignore", dir + L"/src"));
         },
         Text("FAILED_DOWNLOAD_FILE") + L"\na.bin: sunucunun bildirdiği boyut listedeki dosyaya sığmaz (2000000 bayt)"},
        {"a 206 answer whose total is more than the listed file can take",
         [](SignedTest* t, const std::wstring& dir) { t->PadLz(dir + L"/src/a.bin.lz"); },
         Text("FAILED_DOWNLOAD_FILE") + L"\na.bin: sunucunun bildirdiği boyut listedeki dosyaya sığmaz (2000000 bayt)"},
        {"an .lz whose header declares another size, from the only source",
         [](SignedTest* t, const std::wstring& dir) {
             test::TempDir work;
             const std::wstring raw = work.File(L"a.bin");
             // 30001 bytes against the listed 30000, so the new .lz header declares a size the
             // list does not.
             ASSERT_TRUE(test::WriteTestFile(raw, test::TextBytes(30001, 5)));
             ASSERT_TRUE(test::CompressLz(raw, t->WwwPath(dir + L"/src/a.bin.lz")));
         },
         Text("FAILED_DOWNLOAD_FILE") + L"\na.bin: dosya boyutu farklı"},
        {"a signed configuration whose serial is no number",
         [](SignedTest* t, const std::wstring& dir) {
             std::string xml = t->Www(dir + L"/cfg.xml");
             // Replaces the 13 characters of qn_serial='2' with qn_serial='2x' and re-signs, so
             // only the value itself is at fault.
             xml.replace(xml.find("qn_serial='2'"), 13, "qn_serial='2x'");
             t->ServeSignedConfig(dir, xml, Key(0));
         },
         Text("QN_INVALID_CONFIG") + L"\nqn_serial geçersiz"},
    };
    int n = 0;
    // Each case gets a fresh game and its own folder c1, c2, …, so files changed by one case never
    // reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshGame(installed);
        const std::wstring dir = L"c" + std::to_wstring(++n);
        Release(dir, 2, next);
        c.attack(this, dir);
        // Run must return true even for a refused update; the refusal is read from the engine
        // status.
        ASSERT_TRUE(h.Run());
        ExpectFailure(c.message);
        // Nothing placed and no restart, whatever stage refused.
        ExpectGame(installed);
        ExpectNotRestarted();
    }
}

TEST_F(SignedTest, BadMirrorIsSetAsideAndTheFileComesFromTheGoodOne) {
    const test::GameFiles installed = {{L"a.bin", test::TextBytes(30000, 4)}};
    const test::GameFiles next = {{L"a.bin", test::TextBytes(30000, 5)}};
    FreshGame(installed);
    // Publishes m/src and its configuration; the configuration is replaced below so that m/bad
    // becomes the source.
    Release(L"m", 2, next);
    // The source serves the genuine signed list, and an a.bin that passes CRC-32 and size but not SHA-256;
    // its mirror serves the release as published.
    for (const wchar_t* name : {L"crclist", L"crclist.sig"}) ASSERT_TRUE(servers.PutFile(folder + L"/m/bad/" + name, Www(std::wstring(L"m/src/") + name)));
    test::TempDir work;
    const std::wstring raw = work.File(L"a.bin");
    ASSERT_TRUE(test::WriteTestFile(raw, next.at(L"a.bin")));
    // Forged to keep the genuine size and CRC-32 of a.bin.
    ASSERT_TRUE(RunSigning("forge " + Quoted(test::UnixPath(raw)) + " 100"));
    ASSERT_TRUE(test::CompressLz(raw, WwwPath(L"m/bad/a.bin.lz")));
    // m/bad is the source and m/src its mirror, under a configuration signed by key 0.
    ServeSignedConfig(L"m",
                      "<rilvane_config run_path='game.exe' qn_serial='2'><foreground_patch crcpatch_url='" +
                          WideToUtf8(Url(L"m/bad")) + "'><mirror url='" + WideToUtf8(Url(L"m/src")) +
                          "'/></foreground_patch></rilvane_config>",
                      Key(0));
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(next);
    EXPECT_TRUE(test::StartsWithAny(log.Messages(), "SHA-256 uyusmadi: a.bin "));
    // Expects the set-aside line to name m/bad's URL with a trailing slash.
    EXPECT_TRUE(log.Contains("Ayna bir sure kullanilmayacak: " + WideToUtf8(Url(L"m/bad")) + "/ (bozuk veri)"));
    ExpectNotRestarted();
}

TEST_F(SignedTest, NothingIsWrittenThroughAJunctionInTheGameFolder) {
    const test::GameFiles installed = {{L"a.bin", "first"}, {L"data/b.bin", test::TextBytes(30000, 4)}};
    const test::GameFiles next = {{L"a.bin", "first"}, {L"data/b.bin", test::TextBytes(30000, 5)}};
    struct Case {
        const char* name;
        const wchar_t* link;  // the folder of the game that becomes a link to a folder outside
        std::wstring message;
    };
    // For "data" the link replaces a folder holding a file to update; for "temp" the folder holds
    // no b.bin, so the move below is skipped.
    const Case cases[] = {
        {"a game folder", L"data", L"data\\b.bin"},
        {"the temp folder", L"temp", L"temp"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshGame(installed);
        const std::wstring dir = L"j" + std::to_wstring(++n);
        Release(dir, 2, next);
        // The folder moves outside the game and a link takes its place, as a local user could plant one.
        test::TempDir outside;
        const std::wstring inside = JoinPath(h.game.path(), c.link);
        if (FileExists(JoinPath(inside, L"b.bin")))
            ASSERT_TRUE(MoveFileExW(JoinPath(inside, L"b.bin").c_str(), outside.File(L"b.bin").c_str(), 0));
        // The result is not checked; for "data" the folder is empty after the move, freeing its
        // name for the link.
        RemoveDirectoryW(inside.c_str());
        // The link is made from the Linux side with ln -s, giving the game's folder name to a path
        // that leads outside.
        ASSERT_EQ(test::RunLinuxShell("ln -s " + Quoted(test::UnixPath(outside.path())) + " " +
                                          Quoted(test::UnixPath(h.game.path()) + "/" + WideToUtf8(c.link)),
                                      nullptr, kScriptTimeoutMs),
                  0);
        // Recorded before the run to compare with afterwards.
        const std::string outside_before = test::ReadTestFile(outside.File(L"b.bin"));
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFailure(Text("FAILED_WRITE_FILE") + L"\n" + c.message +
                      L": oyun klasöründeki bir bağlantı (junction/symlink) yazılanı başka bir yere götürür: " + inside);
        // Nothing went through the link: the folder outside holds what it held.
        EXPECT_EQ(test::ReadTestFile(outside.File(L"b.bin")), outside_before);
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        FindHandle find(FindFirstFileW(outside.File(L"*").c_str(), &found));
        if (find) {
            do {
                // Names starting with '.' are skipped, which also drops the self and parent
                // entries.
                if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
            } while (FindNextFileW(find.get(), &found));
        }
        // Expects exactly b.bin when it was moved out, and nothing at all otherwise.
        EXPECT_EQ(names, std::vector<std::wstring>(FileExists(outside.File(L"b.bin")) ? 1 : 0, L"b.bin"));
        EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"a.bin")), "first");
        ExpectNotRestarted();
        // The link goes, not what it leads to.
        ASSERT_EQ(test::RunLinuxShell("rm " + Quoted(test::UnixPath(h.game.path()) + "/" + WideToUtf8(c.link)),
                                      nullptr, kScriptTimeoutMs),
                  0);
    }
}

TEST_F(SignedTest, OlderReleaseReplayedAfterANewerOne) {
    const test::GameFiles first = {{L"a.bin", test::TextBytes(20000, 6)}};
    const test::GameFiles second = {{L"a.bin", test::TextBytes(20000, 7)}};
    Release(L"r1", 1, first);
    // Release 1's signed configuration and signature are kept to be replayed later.
    const std::string first_config = Www(L"r1/cfg.xml"), first_signature = Www(L"r1/cfg.xml.sig");
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    // A new engine for release 2, reading the same folders.
    NewEngine();
    Release(L"r2", 2, second);
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(second);

    // A man in the middle answers with the first release, its signatures all valid.
    PutWww(L"r2/cfg.xml", first_config);
    // Release 1's documents now sit at release 2's address, where the settings already point.
    PutWww(L"r2/cfg.xml.sig", first_signature);
    NewEngine();
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    // Refused through the serial kept from release 2, although every signature is valid.
    ExpectFailure(Text("QN_ROLLBACK") + L"\nqn_serial 1, daha önce kabul edilen 2");
    EXPECT_TRUE(log.Contains("Eski yapilandirma reddedildi: qn_serial 1, kabul edilen 2"));
    ExpectGame(second);

    // The same release again is no rollback.
    NewEngine();
    // Republishes r2, restoring its own configuration and signature.
    Release(L"r2", 2, second);
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    // An equal serial is accepted, and the stored value stays 2.
    EXPECT_EQ(test::ReadTestFile(h.core().SerialPath()), "2\r\n");
}

TEST_F(SignedTest, ReleasesBoundToWhatTheyAreFor) {
    // Each attack serves documents that are validly signed by a listed key, but belong elsewhere or elsewhen.
    const test::GameFiles installed = {{L"a.bin", test::TextBytes(30000, 12)}};
    const test::GameFiles next = {{L"a.bin", test::TextBytes(30000, 13)}};
    const test::GameFiles other = {{L"b.bin", test::TextBytes(9000, 14)}};
    // The configuration of release 2 with `root` on its root element; `sources` as (folder, pin or "").
    const auto config = [](SignedTest* t, const std::string& root,
                           const std::vector<std::pair<std::wstring, std::string>>& sources) {
        // Each source with a non-empty pin also gets a qn_list_sha256 attribute.
        std::string xml = "<rilvane_config run_path='game.exe' qn_serial='2'" + root + ">";
        for (const auto& [folder, pin] : sources)
            xml += "<foreground_patch crcpatch_url='" + WideToUtf8(t->Url(folder)) + "'" +
                   (pin.empty() ? "" : " qn_list_sha256='" + pin + "'") + "/>";
        return xml + "</rilvane_config>";
    };
    struct Case {
        const char* name;
        // Serves the attack in the folder `dir`, where release 2 of `next` is published and signed; returns
        // the refusal expected.
        std::function<std::wstring(SignedTest*, const std::wstring& dir)> attack;
    };
    const Case cases[] = {
        {"another channel's signed configuration",
         [&](SignedTest* t, const std::wstring& dir) {
             t->ServeSignedConfig(dir, config(t, " qn_channel='beta'", {{dir + L"/src", ""}}), Key(0));
             // The expected message names "live" as the patcher's channel; this test does not
             // change the channel setting.
             return t->Text("QN_WRONG_CHANNEL") + L"\nqn_channel: kanal \"beta\", bu patcherın kanalı \"live\"";
         }},
        {"another channel's signed list",
         [&](SignedTest* t, const std::wstring& dir) {
             // Prepends a channel line and re-signs, so the list is validly signed but belongs to
             // another channel.
             t->PutWww(dir + L"/src/crclist", "# qn_channel beta\n" + t->Www(dir + L"/src/crclist"));
             EXPECT_TRUE(Sign(Key(0), t->WwwPath(dir + L"/src/crclist")));
             return t->Text("QN_WRONG_CHANNEL") + L"\ncrclist: kanal \"beta\", bu patcherın kanalı \"live\"";
         }},
        {"another source's signed list in place of the pinned one",
         [&](SignedTest* t, const std::wstring& dir) {
             EXPECT_TRUE(t->Publish(dir + L"/other", other, 2));
             EXPECT_TRUE(Sign(Key(0), t->WwwPath(dir + L"/other/crclist")));
             const std::string own = t->Www(dir + L"/src/crclist"), foreign = t->Www(dir + L"/other/crclist");
             // Pins both lists by their real hashes, then serves the other source's list and
             // signature under the first source: the signature still holds, the pin does not, and
             // the message names the first source.
             t->ServeSignedConfig(dir,
                                  config(t, "", {{dir + L"/src", Sha256Hex(own)}, {dir + L"/other", Sha256Hex(foreign)}}),
                                  Key(0));
             t->PutWww(dir + L"/src/crclist", foreign);
             t->PutWww(dir + L"/src/crclist.sig", t->Www(dir + L"/other/crclist.sig"));
             return t->Text("QN_LIST_MISMATCH") + L"\ncrclist (kaynak 1): SHA-256 " + Utf8ToWide(Sha256Hex(foreign)) +
                    L", yapılandırmanın " + Utf8ToWide(Sha256Hex(own));
         }},
        {"an older signed release on a fresh install whose skin names a minimum serial",
         [&](SignedTest* t, const std::wstring&) {
             // Nothing is served differently: the skin's minimum of 5 is above the release's
             // serial 2.
             t->h.Settings().min_serial = 5;
             return t->Text("QN_ROLLBACK") + L"\nqn_serial 2, daha önce kabul edilen 5";
         }},
        {"an expired configuration",
         [&](SignedTest* t, const std::wstring& dir) {
             // An expiry in the past.
             t->ServeSignedConfig(dir, config(t, " qn_expires='2020-01-31T12:00:00Z'", {{dir + L"/src", ""}}), Key(0));
             return t->Text("QN_CONFIG_EXPIRED") + L"\nqn_expires";
         }},
        {"an expiry that is no time",
         [&](SignedTest* t, const std::wstring& dir) {
             // A day February never has, so the value cannot be read as a time.
             t->ServeSignedConfig(dir, config(t, " qn_expires='2099-02-30T12:00:00Z'", {{dir + L"/src", ""}}), Key(0));
             return t->Text("QN_INVALID_CONFIG") + L"\nqn_expires geçersiz (beklenen biçim: YYYY-AA-GGTSS:DD:SSZ)";
         }},
        {"one of two required keys",
         [&](SignedTest* t, const std::wstring&) {
             // Two valid signatures required while the configuration carries one.
             t->h.Settings().update_threshold = 2;
             return t->Text("QN_SIGNATURE_BAD") + L"\ncfg.xml: yeterli imza yok: 1 anahtarın imzası geçerli, 2 gerekli";
         }},
        {"two lines of the same key where two keys are required",
         [&](SignedTest* t, const std::wstring& dir) {
             t->h.Settings().update_threshold = 2;
             // A second line by key 0 still counts as one key.
             EXPECT_TRUE(AddSignature(Key(0), t->WwwPath(dir + L"/cfg.xml")));
             return t->Text("QN_SIGNATURE_BAD") + L"\ncfg.xml: yeterli imza yok: 1 anahtarın imzası geçerli, 2 gerekli";
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshGame(installed);
        // Reset before each case, as some cases raise these settings and every case expects a
        // threshold of 1 and no minimum unless it sets them itself.
        h.Settings().min_serial = 0;
        h.Settings().update_threshold = 1;
        const std::wstring dir = L"b" + std::to_wstring(++n);
        Release(dir, 2, next);
        // The case serves its change after Release and returns the refusal it expects.
        const std::wstring message = c.attack(this, dir);
        ASSERT_TRUE(h.Run());
        ExpectFailure(message);
        ExpectGame(installed);
        ExpectNotRestarted();
    }
}

TEST_F(SignedTest, PinnedListsAndTwoKeysTogether) {
    // Signed by both keys a skin asks for, each list pinned, another channel's skin and tree: all is taken.
    const test::GameFiles game = {{L"a.bin", test::TextBytes(7000, 15)}, {L"b.bin", test::TextBytes(8000, 16)}};
    // Two sources at serial 4, one file each.
    ASSERT_TRUE(Publish(L"k/src", {{L"a.bin", game.at(L"a.bin")}}, 4));
    ASSERT_TRUE(Publish(L"k/more", {{L"b.bin", game.at(L"b.bin")}}, 4));
    for (const wchar_t* list : {L"k/src/crclist", L"k/more/crclist"}) {
        // The channel line goes in before signing and before the pins are taken, so signatures and
        // pins both cover the final list.
        PutWww(list, "# qn_channel beta\n" + Www(list));
        // Signed by key 1, then a key-0 line is added: two trusted keys on each list.
        ASSERT_TRUE(Sign(Key(1), WwwPath(list)));
        ASSERT_TRUE(AddSignature(Key(0), WwwPath(list)));
    }
    ServeSignedConfig(L"k",
                      "<rilvane_config run_path='game.exe' qn_serial='4' qn_channel='beta' "
                      "qn_expires='2999-01-01T00:00:00Z'><foreground_patch crcpatch_url='" +
                          WideToUtf8(Url(L"k/src")) + "' qn_list_sha256='" + Sha256Hex(Www(L"k/src/crclist")) +
                          "'/><foreground_patch crcpatch_url='" + WideToUtf8(Url(L"k/more")) + "' qn_list_sha256='" +
                          Sha256Hex(Www(L"k/more/crclist")) + "'/></rilvane_config>",
                      Key(0));
    // The configuration likewise carries key 0 and then key 1.
    ASSERT_TRUE(AddSignature(Key(1), WwwPath(L"k/cfg.xml")));
    h.Settings().update_threshold = 2;
    h.Settings().channel = "beta";
    // A minimum equal to the release's serial does not refuse it.
    h.Settings().min_serial = 4;
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    bool both = false;
    // A cfg.xml verification line that also holds ", " names more than one key.
    for (const std::string& m : log.Messages())
        both = both || (m.rfind("Imza dogrulandi: cfg.xml (anahtar ", 0) == 0 && m.find(", ") != std::string::npos);
    EXPECT_TRUE(both);
}

TEST_F(SignedTest, ListRefusedAtOneAddressIsTakenFromTheNext) {
    // The source serves a changed list; its mirror the signed one: the run finishes from the mirror.
    const test::GameFiles game = {{L"a.bin", test::TextBytes(20000, 17)}};
    ASSERT_TRUE(Publish(L"n/src", game, 2));
    ASSERT_TRUE(Sign(Key(0), WwwPath(L"n/src/crclist")));
    ASSERT_TRUE(Publish(L"n/mirror", game, 2));
    ASSERT_TRUE(Sign(Key(0), WwwPath(L"n/mirror/crclist")));
    // The pin is taken from the source's list as published, before the change below.
    ServeSignedConfig(L"n",
                      "<rilvane_config run_path='game.exe' qn_serial='2'><foreground_patch crcpatch_url='" +
                          WideToUtf8(Url(L"n/src")) + "' qn_list_sha256='" + Sha256Hex(Www(L"n/src/crclist")) +
                          "'><mirror url='" + WideToUtf8(Url(L"n/mirror")) + "'/></foreground_patch></rilvane_config>",
                      Key(0));
    std::string list = Www(L"n/src/crclist");
    // 20000 becomes 30000, which breaks both the source's signature and its pin.
    list[list.find(" 20000 ") + 1] = '3';
    PutWww(L"n/src/crclist", list);
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(log.Contains("Liste reddedildi: " + WideToUtf8(Url(L"n/src")) + "/"));
    EXPECT_TRUE(log.Contains("Liste aynadan alindi: " + WideToUtf8(Url(L"n/mirror")) + "/"));

    // Refused at every address: the refusal of a list that arrived is the one shown.
    PutWww(L"n/mirror/crclist", list);
    // The mirror now serves the same changed list, so no address holds a list that passes.
    FreshGame({});
    ASSERT_TRUE(h.Run());
    ExpectFailure(Text("QN_SIGNATURE_BAD") + L"\ncrclist: imza belgeyle uyuşmuyor (belge değiştirilmiş)");
    ExpectGame({});
}

TEST_F(SignedTest, AcceptedSerialIsKeptInTwoPlaces) {
    const test::GameFiles first = {{L"a.bin", test::TextBytes(5000, 18)}};
    Release(L"s4", 4, first);
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    // temp\ deleted (or its serial file): the registry copy still counts, and the loss is logged.
    ASSERT_TRUE(DeleteFileW(h.core().SerialPath().c_str()));
    NewEngine();
    // Serial 3 with other content, below the 4 already accepted, after only the file copy of that
    // serial was deleted.
    Release(L"s3", 3, {{L"a.bin", test::TextBytes(5000, 19)}});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFailure(Text("QN_ROLLBACK") + L"\nqn_serial 3, daha önce kabul edilen 4");
    EXPECT_TRUE(log.Contains("Uyari: Quenlor.serial yok (0); daha once kabul edilen 4 sayiliyor"));
    // Release 4's file stays in place.
    ExpectGame(first);
    // The same release again is taken, and both places hold it.
    NewEngine();
    Release(L"s4", 4, first);
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    // The file copy of the serial is written again.
    EXPECT_EQ(test::ReadTestFile(h.core().SerialPath()), "4\r\n");
}

TEST_F(SignedTest, LocalFileMadeToPassTheCrcIsReplaced) {
    // An update without signatures once placed a forged file; the signed check does not take it for current,
    // even though the check cache (of that older run) vouches for its CRC-32.
    const test::GameFiles game = {{L"a.bin", test::TextBytes(20000, 8)}};
    const std::wstring local = JoinPath(h.game.path(), L"a.bin");
    ASSERT_TRUE(test::WriteTestFile(local, game.at(L"a.bin")));
    // Forges the local copy in place, keeping the genuine size and CRC-32.
    ASSERT_TRUE(RunSigning("forge " + Quoted(test::UnixPath(local)) + " 10"));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(local.c_str(), GetFileExInfoStandard, &data));
    // The 64-bit last-write time built from its two 32-bit halves, the high half shifted up 32
    // bits, as the cache line stores it.
    const uint64_t time = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
    ASSERT_TRUE(CreateDirectories(h.temp_dir()));
    // A cache line of size, time, CRC-32 and path that vouches for the forged file, so a check by
    // CRC-32 alone would take it as current.
    ASSERT_TRUE(test::WriteTestFile(JoinPath(h.temp_dir(), L"Quenlor.cache"),
                                    "QNC1\r\n20000 " + std::to_string(time) + " " +
                                        FormatHex32(Crc32(game.at(L"a.bin").data(), 20000)) + " a.bin\r\n"));
    Release(L"r", 1, game);
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(log.Contains("Yerel dosya SHA-256 uyusmuyor (CRC-32 uyuyor): a.bin"));
    // One file of 20000 bytes is fetched: 20000 / 1024 is about 19.53, shown as 19,5 KB.
    EXPECT_TRUE(log.Contains("Kontrol: 1 dosyadan 1 tanesi guncellenecek (19,5 KB)"));
}

TEST_F(SignedTest, PatcherSignedByItsConfiguration) {
    Serve(L"patch/Quenlor.exe", new_exe);
    // The patcher's URL, CRC-32 and SHA-256 sit on the configuration's root, so its signature
    // covers them.
    const std::string patcher = " qn_patcher_url='" + WideToUtf8(Url(L"patch/Quenlor.exe")) + "' qn_patcher_crc32='" +
                                FormatHex32(new_crc) + "' qn_patcher_sha256='" + Sha256Hex(new_exe) + "'";
    Release(L"r", 1, {{L"a.bin", "123456789"}}, patcher);
    ASSERT_TRUE(h.Run());
    // A restart shows the new patcher was taken.
    ExpectRestarted();
}

TEST_F(SignedTest, PatcherLzBoundBySignedSize) {
    test::TempDir work;
    ASSERT_TRUE(test::WriteTestFile(work.File(L"Quenlor.exe"), new_exe));
    ASSERT_TRUE(test::CompressLz(work.File(L"Quenlor.exe"), WwwPath(L"patch/Quenlor.exe.lz")));
    // Points at the compressed patcher and adds qn_patcher_size, the size of new_exe.
    const std::string patcher = " qn_patcher_url='" + WideToUtf8(Url(L"patch/Quenlor.exe.lz")) +
                                "' qn_patcher_crc32='" + FormatHex32(new_crc) + "' qn_patcher_sha256='" +
                                Sha256Hex(new_exe) + "' qn_patcher_size='" + std::to_string(new_exe.size()) + "'";
    Release(L"r", 1, {{L"a.bin", "123456789"}}, patcher);
    ASSERT_TRUE(h.Run());
    ExpectRestarted();
}

TEST_F(SignedTest, PatcherSignedByTheList) {
    const test::GameFiles game = {{L"Quenlor.exe", new_exe}, {L"a.bin", test::TextBytes(3000, 9)}};
    Release(L"r", 1, game);
    ASSERT_TRUE(h.Run());
    ExpectRestarted();
    // Only a.bin is compared in the game folder.
    ExpectGame({{L"a.bin", game.at(L"a.bin")}});
}

TEST_F(SignedTest, PatcherRefusals) {
    test::TempDir work;
    const std::wstring forged_path = work.File(L"forged.exe");
    ASSERT_TRUE(test::WriteTestFile(forged_path, new_exe));
    // Forged in place; the ASSERT below confirms its CRC-32 equals the configured one.
    ASSERT_TRUE(RunSigning("forge " + Quoted(test::UnixPath(forged_path)) + " 200"));
    const std::string forged = test::ReadTestFile(forged_path);
    ASSERT_EQ(Crc32(forged.data(), forged.size()), new_crc);
    Serve(L"patch/forged.exe", forged);
    const std::string forged_address = WideToUtf8(Url(L"patch/forged.exe"));
    // A build with other bytes, so its CRC-32 is not the configured one.
    Serve(L"patch/other.exe", old_exe + "another build");
    const std::string other_address = WideToUtf8(Url(L"patch/other.exe"));
    // A small .lz whose header declares nearly 4 GiB: refused before a byte is decoded.
    Serve(L"patch/bomb.exe.lz", std::string("\xF0\xFF\xFF\xFF", 4) + std::string(64, '\x11'));
    const std::string bomb_address = WideToUtf8(Url(L"patch/bomb.exe.lz"));
    const std::string missing_address = WideToUtf8(Url(L"patch/missing.exe"));
    // Patcher attributes at `address` with the genuine CRC-32 and SHA-256; `extra` must start with
    // a space.
    const auto patcher = [&](const std::string& address, const std::string& extra = "") {
        return " qn_patcher_url='" + address + "' qn_patcher_crc32='" + FormatHex32(new_crc) +
               "' qn_patcher_sha256='" + Sha256Hex(new_exe) + "'" + extra;
    };
    // The signed size, added to one of the two bomb cases; both expect the same message.
    const std::string sized = " qn_patcher_size='" + std::to_string(new_exe.size()) + "'";
    struct Case {
        const char* name;
        std::string attributes;
        std::wstring message;
    };
    const Case cases[] = {
        {"an executable forged to the configured CRC-32",
         " qn_patcher_url='" + forged_address + "' qn_patcher_crc32='" + FormatHex32(new_crc) +
             "' qn_patcher_sha256='" + Sha256Hex(new_exe) + "'",
         Format("QN_HASH_MISMATCH", L"Quenlor.exe") + L"\n" + Utf8ToWide(forged_address)},
        {"a signed configuration without the patcher's SHA-256",
         " qn_patcher_url='" + forged_address + "' qn_patcher_crc32='" + FormatHex32(new_crc) + "'",
         Format("QN_HASH_MISSING", L"Quenlor.exe") + L"\nqn_patcher_sha256"},
        {"a patcher that cannot be obtained", patcher(missing_address),
         Text("QN_PATCHER_UNAVAILABLE") + L"\n" + Utf8ToWide(missing_address) + L": HTTP 404 (dosya sunucuda yok)"},
        {"an executable with another CRC-32", patcher(other_address),
         Format("QN_HASH_MISMATCH", L"Quenlor.exe") + L"\n" + Utf8ToWide(other_address)},
        {"a patcher bomb against the signed size", patcher(bomb_address, sized),
         Format("QN_HASH_MISMATCH", L"Quenlor.exe") + L"\n" + Utf8ToWide(bomb_address) +
             L": .lz 4294967280 bayt bildiriyor"},
        {"a patcher bomb where no size is signed", patcher(bomb_address),
         Format("QN_HASH_MISMATCH", L"Quenlor.exe") + L"\n" + Utf8ToWide(bomb_address) +
             L": .lz 4294967280 bayt bildiriyor"},
    };
    int n = 0;
    // Each case gets its own folder c1, c2, … and a fresh game.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshGame({{L"a.bin", "123456789"}});
        Release(L"c" + std::to_wstring(++n), 1, {{L"a.bin", "123456789"}}, c.attributes);
        ASSERT_TRUE(h.Run());
        ExpectFailure(c.message);
        ExpectNotRestarted();
        // After every refusal, no new patcher file may be left behind.
        EXPECT_FALSE(FileExists(h.core().NewPatcherPath()));
    }

    // The list names the patcher; the server answers with a forged one: fetched twice, then refused.
    FreshGame({});
    // The list names the genuine patcher; its .lz is then replaced by the forged build, while the
    // signed list's hash stays the genuine one.
    Release(L"list", 1, {{L"Quenlor.exe", new_exe}});
    ASSERT_TRUE(test::CompressLz(forged_path, WwwPath(L"list/src/Quenlor.exe.lz")));
    ASSERT_TRUE(h.Run());
    ExpectFailure(Format("QN_HASH_MISMATCH", L"Quenlor.exe"));
    ExpectNotRestarted();
    EXPECT_FALSE(FileExists(h.core().NewPatcherPath()));
}

TEST_F(SignedTest, WithoutAKeyTheHashesAreIgnored) {
    // A skin without a key reads the signed layout as before: no signature is asked for, no SHA-256 checked.
    h.Settings().update_keys.clear();
    const test::GameFiles game = {{L"a.bin", test::TextBytes(6000, 10)}};
    Release(L"r", 1, game);
    // Both signatures are removed.
    DeleteFileW(WwwPath(L"r/cfg.xml.sig").c_str());
    DeleteFileW(WwwPath(L"r/src/crclist.sig").c_str());
    std::string list = Www(L"r/src/crclist");
    // Overwrites the first four hex digits of the first SHA-256 with zeros; a run without keys
    // must not notice.
    list.replace(list.find("sha256=") + 7, 4, "0000");
    PutWww(L"r/src/crclist", list);
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    // No serial is stored, and the check cache holds no SHA-256 lines.
    EXPECT_FALSE(FileExists(h.core().SerialPath()));
    EXPECT_EQ(test::ReadTestFile(h.core().CheckCachePath()).find("#sha256"), std::string::npos);
}

// require_https, with and without TLS behind the addresses. The HTTPS server's certificate comes from a test
// root that the test program adds to its Wine prefix's store (never the host's).
class HttpsOnlyTest : public test::ServerTest {
public:
    void SetUp() override {
        ServerTest::SetUp();
        // Stops the test when the shared HTTPS servers did not start.
        ASSERT_TRUE(tls.ok()) << tls.error_utf8();
        h.Settings().require_https = true;
    }
    // Serves `bytes` as `name` in this test's folder on the HTTPS server; returns its address there.
    std::wstring ServeTls(const std::wstring& name, const std::string& bytes) {
        EXPECT_TRUE(tls.PutFile(folder + L"/" + name, bytes));
        return tls.https_url() + L"/" + folder + L"/" + name;
    }
    // A configuration with one source; `attributes` goes on the root element and must start with a
    // space.
    std::string Config(const std::wstring& source, const std::string& attributes = "") {
        return "<rilvane_config run_path='game.exe'" + attributes + "><foreground_patch crcpatch_url='" +
               WideToUtf8(source) + "'/></rilvane_config>";
    }

    // The shared HTTPS servers, beside the plain ones from ServerTest.
    test::TestServers& tls = test::SharedHttpsTestServers();
};

TEST_F(HttpsOnlyTest, PlainHttpAddressesAreRefused) {
    // An https source, so the only plain-http address in each case is the one under test.
    const std::wstring https_source = tls.https_url() + L"/" + folder + L"/src/";
    const std::wstring http_patcher = FaultUrl(L"id=patcher", L"Quenlor.exe");
    struct Case {
        const char* name;
        // Called inside the loop, so a case's configuration is served only when that case runs.
        std::function<std::wstring()> config_address;
        std::wstring detail;
    };
    const Case cases[] = {
        {"the configuration's address", [&] { return FaultUrl(L"id=config", L"cfg.xml"); },
         L"remoteConfigPath: " + FaultUrl(L"id=config", L"cfg.xml")},
        {"a source named by the configuration over https",
         [&] { return ServeTls(L"source.xml", Config(Url(L"src"))); }, L"crcpatch_url: " + Url(L"src") + L"/"},
        {"the patcher's address",
         [&] {
             // An https configuration whose patcher address is plain http through the fault
             // server.
             return ServeTls(L"patcher.xml", Config(https_source, " qn_patcher_url='" + WideToUtf8(http_patcher) +
                                                                      "' qn_patcher_crc32='12345678'"));
         },
         L"qn_patcher_url: " + http_patcher},
        {"the notice's address",
         [&] {
             return ServeTls(L"notice.xml", Config(https_source, " notice_ver='1' notice_url='" +
                                                                     WideToUtf8(FaultUrl(L"id=notice", L"n.html")) + "'"));
         },
         L"notice_url: " + FaultUrl(L"id=notice", L"n.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine per case, pointed at that case's configuration.
        h.NewEngine();
        h.Settings().remote_config_path = c.config_address();
        ASSERT_TRUE(h.Run());
        ExpectFailure(h.CurrentSettings().locale.Text("QN_HTTPS_REQUIRED") + L"\n" + c.detail);
    }
    // Refused before anything is asked of them.
    EXPECT_TRUE(servers.RequestHeads("config").empty());
    EXPECT_TRUE(servers.RequestHeads("patcher").empty());
    EXPECT_TRUE(servers.RequestHeads("notice").empty());
}

TEST_F(HttpsOnlyTest, TrustedCertificateWorksAnUntrustedOneIsRefused) {
    const std::string data = test::TextBytes(12000, 11);
    test::TempDir work;
    ASSERT_TRUE(test::WriteTestFile(work.File(L"a.bin"), data));
    // The .lz is written straight into the HTTPS server's folder on disk, hence the backslashes.
    ASSERT_TRUE(test::CompressLz(work.File(L"a.bin"), JoinPath(tls.www_dir(), folder + L"\\src\\a.bin.lz")));
    // A hand-written unsigned list line: CRC-32 in hex, size, name.
    ServeTls(L"src/crclist", FormatHex32(Crc32(data.data(), data.size())) + " 12000 a.bin\n");
    const std::string config = Config(tls.https_url() + L"/" + folder + L"/src/");
    // The configuration is served over https and names an https source.
    h.Settings().remote_config_path = ServeTls(L"cfg.xml", config);
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame({{L"a.bin", data}});

    // The same configuration behind a certificate of a root the system does not trust.
    h.NewEngine();
    h.pause_hook = [](uint32_t) { return true; };
    // The same folder, reached through the address whose certificate comes from an untrusted root.
    h.Settings().remote_config_path = tls.untrusted_https_url() + L"/" + folder + L"/cfg.xml";
    ASSERT_TRUE(h.Run());
    const std::wstring error = h.engine().GetStatus().error_text;
    // Wine names the refusal a secure channel error; Windows names the untrusted root.
    EXPECT_TRUE(error == h.CurrentSettings().locale.Text("REMOTE_CONFIG_OPEN_ERROR") + L"\n" + WinHttpErrorText(12157) ||
                error == h.CurrentSettings().locale.Text("REMOTE_CONFIG_OPEN_ERROR") + L"\n" + WinHttpErrorText(12045))
        << WideToUtf8(error);
    // The run ends without success.
    EXPECT_EQ(h.DoneResult(), 0);
}

}  // namespace
}  // namespace qn

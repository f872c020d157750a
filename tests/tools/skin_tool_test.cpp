// quenlor-tool skin, run as an operator runs it: the program with its arguments, its exit code and what it
// prints. Skins are small folders made in the test; programs are PE files built byte by byte (pe_fixture.h).
// What the Windows loader makes of the written programs is tested under Wine (skin_tool_win_test.cpp).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/text.h"
#include "pe_fixture.h"
#include "skin/package.h"
#include "support/picture_fixtures.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qn::test {
namespace {

// Byte-for-byte conversions between text and bytes with no encoding step, so PNG data and package
// bytes pass through unchanged.
std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::vector<uint8_t> AsBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// lstat also counts a dangling symbolic link as existing. The tests use this to prove that no
// output or temporary file was left.
bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

struct Result {
    // Stays -1 when the spawn fails or the child ends on a signal, so such a run never matches an
    // expected 0, 1 or 2.
    int code = -1;
    std::string out;
    std::string err;
};

// The files of a working skin: a url file, a 40 x 30 background and a layout without controls.
std::map<std::string, std::string> MinimalSkin() {
    // background_image 'main' is met by main.png, a 40 x 30 solid picture; the "a 40 x 30 window"
    // expectations come from this size.
    return {{"rilvanepatch.url.xml", "<url remoteConfigPath='http://127.0.0.1:9/c.xml'/>"},
            {"skin.xml", "<skin background_image='main'/>"},
            {"main.png", AsText(SolidPng(40, 30, 0xFF102030))}};
}

// Each test gets its own temporary folder, and every skin, program and output it makes lives
// there, so tests never see each other's files.
class SkinToolTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // An ASSERT inside a void helper ends only the helper, not the calling test. The path is
    // streamed so a failed write names its file.
    void Write(const std::string& path, const std::string& bytes) { ASSERT_TRUE(WriteTestFile(Utf8ToWide(path), bytes)) << path; }
    void Write(const std::string& path, const std::vector<uint8_t>& bytes) { Write(path, AsText(bytes)); }

    // A skin folder `name` holding `files` (an empty text leaves the file out).
    std::string SkinFolder(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string folder = Path(name);
        // The mkdir result is ignored. A repeated name would add files to an existing folder, so
        // callers pass a new name each time.
        mkdir(folder.c_str(), 0755);
        for (const auto& file : files)
            if (!file.second.empty()) Write(folder + "/" + file.first, file.second);
        return folder;
    }
    // MinimalSkin with `changes` (an empty text removes the file).
    std::string Skin(const std::string& name, std::map<std::string, std::string> changes = {}) {
        std::map<std::string, std::string> files = MinimalSkin();
        // A change replaces a MinimalSkin text or adds a file. An empty text is kept here and then
        // skipped by SkinFolder, which is how a case removes a file.
        for (const auto& change : changes) files[change.first] = change.second;
        return SkinFolder(name, files);
    }

    // Runs the tool with `args`; `env` entries "NAME=VALUE" set a variable, "NAME" removes it.
    Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> environment;
        // Starts from the test process's own environment, so the tool sees PATH and the rest
        // unless a case changes them.
        for (char** e = environ; *e; ++e) environment.push_back(*e);
        for (const std::string& change : env) {
            // The name is everything before the first '='. For an entry without '=', find gives
            // npos and substr takes the whole text, so "QN_WINE" yields QN_WINE.
            const std::string name = change.substr(0, change.find('='));
            // Removes each entry that starts with the name plus '=', so unsetting QN_WINE leaves a
            // variable such as QN_WINE64 alone.
            environment.erase(std::remove_if(environment.begin(), environment.end(),
                                             [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; }),
                              environment.end());
            // Only "NAME=VALUE" entries are added back; a bare "NAME" leaves the variable unset,
            // as the "no Wine" render case needs.
            if (change.find('=') != std::string::npos) environment.push_back(change);
        }
        // The tool path is also argv[0], which is the file posix_spawn runs, because posix_spawn
        // does no PATH search.
        std::vector<std::string> command = {QN_TOOL_EXE};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        // These pointers point into the strings of command and environment, so neither vector may
        // change before the spawn.
        for (std::string& part : command) argv.push_back(&part[0]);
        argv.push_back(nullptr);
        for (std::string& part : environment) envp.push_back(&part[0]);
        envp.push_back(nullptr);

        // With files rather than pipes, the parent can wait for the child first and read
        // afterwards; a pipe read only after the wait could fill and stall the child.
        const std::string out_path = Path(".stdout"), err_path = Path(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are opened in the child only. O_TRUNC starts each run with empty
        // files.
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Result result;
        pid_t child = 0;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(child, &status, 0);
            // waitpid blocks until the child ends; only a normal exit yields a code.
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = ReadTestFile(Utf8ToWide(out_path));
        result.err = ReadTestFile(Utf8ToWide(err_path));
        // The capture files are removed after reading, so they do not remain in the test folder
        // between runs.
        unlink(out_path.c_str());
        unlink(err_path.c_str());
        return result;
    }

    // Reads a whole file as bytes, for offset-by-offset comparisons of written programs.
    std::vector<uint8_t> ReadBytes(const std::string& path) { return AsBytes(ReadTestFile(Utf8ToWide(path))); }

    // temp must be declared before dir: members are initialised in declaration order, and dir is
    // built from temp.path().
    TempDir temp;
    std::string dir = WideToUtf8(temp.path());
};

// A line-oriented look at stderr: every line of an error or a warning starts with the program's name.
void ExpectContains(const std::string& text, const std::string& part, const std::string& context) {
    // A plain substring test, so a part may match anywhere, even across lines. On a miss it prints
    // the context, the wanted part and the whole text.
    EXPECT_NE(text.find(part), std::string::npos) << context << "\n  wanted: " << part << "\n  got: " << text;
}

using SkinCommand = SkinToolTest;

// The usage output is the contract here: a missing or unknown subcommand exits 2 and a help
// request exits 0, and each case names one phrase that must appear.
TEST_F(SkinCommand, SubcommandsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;  // in stdout for 0, else in stderr
    };
    // The exit code chooses the stream searched: 0 looks in stdout, any other code in stderr, as
    // the field comment says.
    const Case cases[] = {
        {{"skin"}, 2, "Usage: quenlor-tool skin pack"},
        {{"skin", "--help"}, 0, "quenlor-tool skin embed PROGRAM SKIN_DIR|PACKAGE -o OUT_EXE"},
        {{"skin", "paint"}, 2, "quenlor-tool skin: unknown skin command 'paint' (see quenlor-tool skin --help)"},
        {{"skin", "pack", "--help"}, 0, "Usage: quenlor-tool skin pack SKIN_DIR -o PACKAGE"},
        {{"skin", "check", "-h"}, 0, "--strict"},
        {{"skin", "render", "--help"}, 0, "QN_SKINRENDER"},
        {{"skin", "embed", "--help"}, 0, "sign OUT_EXE again"},
    };
    for (const Case& c : cases) {
        const Result r = Run(c.args);
        // c.args.back() labels a failing case, e.g. "paint" or "-h", since the cases have no name
        // field.
        EXPECT_EQ(r.code, c.code) << c.args.back();
        ExpectContains(c.code == 0 ? r.out : r.err, c.text, c.args.back());
    }
}

using SkinPack = SkinToolTest;

// Packs a three-file folder and compares the result byte by byte with a package built here from
// the format, so the test does not depend on the tool's own writer.
TEST_F(SkinPack, WritesTheFolderAsThePatchersPackage) {
    // One 2 x 2 black PNG serves as the stored background and as the file in the subfolder, which
    // must not be packed.
    const std::string png = AsText(SolidPng(2, 2, 0xFF000000));
    const std::string url = "<url remoteConfigPath='http://h/c.xml'/>";
    const std::string layout = "<skin background_image='main'/>";
    const std::string skin = SkinFolder("skin", {
                                              {"skin.xml", layout}, {"Main.PNG", png}, {"rilvanepatch.url.xml", url}});
    // A subfolder is skipped with a note on stderr, so the summary still counts 3 files.
    mkdir((skin + "/extra").c_str(), 0755);
    Write(skin + "/extra/ignored.png", png);
    const std::string package = Path("skin.qnsk");
    // A file already at the output path is replaced; the exact comparison below shows that none of
    // its bytes survive.
    Write(package, "an older package");

    const Result r = Run({"skin", "pack", skin, "-o", package});
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectContains(r.out, package + ": written, 3 files", "summary");
    ExpectContains(r.err, "note: " + skin + "/extra (a folder) is left out", "subfolder");

    // Entries in file-name order ("Main.PNG" sorts before the lower-case names), stored in lower case.
    std::string expected("QNSK\x01\0\0\0\x03\0\0\0", 12);
    // Expected header: "QNSK", then the 32-bit little-endian values 1 and 3, the second matching
    // the three entries. Each entry is its name length as 16 bits little-endian (one byte and a
    // zero, so names stay under 256 bytes), the name, the data size as 32 bits little-endian, then
    // the data.
    auto entry = [&](const std::string& name, const std::string& data) {
        expected += std::string(1, static_cast<char>(name.size())) + '\0' + name;
        // Example: a size of 300 gives the bytes 0x2C, 0x01, 0x00, 0x00 as shift runs 0, 8, 16,
        // 24; static_cast<char> keeps the low 8 bits of each shifted value.
        for (int shift = 0; shift < 32; shift += 8) expected += static_cast<char>(data.size() >> shift);
        expected += data;
    };
    entry("main.png", png);
    entry("rilvanepatch.url.xml", url);
    entry("skin.xml", layout);
    // The CRC covers every expected byte before it, header included, and is appended in the same
    // little-endian order as the sizes.
    const uint32_t crc = Crc32(expected.data(), expected.size());
    for (int shift = 0; shift < 32; shift += 8) expected += static_cast<char>(crc >> shift);
    EXPECT_EQ(ReadTestFile(Utf8ToWide(package)), expected);
    // The tool writes through PACKAGE.qntmp (see the Refusals messages); after a success that name
    // must be gone.
    EXPECT_FALSE(Exists(package + ".qntmp"));
}

// Each refusal exits with a code and a message, and leaves no output file and no temporary file.
TEST_F(SkinPack, Refusals) {
    const std::string good = Skin("good");
    // An empty text removes the url file from MinimalSkin, which is a skin the patcher refuses.
    const std::string refused = Skin("refused", {{"rilvanepatch.url.xml", ""}});
    // Two names differing only in case would both be stored as a.png, so the tool refuses the
    // folder rather than lose one.
    const std::string twins = Skin("twins", {{"A.png", "1"}, {"a.png", "2"}});
    Write(Path("file.txt"), "x");
    mkdir(Path("out_folder").c_str(), 0755);
    const std::string out = Path("out.qnsk");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string message;
        std::string output;  // must not exist afterwards
    };
    // Missing arguments and unknown options exit 2; failures with the inputs themselves exit 1.
    // Messages are matched as parts of stderr, so the program-name prefix is left out of most of
    // them.
    const Case cases[] = {
        {"no folder", {}, 2, "quenlor-tool skin pack: give one skin folder (see quenlor-tool skin pack --help)", out},
        {"no output", {good}, 2, "give the package to write with -o PACKAGE", out},
        {"unknown option", {good, "-o", out, "--fast"}, 2, "unknown option --fast", out},
        {"-o without a name", {good, "-o"}, 2, "-o needs a value", out},
        {"missing folder", {Path("none"), "-o", out}, 1, "quenlor-tool: " + Path("none") + ": no such skin folder or file", out},
        {"a file", {Path("file.txt"), "-o", out}, 1, Path("file.txt") + ": not a folder; skin pack packs a skin folder", out},
        {"names meeting in lower case", {twins, "-o", out}, 1,
         twins + ": A.png and a.png would both be stored as a.png in the package; rename one of them", out},
        {"a skin the patcher refuses", {refused, "-o", out}, 1,
         refused + ": the patcher refuses this skin: there is no url file (add rilvanepatch.url.xml with "
                   "remoteConfigPath)",
         out},
        {"output is a folder", {good, "-o", Path("out_folder")}, 1,
         Path("out_folder") + ": a folder; give the name of the file to write", Path("out_folder") + ".qntmp"},
        {"output folder missing", {good, "-o", Path("none/out.qnsk")}, 1, Path("none/out.qnsk.qntmp") + ": cannot create",
         Path("none/out.qnsk")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"skin", "pack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        ExpectContains(r.err, c.message, c.name);
        EXPECT_FALSE(Exists(c.output)) << c.name;
        // No case may leave out.qnsk.qntmp. The output-is-a-folder case also checks
        // out_folder.qntmp, the temporary name that output would have had.
        EXPECT_FALSE(Exists(out + ".qntmp")) << c.name;
    }
}

using SkinCheck = SkinToolTest;

// QN_SOURCE_DIR is a string literal joined to "/skins/sample" at compile time. Both shipped skins
// must pass --strict, which refuses any warning, and report fixed figures.
TEST_F(SkinCheck, ShippedSkinsLoadWithoutAWarning) {
    const Result sample = Run({"skin", "check", QN_SOURCE_DIR "/skins/sample", "--strict"});
    EXPECT_EQ(sample.code, 0) << sample.err;
    // Looking for "warning:" on its own also catches a warning printed by a run that still exits
    // 0.
    EXPECT_EQ(sample.err.find("warning:"), std::string::npos) << sample.err;
    ExpectContains(sample.out, "the patcher loads this skin: 32 files, a 1280 x 760 window, 9 controls, 0 warnings", "sample");
    ExpectContains(sample.out, "title \"Rilvane Online\", url file rilvanepatch.url.xml, locale file "
                               "rilvanepatch.locale.xml", "sample");
    ExpectContains(sample.out, "signed updates: off (quenlor.ini gives no update_key", "sample");
    const Result showcase = Run({"skin", "check", QN_SOURCE_DIR "/skins/showcase", "--strict"});
    EXPECT_EQ(showcase.code, 0) << showcase.err;
    EXPECT_EQ(showcase.err.find("warning:"), std::string::npos) << showcase.err;
    ExpectContains(showcase.out, "a 1100 x 630 window", "showcase");
}

// Each case changes MinimalSkin so that one refusal, or a set of warnings, results. Every expected
// line must appear in stderr, and stderr must hold only English lines that start with the
// program's name.
TEST_F(SkinCheck, EveryErrorAndWarningThePatcherGives) {
    const std::string layout_with_warnings =
        "<skin background_image='main'><control type='button' id='A' image='btn_y'/>"
        "<control type='image' id='B' image='broken'/><control type='gauge' id='C' image='bar'/></skin>";
    // The warned skin has button A, whose btn_y pictures are missing; image B, whose broken.png
    // does not decode; gauge C, with no picture bar; and a locale file whose end tag does not
    // match.
    const std::map<std::string, std::string> warned = {{"skin.xml", layout_with_warnings},
                                                       {"broken.png", "not a picture"},
                                                       {"test.locale.xml", "<l><string key='X'>open</l>"}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        bool strict;
        int code;
        std::vector<std::string> errors;  // each in stderr, after "quenlor-tool: " or "warning: " and the folder
        std::string summary;              // in stdout
    };
    const Case cases[] = {
        {"no url file", {{"rilvanepatch.url.xml", ""}}, false, 1,
         {": the patcher refuses this skin: there is no url file (add rilvanepatch.url.xml with remoteConfigPath)"}, ""},
        {"url file does not parse", {{"rilvanepatch.url.xml", "<url a='1'>"}}, false, 1,
         {": the patcher refuses this skin: rilvanepatch.url.xml is not well-formed XML (line 1)"}, ""},
        {"no layout", {{"skin.xml", ""}}, false, 1, {": the patcher refuses this skin: there is no skin.xml (the layout)"}, ""},
        {"layout does not parse", {{"skin.xml", "<skin>\n<control></skin>"}}, false, 1,
         {": the patcher refuses this skin: skin.xml is not well-formed XML (line 2)"}, ""},
        {"no background", {{"main.png", ""}}, false, 1,
         {": the patcher refuses this skin: the background picture \"main\" (background_image of skin.xml) is not in "
          "the skin; add main.png (or .jpg, .bmp, .gif)"}, ""},
        {"background is no picture", {{"main.png", "GIF89a"}}, false, 1,
         {"warning: ", ": main.png: the picture does not decode (PNG, JPEG, BMP or GIF, at most 8192 pixels a side)",
          ": the patcher refuses this skin: the background picture main.png does not decode"}, ""},
        {"a broken key", {{"quenlor.ini", "[patcher]\nupdate_key=ecdsa-p256:AAAA\n"}}, false, 1,
         {": the patcher refuses this skin: quenlor.ini: update_key holds a text that is no public key"}, ""},
        {"warnings", warned, false, 0,
         {": test.locale.xml is not well-formed XML (line 1): the patcher shows its built-in texts",
          ": skin.xml:1: control 1 (button A): no picture btn_y_up (up): the button is not drawn and cannot be clicked",
          ": skin.xml:1: control 1 (button A): no picture btn_y_on (hover)",
          ": broken.png: the picture does not decode",
          ": skin.xml:1: control 3 (gauge C): no picture bar (image): the control draws nothing"},
         "3 controls, 7 warnings"},
        {"warnings, strict", warned, true, 1,
         {": the patcher loads this skin with 7 warnings, and --strict refuses them"}, ""},
        {"no server address", {{"rilvanepatch.url.xml", "<url/>"}}, false, 0,
         {"warning: ", ": rilvanepatch.url.xml gives no remoteConfigPath; the patcher will have no server to update from"},
         "configuration (none)"},
    };
    // index gives each case its own folder (skin0, skin1, ...). Reusing a folder would keep files
    // from the previous case, such as a url file a later case removes.
    int index = 0;
    for (const Case& c : cases) {
        const std::string skin = Skin("skin" + std::to_string(index++), c.changes);
        std::vector<std::string> args = {"skin", "check", skin};
        // --strict turns warnings into a refusal, as the "warnings, strict" case shows with exit 1
        // for the same skin.
        if (c.strict) args.push_back("--strict");
        const Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        for (const std::string& error : c.errors) ExpectContains(r.err, error, c.name);
        // Every case here writes something to stderr, errors and warnings alike, so the
        // program-name prefix is required in all of them.
        ExpectContains(r.err, "quenlor-tool: ", c.name);
        if (!c.summary.empty()) ExpectContains(r.out, c.summary, c.name);
        // One line per message, and English: none of the patcher's own (Turkish) texts.
        for (size_t at = r.err.find('\n'); at != std::string::npos && at + 1 < r.err.size(); at = r.err.find('\n', at + 1))
            EXPECT_EQ(r.err.compare(at + 1, 13, "quenlor-tool:"), 0) << c.name << ": " << r.err;
        // The line loop above stops at a trailing newline (at + 1 < size), so only text that truly
        // begins a new line is checked. A fixed set of the patcher's Turkish words must not appear
        // anywhere.
        for (const char* turkish : {"okunamadı", "görseli", "satir", "Düzenleme", "değil"})
            EXPECT_EQ(r.err.find(turkish), std::string::npos) << c.name << ": " << r.err;
    }
}

// Each misspelling the loader passes over in silence, named with the file, the control and the nearest
// known name. Every row is exactly one warning, so --strict refuses it.
TEST_F(SkinCheck, NamesEveryUnknownNameAndMissingPicture) {
    // A 4 x 4 green PNG, reused under every button picture name the cases need.
    const std::string button_family = AsText(SolidPng(4, 4, 0xFF00FF00));
    const auto layout = [](const std::string& controls) { return "<skin background_image='main'>\n" + controls + "</skin>"; };
    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        std::string warning;
    };
    const Case cases[] = {
        {"misspelled key", {{"quenlor.ini", "[patcher]\ntilte=Game\n"}},
         "quenlor.ini:2: unknown key tilte in [patcher]: the patcher ignores it; did you mean title?"},
        {"misspelled signing key", {{"quenlor.ini", "[patcher]\nupdate_kye=ecdsa-p256:x\n"}},
         "quenlor.ini:2: unknown key update_kye in [patcher]: the patcher ignores it; did you mean update_key?"},
        {"section named otherwise", {{"quenlor.ini", "[Patcher settings]\nupdate_key=ecdsa-p256:x\n"}},
         "quenlor.ini:1: unknown section [Patcher settings]: the patcher reads none of its keys; did you mean [patcher]?"},
        {"key before any section", {{"quenlor.ini", "close_on_start=0\n"}},
         "quenlor.ini:1: key close_on_start stands before any section: the patcher ignores it (put it under [patcher])"},
        {"url file attribute", {{"rilvanepatch.url.xml", "<url remoteConfigPath='http://127.0.0.1:9/c.xml' languagePth='x'/>"}},
         "rilvanepatch.url.xml:1: unknown attribute languagePth: the patcher ignores it; did you mean languagePath?"},
        {"root attribute", {{"skin.xml", "<skin background_image='main' feed_ulr='x'/>"}},
         "skin.xml:1: unknown attribute feed_ulr: the patcher ignores it; did you mean feed_url?"},
        {"element", {{"skin.xml", layout("<contrl type='text' id='TEXT_MAIN'/>\n")}},
         "skin.xml:2: unknown element <contrl>: the patcher skips it; did you mean <control>?"},
        {"control attribute", {{"skin.xml", layout("<control type='text' id='TEXT_MAIN' colour='#ffffff'/>\n")}},
         "skin.xml:2: control 1 (text TEXT_MAIN): unknown attribute colour: the patcher ignores it; did you mean color?"},
        {"control type", {{"skin.xml", layout("<control type='guage' id='PROGRESS_MAIN' image='main'/>\n")}},
         "skin.xml:2: control 1 (guage PROGRESS_MAIN): unknown control type \"guage\": the control is neither drawn "
         "nor clickable; did you mean gauge? (types: button, text, gauge, iframe, image)"},
        {"button id", {{"skin.xml", layout("<control type='button' id='STRAT' image='b'/>\n")}, {"b.png", button_family}},
         "skin.xml:2: control 1 (button STRAT): id STRAT means nothing to the patcher: the button has no link_url or "
         "exec_path either, so a click does nothing; did you mean START?"},
        {"id on another type", {{"skin.xml", layout("<control type='text' id='START' text='x'/>\n")}},
         "skin.xml:2: control 1 (text START): id START acts on a button control; on a text it means nothing"},
        {"text that is no key", {{"skin.xml", layout("<control type='text' id='TEXT_SUB' text='RILVANE_MIAN'/>\n")}},
         "skin.xml:2: control 1 (text TEXT_SUB): text \"RILVANE_MIAN\" is no locale key: the patcher shows it as "
         "written; did you mean RILVANE_MAIN?"},
        {"misspelled locale key", {{"x.locale.xml", "<l>\n<string key='QN_UP_TO_DAET'>Güncel</string></l>"}},
         "x.locale.xml:2: locale key QN_UP_TO_DAET is read by neither the patcher nor skin.xml; did you mean "
         "QN_UP_TO_DATE?"},
        {"locale element", {{"x.locale.xml", "<l><strng key='QN_NEWS'>Haber</strng></l>"}},
         "x.locale.xml:1: unknown element <strng>: the patcher skips it; did you mean <string>?"},
        {"disabled picture of START",
         {{"skin.xml", layout("<control type='button' id='START' image='s'/>\n")},
          {"s_up.png", button_family}, {"s_on.png", button_family}, {"s_dn.png", button_family}},
         "skin.xml:2: control 1 (button START): no picture s_ds (disabled): a disabled button looks like an enabled one"},
        {"hover picture", {{"skin.xml", layout("<control type='button' id='EXIT' image='e'/>\n")},
          {"e_up.png", button_family}, {"e_dn.png", button_family}},
         "skin.xml:2: control 1 (button EXIT): no picture e_on (hover): the up picture shows instead"},
        {"empty gauge picture", {{"skin.xml", layout("<control type='gauge' id='PROGRESS_MAIN' image='main' image_empty='bar_bg'/>\n")}},
         "skin.xml:2: control 1 (gauge PROGRESS_MAIN): no picture bar_bg (image_empty): nothing shows under the gauge"},
    };
    // Each case again gets a fresh folder, names0, names1, ..., so the files of one case cannot
    // reach the next.
    int index = 0;
    for (const Case& c : cases) {
        const std::string skin = Skin("names" + std::to_string(index++), c.changes);
        const Result r = Run({"skin", "check", skin, "--strict"});
        EXPECT_EQ(r.code, 1) << c.name << ": " << r.err;
        // The whole warning line is matched, from the program name to the newline, so any extra
        // text on that line fails the case.
        ExpectContains(r.err, "quenlor-tool: warning: " + skin + ": " + c.warning + "\n", c.name);
        // The stdout summary must count exactly one warning. Under --strict that single warning is
        // what makes the exit code 1.
        ExpectContains(r.out, ", 1 warnings\n", c.name);
    }

    // A button family with all four pictures, one picture for every state, a link button of the operator's
    // own and a locale key that skin.xml uses: nothing to say.
    const Result clean = Run({"skin", "check", Skin("clean", {
        {"skin.xml", layout("<control type='button' id='START' image='s' enable_on_complete='1'/>\n"
                            "<control type='button' id='FORUM' image='one' link_url='https://127.0.0.1/forum'/>\n"
                            "<control type='text' id='TEXT_MAIN' text='MY_LABEL'/>\n")},
        {"s_up.png", button_family}, {"s_on.png", button_family}, {"s_dn.png", button_family},
        {"s_ds.png", button_family}, {"one.png", button_family},
        {"x.locale.xml", "<l><string key='MY_LABEL'>Merhaba</string></l>"}}), "--strict"});
    // The clean skin must pass --strict and print nothing at all on stderr, not even a note.
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

// skin new: a starter skin of the asked size that the patcher loads without a warning, written only into a
// new or empty folder; sizes outside the limits are refused.
TEST_F(SkinCheck, StarterSkinLoadsWithoutAWarning) {
    // --size takes WIDTHxHEIGHT; the check that follows must report the same 1024 x 600 window and
    // the title given here.
    const Result made = Run({"skin", "new", Path("starter"), "--size", "1024x600", "--title", "Test Game"});
    EXPECT_EQ(made.code, 0) << made.err;
    const Result check = Run({"skin", "check", Path("starter"), "--strict"});
    EXPECT_EQ(check.code, 0) << check.err;
    ExpectContains(check.out, "a 1024 x 600 window, 6 controls, 0 warnings", "starter");
    ExpectContains(check.out, "title \"Test Game\"", "starter");
    EXPECT_EQ(check.err, "");

    // A second run into the same folder, now holding the starter files, is refused with exit 1.
    const Result again = Run({"skin", "new", Path("starter")});
    EXPECT_EQ(again.code, 1);
    ExpectContains(again.err, Path("starter") + ": not empty; skin new writes only into a new or empty folder", "again");
    // Each size must fail as a usage error (exit 2): 100x100 and 5000x600 lie outside the limits,
    // "800" has no height, and "800x-1" has a negative one. The folder must not be created.
    for (const char* size : {"100x100", "800", "5000x600", "800x-1"}) {
        const Result refused = Run({"skin", "new", Path(std::string("bad") + size), "--size", size});
        EXPECT_EQ(refused.code, 2) << size;
        EXPECT_FALSE(Exists(Path(std::string("bad") + size))) << size;
    }
}

// skin check accepts a folder, a package or a program carrying a package, and names the input in
// every message. A damaged or foreign input gets the patcher's own reader message after the tool's
// English prefix.
TEST_F(SkinCheck, PackagesAndPrograms) {
    std::vector<SkinPackageEntry> entries;
    // This package is built by the library's serializer from the MinimalSkin files, independently
    // of the pack command.
    for (const auto& file : MinimalSkin()) entries.push_back({file.first, AsBytes(file.second)});
    const std::vector<uint8_t> good = SerializeSkinPackage(entries);
    Write(Path("good.qnsk"), good);
    std::vector<uint8_t> flipped = good;
    // Flipping one bit after serialization breaks the stored CRC; the expected message for this
    // file names the CRC.
    flipped[20] ^= 1;
    Write(Path("flipped.qnsk"), flipped);
    Write(Path("hello.txt"), "hello");
    // Names stored with capitals, as a package made elsewhere may hold them: the locale file is still found
    // by its ending (and read by its stored name), a picture never.
    std::vector<SkinPackageEntry> capitals = entries;
    capitals.push_back({"Game.Locale.xml", AsBytes("<l><string key='QN_NEWS'>Duyurular</string></l>")});
    capitals.push_back({"Extra.png", SolidPng(1, 1, 0)});
    Write(Path("capitals.qnsk"), SerializeSkinPackage(capitals));

    FixtureProgram carrying;
    // The carrier holds the package as an RCDATA resource (type 10) named 900, the resource the
    // tool's messages name. A type 3 resource sits beside it.
    carrying.resources = {{3, 1, 0x409, "icon"}, {10, 900, 0x409, AsText(good)}};
    Write(Path("carrying.exe"), MakeProgram(carrying));
    FixtureProgram bare;
    // Without resource 900, check says which resource it looked for.
    bare.resources = {{3, 1, 0x409, "icon"}};
    Write(Path("bare.exe"), MakeProgram(bare));

    struct Case {
        const char* input;
        int code;
        std::string text;  // stdout for 0, else stderr
    };
    const Case cases[] = {
        {"good.qnsk", 0, "good.qnsk: the patcher loads this skin: 3 files, a 40 x 30 window"},
        {"flipped.qnsk", 1, "flipped.qnsk: not a skin package the patcher can read: Skin paketi bozuk (CRC)."},
        {"hello.txt", 1, "hello.txt: not a skin package the patcher can read: Skin paketi bulunamadi ya da bozuk."},
        {"capitals.qnsk", 0, "locale file Game.Locale.xml"},
        {"carrying.exe", 0, "carrying.exe: the patcher loads this skin: 3 files"},
        {"bare.exe", 1, "bare.exe: holds no skin package (no resource RCDATA 900)"},
        {"none", 1, "none: no such skin folder or file"},
    };
    for (const Case& c : cases) {
        const Result r = Run({"skin", "check", Path(c.input)});
        EXPECT_EQ(r.code, c.code) << c.input << ": " << r.err;
        ExpectContains(c.code == 0 ? r.out : r.err, c.text, c.input);
    }
    // A second run reads the warnings. The capitalised picture name is reported, and the
    // capitalised locale file, which is found by its ending, must not be mentioned.
    const Result capital = Run({"skin", "check", Path("capitals.qnsk")});
    ExpectContains(capital.err, "warning: " + Path("capitals.qnsk") + ": the entry Extra.png has capitals in its name; "
                                "the patcher looks names up in lower case and never finds it", "capitals");
    EXPECT_EQ(capital.err.find("Game.Locale.xml"), std::string::npos) << capital.err;

    // check accepts no -o, and treats one as a usage error with exit 2.
    const Result written = Run({"skin", "check", Path("good.qnsk"), "-o", Path("x")});
    EXPECT_EQ(written.code, 2);
    ExpectContains(written.err, "skin check writes nothing", "-o");
}

// The resources every embed fixture carries: the kind a released patcher has, a second language of the
// package (which must go), and a neighbour of the package (which must stay).
std::vector<FixtureResource> PatcherResources() {
    // Resource 900 appears under two languages with 0x41F listed first. The embed tests expect the
    // package under 0x41F afterwards, with the 0x409 copy gone and type 10 name 901 kept.
    return {{3, 1, 0x409, "icon picture"},
            {14, 1, 0x409, "icon group"},
            {16, 1, 0x409, "version block"},
            {24, 1, 0x409, "<assembly/>"},
            {10, 900, 0x41F, "old package"},
            {10, 900, 0x409, "old package, second language"},
            {10, 901, 0, "another blob"}};
}

using SkinEmbed = SkinToolTest;

// Embeds the same package into programs that differ in format, section order, presence of
// resources and signing. It then checks the section list, the permissions, the resources, the
// untouched bytes and the certificate directory.
TEST_F(SkinEmbed, IntoEachKindOfProgram) {
    const std::string skin = Skin("skin");
    // The package written by pack is the reference: the embedded resource must equal it byte for
    // byte.
    ASSERT_EQ(Run({"skin", "pack", skin, "-o", Path("skin.qnsk")}).code, 0);
    const std::string package = ReadTestFile(Utf8ToWide(Path("skin.qnsk")));
    struct Case {
        const char* name;
        bool pe32_plus;
        bool resources_last;
        bool with_resources;
        bool signed_program;
        std::vector<std::string> sections;
        const char* where;
    };
    // When the resources are not last, the old section is renamed .oldrsrc and a new .rsrc is
    // appended after .reloc. When they are last, the list stays as it was. Without resources,
    // .rsrc is simply appended.
    const Case cases[] = {
        {"PE32+, resources before the relocations", true, false, true, false, {".text", ".oldrsrc", ".reloc", ".rsrc"},
         "in a new section after the last one"},
        {"PE32, resources before the relocations", false, false, true, false, {".text", ".oldrsrc", ".reloc", ".rsrc"},
         "in a new section after the last one"},
        {"PE32, resources last", false, true, true, false, {".text", ".rsrc"}, "in the last section"},
        {"PE32+, no resources yet", true, false, false, false, {".text", ".reloc", ".rsrc"},
         "in a new section after the last one"},
        {"PE32+, signed", true, true, true, true, {".text", ".rsrc"}, "in the last section"},
    };
    for (const Case& c : cases) {
        FixtureProgram program;
        program.pe32_plus = c.pe32_plus;
        program.resources_last = c.resources_last;
        program.with_resources = c.with_resources;
        program.signed_program = c.signed_program;
        // A program without resources gets none; the tool builds a new tree, and the package is
        // then looked up under language 0.
        if (c.with_resources) program.resources = PatcherResources();
        const std::vector<uint8_t> original = MakeProgram(program);
        const std::string in = Path("in.exe"), out = Path("out.exe");
        Write(in, original);
        // The output must take over the input's permission bits, checked through st_mode & 07777
        // below.
        chmod(in.c_str(), 0750);

        const Result r = Run({"skin", "embed", in, skin, "-o", out});
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        // The format named in the summary follows the fixture's header: PE32+ reads as x86-64 and
        // PE32 as i386.
        ExpectContains(r.out, std::string(c.pe32_plus ? "(PE32+ (x86-64))" : "(PE32 (i386))") +
                                  ", the skin as resource RCDATA 900 " + c.where, c.name);
        ExpectContains(r.out, "read back and checked", c.name);
        const std::vector<uint8_t> written = ReadBytes(out);
        EXPECT_EQ(SectionNames(written), c.sections) << c.name;
        struct stat info;
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0750u) << c.name;
        EXPECT_FALSE(Exists(out + ".qntmp")) << c.name;

        // The package, under the language it had; its second language gone; every other resource as it was.
        std::string data;
        // Language 0 is used when the input had no resource tree; otherwise the package keeps
        // 0x41F, its first language.
        ASSERT_TRUE(FindFixtureResource(written, 10, 900, c.with_resources ? 0x41F : 0, &data)) << c.name;
        EXPECT_TRUE(data == package) << c.name;
        EXPECT_FALSE(FindFixtureResource(written, 10, 900, 0x409, &data)) << c.name;
        if (c.with_resources) {
            for (const FixtureResource& kept : PatcherResources()) {
                // The package itself was compared above; every other resource must come back under
                // its type, name and language with identical bytes.
                if (kept.type == 10 && kept.name == 900) continue;
                ASSERT_TRUE(FindFixtureResource(written, kept.type, kept.name, kept.language, &data)) << c.name;
                EXPECT_EQ(data, kept.data) << c.name;
            }
        }
        // Code and relocations keep their bytes at their offsets; a new section only adds to the end.
        const size_t kept_bytes = c.resources_last ? 0x200 : original.size() - kFixtureText - (c.signed_program ? 64 : 0);
        EXPECT_TRUE(std::equal(original.begin() + kFixtureText, original.begin() + kFixtureText + kept_bytes,
                               written.begin() + kFixtureText)) << c.name;
        // The certificate table is gone, bytes and directory entry.
        const size_t directories = OptionalHeaderAt(written) + (c.pe32_plus ? 112 : 96);
        EXPECT_EQ(Read32(written, directories + 32), 0u) << c.name;
        EXPECT_EQ(Read32(written, directories + 36), 0u) << c.name;
        // A signed input still succeeds, but with a warning naming both files. An unsigned one
        // must leave stderr empty.
        if (c.signed_program) {
            ExpectContains(r.err, "warning: " + in + " is signed; the copy carries no signature, because a signature "
                                  "cannot match the changed program: sign " + out + " again", c.name);
            EXPECT_EQ(std::string(written.end() - 64, written.end()).find("ZZZZZZZZ"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(r.err, "") << c.name;
        }
        // The written program must also pass skin check as a carrier of the skin.
        const Result check = Run({"skin", "check", out});
        EXPECT_EQ(check.code, 0) << c.name << ": " << check.err;
    }
}

TEST_F(SkinEmbed, AgainIntoTheSameProgramReplacesTheSkinInPlace) {
    FixtureProgram program;
    program.resources = PatcherResources();
    Write(Path("in.exe"), MakeProgram(program));
    const std::string first = Skin("first");
    const std::string second = Skin("second", {{"main.png", AsText(SolidPng(64, 48, 0xFF000000))}});
    // The second embed reads and writes the same path. After the first embed .rsrc is the last
    // section, so the new package replaces it in place and the section count stays at four.
    ASSERT_EQ(Run({"skin", "embed", Path("in.exe"), first, "-o", Path("once.exe")}).code, 0);
    const Result again = Run({"skin", "embed", Path("once.exe"), second, "-o", Path("once.exe")});
    ASSERT_EQ(again.code, 0) << again.err;
    ExpectContains(again.out, "in the last section", "again");
    const std::vector<uint8_t> once = ReadBytes(Path("once.exe"));
    EXPECT_EQ(SectionNames(once), (std::vector<std::string>{".text", ".oldrsrc", ".reloc", ".rsrc"}));
    // A 64 x 48 window can only come from the second skin's background, so the old package is
    // gone.
    ExpectContains(Run({"skin", "check", Path("once.exe")}).out, "a 64 x 48 window", "again");
}

// Every damaged or unsuitable program, or refused skin, must fail with exit 1 and leave neither
// the output nor its temporary file. Usage mistakes exit 2.
TEST_F(SkinEmbed, Refusals) {
    const std::string skin = Skin("skin");
    const std::string refused = Skin("refused", {{"skin.xml", ""}});
    FixtureProgram normal;
    normal.resources = PatcherResources();
    const std::vector<uint8_t> good = MakeProgram(normal);
    // variant copies the normal description, applies one change to the copy and builds it, so each
    // case differs from good in a single field.
    auto variant = [&](auto change) {
        FixtureProgram p = normal;
        change(p);
        return MakeProgram(p);
    };
    // 128 zero bytes with only the MZ mark. The pointer at offset 60 is 0x70, and the bytes there
    // are zero, so no PE signature is found.
    std::vector<uint8_t> mz_only(128, 0);
    mz_only[0] = 'M';
    mz_only[1] = 'Z';
    mz_only[60] = 0x70;  // points past the end
    std::vector<uint8_t> cut = good;
    cut.resize(0x700);  // inside the resources
    std::vector<uint8_t> crowded = good;  // something lives right after the section table
    // A PE32+ optional header is 0xF0 bytes and the normal fixture has three 40-byte section
    // headers (.text, .rsrc, .reloc). table_end is therefore the first byte after the table, and a
    // non-zero byte there leaves no empty room for a fourth header.
    const size_t table_end = OptionalHeaderAt(good) + 0xF0 + 3 * 40;
    crowded[table_end] = 0x42;
    std::vector<uint8_t> damaged = good;  // the first data entry points far outside the image
    // Searches past the code section (0x400 plus its 0x200 bytes) for a resource data entry: an
    // address from 0x2000 to 0x2FFF followed by a size of 12. Byte 3 is the top byte of the
    // little-endian address, so 0x7F makes it at least 0x7F000000.
    for (size_t at = 0x600; at + 4 <= damaged.size(); ++at) {
        if (Read32(damaged, at) >= 0x2000 && Read32(damaged, at) < 0x3000 && Read32(damaged, at + 4) == 12) {
            damaged[at + 3] = 0x7F;  // "icon picture" is 12 bytes long
            break;
        }
    }

    struct Case {
        const char* name;
        std::vector<uint8_t> program;  // empty: no such file
        std::string skin;
        int code;
        std::string message;
    };
    const std::string prefix = Path("in.exe") + ": not a program the tool can skin: ";
    const Case cases[] = {
        {"text", AsBytes("just text"), skin, 1, prefix + "not a Windows program (no MZ header)"},
        {"MZ only", mz_only, skin, 1, prefix + "not a Windows program (no PE header)"},
        {"ARM64", variant([](FixtureProgram& p) { p.machine = 0xAA64; }), skin, 1,
         prefix + "a program for machine type 0xAA64; the tool understands i386 and x86-64 programs"},
        {"DLL", variant([](FixtureProgram& p) { p.characteristics = 0x2022; }), skin, 1, prefix + "a DLL, not a program"},
        {"PE32+ header on i386", variant([](FixtureProgram& p) { p.machine = 0x014C; }), skin, 1,
         prefix + "a PE32+ header on an i386 program"},
        {"cut short", cut, skin, 1, prefix + "section .rsrc lies outside the file"},
        {"damaged resource tree", damaged, skin, 1, prefix + "resource tree damaged (resource data outside the file)"},
        {"no room for a section header", crowded, skin, 1,
         Path("in.exe") + ": cannot take the skin: has no free room in its headers for another section"},
        {"no program", {}, skin, 1, Path("in.exe") + ": cannot open: No such file or directory"},
        {"a skin the patcher refuses", good, refused, 1, refused + ": the patcher refuses this skin: "},
    };
    for (const Case& c : cases) {
        // in.exe is removed before every case, so the no-program case finds no file and no case
        // sees the previous case's program.
        unlink(Path("in.exe").c_str());
        if (!c.program.empty()) Write(Path("in.exe"), c.program);
        const Result r = Run({"skin", "embed", Path("in.exe"), c.skin, "-o", Path("out.exe")});
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        ExpectContains(r.err, "quenlor-tool: " + c.message, c.name);
        EXPECT_FALSE(Exists(Path("out.exe"))) << c.name;
        EXPECT_FALSE(Exists(Path("out.exe.qntmp"))) << c.name;
    }

    // The usage cases need an existing input, so the good program is written back first.
    Write(Path("in.exe"), good);
    struct Usage {
        std::vector<std::string> args;
        std::string message;
    };
    const Usage usages[] = {
        {{Path("in.exe"), "-o", Path("out.exe")}, "give a program and a skin folder or package"},
        {{Path("in.exe"), skin}, "give the program to write with -o OUT_EXE"},
        {{Path("in.exe"), skin, "-o", Path("out.exe"), "--sign"}, "unknown option --sign"},
    };
    for (const Usage& u : usages) {
        std::vector<std::string> args = {"skin", "embed"};
        args.insert(args.end(), u.args.begin(), u.args.end());
        const Result r = Run(args);
        EXPECT_EQ(r.code, 2) << u.message;
        // Usage messages carry the subcommand's full prefix rather than only the program's name.
        ExpectContains(r.err, "quenlor-tool skin embed: " + u.message, u.message);
    }
}

using SkinRender = SkinToolTest;

// The rendering itself needs Wine and the Windows build (skin_tool_win_test.cpp); here, everything that must
// be refused before or around it.
TEST_F(SkinRender, FindsItsRendererAndWineOrSaysWhatIsMissing) {
    // Everything before the renderer would run is checked here: finding the renderer, its header,
    // finding Wine, and the runner's result.
    const std::string skin = Skin("skin");
    // A valid PE32 program, enough to pass the renderer's header check so the cases reach the Wine
    // lookup. QN_WINE points at /bin/false or /bin/true, so no Windows code runs.
    FixtureProgram renderer32;
    renderer32.pe32_plus = false;
    renderer32.resources = {{3, 1, 0x409, "icon"}};
    Write(Path("skinrender32.exe"), MakeProgram(renderer32));
    Write(Path("skinrender.txt"), "not a program");
    // An empty folder used as the whole PATH, so no wine can be found there once QN_WINE is also
    // removed.
    mkdir(Path("empty_bin").c_str(), 0755);
    const std::string out = Path("frame.png");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"no renderer", {skin, "-o", out}, {"QN_SKINRENDER=" + Path("none.exe")}, 1,
         "quenlor-tool: cannot find the patcher's renderer " + Path("none.exe") +
             ": put skinrender.exe beside quenlor-tool, pass --renderer PATH or set QN_SKINRENDER"},
        {"renderer is no program", {skin, "-o", out, "--renderer", Path("skinrender.txt")}, {}, 1,
         Path("skinrender.txt") + ": not the renderer: not a Windows program (no MZ header)"},
        {"QN_WINE cannot run", {skin, "-o", out, "--renderer", Path("skinrender32.exe")}, {"QN_WINE=/nonexistent/wine"}, 1,
         "QN_WINE names /nonexistent/wine, which cannot be run"},
        {"no Wine", {skin, "-o", out, "--renderer", Path("skinrender32.exe")}, {"QN_WINE", "PATH=" + Path("empty_bin")}, 1,
         "skin render runs the patcher's renderer, a Windows program, under Wine, and Wine is not installed: install "
         "it (Debian: apt-get install wine64) or set QN_WINE"},
        {"renderer fails", {skin, "-o", out, "--renderer", Path("skinrender32.exe")}, {"QN_WINE=/bin/false"}, 1,
         Path("skinrender32.exe") + " could not render " + skin + " (exit 1 under /bin/false; its messages are above)"},
        {"renderer writes nothing", {skin, "-o", out, "--renderer", Path("skinrender32.exe")}, {"QN_WINE=/bin/true"}, 1,
         Path("skinrender32.exe") + " ended without writing " + out},
        {"no skin folder", {Path("none"), "-o", out}, {}, 1, Path("none") + ": no such skin folder"},
        {"no output", {skin}, {}, 2, "quenlor-tool skin render: give the PNG to write with -o FRAME.png"},
        {"unknown state", {skin, "-o", out, "--zoom", "2"}, {}, 2, "unknown option --zoom"},
        {"state without its id", {skin, "-o", out, "--hover"}, {}, 2, "--hover needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"skin", "render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // c.env changes only the child's environment: "QN_WINE" alone unsets it, and "PATH=..."
        // replaces the inherited value.
        const Result r = Run(args, c.env);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        ExpectContains(r.err, c.message, c.name);
        // No case may leave frame.png behind, including the /bin/true case, where the runner exits
        // 0 yet writes nothing.
        EXPECT_FALSE(Exists(out)) << c.name;
    }
}

}  // namespace
}  // namespace qn::test

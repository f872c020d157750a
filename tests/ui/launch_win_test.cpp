// Starting programs of the game folder: a real stand-in game records how it was started; the elevation answers
// that Windows gives only on demand come from recorders in place of the system calls.

#include "ui/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "support/temp_dir.h"
#include "test_game.h"

namespace qn {
namespace {

// UTF-8 so failures print paths and non-ASCII arguments readably.
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

using test::GameRecord;

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        game_dir = temp.File(L"Game Folder");
        ASSERT_TRUE(CreateDirectories(JoinPath(game_dir, L"bin")));
        game = JoinPath(game_dir, L"bin\\game.exe");
        ASSERT_TRUE(CopyFileW(JoinPath(ExeDir(), L"qn_test_game.exe").c_str(), game.c_str(), FALSE));
        record_path = temp.File(L"record.txt");
        // The process id plus a counter gives each fixture its own event name, so a signal left
        // from another test or another concurrent test process cannot satisfy WaitForGame.
        static int counter = 0;
        const std::wstring event_name =
            L"Local\\qn_launch_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        game_reported.reset(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
        ASSERT_TRUE(game_reported);
        SetEnvironmentVariableW(L"QN_TEST_GAME_OUT", record_path.c_str());
        SetEnvironmentVariableW(L"QN_TEST_GAME_EVENT", event_name.c_str());
        // A log file per test, so LogText sees only this test's lines; TearDown closes it.
        LogOpen(temp.File(L"launch.log"));
    }
    void TearDown() override { LogClose(); }

    // Waits for the stand-in game to report, then for it to end (so its folder can be removed).
    bool WaitForGame(GameRecord* record) {
        if (WaitForSingleObject(game_reported.get(), 20000) != WAIT_OBJECT_0) return false;
        return test::TakeGameRecord(game_reported.get(), record_path, record);
    }
    // No game reported within a moment. Only used after calls that must not start anything.
    bool GameReported() { return WaitForSingleObject(game_reported.get(), 0) == WAIT_OBJECT_0; }

    // Reads the whole log file as written so far.
    std::string LogText() { return test::ReadTestFile(temp.File(L"launch.log")); }

    test::TempDir temp;
    std::wstring game_dir;  // contains a space, so an unquoted path would split
    std::wstring game;
    std::wstring record_path;
    // The event named in QN_TEST_GAME_EVENT.
    UniqueHandle game_reported;
};

TEST_F(LaunchTest, DirectStartQuotesThePathAndPassesArgumentsUnchanged) {
    struct Case {
        const char* name;
        const wchar_t* arguments;
        const wchar_t* command_tail;  // after the quoted full path
    };
    // Arguments follow the quoted path after exactly one space, verbatim with inner quotes,
    // doubled and trailing spaces; empty arguments add nothing, not even the space.
    const Case cases[] = {
        {"no arguments", L"", L""},
        {"arguments with quotes and spacing", L"-server \"Ana Sunucu\"  --x=1 ", L" -server \"Ana Sunucu\"  --x=1 "},
        {"non-ASCII", L"--ad=Çağrı", L" --ad=Çağrı"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t error = 77;
        ASSERT_TRUE(StartProcess(game, c.arguments, game_dir, &error));
        GameRecord record;
        ASSERT_TRUE(WaitForGame(&record));
        EXPECT_EQ(Narrow(L"\"" + game + L"\"" + c.command_tail), Narrow(record.command_line));
        EXPECT_EQ(Narrow(game_dir), Narrow(record.directory));
    }

    uint32_t error = 0;
    // A missing file reports error 2, and a text file named .exe reports kErrorBadExeFormat.
    EXPECT_FALSE(StartProcess(JoinPath(game_dir, L"missing.exe"), L"", game_dir, &error));
    EXPECT_EQ(2u, error);
    ASSERT_TRUE(test::WriteTestFile(JoinPath(game_dir, L"notes.exe"), "just some text, not a program\r\n"));
    EXPECT_FALSE(StartProcess(JoinPath(game_dir, L"notes.exe"), L"", game_dir, &error));
    EXPECT_EQ(kErrorBadExeFormat, error);
}

TEST_F(LaunchTest, LaunchProgramStartsTheGameInTheGameFolder) {
    // 77 is preset so the check below shows that a successful launch writes 0.
    uint32_t error = 77;
    // The forward slash in the relative path becomes a backslash, and the working directory is the
    // game folder, not bin.
    EXPECT_EQ(LaunchResult::Started, LaunchProgram(nullptr, game_dir, L"bin/game.exe", L"-login \"a b\"", &error));
    EXPECT_EQ(0u, error);
    GameRecord record;
    ASSERT_TRUE(WaitForGame(&record));
    EXPECT_EQ(Narrow(L"\"" + game + L"\" -login \"a b\""), Narrow(record.command_line));
    EXPECT_EQ(Narrow(game_dir), Narrow(record.directory));
}

TEST_F(LaunchTest, ShellRunStartsWithParametersAndReportsFailureWithoutUi) {
    uint32_t error = 77;
    ASSERT_TRUE(ShellRun(nullptr, L"open", game, L"-a \"b c\"", game_dir, &error));
    GameRecord record;
    ASSERT_TRUE(WaitForGame(&record));
    // Only checks that the parameters arrive intact inside the command line, not the exact form of
    // the whole line.
    EXPECT_NE(std::wstring::npos, record.command_line.find(L"-a \"b c\"")) << Narrow(record.command_line);
    EXPECT_EQ(Narrow(game_dir), Narrow(record.directory));

    // With no window given, a missing file comes back as false with error 2.
    EXPECT_FALSE(ShellRun(nullptr, L"open", JoinPath(game_dir, L"missing.exe"), L"", game_dir, &error));
    EXPECT_EQ(2u, error);

    // Asked for, the started process comes back to be waited for (the elevated close mode needs its exit code).
    UniqueHandle process;
    // Hidden so no window appears; the process handle is requested through the last argument.
    ShellRunOptions hidden;
    hidden.show = SW_HIDE;
    ASSERT_TRUE(ShellRun(nullptr, L"open", game, L"", game_dir, &error, hidden, &process));
    ASSERT_TRUE(process);
    ASSERT_TRUE(WaitForGame(&record));
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
}

// Stands in for the system calls of LaunchProgram and records what it was asked.
struct Recorder {
    // direct_ok and shell_ok choose each call's answer, and the matching error is written only on
    // failure, so a success leaves the caller's error value to LaunchProgram.
    bool direct_ok = true;
    uint32_t direct_error = 0;
    bool shell_ok = true;
    uint32_t shell_error = 0;
    // Call counts let each case check that a call happened exactly once or not at all.
    int direct_calls = 0;
    int shell_calls = 0;
    std::wstring direct_path, direct_arguments, direct_dir;
    std::wstring shell_verb, shell_file, shell_parameters, shell_dir;

    // The lambdas capture this, so the Recorder must outlive any use of the returned LaunchCalls.
    LaunchCalls Calls() {
        LaunchCalls calls;
        calls.start_direct = [this](const std::wstring& path, const std::wstring& arguments, const std::wstring& dir,
                                    uint32_t* error) {
            ++direct_calls;
            direct_path = path;
            direct_arguments = arguments;
            direct_dir = dir;
            if (!direct_ok) *error = direct_error;
            return direct_ok;
        };
        calls.shell_run = [this](HWND, const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
                                 const std::wstring& dir, uint32_t* error) {
            ++shell_calls;
            shell_verb = verb;
            shell_file = file;
            shell_parameters = parameters;
            shell_dir = dir;
            if (!shell_ok) *error = shell_error;
            return shell_ok;
        };
        return calls;
    }
};

// The direct start is always tried first. Error 740 leads to a "runas" call: on the program itself
// if its name ends in .exe, in any case, otherwise on the patcher with --qn-run, the quoted
// relative path with backslashes, and the arguments. 193 leads to "open", and any other direct
// error returns without a shell call. 1223 yields Cancelled, other failures Failed.
TEST_F(LaunchTest, LaunchProgramFollowsTheAnswersOfWindows) {
    const std::wstring patcher = ExePath();
    struct Case {
        const char* name;
        const wchar_t* relative;
        const wchar_t* arguments;
        uint32_t direct_error;  // 0: the direct start succeeds
        bool shell_ok;
        uint32_t shell_error;
        LaunchResult result;
        uint32_t error;
        const wchar_t* verb;        // null: no shell call
        bool shell_runs_patcher;    // else the program itself
        const wchar_t* parameters;
        const char* log;  // expected log line text, or null for no log line
    };
    // The reported error is the direct start's error when the shell call succeeds, and the shell's
    // error when it fails; only the runas cases write a log line.
    const Case cases[] = {
        {"direct start", L"bin\\game.exe", L"-x", 0, true, 0, LaunchResult::Started, 0, nullptr, false, L"", nullptr},
        {"elevation of an exe", L"bin\\game.exe", L"-x 1", 740, true, 0, LaunchResult::Started, 740, L"runas", false,
         L"-x 1", "Yonetici izni isteniyor: "},
        {"elevation of an EXE in capitals", L"GAME.EXE", L"", 740, true, 0, LaunchResult::Started, 740, L"runas",
         false, L"", "Yonetici izni isteniyor: "},
        {"elevation through the patcher", L"bin/start.bat", L"-x \"a b\"", 740, true, 0, LaunchResult::Started, 740,
         L"runas", true, L"--qn-run \"bin\\start.bat\" -x \"a b\"", "Yonetici izni isteniyor (patcher uzerinden): "},
        {"relay without arguments has no trailing space", L"start.cmd", L"", 740, true, 0, LaunchResult::Started, 740,
         L"runas", true, L"--qn-run \"start.cmd\"", "Yonetici izni isteniyor (patcher uzerinden): "},
        {"elevation refused", L"bin\\game.exe", L"", 740, false, 1223, LaunchResult::Cancelled, 1223, L"runas", false,
         L"", "Yonetici izni isteniyor: "},
        {"elevated start failed", L"bin\\game.exe", L"", 740, false, 5, LaunchResult::Failed, 5, L"runas", false, L"",
         "Yonetici izni isteniyor: "},
        {"relay refused", L"start.cmd", L"", 740, false, 1223, LaunchResult::Cancelled, 1223, L"runas", true,
         L"--qn-run \"start.cmd\"", "Yonetici izni isteniyor (patcher uzerinden): "},
        {"not executable goes to open", L"readme.txt", L"-x", 193, true, 0, LaunchResult::Started, 193, L"open", false,
         L"-x", nullptr},
        {"open failed", L"readme.txt", L"", 193, false, 1155, LaunchResult::Failed, 1155, L"open", false, L"",
         nullptr},
        {"open refused", L"readme.txt", L"", 193, false, 1223, LaunchResult::Cancelled, 1223, L"open", false, L"",
         nullptr},
        {"direct start cancelled", L"bin\\game.exe", L"", 1223, true, 0, LaunchResult::Cancelled, 1223, nullptr, false,
         L"", nullptr},
        {"direct start failed", L"bin\\game.exe", L"", 2, true, 0, LaunchResult::Failed, 2, nullptr, false, L"",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogClose();  // a fresh log per case
        LogOpen(temp.File(L"launch.log"));
        Recorder recorder;
        // A direct_error of 0 in the table means the direct start succeeds.
        recorder.direct_ok = c.direct_error == 0;
        recorder.direct_error = c.direct_error;
        recorder.shell_ok = c.shell_ok;
        recorder.shell_error = c.shell_error;
        // 77 is not a value any case expects, so every case shows the error is always written,
        // e.g. 0 for the plain direct start.
        uint32_t error = 77;
        EXPECT_EQ(c.result, LaunchProgram(nullptr, game_dir, c.relative, c.arguments, &error, recorder.Calls()));
        EXPECT_EQ(c.error, error);

        // The expected full path is built like LaunchProgram's: slashes to backslashes, then
        // joined to the game folder, e.g. "bin/start.bat" becomes game_dir\bin\start.bat.
        std::wstring relative = c.relative;
        for (wchar_t& ch : relative)
            if (ch == L'/') ch = L'\\';
        const std::wstring full = JoinPath(game_dir, relative);
        EXPECT_EQ(1, recorder.direct_calls);
        EXPECT_EQ(Narrow(full), Narrow(recorder.direct_path));
        EXPECT_EQ(Narrow(c.arguments), Narrow(recorder.direct_arguments));
        EXPECT_EQ(Narrow(game_dir), Narrow(recorder.direct_dir));
        if (c.verb) {
            EXPECT_EQ(1, recorder.shell_calls);
            EXPECT_EQ(Narrow(c.verb), Narrow(recorder.shell_verb));
            EXPECT_EQ(Narrow(c.shell_runs_patcher ? patcher : full), Narrow(recorder.shell_file));
            EXPECT_EQ(Narrow(c.parameters), Narrow(recorder.shell_parameters));
            EXPECT_EQ(Narrow(game_dir), Narrow(recorder.shell_dir));
        } else {
            EXPECT_EQ(0, recorder.shell_calls);
        }
        const std::string log = LogText();
        if (c.log) {
            // The log line ends with the full path and a CRLF.
            EXPECT_NE(std::string::npos, log.find(std::string(c.log) + Narrow(full) + "\r\n")) << log;
            // One is subtracted for the piece after the final line break, so exactly one log line
            // is expected.
            EXPECT_EQ(1u, SplitLines(log).size() - 1) << log;
        } else {
            EXPECT_EQ("", log);
        }
    }
}

TEST_F(LaunchTest, PathsOutsideTheGameFolderAreNeverStarted) {
    // The rejected paths cover empty, leaving the folder directly or through a subfolder, a drive
    // path, a rooted path, a UNC share, an embedded quote, a device name and a stream suffix.
    const wchar_t* rejected[] = {
        L"", L"..\\game.exe", L"bin\\..\\..\\game.exe", L"C:\\Windows\\notepad.exe", L"\\bin\\game.exe",
        L"\\\\server\\share\\game.exe", L"bin\\game.exe\" -evil", L"CON", L"bin\\game.exe:stream",
    };
    for (const wchar_t* path : rejected) {
        SCOPED_TRACE(Narrow(path));
        Recorder recorder;
        uint32_t error = 0;
        // Each fails with ERROR_INVALID_NAME before either start call is made.
        EXPECT_EQ(LaunchResult::Failed, LaunchProgram(nullptr, game_dir, path, L"", &error, recorder.Calls()));
        EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_NAME), error);
        EXPECT_EQ(0, recorder.direct_calls);
        EXPECT_EQ(0, recorder.shell_calls);
    }
}

// The relay skips its own program token, quoted or bare, then takes --qn-run in any case and the
// relative path. The rest becomes the arguments with trailing whitespace dropped.
TEST_F(LaunchTest, RelaySplitsItsOwnCommandLineAndStartsTheProgram) {
    struct Case {
        const char* name;
        const wchar_t* command_line;
        const wchar_t* command_tail;  // after the quoted full path of bin\game.exe
    };
    // Tokens split on spaces or tabs, and a closing quote ends a token even with no space after
    // it; the third case still gets one space before -x.
    const Case cases[] = {
        {"quoted path and arguments", L"\"C:\\Oyun\\patcher.exe\" --qn-run \"bin\\game.exe\" -a \"b c\"  \t\r\n",
         L" -a \"b c\""},
        {"capital option, bare path, tabs", L"patcher.exe\t--QN-RUN\tbin/game.exe", L""},
        {"quote ends a token", L"\"C:\\Oyun Klasoru\\patcher.exe\"--qn-run \"bin\\game.exe\"-x", L" -x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int boxes = 0;
        EXPECT_EQ(0, RunRelayCommandLine(game_dir, c.command_line,
                                         [&](const std::wstring&, const std::wstring&) { ++boxes; }));
        // A successful start shows no message box and returns 0.
        EXPECT_EQ(0, boxes);
        GameRecord record;
        ASSERT_TRUE(WaitForGame(&record));
        EXPECT_EQ(Narrow(L"\"" + game + L"\"" + c.command_tail), Narrow(record.command_line));
        EXPECT_EQ(Narrow(game_dir), Narrow(record.directory));
    }
}

TEST_F(LaunchTest, RelayRefusesBadCommandLinesSilentlyAndReportsFailedStarts) {
    // Each is rejected with 2 and no box: no option, no path, another option, an option with a
    // value, a path leaving the folder, an absolute path, and an empty path.
    const wchar_t* bad_lines[] = {
        L"patcher.exe",
        L"patcher.exe --qn-run",
        L"patcher.exe --qn-close bin\\game.exe",
        L"patcher.exe --qn-run=1 bin\\game.exe",
        L"patcher.exe --qn-run \"..\\game.exe\"",
        L"patcher.exe --qn-run \"C:\\Windows\\notepad.exe\"",
        L"patcher.exe --qn-run \"\"",
    };
    for (const wchar_t* line : bad_lines) {
        SCOPED_TRACE(Narrow(line));
        int boxes = 0;
        EXPECT_EQ(2, RunRelayCommandLine(game_dir, line, [&](const std::wstring&, const std::wstring&) { ++boxes; }));
        EXPECT_EQ(0, boxes);
    }

    ASSERT_TRUE(test::WriteTestFile(JoinPath(game_dir, L"notes.exe"), "just some text, not a program\r\n"));
    struct Case {
        const char* name;
        const wchar_t* path;
        uint32_t error;
    };
    const Case failures[] = {
        {"missing file", L"missing.exe", 2},
        {"a folder is not a file", L"bin", 2},
        {"not a program", L"notes.exe", kErrorBadExeFormat},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::wstring, std::wstring>> boxes;
        // A failed start returns 1 and shows exactly one box.
        EXPECT_EQ(1, RunRelayCommandLine(game_dir, std::wstring(L"patcher.exe --qn-run \"") + c.path + L"\"",
                                         [&](const std::wstring& text, const std::wstring& caption) {
                                             boxes.emplace_back(text, caption);
                                         }));
        ASSERT_EQ(1u, boxes.size());
        // The box text is "Oyun başlatılamadı:", then the full path, a blank line, and the error
        // text; its caption is the patcher's file stem.
        EXPECT_EQ(Narrow(L"Oyun başlatılamadı:\n" + JoinPath(game_dir, c.path) + L"\n\n" + Win32ErrorText(c.error)),
                  Narrow(boxes[0].first));
        EXPECT_EQ(Narrow(FileStem(ExePath())), Narrow(boxes[0].second));
    }
    EXPECT_FALSE(GameReported());
    EXPECT_EQ("", LogText());  // the relay writes no log lines of its own
}

}  // namespace
}  // namespace qn

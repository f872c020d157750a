// Closing programs, on real child processes: politely, by termination, never a reused id or a protected
// name; the close mode's arguments and exit codes; the elevated run's results through its start seam.
#include <windows.h>

#include <gtest/gtest.h>

#include "inuse/child_process.h"
#include "inuse/close.h"
#include "support/temp_dir.h"

namespace qn {
namespace {

using test::ChildProcess;

// Exercises the program-closing code against real test-child processes started through
// ChildProcess; the child's mode decides whether it has a window that honours WM_CLOSE.
// CloseProgram gets a process id and the start time read from the child, and the tests check its
// result and how the child ended. RunCloseCommandLine gets whole command lines and is judged by
// its exit code. CloseProgramsElevated gets a start function in place of the elevation prompt, so
// its close mode runs in an unelevated child whose exit code maps to the kElevated results.
TEST(CloseProgram, PoliteFirstThenTermination) {
    struct Case {
        const char* name;
        const wchar_t* mode;
        long exit_code;  // 0: closed its window itself; 1: terminated by CloseProgram
    };
    const Case cases[] = {
        {"closes on WM_CLOSE", L"window", 0},
        {"ignores WM_CLOSE (terminated after the 3 s wait)", L"stubborn", 1},
        {"no window at all", L"quiet", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child;
        // The %EVENT% argument makes Start wait until the child has signalled readiness before the
        // close begins.
        ASSERT_TRUE(child.Start(std::wstring(c.mode) + L" %EVENT%"));
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ(CloseProgram(child.pid(), child.start_time()), CloseResult::Closed);
        const ULONGLONG took = GetTickCount64() - started;
        // A zero wait is enough here, because the child has already ended when Closed comes back.
        // The exit code tells a polite close (0) from a termination (1).
        EXPECT_EQ(child.ExitCode(0), c.exit_code);
        if (std::wstring(c.mode) == L"stubborn") {
            // A little under the 3 s wait, leaving room for the tick counter's coarse resolution.
            EXPECT_GE(took, 2900u);
        }
        if (std::wstring(c.mode) == L"quiet") {
            EXPECT_LT(took, 2500u);  // nothing to wait for
        }
    }
}

TEST(CloseProgram, OnlyTheProgramThatWasFound) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(L"window %EVENT%"));
    // The id now belongs to a program that started at another time: left alone, and counted as closed.
    EXPECT_EQ(CloseProgram(child.pid(), child.start_time() + 1), CloseResult::Closed);
    EXPECT_TRUE(child.Running());
    // Without a start time nothing shows that the id still belongs to the program that was found: neither
    // asked to close nor terminated.
    EXPECT_EQ(CloseProgram(child.pid(), 0), CloseResult::Failed);
    EXPECT_TRUE(child.Running());
    // An id nobody has.
    EXPECT_EQ(CloseProgram(0x7FFFFFF0, 0), CloseResult::Closed);
    // A process that has ended while we still hold it.
    ChildProcess ended;
    ASSERT_TRUE(ended.Start(L"bad-mode"));
    // The bad-mode child exits 2 by itself. ChildProcess still holds its handle, so its start time
    // can still be read.
    ASSERT_EQ(ended.ExitCode(10000), 2);
    EXPECT_EQ(CloseProgram(ended.pid(), ended.start_time()), CloseResult::Closed);
}

// Exit code 2 marks arguments that cannot be used: no flag, no pid:start pairs, a system id such
// as 4, or an id past 32 bits (4294967296 is 2^32). It stays 2 even when a later well-formed
// program is closed. Gone programs and programs with a different start time give 0. Rows with a
// start time of 0 or this process's own id give 1.
TEST(CloseMode, ArgumentsAndExitCodes) {
    ChildProcess victim, second, stranger, reused;
    ASSERT_TRUE(victim.Start(L"quiet %EVENT%"));
    ASSERT_TRUE(second.Start(L"quiet %EVENT%"));
    ASSERT_TRUE(stranger.Start(L"quiet %EVENT%"));
    const std::wstring own = std::to_wstring(GetCurrentProcessId()) + L":0";
    auto program = [](const ChildProcess& c) { return std::to_wstring(c.pid()) + L":" + std::to_wstring(c.start_time()); };
    struct Case {
        const char* name;
        std::wstring arguments;
        int exit_code;
        const ChildProcess* closed;  // must have ended afterwards
    };
    const Case cases[] = {
        {"no flag", L"1234:0", 2, nullptr},
        {"flag without programs", L"--qn-close", 2, nullptr},
        {"only malformed", L"--qn-close abc", 2, nullptr},
        {"system ids are refused", L"--qn-close 4:0", 2, nullptr},
        {"no colon", L"--qn-close 1234", 2, nullptr},
        {"start time not a number", L"--qn-close 1234:x", 2, nullptr},
        {"id beyond 32 bits", L"--qn-close 4294967296:0", 2, nullptr},
        {"gone process, flag in capitals after other arguments", L"-x --QN-CLOSE 2147483632:0", 0, nullptr},
        {"reused id is left alone", L"--qn-close " + std::to_wstring(stranger.pid()) + L":1", 0, nullptr},
        {"unknown start time is left alone", L"--qn-close " + std::to_wstring(stranger.pid()) + L":0", 1, nullptr},
        {"closes a program", L"--qn-close " + program(victim), 0, &victim},
        {"malformed one first, well-formed one still closed", L"--qn-close 12:ab " + program(second), 2, &second},
        {"never itself", L"--qn-close " + own, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A quoted program path comes first, as in a real command line. The flag may follow other
        // arguments.
        EXPECT_EQ(RunCloseCommandLine(L"\"C:\\game\\Quenlor.exe\" " + c.arguments), c.exit_code);
        if (c.closed) {
            // Quiet children have no window, so closing them means termination, exit code 1.
            EXPECT_EQ(c.closed->ExitCode(5000), 1);
        }
    }
    // stranger was named with a wrong start time and with a zero one, and still runs.
    EXPECT_TRUE(stranger.Running());
}

TEST(CloseMode, ProtectedNamesAreNeverClosed) {
    // A harmless program under a protected name: the elevated instance applies the rules itself.
    test::TempDir dir;
    const std::wstring explorer = dir.File(L"explorer.exe");
    // The copy lives in a temporary folder, yet with the right id and start time it is still
    // refused, so the name alone decides.
    ASSERT_TRUE(CopyFileW(test::TestChildPath().c_str(), explorer.c_str(), FALSE));
    ChildProcess child;
    ASSERT_TRUE(child.Start(L"quiet %EVENT%", explorer));
    EXPECT_EQ(RunCloseCommandLine(L"q.exe --qn-close " + std::to_wstring(child.pid()) + L":" +
                                  std::to_wstring(child.start_time())),
              1);
    EXPECT_TRUE(child.Running());
}

TEST(CloseElevated, ResultsOfTheElevatedRun) {
    ChildProcess victim;
    ASSERT_TRUE(victim.Start(L"quiet %EVENT%"));
    LockingProgram program;
    program.pid = victim.pid();
    program.start_time = victim.start_time();
    program.name = L"victim.exe";
    LockingProgram gone;
    gone.pid = 0x7FFFFFF0;
    // A default LockingProgram has start time 0, so gone is written as 2147483632:0, the decimal
    // form of 0x7FFFFFF0.
    EXPECT_EQ(CloseModeParameters({program, gone}),
              L"--qn-close " + std::to_wstring(program.pid) + L":" + std::to_wstring(program.start_time) +
                  L" 2147483632:0");

    // What the shell's "runas" would start, started plainly: the real close mode in the test child.
    std::wstring seen_parameters;
    auto run_child = [&](const std::wstring& parameters, UniqueHandle* process) {
        seen_parameters = parameters;
        std::wstring command = L"\"" + test::TestChildPath() + L"\" " + parameters;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(test::TestChildPath().c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
            return false;
        // Only the process handle is needed, so the thread handle is closed at once.
        CloseHandle(info.hThread);
        process->reset(info.hProcess);
        return true;
    };
    const ElevatedStartFn start_close_mode = [&](HWND, const std::wstring&, const std::wstring& parameters,
                                                 const std::wstring&, UniqueHandle* process, uint32_t*) {
        return run_child(parameters, process);
    };
    // The child's close mode exits 0 after terminating the victim, which maps to kElevatedClosed
    // under the default wait.
    EXPECT_EQ(CloseProgramsElevated(nullptr, {program}, start_close_mode), kElevatedClosed);
    EXPECT_EQ(victim.ExitCode(5000), 1);
    EXPECT_EQ(seen_parameters, CloseModeParameters({program}));

    LockingProgram system;
    system.pid = 4;
    EXPECT_EQ(CloseProgramsElevated(nullptr, {system}, start_close_mode), kElevatedFailed);  // exits 2

    ChildProcess lingering;  // ended by its owner when the test is over
    struct Case {
        const char* name;
        ElevatedStartFn start;
        DWORD wait_ms;
        int result;
    };
    // The 30000 ms rows fail before any waiting. Only the lingering row reaches the wait, and 200
    // ms runs out because a quiet child never ends by itself.
    const Case cases[] = {
        {"user refused the prompt",
         [](HWND, const std::wstring&, const std::wstring&, const std::wstring&, UniqueHandle*, uint32_t* error) {
             *error = ERROR_CANCELLED;
             return false;
         },
         30000, kElevatedRefused},
        {"shell failed otherwise",
         [](HWND, const std::wstring&, const std::wstring&, const std::wstring&, UniqueHandle*, uint32_t* error) {
             *error = ERROR_FILE_NOT_FOUND;
             return false;
         },
         30000, kElevatedFailed},
        {"started but no process handle",
         [](HWND, const std::wstring&, const std::wstring&, const std::wstring&, UniqueHandle*, uint32_t*) {
             return true;
         },
         30000, kElevatedFailed},
        {"does not end in time",
         [&](HWND, const std::wstring&, const std::wstring&, const std::wstring&, UniqueHandle* process, uint32_t*) {
             HANDLE copy = nullptr;
             // The duplicate is handed over for CloseProgramsElevated to own, while lingering
             // keeps its own handle and ends the child at scope exit.
             if (!lingering.Start(L"quiet %EVENT%") ||
                 !DuplicateHandle(GetCurrentProcess(), lingering.handle(), GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS))
                 return false;
             process->reset(copy);
             return true;
         },
         200, kElevatedFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloseProgramsElevated(nullptr, {program}, c.start, c.wait_ms), c.result);
    }
}

}  // namespace
}  // namespace qn

#pragma once
// Starting other programs: directly, through the shell's verbs, and the two ways of reading a command line
// (the system's splitting, and the plain tokens of a line whose tail must stay as it was written). Every
// process start, shell call and command-line split of the patcher goes through here. Any thread. Windows
// build only.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/handles.h"

namespace qn {

// Creates the process `full_path` with the command line "<quoted full path>", followed by a space and
// `arguments` when they are not empty; working directory `working_dir` (the caller's when empty); no
// inherited handles, no creation flags, the caller's environment, default start-up values. Both handles are
// closed at once: nothing here waits for what it started. On failure `error` holds the system's last error.
bool StartProcess(const std::wstring& full_path, const std::wstring& arguments, const std::wstring& working_dir,
                  uint32_t* error);

// How ShellRun shows the program.
struct ShellRunOptions {
    int show = SW_SHOWNORMAL;
};

// The shell's `verb` ("open", "runas") on `file` with `parameters` (none when empty) in `directory` (the
// caller's when empty), owned by `owner`; the shell shows no error dialog, the caller reports. When
// `process` is given the call returns once the program has started (or the user refused) and `process` owns
// it (it stays empty when the shell hands back none). On failure `error` holds the system's last error (1223:
// the user refused the elevation prompt).
bool ShellRun(HWND owner, const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
              const std::wstring& directory, uint32_t* error, const ShellRunOptions& options = ShellRunOptions(),
              UniqueHandle* process = nullptr);

// Hands an address to the shell's "open" verb (the user's browser), normal show state, owned by `owner`;
// the shell reports its own failures.
void ShellOpenAddress(HWND owner, const std::wstring& address);

// Splits `command_line` by the system's rules; the program name is the first argument. False when the
// system cannot split it (`arguments` is then empty).
bool SplitCommandLine(const std::wstring& command_line, std::vector<std::wstring>* arguments);

// The next token of a line read plainly, for a line whose rest is passed on unchanged: blanks (space, tab)
// are skipped; a token that starts with a double quote runs to the next double quote (neither quote is
// part of it), any other token to the next blank. `position` moves past the token (and its closing quote).
std::wstring NextPlainToken(const std::wstring& line, size_t* position);

}  // namespace qn

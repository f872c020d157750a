#pragma once
// The Linux side of a Windows test under Wine: Unix paths of Windows paths, and Linux programs started from
// the test (Wine gives back no process handle that can be waited on, so the shell run below waits for a file
// that the script writes last).

#include <windows.h>

#include <string>

namespace qn::test {

// The Linux path of `windows_path`; empty when not running under Wine.
std::string UnixPath(const std::wstring& windows_path);
// The Windows path under which this process sees the Linux path `unix_path`; empty when not running under Wine.
std::wstring WindowsPath(const std::string& unix_path);
// Starts a Linux program with `arguments` (Windows quoting) and keeps nothing of it.
bool StartLinuxProgram(const std::wstring& program, const std::wstring& arguments);
// Runs `script` with /bin/sh and waits up to `timeout_ms` for it to end. Returns its exit status, or -1 when
// it could not be started or did not end in time; `output` (may be null) gets what it wrote to stdout and
// stderr.
int RunLinuxShell(const std::string& script, std::string* output, DWORD timeout_ms);

}  // namespace qn::test

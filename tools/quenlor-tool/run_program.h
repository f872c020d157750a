#pragma once
// Running another program (osslsigncode, rclone, the skin renderer) with an argument vector: no shell ever
// sees an argument, so file names and addresses the operator gives cannot turn into commands.

#include <string>
#include <vector>

namespace qn::tool {

// The first "NAME" found on PATH as an executable file (on Windows also "NAME.exe"), or empty. A name with
// a folder in it is returned as it is when it names an executable file.
std::string FindOnPath(const std::string& name);

struct RunOptions {
    bool echo = false;        // copy the program's output to stdout as it comes, too
    int timeout_seconds = 0;  // 0: wait as long as it runs; else stop it after that long
};

struct ProgramResult {
    bool started = false;    // false: the program could not be started (`output` says why)
    int exit_code = -1;      // -1 when it ended by a signal or was stopped
    bool timed_out = false;  // stopped after the timeout
    std::string output;      // stdout and stderr together, in order
};

// Runs `argv` (argv[0] looked up on PATH), standard input from the null device, and waits for it. Its output
// is read while it runs and once more when it has ended, never until every inheritor of the pipe closes it:
// a program may leave helpers running (Wine leaves its server) that nobody here should wait for.
ProgramResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

}  // namespace qn::tool

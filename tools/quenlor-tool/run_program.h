#pragma once
// Running another program (osslsigncode, rclone) with an argument vector: no shell ever sees an argument, so
// file names and addresses the operator gives cannot turn into commands.

#include <string>
#include <vector>

namespace qn::tool {

// The first "NAME" found on PATH as an executable file, or empty.
std::string FindOnPath(const std::string& name);

struct ProgramResult {
    bool started = false;  // false: the program could not be started (`output` says why)
    int exit_code = -1;    // -1 when it ended by a signal
    std::string output;    // stdout and stderr together, in order
};

// Runs `argv` (argv[0] looked up on PATH), standard input from /dev/null, and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv);

}  // namespace qn::tool

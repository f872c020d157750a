#pragma once
// The operators' tool: one program, one subcommand per job. Each command takes its own arguments (without the
// program and command names), prints progress to stdout and one-line errors to stderr, and returns the exit
// code: 0 only on success, 1 when the work failed, 2 for a wrong command line.

#include <string>
#include <vector>

namespace qn::tool {

using Args = std::vector<std::string>;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int KeygenCommand(const Args& args);
int SignCommand(const Args& args);
int VerifyCommand(const Args& args);
int PublishCommand(const Args& args);
int PruneCommand(const Args& args);
int ResignCommand(const Args& args);
int RollbackCommand(const Args& args);
int SkinCommand(const Args& args);
int CheckServerCommand(const Args& args);
int SignExeCommand(const Args& args);
int UploadCommand(const Args& args);

// Prints "quenlor-tool: <message>" on stderr and returns kExitFailed. Messages name the file concerned and,
// where there is one, what to do about it.
int Failure(const std::string& message);
// Prints "quenlor-tool <command>: <message>", a hint to run --help, and returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);
// True when `args` asks for help ("-h" or "--help" anywhere).
bool WantsHelp(const Args& args);
// Runs the command argv[1] names with the arguments after it, or prints the help; the process's exit code.
int RunCommand(int argc, char** argv);

}  // namespace qn::tool

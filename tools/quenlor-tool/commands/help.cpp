// The command-line face every command shares: the list of commands and the help, and the one-line messages
// for failures and wrong command lines.
#include "commands/commands.h"

#include <cstdio>
#include <cstring>

namespace qn::tool {

// Every failure goes to stderr, so stdout carries only the progress lines that commands print.
int Failure(const std::string& message) {
    std::fprintf(stderr, "quenlor-tool: %s\n", message.c_str());
    return kExitFailed;
}

int UsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "quenlor-tool %s: %s (see quenlor-tool %s --help)\n", command.c_str(), message.c_str(),
                 command.c_str());
    return kExitUsage;
}

// Scans every argument, including option values and anything after "--". So "sign --key -h" prints
// the help instead of using "-h" as the key file.
bool WantsHelp(const Args& args) {
    for (const std::string& arg : args)
        if (arg == "-h" || arg == "--help") return true;
    return false;
}

namespace {

// One row per subcommand. `run` gets only the arguments after the command name.
struct Command {
    const char* name;
    int (*run)(const Args& args);
    const char* summary;
};

// The order of the rows is the order of the help list. A name longer than 13 characters would push
// its summary out of line with the others in PrintHelp.
const Command kCommands[] = {
    {"keygen", KeygenCommand, "make a signing key pair for updates"},
    {"sign", SignCommand, "write the detached signature of a document"},
    {"verify", VerifyCommand, "check a document against its signature"},
    {"publish", PublishCommand, "publish a game folder as the server tree the patcher reads"},
    {"resign", ResignCommand, "sign the published configuration again with a new expiry"},
    {"rollback", RollbackCommand, "publish an earlier version's files again as a new release"},
    {"prune", PruneCommand, "remove old published versions"},
    {"skin", SkinCommand, "pack, check, render or embed a skin"},
    {"check-server", CheckServerCommand, "download and verify everything a live server offers"},
    {"upload", UploadCommand, "upload a published folder through rclone, the configuration last"},
    {"sign-exe", SignExeCommand, "sign the patcher you ship with your code-signing certificate (Authenticode)"},
};

void PrintHelp() {
    std::printf("Usage: quenlor-tool COMMAND [ARGUMENTS]\n\nCommands:\n");
    for (const Command& command : kCommands) std::printf("  %-13s %s\n", command.name, command.summary);
    std::printf("\nRun quenlor-tool COMMAND --help for the arguments of one command.\n");
}

}  // namespace

// Only argv[1] is checked for help here, so "quenlor-tool --help sign" prints the general list,
// while "quenlor-tool sign --help" reaches the command's own help through WantsHelp.
int RunCommand(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        PrintHelp();
        // A bare "quenlor-tool" prints the help but exits 2, as a wrong command line. An explicit
        // "help", "-h" or "--help" exits 0.
        return argc < 2 ? kExitUsage : kExitOk;
    }
    for (const Command& command : kCommands) {
        // The match is exact and case-sensitive. For "quenlor-tool sign --key k f", the command
        // gets {"--key", "k", "f"}.
        if (std::strcmp(argv[1], command.name) == 0) return command.run(Args(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "quenlor-tool: unknown command '%s' (run quenlor-tool --help for the list)\n", argv[1]);
    return kExitUsage;
}

}  // namespace qn::tool


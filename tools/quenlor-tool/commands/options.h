#pragma once
// Reading one command's arguments: options declared up front ("--name VALUE", "--name=VALUE" or a bare
// "--flag"), everything else positional, "--" ends the options. Unknown options are errors, so a typo
// never passes silently as a file name.

#include <map>
#include <string>
#include <vector>

#include "commands/commands.h"

namespace qn::tool {

struct OptionSpec {
    const char* name;  // with its dashes: "--key"
    bool takes_value;
    bool repeatable;
};

class CommandLine {
public:
    // False with a one-line reason in `error` for an unknown option, a missing value or an option given
    // twice that may appear once.
    bool Parse(const Args& args, const std::vector<OptionSpec>& specs, std::string* error);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The (last) value of the option, or `fallback` when it was not given.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    std::vector<std::string> Values(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

// The opening every command shares. When the arguments ask for help, prints `help`, sets `exit_code` to
// kExitOk and returns false; when they do not parse against `specs`, prints the usage error under `command`'s
// name, sets kExitUsage and returns false. True when the command goes on with `line` filled.
bool ParseCommand(const Args& args, const std::string& command, const char* help, const std::vector<OptionSpec>& specs,
                  CommandLine* line, int* exit_code);

// Parses a whole decimal number in [min, max]; false for anything else.
bool ParseCount(const std::string& text, long long min, long long max, long long* value);

}  // namespace qn::tool

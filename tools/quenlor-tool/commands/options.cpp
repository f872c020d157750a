/*
 * Reads one command's arguments against its list of OptionSpec. The result is a map from each
 * option name to its values in the order given, plus the list of positional arguments.
 * ParseCommand wraps Parse with the help check and the usage error, and ParseCount validates
 * numeric option values afterwards. Parse clears any earlier result first, so the accessors
 * reflect only the last call.
 */
#include "commands/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qn::tool {

bool CommandLine::Parse(const Args& args, const std::vector<OptionSpec>& specs, std::string* error) {
    values_.clear();
    positional_.clear();
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Single-character arguments, a lone "-", anything without a leading dash, and everything
        // after "--" are positional. For example, "a -- --key" gives the positional list {"a",
        // "--key"}.
        if (options_done || arg.size() < 2 || arg[0] != '-' || arg == "-") {
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inline_value = false;
        const size_t equals = arg.find('=');
        // Only double-dash options split at the first '=': "--key=a=b" gives name "--key" and
        // value "a=b". "-k=v" is looked up whole and fails as unknown.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inline_value = true;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : specs)
            if (name == candidate.name) spec = &candidate;
        if (!spec) {
            *error = "unknown option " + name;
            return false;
        }
        if (spec->takes_value && !inline_value) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // The next argument is taken even if it starts with a dash: "--key --new" makes
            // "--new" the key's value.
            value = args[++i];
        } else if (!spec->takes_value && inline_value) {
            *error = name + " takes no value";
            return false;
        }
        // values_[name] creates the entry, so Has is true for a flag, and a flag's stored value is
        // an empty string.
        std::vector<std::string>& slot = values_[name];
        if (!slot.empty() && !spec->repeatable) {
            *error = name + " is given twice";
            return false;
        }
        slot.push_back(value);
    }
    return true;
}

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> CommandLine::Values(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>() : it->second;
}

bool ParseCommand(const Args& args, const std::string& command, const char* help, const std::vector<OptionSpec>& specs,
                  CommandLine* line, int* exit_code) {
    if (WantsHelp(args)) {
        std::printf("%s", help);
        *exit_code = kExitOk;
        return false;
    }
    std::string error;
    if (!line->Parse(args, specs, &error)) {
        *exit_code = UsageError(command, error);
        return false;
    }
    return true;
}

bool ParseCount(const std::string& text, long long min, long long max, long long* value) {
    // The check for digits only rejects a sign, spaces and "+", which strtoll would otherwise
    // accept. Nineteen digits can still exceed the long long range, and errno then catches it.
    if (text.empty() || text.size() > 19) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

}  // namespace qn::tool

// quenlor-tool skin: pack a skin folder, check a skin with the patcher's own loader, render its window
// (skin_render.cpp) and embed it into a released patcher.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "engine/records.h"
#include "pe_image.h"
#include "skin/skin.h"
#include "skin_tool.h"

namespace qn::tool {
namespace {

// The top-level help goes to stderr with the usage exit code when no subcommand is given, and to
// stdout with exit code 0 for -h, --help or help.
const char kSkinHelp[] =
    "Usage: quenlor-tool skin pack SKIN_DIR -o PACKAGE\n"
    "       quenlor-tool skin check SKIN_DIR|PACKAGE|PROGRAM [--strict]\n"
    "       quenlor-tool skin render SKIN_DIR -o FRAME.png [--renderer SKINRENDER_EXE] [STATES]\n"
    "       quenlor-tool skin embed PROGRAM SKIN_DIR|PACKAGE -o OUT_EXE\n"
    "       quenlor-tool skin new SKIN_DIR [--size WIDTHxHEIGHT] [--title TEXT]\n"
    "\n"
    "A skin folder holds skin.xml, quenlor.ini, a url file, a locale file and the pictures; every file directly\n"
    "in it becomes one entry of the skin package, named in lower case.\n"
    "\n"
    "  pack    write the folder as the package the patcher carries as its resource\n"
    "  check   load a skin with the patcher's own loader and print every error and warning it gives\n"
    "  render  draw the skin's window into a PNG with the patcher's own renderer (under Wine on Linux)\n"
    "  embed   put a skin into a released quenlor.exe, without a compiler\n"
    "  new     write a small starter skin that loads, renders and embeds (docs/skins.md describes skins)\n"
    "\n"
    "Run quenlor-tool skin COMMAND --help for one command.\n";

const char kPackHelp[] =
    "Usage: quenlor-tool skin pack SKIN_DIR -o PACKAGE\n"
    "\n"
    "Packs every file directly in SKIN_DIR (names in lower case, in name order) into a skin package, loads it\n"
    "with the patcher's own loader first and refuses a skin the patcher would refuse. Warnings are printed;\n"
    "the package is written through a temporary file and a rename.\n";

const char kCheckHelp[] =
    "Usage: quenlor-tool skin check SKIN_DIR|PACKAGE|PROGRAM [--strict]\n"
    "\n"
    "Loads a skin folder, a package file or the package inside a quenlor.exe with the patcher's own loader\n"
    "and prints every error and warning the patcher would give, plus notes on what it would silently pass\n"
    "over. Pictures are checked by their headers (format and size); a picture whose data is damaged behind a\n"
    "sound header shows only in the patcher or in `skin render`.\n"
    "\n"
    "  --strict   fail on warnings too\n"
    "\n"
    "Exit code 0 when the patcher loads the skin.\n";

// --min-serial appears here and in EmbedCommand's option specs; the help of every subcommand is
// passed to ParseCommand, which handles its --help.
const char kEmbedHelp[] =
    "Usage: quenlor-tool skin embed PROGRAM SKIN_DIR|PACKAGE -o OUT_EXE [--min-serial N]\n"
    "\n"
    "--min-serial N writes min_serial=N into the skin's quenlor.ini: a fresh install then refuses every\n"
    "release older than qn_serial N (give the serial of the current publish).\n"
    "\n"
    "Writes a copy of PROGRAM (a released quenlor.exe, 32-bit or 64-bit) whose skin package (resource\n"
    "RCDATA 900) is the given skin, without a compiler. The skin must load with the patcher's own loader.\n"
    "Every other resource (icon, manifest, version) and every other section stays as it was. The copy is\n"
    "written through a temporary file, read back and checked before it is renamed to OUT_EXE. A signed\n"
    "PROGRAM loses its signature (it could not match the changed file): sign OUT_EXE again.\n";

// Only these two spellings count; SkinCommand also accepts a bare "help" separately.
bool IsHelp(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// `text` (a quenlor.ini) with "min_serial=<value>" in its [patcher] section: an earlier line replaced, else
// one added right after the section header, else a new section at the end.
std::string WithMinSerial(const std::string& text, const std::string& value) {
    // The text is rebuilt line by line, and every line written ends in "\n", so text without a
    // final newline gains one; lines keep their original spacing.
    const std::vector<std::string> lines = SplitLines(text);
    std::string out;
    bool in_patcher = false, written = false;
    for (const std::string& line : lines) {
        const std::string trimmed = TrimAscii(line);
        // Any trimmed line starting with '[' is a section header, and in_patcher is set again at
        // each one, so min_serial lines are dropped only inside [patcher] sections (the name
        // compared without regard to case).
        if (!trimmed.empty() && trimmed[0] == '[') {
            in_patcher = EqualsNoCaseAscii(trimmed, "[patcher]");
            out += line + "\n";
            // The new line goes right after the first [patcher] header:
            // "[patcher]\nmin_serial=3\nx=1" with value "7" becomes
            // "[patcher]\nmin_serial=7\nx=1\n"; `written` keeps a second [patcher] section from
            // getting another line, while its old min_serial lines are still dropped.
            if (in_patcher && !written) {
                out += "min_serial=" + value + "\n";
                written = true;
            }
            continue;
        }
        // The key is trimmed and compared without regard to case, so " MIN_SERIAL = 3" is replaced
        // as well.
        const size_t equals = trimmed.find('=');
        if (in_patcher && equals != std::string::npos &&
            EqualsNoCaseAscii(TrimAscii(trimmed.substr(0, equals)), "min_serial"))
            continue;  // replaced by the line written under the header
        out += line + "\n";
    }
    // With no [patcher] section anywhere, a new section holding only min_serial is appended at the
    // end.
    if (!written) out += "[patcher]\nmin_serial=" + value + "\n";
    return out;
}

// The written file: "-o" or its long form "--output"; empty when neither was given.
std::string OutputOf(const CommandLine& line) { return line.Value("-o", line.Value("--output")); }

int PackCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "skin pack", kPackHelp, {{"-o", true, false}, {"--output", true, false}}, &line,
                      &exit_code))
        return exit_code;
    const std::vector<std::string>& positional = line.positional();
    const std::string output = OutputOf(line);
    if (positional.size() != 1) return UsageError("skin pack", "give one skin folder");
    if (output.empty()) return UsageError("skin pack", "give the package to write with -o PACKAGE");

    SkinInput input;
    std::string error;
    struct stat info;
    // Only an existing path that is not a folder is refused here; a missing path goes on to
    // ReadSkinInput, which reports it.
    if (stat(positional[0].c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return Failure(positional[0] + ": not a folder; skin pack packs a skin folder");
    // The check is not strict, the same as check without --strict, so warnings alone do not stop
    // the package from being written.
    if (!ReadSkinInput(positional[0], &input, &error) || !CheckSkin(input, false, &error)) return Failure(error);
    // The verifier WriteFileVerified is given: it reads the written file back with the package
    // size as the limit and compares it byte for byte with the package.
    const auto verify = [&](const std::string& written, std::string* verify_error) {
        std::vector<uint8_t> back;
        if (!ReadBinaryFile(written, input.image.size(), &back, verify_error)) return false;
        if (back != input.image) {
            *verify_error = written + ": what was read back differs from what was written";
            return false;
        }
        return true;
    };
    // The package is written with mode 0644; if the verifier returns false the command fails with
    // its message.
    if (!WriteFileVerified(output, input.image, 0644, verify, &error)) return Failure(error);
    std::printf("%s: written, %zu files, %zu bytes\n", output.c_str(), input.package.entries.size(),
                input.image.size());
    return kExitOk;
}

int CheckCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "skin check", kCheckHelp,
                      {{"--strict", false, false}, {"-o", true, false}, {"--output", true, false}}, &line, &exit_code))
        return exit_code;
    // -o is accepted by the parser only so that it can be refused with a message explaining that
    // check writes nothing.
    if (!OutputOf(line).empty()) return UsageError("skin check", "skin check writes nothing; -o is not used");
    if (line.positional().size() != 1) return UsageError("skin check", "give one skin folder, package or program");
    SkinInput input;
    std::string error;
    // With --strict, CheckSkin also fails on warnings; exit code 0 means the skin loads.
    if (!ReadSkinInput(line.positional()[0], &input, &error) || !CheckSkin(input, line.Has("--strict"), &error))
        return Failure(error);
    return kExitOk;
}

// The written program, read back from disk: its headers and every resource must be what was meant, and
// its package must load.
bool VerifyProgram(const std::string& written, const ResourceNode& expected, std::string* error) {
    // The written file is read from disk again, with the same size limit as the input program, so
    // the checks see what is really stored.
    std::vector<uint8_t> back;
    if (!ReadBinaryFile(written, kMaxProgramBytes, &back, error)) return false;
    PeInfo info;
    ResourceNode root;
    std::string why;
    if (!ReadPeInfo(back, &info, &why) || !ReadResourceTree(back, info, &root, &why)) {
        *error = written + ": the written program does not read back: " + why;
        return false;
    }
    // The whole resource tree is compared with the one given to RewriteResources, so any resource
    // changed or lost fails, not only the skin.
    if (root != expected) {
        *error = written + ": the resources read back differ from those written";
        return false;
    }
    SkinInput input;
    // The package is taken out of the written program's resource and must load with the patcher's
    // own loader, as the original skin did.
    if (!ReadSkinInput(written, &input, error)) return false;
    Skin skin;
    std::wstring load_error;
    if (!skin.Load(input.package, &load_error)) {
        *error = written + ": the skin read back does not load";
        return false;
    }
    return true;
}

int EmbedCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "skin embed", kEmbedHelp,
                      {{"-o", true, false}, {"--output", true, false}, {"--min-serial", true, false}}, &line,
                      &exit_code))
        return exit_code;
    const std::string min_serial = line.Value("--min-serial");
    int64_t serial = 0;
    // The serial is checked before any file is read, with surrounding spaces trimmed, so a bad
    // number costs no work.
    if (line.Has("--min-serial") && !ParseSerial(TrimAscii(min_serial), &serial))
        return UsageError("skin embed", "--min-serial takes a whole number (the qn_serial of a publish)");
    const std::vector<std::string>& positional = line.positional();
    const std::string output = OutputOf(line);
    if (positional.size() != 2) return UsageError("skin embed", "give a program and a skin folder or package");
    if (output.empty()) return UsageError("skin embed", "give the program to write with -o OUT_EXE");
    const std::string& program_path = positional[0];

    std::vector<uint8_t> program;
    std::string error;
    if (!ReadBinaryFile(program_path, kMaxProgramBytes, &program, &error)) return Failure(error);
    PeInfo info;
    ResourceNode root;
    std::string why;
    // Both the headers and the resource tree must parse; root is edited below and written back
    // into the copy.
    if (!ReadPeInfo(program, &info, &why) || !ReadResourceTree(program, info, &root, &why))
        return Failure(program_path + ": not a program the tool can skin: " + why);

    SkinInput skin;
    if (!ReadSkinInput(positional[1], &skin, &error)) return Failure(error);
    if (!min_serial.empty()) {
        // The edit works on a copy of the entries: every entry named quenlor.ini, in any case, is
        // rewritten, and one is added when there is none.
        std::vector<SkinPackageEntry> entries = skin.package.entries;
        bool found = false;
        for (SkinPackageEntry& entry : entries) {
            if (!EqualsNoCaseAscii(entry.name, "quenlor.ini")) continue;
            // The entry's bytes go through NormalizeToUtf8 before editing, and the edited text
            // replaces them.
            const std::string ini = WithMinSerial(NormalizeToUtf8(std::string(entry.data.begin(), entry.data.end())),
                                                  min_serial);
            entry.data.assign(ini.begin(), ini.end());
            found = true;
        }
        if (!found) {
            const std::string ini = WithMinSerial("", min_serial);
            entries.push_back({"quenlor.ini", std::vector<uint8_t>(ini.begin(), ini.end())});
        }
        // The package is serialized again and parsed back into skin.package, so CheckSkin and the
        // embedded resource both see the edited package; an empty image counts as a failure.
        skin.image = SerializeSkinPackage(entries);
        std::wstring package_error;
        if (skin.image.empty() || !skin.package.Parse(skin.image.data(), skin.image.size(), &package_error))
            return Failure(positional[1] + ": the skin cannot take min_serial");
    }
    // The check runs after the min_serial edit, so it covers exactly the package that is embedded.
    if (!CheckSkin(skin, false, &error)) return Failure(error);

    // Only the skin resource in root changes; the same root is what VerifyProgram later compares
    // against the written file.
    SetSkinPackage(&root, skin.image);
    std::vector<uint8_t> out;
    EmbedReport report;
    if (!RewriteResources(program, info, root, &out, &report, &why))
        return Failure(program_path + ": cannot take the skin: " + why);
    if (report.certificate_dropped)
        std::fprintf(stderr, "quenlor-tool: warning: %s is signed; the copy carries no signature, because a "
                             "signature cannot match the changed program: sign %s again\n",
                     program_path.c_str(), output.c_str());

    struct stat program_stat;
    // The copy keeps the input's permission bits; 0755 is the fallback when the input cannot be
    // stat'ed.
    const mode_t mode = stat(program_path.c_str(), &program_stat) == 0 ? (program_stat.st_mode & 07777) : 0755;
    const auto verify = [&](const std::string& written, std::string* verify_error) {
        return VerifyProgram(written, root, verify_error);
    };
    // WriteFileVerified hands the written path to the verifier, and the command fails when
    // VerifyProgram finds any difference.
    if (!WriteFileVerified(output, out, mode, verify, &error)) return Failure(error);

    // The report from RewriteResources says where the skin went, how many resources were kept, and
    // whether the checksum was updated or the signature dropped.
    std::printf("%s: written (%s), the skin as resource RCDATA 900 %s; %zu other resources kept%s%s; read back "
                "and checked\n",
                output.c_str(), DescribePe(info).c_str(),
                report.added_section ? "in a new section after the last one" : "in the last section",
                report.resources_kept, report.checksum_updated ? ", checksum updated" : "",
                report.certificate_dropped ? ", signature dropped" : "");
    return kExitOk;
}

}  // namespace

int SkinCommand(const Args& args) {
    if (args.empty()) {
        std::fprintf(stderr, "%s", kSkinHelp);
        return kExitUsage;
    }
    // The comma operator prints the help and then returns kExitOk.
    if (IsHelp(args[0]) || args[0] == "help") return std::printf("%s", kSkinHelp), kExitOk;
    // Each subcommand receives the arguments without its own name.
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "pack") return PackCommand(rest);
    if (args[0] == "check") return CheckCommand(rest);
    if (args[0] == "render") return SkinRenderCommand(rest);
    if (args[0] == "embed") return EmbedCommand(rest);
    if (args[0] == "new") return SkinNewCommand(rest);
    // Any other first word is a usage error that names the unknown subcommand.
    return UsageError("skin", "unknown skin command '" + args[0] + "'");
}

}  // namespace qn::tool

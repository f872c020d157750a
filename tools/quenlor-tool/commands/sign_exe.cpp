// quenlor-tool sign-exe: the Authenticode signature of the patcher an operator ships, made by osslsigncode
// (Debian's package) with the operator's code-signing certificate, so Windows names the publisher instead of
// warning about an unknown one. Signing comes after `skin embed` (which cannot keep a signature); `publish
// --patcher` then publishes the signed bytes as they are.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "commands/commands.h"
#include "commands/options.h"
#include "files.h"
#include "pe_image.h"
#include "run_program.h"
#include "skin/skin.h"
#include "skin_tool.h"

namespace qn::tool {
namespace {

// The help text handed to ParseCommand; the options it lists are the ones in the specs vector of
// SignExeCommand, so an option added to one belongs in the other as well.
const char kHelp[] =
    "Usage: quenlor-tool sign-exe PROGRAM -o OUT_EXE (--cert CERT.pem --key KEY.pem | --pkcs12 FILE.p12)\n"
    "                             [--pass-file FILE] [--timestamp URL] [--name TEXT] [--url URL] [--ca ROOT.pem]\n"
    "\n"
    "Writes OUT_EXE, a copy of PROGRAM (the patcher after `skin embed`) with an Authenticode signature (SHA-256),\n"
    "so Windows shows your name as its publisher. Signing is done by osslsigncode (Debian: apt-get install\n"
    "osslsigncode); the copy is verified with it and its skin loaded again before it is renamed to OUT_EXE.\n"
    "Sign after `skin embed`: embedding a skin changes the program, which removes any signature. Publish the\n"
    "signed file with `publish --patcher OUT_EXE`; the players' patchers then update to the signed bytes.\n"
    "\n"
    "  --cert FILE       your code-signing certificate (PEM or DER), with its intermediate certificates\n"
    "  --key FILE        its private key (PEM or DER)\n"
    "  --pkcs12 FILE     certificate and key in one PKCS#12 file (.p12/.pfx), instead of --cert and --key\n"
    "  --pass-file FILE  the password of the key or PKCS#12 file, read from FILE (never from the command line,\n"
    "                    where other users could see it)\n"
    "  --timestamp URL   an RFC 3161 time-stamping server (your certificate authority names one): the\n"
    "                    signature then stays valid after the certificate expires\n"
    "  --name TEXT       the program's description in the signature (Windows shows it when asking to run it)\n"
    "  --url URL         a web address in the signature\n"
    "  --ca FILE         check the signature's certificate chain against this root instead of the system's\n";

// True only for an existing regular file, so a folder given as --cert fails the option check, and
// a missing signed copy fails the check after signing; stat follows symbolic links, so a link to a
// regular file passes.
bool IsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The value after "Subject:" in the first signer block of osslsigncode's report.
std::string SignerSubject(const std::string& report) {
    // Only the first "Subject: " in the report is used, so when several signers are listed the
    // first wins; an empty result makes the final message name "the given certificate" instead.
    const size_t at = report.find("Subject: ");
    if (at == std::string::npos) return std::string();
    const size_t end = report.find('\n', at);
    // 9 is the length of "Subject: "; with the label at 10 in "...Subject: /CN=Maker\n", the text
    // runs from 19 up to, not including, the newline, and with no newline the rest of the report
    // is taken.
    return report.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

// osslsigncode's digest lines: the file's own digest and the one the signature holds must agree.
bool DigestsAgree(const std::string& report) {
    // Finds the label, takes the text from the first colon after it to the end of that line, and
    // strips spaces at both ends and carriage returns at the end; "?" stands for a label that is
    // absent.
    const auto value = [&](const char* label) {
        const size_t at = report.find(label);
        if (at == std::string::npos) return std::string("?");
        const size_t colon = report.find(':', at);
        const size_t end = report.find('\n', colon);
        std::string text = report.substr(colon + 1, end - colon - 1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        return text;
    };
    const std::string current = value("Current message digest");
    // A missing current digest fails at once, so two absent labels ("?" against "?") never agree;
    // "Current message digest    : AB12\r" and "Calculated message digest : AB12" both trim to
    // "AB12" and agree.
    return current != "?" && current == value("Calculated message digest");
}

// Error messages show the last `count` lines of a program's output joined into one line, because
// osslsigncode's reason is usually at its end.
std::string LastLines(const std::string& output, size_t count) {
    size_t at = output.size();
    while (at > 0 && (output[at - 1] == '\n' || output[at - 1] == ' ')) --at;
    size_t start = at;
    // Walks back from the end and stops at the count-th newline, leaving start just after it:
    // "a\nb\nc\n" with count 2 trims to at=5, stops with start=2 and yields "b\nc", later "b c";
    // output with fewer lines is taken whole.
    for (size_t lines = 0; start > 0 && lines < count; --start)
        if (output[start - 1] == '\n' && ++lines == count) break;
    std::string text = output.substr(start, at - start);
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

// The steps run in this order: check the options, parse the input as a Windows program, find
// osslsigncode, sign into OUT_EXE.qntmp, verify it, read it back, compare its skin, copy the
// permissions and only then rename over OUT_EXE, so OUT_EXE changes only after every check has
// passed.
int SignExeCommand(const Args& args) {
    CommandLine line;
    const std::vector<OptionSpec> specs = {{"-o", true, false},         {"--output", true, false},
                                           {"--cert", true, false},     {"--key", true, false},
                                           {"--pkcs12", true, false},   {"--pass-file", true, false},
                                           {"--timestamp", true, false}, {"--name", true, false},
                                           {"--url", true, false},      {"--ca", true, false}};
    int exit_code = kExitOk;
    if (!ParseCommand(args, "sign-exe", kHelp, specs, &line, &exit_code)) return exit_code;
    std::string error;
    if (line.positional().size() != 1) return UsageError("sign-exe", "give one program to sign");
    const std::string program = line.positional()[0];
    // When both are given, -o wins; --output is only the fallback value.
    const std::string output = line.Value("-o", line.Value("--output"));
    if (output.empty()) return UsageError("sign-exe", "give the signed program to write with -o OUT_EXE");
    const bool pkcs12 = line.Has("--pkcs12");
    // The two ways of giving the key exclude each other, and the second must be complete: a --cert
    // without a --key, or the reverse, is refused.
    if (pkcs12 && (line.Has("--cert") || line.Has("--key")))
        return UsageError("sign-exe", "give either --pkcs12 or --cert and --key");
    if (!pkcs12 && !(line.Has("--cert") && line.Has("--key")))
        return UsageError("sign-exe", "give your certificate and key: --cert CERT.pem --key KEY.pem, or --pkcs12 FILE");
    // Every file option is checked before anything runs, so osslsigncode never starts with a
    // missing input; the message names the option whose file is missing.
    for (const char* option : {"--cert", "--key", "--pkcs12", "--pass-file", "--ca"})
        if (line.Has(option) && !IsFile(line.Value(option)))
            return Failure(line.Value(option) + ": no such file (" + option + ")");
    const std::string timestamp = line.Value("--timestamp");
    // rfind with position 0 tests only whether the address starts with the scheme; nothing else in
    // the address is checked.
    if (line.Has("--timestamp") && timestamp.rfind("http://", 0) != 0 && timestamp.rfind("https://", 0) != 0)
        return UsageError("sign-exe", "--timestamp takes the http:// or https:// address of a time-stamping server");

    std::vector<uint8_t> bytes;
    if (!ReadBinaryFile(program, kMaxProgramBytes, &bytes, &error)) return Failure(error);
    PeInfo info;
    std::string why;
    if (!ReadPeInfo(bytes, &info, &why)) return Failure(program + ": not a Windows program: " + why);
    // A non-zero certificate size means the input already holds a signature table; the signed copy
    // holds only the new one, so this is a note, not an error.
    if (info.certificate_size != 0)
        std::fprintf(stderr, "quenlor-tool: note: %s is signed already; the copy carries the new signature only\n",
                     program.c_str());

    std::string tool = FindOnPath("osslsigncode");
    // The QN_OSSLSIGNCODE environment variable takes precedence over the PATH lookup, even when
    // osslsigncode is found there.
    if (const char* chosen = std::getenv("QN_OSSLSIGNCODE")) tool = chosen;
    if (tool.empty())
        return Failure("sign-exe signs with osslsigncode, which is not installed: install it (Debian: apt-get install "
                       "osslsigncode; Windows: osslsigncode.exe on the PATH) or set QN_OSSLSIGNCODE");

    // Signing writes to OUT_EXE.qntmp so an existing OUT_EXE stays intact until the signed copy
    // passes every check; a leftover from an earlier run is removed first, so the IsFile test
    // after signing cannot mistake an old file for this run's output.
    const std::string temporary = output + ".qntmp";
    unlink(temporary.c_str());
    // The digest is always SHA-256; a password reaches osslsigncode only as a file named with
    // -readpass, never as an argument.
    std::vector<std::string> sign = {tool, "sign", "-h", "sha256"};
    if (pkcs12) {
        sign.insert(sign.end(), {"-pkcs12", line.Value("--pkcs12")});
    } else {
        sign.insert(sign.end(), {"-certs", line.Value("--cert"), "-key", line.Value("--key")});
    }
    if (line.Has("--pass-file")) sign.insert(sign.end(), {"-readpass", line.Value("--pass-file")});
    if (line.Has("--name")) sign.insert(sign.end(), {"-n", line.Value("--name")});
    if (line.Has("--url")) sign.insert(sign.end(), {"-i", line.Value("--url")});
    if (!timestamp.empty()) sign.insert(sign.end(), {"-ts", timestamp});
    sign.insert(sign.end(), {"-in", program, "-out", temporary});
    const ProgramResult signed_run = RunProgram(sign);
    if (!signed_run.started) return Failure("cannot start " + tool + ": " + signed_run.output);
    // A zero exit code is not enough on its own: the signed copy must also exist as a regular
    // file.
    if (signed_run.exit_code != 0 || !IsFile(temporary)) {
        unlink(temporary.c_str());
        return Failure(program + ": osslsigncode could not sign it" +
                       (timestamp.empty() ? std::string() : " (with the time-stamping server " + timestamp + ")") +
                       ": " + LastLines(signed_run.output, 3));
    }

    // Read back: the signature must cover these bytes, and the skin must still load.
    const auto abandon = [&](const std::string& message) {
        // Each failure from here on removes the temporary copy before reporting, so no
        // half-checked file is left beside OUT_EXE.
        unlink(temporary.c_str());
        return Failure(message);
    };
    std::vector<std::string> verify = {tool, "verify", "-in", temporary};
    if (line.Has("--ca")) verify.insert(verify.end(), {"-CAfile", line.Value("--ca")});
    const ProgramResult verified = RunProgram(verify);
    if (!verified.started) return abandon("cannot start " + tool + ": " + verified.output);
    // A failed verify may only mean the chain reaches no root this machine trusts; the signature
    // is still accepted when the file's digest and the signed digest agree, and the final message
    // then says the chain is unverified.
    const bool chain_ok = verified.exit_code == 0;
    if (!chain_ok && !DigestsAgree(verified.output))
        return abandon(output + ": the signature written does not match the program: " + LastLines(verified.output, 3));
    // The note about the missing time stamp is printed only when the chain verified against this
    // machine's own roots.
    if (chain_ok && !line.Has("--ca") && timestamp.empty())
        std::fprintf(stderr, "quenlor-tool: note: no --timestamp: the signature becomes invalid when the certificate "
                             "expires\n");
    std::vector<uint8_t> back;
    PeInfo back_info;
    // This check does not depend on osslsigncode: the copy must parse as a Windows program and
    // carry a non-zero certificate size.
    if (!ReadBinaryFile(temporary, kMaxProgramBytes, &back, &error) || !ReadPeInfo(back, &back_info, &why) ||
        back_info.certificate_size == 0)
        return abandon(output + ": the signed copy does not read back as a signed program");
    SkinInput skin;
    // This runs only when the input carries a skin: the signed copy's package bytes must equal the
    // input's and load with the patcher's loader; a program without a skin skips the comparison.
    if (ReadSkinInput(program, &skin, &error)) {
        SkinInput skin_back;
        Skin loaded;
        std::wstring load_error;
        if (!ReadSkinInput(temporary, &skin_back, &error) || skin_back.image != skin.image ||
            !loaded.Load(skin_back.package, &load_error))
            return abandon(output + ": the signed copy lost its skin");
    }
    struct stat program_stat;
    // The input's permission bits (07777 keeps setuid, setgid and sticky as well as rwx) go to the
    // copy before the rename; 0755 is used when the input cannot be stat'ed.
    chmod(temporary.c_str(), stat(program.c_str(), &program_stat) == 0 ? (program_stat.st_mode & 07777) : 0755);
    if (!RenameOver(temporary, output)) return abandon(output + ": cannot replace it");

    const std::string subject = SignerSubject(verified.output);
    // The c_str() pointers of the temporary strings stay valid until the end of the whole printf
    // call, because temporaries live to the end of the full expression.
    std::printf("%s: signed (Authenticode, SHA-256) by %s, %s; %s\n", output.c_str(),
                subject.empty() ? "the given certificate" : subject.c_str(),
                timestamp.empty() ? "no time stamp" : ("time-stamped by " + timestamp).c_str(),
                chain_ok ? (line.Has("--ca") ? "the chain verifies against " + line.Value("--ca")
                                             : std::string("the chain verifies against this machine's trusted roots"))
                                 .c_str()
                         : "the signature matches the program, but its chain leads to no root this machine trusts "
                           "(check with --ca ROOT.pem)");
    return kExitOk;
}

}  // namespace qn::tool

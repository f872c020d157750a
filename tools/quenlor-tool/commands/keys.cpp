// keygen, sign and verify: the signing key pair and detached signatures of single documents.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "commands/commands.h"
#include "commands/options.h"
#include "crypto.h"
#include "files.h"

namespace qn::tool {
namespace {

constexpr char kKeygenHelp[] =
    "Usage: quenlor-tool keygen KEYFILE\n"
    "\n"
    "Makes a new ECDSA P-256 signing key pair for updates:\n"
    "  KEYFILE      the private key (PEM, readable by you only). Keep it off the web server and back it up.\n"
    "  KEYFILE.pub  the public key text for the skin: update_key=<text> in the [patcher] section of\n"
    "               quenlor.ini. Patchers built with it accept only updates signed by this key.\n"
    "Never overwrites a file: both names must be free.\n";

constexpr char kSignHelp[] =
    "Usage: quenlor-tool sign --key KEYFILE [--new] FILE...\n"
    "\n"
    "Adds this key's signature line to FILE.sig beside each FILE (publish signs the configuration and the\n"
    "file lists itself; use this for documents you edit by hand, and to add the second key's signature when\n"
    "the skin asks for several: update_threshold). Lines of other keys already in FILE.sig stay; this key's\n"
    "earlier line is replaced. --new starts FILE.sig afresh with this key's line only.\n";

constexpr char kVerifyHelp[] =
    "Usage: quenlor-tool verify --pub KEY [--threshold K] FILE...\n"
    "\n"
    "Checks each FILE against FILE.sig with the patcher's rules. KEY is a public key text (ecdsa-p256:...),\n"
    "a file holding one or more (KEYFILE.pub), or the private key file; --pub may be given several times.\n"
    "Exit code 0 only when every FILE has valid signatures by K different keys (default 1), as a patcher\n"
    "whose skin says update_threshold=K requires.\n";

}  // namespace

// Both names are checked first, then the folder is made, the key generated, and the private key
// written before the public one. A failed public write removes the private file, so a run leaves
// either both files or neither.
int KeygenCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    // The empty option list means keygen accepts no options: any dash argument before "--", other
    // than a lone "-", is a usage error.
    if (!ParseCommand(args, "keygen", kKeygenHelp, {}, &line, &exit_code)) return exit_code;
    std::string error;
    if (line.positional().size() != 1) return UsageError("keygen", "give exactly one KEYFILE");
    const std::string key_path = line.positional()[0];
    const std::string pub_path = key_path + ".pub";
    // Both names are checked before anything is written, so a taken .pub name stops the run before
    // a new private key exists.
    for (const std::string& path : {key_path, pub_path}) {
        if (PathExists(path))
            return Failure(path + " already exists; keygen never overwrites a key (choose another name, or "
                                  "move the old key away first if you really mean to replace it)");
    }
    // A new folder for keys is private from the start (~/.quenlor/ on a fresh machine).
    if (!MakeDirectories(ParentOf(key_path), &error, 0700))
        return Failure("cannot make the folder " + ParentOf(key_path) + ": " + error);
    SigningKey key;
    if (!key.Generate(&error)) return Failure(error);
    const std::string pem = key.Pem();
    if (pem.empty()) return Failure("cannot encode the private key");
    if (!WriteNewFile(key_path, pem, 0600, &error))
        return Failure("cannot write " + key_path + ": " + error);
    if (!WriteNewFile(pub_path, key.public_key().Text() + "\n", 0644, &error)) {
        unlink(key_path.c_str());  // ours, just made: no half pair stays behind
        return Failure("cannot write " + pub_path + ": " + error);
    }
    std::printf("Private key: %s (owner-only; keep it off the server and back it up)\n", key_path.c_str());
    std::printf("Public key:  %s\n", pub_path.c_str());
    std::printf("Key id:      %s\n", key.public_key().Id().c_str());
    std::printf("Put this line into the [patcher] section of the skin's quenlor.ini:\n");
    // This is the same text written to KEYFILE.pub, without its trailing newline.
    std::printf("update_key=%s\n", key.public_key().Text().c_str());
    return kExitOk;
}

// The key is loaded once, and every FILE is signed with it in order. The first failure returns at
// once, so the .sig files of the FILEs before it stay written.
int SignCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "sign", kSignHelp, {{"--key", true, false}, {"--new", false, false}}, &line, &exit_code))
        return exit_code;
    std::string error;
    if (!line.Has("--key")) return UsageError("sign", "--key KEYFILE is missing");
    if (line.positional().empty()) return UsageError("sign", "name at least one FILE to sign");
    SigningKey key;
    if (!LoadSigningKey(line.Value("--key"), &key, &error)) return Failure(error);
    for (const std::string& path : line.positional()) {
        std::string bytes;
        if (!ReadFileBytes(path, kMaxSignedDocumentBytes, &bytes, &error))
            return Failure("cannot read " + path + ": " + error);
        std::string signature;
        if (!key.SignatureLine(bytes.data(), bytes.size(), &signature, &error)) return Failure(path + ": " + error);
        // Keys may live on different machines: each adds its own line to the same file.
        std::vector<std::string> lines;
        std::string existing;
        size_t kept = 0;
        // With --new, or with no FILE.sig yet, nothing is carried over: the file gets only the new
        // line and `kept` stays 0.
        if (!line.Has("--new") && PathExists(path + ".sig")) {
            // The existing file is read with the same size limit that the write below is checked
            // against.
            if (!ReadFileBytes(path + ".sig", kSignatureFileMaxBytes, &existing, &error))
                return Failure("cannot read " + path + ".sig: " + error + " (give --new to start it afresh)");
            std::vector<SignatureFileLine> old_lines;
            if (!ReadSignatureLines(existing, &old_lines, &error))
                return Failure(path + ".sig is not a signature file the patcher reads: " + error +
                               " (give --new to start it afresh)");
            // Only a line flagged `ours` that is not well formed stops the command. Other lines
            // pass on to OtherKeysLines untouched.
            for (const SignatureFileLine& old_line : old_lines)
                if (old_line.ours && !old_line.well_formed)
                    return Failure(path + ".sig is not a signature file the patcher reads: line " +
                                   std::to_string(old_line.number) + " is a malformed signature line (give --new "
                                   "to start it afresh)");
            // The lines kept are those OtherKeysLines returns for this key's id. The new signature
            // is appended after them, so it always ends last, and `kept` counts the carried lines
            // for the message.
            lines = OtherKeysLines(old_lines, key.public_key().Id());
            kept = lines.size();
        }
        lines.push_back(signature);
        const std::string file = FormatSignatureFile(lines);
        // The limit is checked on the finished text, because the carried lines plus the new one
        // can outgrow a file that was within the limit when read. Without this check, the next
        // sign run could not read the file back.
        if (file.size() > kSignatureFileMaxBytes)
            return Failure(path + ".sig would exceed 16 KiB; give --new to start it afresh");
        if (!WriteFileAtomic(path + ".sig", file, &error)) return Failure("cannot write " + path + ".sig: " + error);
        std::printf("%s.sig: signed by key %s%s\n", path.c_str(), key.public_key().Id().c_str(),
                    kept ? (" (beside " + std::to_string(kept) + " line(s) of other keys)").c_str() : "");
    }
    return kExitOk;
}

// All --pub values go into one key list, and each value may add several keys. Every FILE is
// checked even after a failure, and the exit code is 1 when any of them failed.
int VerifyCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "verify", kVerifyHelp, {{"--pub", true, true}, {"--threshold", true, false}}, &line,
                      &exit_code))
        return exit_code;
    std::string error;
    long long threshold = 1;
    // The threshold is checked before --pub, so a bad count is reported first. ParseCount rejects
    // signs, so "--threshold 0" and "--threshold -1" both end here, the latter because "-1" is
    // taken as the option's value.
    if (line.Has("--threshold") && !ParseCount(line.Value("--threshold"), 1, 1000, &threshold))
        return UsageError("verify", "--threshold takes a whole number of at least 1");
    if (!line.Has("--pub")) return UsageError("verify", "--pub KEY is missing");
    if (line.positional().empty()) return UsageError("verify", "name at least one FILE to check");
    std::vector<PublicKey> keys;
    for (const std::string& value : line.Values("--pub"))
        if (!LoadPublicKeys(value, &keys, &error)) return Failure(error);
    int bad = 0;
    for (const std::string& path : line.positional()) {
        std::string result;
        // The cast cannot lose anything because ParseCount caps the value at 1000. `result` holds
        // the key id text on success or the reason on failure.
        if (CheckDetachedSignature(path, keys, &result, static_cast<int>(threshold))) {
            std::printf("%s: good signature by key %s\n", path.c_str(), result.c_str());
        } else {
            // Unlike Failure, this reports and goes on, so one run lists every bad FILE.
            std::fprintf(stderr, "quenlor-tool: %s: %s\n", path.c_str(), result.c_str());
            ++bad;
        }
    }
    return bad ? kExitFailed : kExitOk;
}

}  // namespace qn::tool

// keygen, sign and verify: the signing key pair and detached signatures of single documents.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cmdline.h"
#include "crypto.h"
#include "files.h"
#include "tool.h"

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
    "Usage: quenlor-tool sign --key KEYFILE FILE...\n"
    "\n"
    "Writes FILE.sig beside each FILE: the detached signature the patcher checks (publish signs the\n"
    "configuration and the file lists itself; use this for documents you edit by hand).\n";

constexpr char kVerifyHelp[] =
    "Usage: quenlor-tool verify --pub KEY FILE...\n"
    "\n"
    "Checks each FILE against FILE.sig. KEY is a public key text (ecdsa-p256:...), a file holding one or\n"
    "more (KEYFILE.pub), or the private key file; --pub may be given several times (key rotation).\n"
    "Exit code 0 only when every FILE has a valid signature by one of the keys.\n";

}  // namespace

int KeygenCommand(const Args& args) {
    if (WantsHelp(args)) {
        std::printf("%s", kKeygenHelp);
        return kExitOk;
    }
    CommandLine line;
    std::string error;
    if (!line.Parse(args, {}, &error)) return UsageError("keygen", error);
    if (line.positional().size() != 1) return UsageError("keygen", "give exactly one KEYFILE");
    const std::string key_path = line.positional()[0];
    const std::string pub_path = key_path + ".pub";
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
    std::printf("update_key=%s\n", key.public_key().Text().c_str());
    return kExitOk;
}

int SignCommand(const Args& args) {
    if (WantsHelp(args)) {
        std::printf("%s", kSignHelp);
        return kExitOk;
    }
    CommandLine line;
    std::string error;
    if (!line.Parse(args, {{"--key", true, false}}, &error)) return UsageError("sign", error);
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
        if (!WriteFileAtomic(path + ".sig", FormatSignatureFile({signature}), &error))
            return Failure("cannot write " + path + ".sig: " + error);
        std::printf("%s.sig: signed by key %s\n", path.c_str(), key.public_key().Id().c_str());
    }
    return kExitOk;
}

int VerifyCommand(const Args& args) {
    if (WantsHelp(args)) {
        std::printf("%s", kVerifyHelp);
        return kExitOk;
    }
    CommandLine line;
    std::string error;
    if (!line.Parse(args, {{"--pub", true, true}}, &error)) return UsageError("verify", error);
    if (!line.Has("--pub")) return UsageError("verify", "--pub KEY is missing");
    if (line.positional().empty()) return UsageError("verify", "name at least one FILE to check");
    std::vector<PublicKey> keys;
    for (const std::string& value : line.Values("--pub"))
        if (!LoadPublicKeys(value, &keys, &error)) return Failure(error);
    int bad = 0;
    for (const std::string& path : line.positional()) {
        std::string result;
        if (CheckDetachedSignature(path, keys, &result)) {
            std::printf("%s: good signature by key %s\n", path.c_str(), result.c_str());
        } else {
            std::fprintf(stderr, "quenlor-tool: %s: %s\n", path.c_str(), result.c_str());
            ++bad;
        }
    }
    return bad ? kExitFailed : kExitOk;
}

}  // namespace qn::tool

// keygen, sign and verify, checked against an independent ECDSA implementation (python3-cryptography).
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "base/signing.h"
#include "key_file.h"
#include "tool_test.h"

namespace qn::test {
namespace {

// Checks every signature line of FILE.sig against FILE with the public key text, independently of the tool:
// the key text decoded by hand, r || s turned into DER, the digest SHA-256. Prints the key id it computes.
constexpr char kIndependentVerify[] = R"PY(
import base64, hashlib, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils
text, path = sys.argv[1], sys.argv[2]
assert text.startswith("ecdsa-p256:")
xy = base64.b64decode(text[len("ecdsa-p256:"):], validate=True)
assert len(xy) == 64
key = ec.EllipticCurvePublicNumbers(int.from_bytes(xy[:32], "big"), int.from_bytes(xy[32:], "big"),
                                    ec.SECP256R1()).public_key()
lines = open(path + ".sig", encoding="utf-8").read().split("\n")
assert lines[0] == "quenlor-signature 1", lines[0]
data = open(path, "rb").read()
for line in lines[1:]:
    if not line:
        continue
    algorithm, key_id, signature = line.split(" ")
    assert algorithm == "ecdsa-p256-sha256"
    assert key_id == hashlib.sha256(xy).hexdigest()[:16], key_id
    raw = base64.b64decode(signature, validate=True)
    assert len(raw) == 64
    der = utils.encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    key.verify(der, data, ec.ECDSA(hashes.SHA256()))
print("verified", key_id)
)PY";

// Signs FILE with a fresh key made here and writes FILE.sig in the documented format; prints the public
// key text. The tool's verify must accept what another implementation wrote.
constexpr char kIndependentSign[] = R"PY(
import base64, hashlib, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils
path = sys.argv[1]
key = ec.generate_private_key(ec.SECP256R1())
numbers = key.public_key().public_numbers()
xy = numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")
r, s = utils.decode_dss_signature(key.sign(open(path, "rb").read(), ec.ECDSA(hashes.SHA256())))
line = "ecdsa-p256-sha256 %s %s" % (hashlib.sha256(xy).hexdigest()[:16],
                                      base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode())
open(path + ".sig", "w").write("quenlor-signature 1\n# made by another implementation\n" + line + "\n")
print("ecdsa-p256:" + base64.b64encode(xy).decode())
)PY";

std::string Trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of("\r\n ");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

TEST(Keys, KeygenSignVerifyAgreeWithAnIndependentImplementation) {
    Folder dir;
    const ToolRun keygen = RunTool({"keygen", dir / "key.pem"});
    ASSERT_EQ(keygen.exit_code, 0) << Describe(keygen);
    struct stat info;
    ASSERT_EQ(stat((dir / "key.pem").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the private key must be readable by its owner only";
    EXPECT_NE(GetFile(dir / "key.pem").find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    const std::string public_text = Trimmed(GetFile(dir / "key.pem.pub"));
    // 64 bytes in base64: 86 characters and two padding signs.
    ASSERT_EQ(public_text.size(), 11u + 88u) << public_text;
    EXPECT_EQ(public_text.compare(0, 11, "ecdsa-p256:"), 0) << public_text;
    EXPECT_EQ(public_text.substr(97), "==") << public_text;
    EXPECT_NE(keygen.out.find("update_key=" + public_text), std::string::npos) << keygen.out;

    // An empty document, and one with every byte value.
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
    PutFile(dir / "empty.xml", "");
    PutFile(dir / "bytes.bin", all_bytes);
    const ToolRun sign = RunTool({"sign", "--key", dir / "key.pem", dir / "empty.xml", dir / "bytes.bin"});
    ASSERT_EQ(sign.exit_code, 0) << Describe(sign);
    for (const char* name : {"empty.xml", "bytes.bin"}) {
        std::string out;
        EXPECT_EQ(RunPython(kIndependentVerify, {public_text, dir / name}, &out), 0) << name << ": " << out;
        EXPECT_NE(keygen.out.find("Key id:      " + Trimmed(out).substr(9)), std::string::npos) << out;
    }
    const ToolRun verify = RunTool({"verify", "--pub", dir / "key.pem.pub", dir / "empty.xml", dir / "bytes.bin"});
    EXPECT_EQ(verify.exit_code, 0) << Describe(verify);

    // The other direction: a signature file another implementation wrote, and a key given as text among
    // others (rotation), the way update_key lists them.
    PutFile(dir / "config.xml", "<rilvane_config qn_serial='3'/>");
    std::string other_key;
    ASSERT_EQ(RunPython(kIndependentSign, {dir / "config.xml"}, &other_key), 0) << other_key;
    const ToolRun cross = RunTool({"verify", "--pub", public_text + ", " + Trimmed(other_key), dir / "config.xml"});
    EXPECT_EQ(cross.exit_code, 0) << Describe(cross);
}

TEST(Keys, SeveralKeysSignOneDocument) {
    // Keys on different machines each add their line; verify applies the patcher's update_threshold.
    Folder dir;
    ASSERT_EQ(RunTool({"keygen", dir / "a.pem"}).exit_code, 0);
    ASSERT_EQ(RunTool({"keygen", dir / "b.pem"}).exit_code, 0);
    const std::string doc = dir / "config.xml";
    PutFile(doc, "<rilvane_config qn_serial='7'/>");
    const auto lines = [&] {
        std::string text = GetFile(doc + ".sig");
        return std::count(text.begin(), text.end(), '\n');
    };
    ASSERT_EQ(RunTool({"sign", "--key", dir / "a.pem", doc}).exit_code, 0);
    const ToolRun second = RunTool({"sign", "--key", dir / "b.pem", doc});
    ASSERT_EQ(second.exit_code, 0) << Describe(second);
    EXPECT_NE(second.out.find("beside 1 line(s) of other keys"), std::string::npos) << second.out;
    ASSERT_EQ(RunTool({"sign", "--key", dir / "a.pem", doc}).exit_code, 0);
    EXPECT_EQ(lines(), 3) << "the version line and one line per key: a key's second signing replaces its line";

    struct Case {
        const char* name;
        std::vector<std::string> sign_first;  // a fresh .sig by these keys, in this order
        std::string threshold;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {"two of two", {"a.pem", "b.pem"}, "2", 0, "good signature by key"},
        {"one of two", {"a.pem"}, "2", 1, "valid signatures by 1 key(s)"},
        {"one key twice", {"a.pem", "a.pem"}, "2", 1, "2 required"},
        {"one of one", {"b.pem"}, "1", 0, "good signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((doc + ".sig").c_str());
        for (const std::string& key : c.sign_first) ASSERT_EQ(RunTool({"sign", "--key", dir / key, doc}).exit_code, 0);
        const ToolRun run = RunTool({"verify", "--pub", dir / "a.pem.pub", "--pub", dir / "b.pem.pub", "--threshold",
                                     c.threshold, doc});
        EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << Describe(run);
    }
    // --new starts afresh; a file that is no signature file is not silently replaced.
    ASSERT_EQ(RunTool({"sign", "--key", dir / "b.pem", "--new", doc}).exit_code, 0);
    EXPECT_EQ(lines(), 2);
    PutFile(doc + ".sig", "<html>404</html>");
    const ToolRun refused = RunTool({"sign", "--key", dir / "a.pem", doc});
    EXPECT_EQ(refused.exit_code, 1) << Describe(refused);
    EXPECT_EQ(GetFile(doc + ".sig"), "<html>404</html>");
}

TEST(Keys, RefusalsSayWhatIsWrongAndChangeNothing) {
    Folder dir;
    ASSERT_EQ(RunTool({"keygen", dir / "key.pem"}).exit_code, 0);
    ASSERT_EQ(RunTool({"keygen", dir / "other.pem"}).exit_code, 0);
    PutFile(dir / "doc.xml", "<rilvane_config qn_serial='1'/>");
    PutFile(dir / "lonely.pem.pub", "");
    ASSERT_EQ(RunTool({"sign", "--key", dir / "key.pem", dir / "doc.xml"}).exit_code, 0);
    const std::string good_signature = GetFile(dir / "doc.xml.sig");
    const std::string key = GetFile(dir / "key.pem");

    struct Case {
        const char* name;
        std::function<void()> damage;  // applied to a fresh copy of doc.xml and its .sig
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    const std::string doc = dir / "doc.xml";
    const std::vector<Case> cases = {
        {"keygen over an existing key", [] {}, {"keygen", dir / "key.pem"}, 1, "already exists"},
        {"keygen over an existing public key", [] {}, {"keygen", dir / "lonely.pem"}, 1, "lonely.pem.pub already exists"},
        {"keygen without a file", [] {}, {"keygen"}, 2, "exactly one KEYFILE"},
        {"sign without a key", [] {}, {"sign", doc}, 2, "--key KEYFILE is missing"},
        {"sign with a missing key", [] {}, {"sign", "--key", dir / "nothing.pem", doc}, 1, "nothing.pem"},
        {"sign with the public key", [] {}, {"sign", "--key", dir / "key.pem.pub", doc}, 1, "not a PEM private key"},
        {"unknown option", [] {}, {"sign", "--kee", dir / "key.pem", doc}, 2, "unknown option --kee"},
        {"one byte of the document changed", [&] { PutFile(doc, "<rilvane_config qn_serial='2'/>"); },
         {"verify", "--pub", dir / "key.pem.pub", doc}, 1, "no valid signature"},
        {"signature missing", [&] { std::remove((doc + ".sig").c_str()); },
         {"verify", "--pub", dir / "key.pem.pub", doc}, 1, "doc.xml.sig"},
        {"signed by another key", [] {}, {"verify", "--pub", dir / "other.pem.pub", doc}, 1, "no valid signature"},
        {"no version line", [&] { PutFile(doc + ".sig", good_signature.substr(good_signature.find('\n') + 1)); },
         {"verify", "--pub", dir / "key.pem.pub", doc}, 1, "quenlor-signature 1"},
        // The patcher refuses a whole signature file for one malformed line, so verify does too.
        {"signature of the wrong length",
         [&] { PutFile(doc + ".sig", good_signature.substr(0, good_signature.size() - 6) + "==\n"); },
         {"verify", "--pub", dir / "key.pem.pub", doc}, 1, "a signature line is malformed"},
        {"key text off the curve", [] {}, {"verify", "--pub", "ecdsa-p256:" + std::string(86, 'A') + "==", doc}, 1,
         "not a point on the P-256 curve"},
        {"key text of the wrong length", [] {}, {"verify", "--pub", "ecdsa-p256:AAAA", doc}, 1, "64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFile(doc, "<rilvane_config qn_serial='1'/>");
        PutFile(doc + ".sig", good_signature);
        c.damage();
        const std::string doc_before = GetFile(doc);
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << Describe(run);
        EXPECT_EQ(GetFile(doc), doc_before);
        EXPECT_EQ(GetFile(dir / "key.pem"), key);
        EXPECT_EQ(GetFile(dir / "lonely.pem.pub"), "");
        EXPECT_FALSE(Exists(dir / "lonely.pem"));
    }
}

// The key file without OpenSSL (what the Windows tool reads and writes): python3-cryptography's keys in both
// PEM forms read back to the same scalar and point, and a PKCS#8 key is written back byte for byte.
TEST(Keys, KeyFileFormsWithoutOpenSsl) {
    static const char kMakeKeys[] = R"(
import sys
from cryptography.hazmat.primitives import serialization as s
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
n = key.private_numbers()
pkcs8 = key.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()).decode()
sec1 = key.private_bytes(s.Encoding.PEM, s.PrivateFormat.TraditionalOpenSSL, s.NoEncryption()).decode()
locked = key.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.BestAvailableEncryption(b"pw")).decode()
other = ec.generate_private_key(ec.SECP384R1()).private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8,
                                                               s.NoEncryption()).decode()
print("%064x%064x%064x" % (n.private_value, n.public_numbers.x, n.public_numbers.y))
print(pkcs8 + "|" + sec1 + "|" + locked + "|" + other)
)";
    std::string out;
    ASSERT_EQ(RunPython(kMakeKeys, {}, &out), 0) << out;
    const std::string numbers = out.substr(0, 192);
    std::vector<std::string> pems;
    for (size_t start = 193, bar; start < out.size(); start = bar + 1) {
        bar = out.find('|', start);
        if (bar == std::string::npos) bar = out.size();
        pems.push_back(out.substr(start, bar - start));
    }
    ASSERT_EQ(pems.size(), 4u);
    for (int form = 0; form < 2; ++form) {
        tool::P256PrivateKey key;
        std::string error;
        ASSERT_TRUE(tool::DecodePrivateKeyPem(pems[form], &key, &error)) << form << ": " << error;
        EXPECT_EQ(HexText(key.d, 32) + HexText(key.xy, 64), numbers) << form;
        if (form == 0) {
            EXPECT_EQ(tool::EncodePrivateKeyPem(key), pems[0]);
        }
    }
    tool::P256PrivateKey key;
    std::string error;
    EXPECT_FALSE(tool::DecodePrivateKeyPem(pems[2], &key, &error));
    EXPECT_NE(error.find("encrypted"), std::string::npos) << error;
    EXPECT_FALSE(tool::DecodePrivateKeyPem(pems[3], &key, &error));
    EXPECT_NE(error.find("P-256"), std::string::npos) << error;
    std::string damaged = pems[0];
    damaged[40] = damaged[40] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(tool::DecodePrivateKeyPem(damaged, &key, &error));
}

}  // namespace
}  // namespace qn::test

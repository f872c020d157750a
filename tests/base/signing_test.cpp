/*
 * Tests the parsers and checks behind signature verification. They cover strict base64, 64-digit
 * SHA-256 hex, "ecdsa-p256:" public keys that must be valid curve points, and key lists that are
 * refused whole over one bad entry. They also cover signature files with their version line, size
 * limit and per-line errors, a reader that returns every line with its number and state, and
 * CountSignatures, which counts distinct listed keys with a verifying line against a threshold.
 */
#include "base/signing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"

namespace qn {
namespace {

// The generator point of P-256 (from the curve's published parameters) in the key text form.
const char kGenerator[] =
    "ecdsa-p256:axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==";
// A key made with python3-cryptography.
const char kOtherKey[] =
    "ecdsa-p256:EsOJKqBqMh8L3dRl56xzQgsYZASwodcoQJaToNcZzTwLnLKh01aQTDbK1Akavi/+wl8U5B2S+2Mdpf+Q7KobjA==";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(Signing, Base64) {
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    const Case cases[] = {
        {"", true, ""},           {"Zg==", true, "f"},        {"Zm8=", true, "fo"},     {"Zm9v", true, "foo"},
        {"Zm9vYg==", true, "foob"},
        {"Zg=", false, ""},       // length not a multiple of four
        {"Zh==", false, ""},      // bits after the last byte
        {"Zm9=", false, ""},      // the same with one padding character
        {"Z===", false, ""},      // three padding characters
        {"Zg==Zg==", false, ""},  // padding in the middle
        {"Zm9-", false, ""},      // the URL alphabet is not this one
        {"Zm 9", false, ""},
    };
    for (const Case& c : cases) {
        // The output starts non-empty, so each case shows it is replaced, and left empty on
        // failure.
        std::vector<uint8_t> bytes = {1, 2};
        EXPECT_EQ(Base64Decode(c.text, &bytes), c.ok) << c.text;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.text;
        // Every valid text is the one encoding of its bytes.
        if (c.ok) {
            // Re-encoding the decoded bytes must give back the exact input, so only the one
            // canonical padding form is accepted.
            EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes)), c.text);
        }
    }
}

TEST(Signing, HexDigests) {
    const std::string hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    Sha256Digest digest;
    ASSERT_TRUE(ParseSha256Hex(hex, &digest));
    EXPECT_EQ(digest[0], 0xe3);
    EXPECT_EQ(digest[31], 0x55);
    EXPECT_EQ(HexText(digest.data(), digest.size()), hex);
    // Uppercase digits are accepted, while HexText writes lowercase.
    EXPECT_TRUE(ParseSha256Hex("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", &digest));
    // The bad inputs are empty, too short, two digits too long, a "0x" prefix at the right length,
    // and a non-hex last digit.
    const std::string bad[] = {"", "e3b0", hex + "00", "0x" + hex.substr(2), hex.substr(0, 63) + "g"};
    for (const std::string& text : bad) EXPECT_FALSE(ParseSha256Hex(text, &digest)) << text;
}

TEST(Signing, PublicKeys) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"the generator point", kGenerator, true},
        {"a generated key", kOtherKey, true},
        {"x = 0 with y^2 = b", "ecdsa-p256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABmSFx4Di+D1yQzvV2EoGu2VBwq8x2uhxcov4VqF0+T9A==",
         true},
        {"the generator with one bit of y flipped",
         "ecdsa-p256:axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9A==", false},
        {"x equal to the prime (the same point modulo p)",
         "ecdsa-p256://///wAAAAEAAAAAAAAAAAAAAAD///////////////9mSFx4Di+D1yQzvV2EoGu2VBwq8x2uhxcov4VqF0+T9A==", false},
        {"all zero", "ecdsa-p256:" + std::string(86, 'A') + "==", false},
        {"another prefix", "ecdsa-p384:" + std::string(kGenerator).substr(11), false},
        {"prefix in capitals", "ECDSA-P256:" + std::string(kGenerator).substr(11), false},
        {"one character short", std::string(kGenerator).substr(0, sizeof(kGenerator) - 2), false},
        {"without padding", std::string(kGenerator).substr(0, sizeof(kGenerator) - 3), false},
        {"hexadecimal instead of base64", "ecdsa-p256:" + std::string(128, 'a'), false},
    };
    for (const Case& c : cases) {
        PublicKeyP256 key;
        EXPECT_EQ(ParsePublicKeyText(c.text, &key), c.ok) << c.name;
    }
    // xy holds the 64 coordinate bytes, x in the first 32 and y in the last 32, and the checks
    // sample the first byte of x and the first and last bytes of y.
    PublicKeyP256 key;
    ASSERT_TRUE(ParsePublicKeyText(kGenerator, &key));
    EXPECT_EQ(key.xy[0], 0x6B);
    EXPECT_EQ(key.xy[32], 0x4F);
    EXPECT_EQ(key.xy[63], 0xF5);
}

TEST(Signing, KeyLists) {
    std::vector<PublicKeyP256> keys;
    std::string bad;
    // Commas, tabs, spaces and a trailing newline all separate entries, and empty entries such as
    // ",," are skipped.
    ASSERT_TRUE(ParsePublicKeyList(std::string(kGenerator) + ",\t" + kOtherKey + " ,, \n", &keys, &bad));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].xy[0], 0x12);
    // A list of only blanks is valid and leaves no keys.
    EXPECT_TRUE(ParsePublicKeyList("  ", &keys, &bad));
    EXPECT_TRUE(keys.empty());
    // A typo must never leave fewer keys quietly: the whole list is refused, and the bad text named.
    EXPECT_FALSE(ParsePublicKeyList(std::string(kGenerator) + " ecdsa-p256:abc", &keys, &bad));
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(bad, "ecdsa-p256:abc");
}

TEST(Signing, SignatureFiles) {
    const std::string id = "0123456789abcdef";
    const std::string rs = std::string(84, 'A') + "AQ==";  // 63 zero bytes, then 1
    const std::string line = "ecdsa-p256-sha256 " + id + " " + rs;
    struct Case {
        const char* name;
        std::string text;
        size_t lines;         // when ok
        const wchar_t* error; // nullptr: ok
    };
    const Case cases[] = {
        {"one line", "quenlor-signature 1\n" + line + "\n", 1, nullptr},
        {"CR LF, blank lines, comments and spaces", "\r\n  quenlor-signature 1 \r\n\r\n# made by hand\r\n\t" + line +
                                                      "\r\n",
         1, nullptr},
        {"two keys during a rotation", "quenlor-signature 1\n" + line + "\n" + line + "\n", 2, nullptr},
        {"another algorithm is skipped", "quenlor-signature 1\ned25519 " + id + " xyz extra\n" + line, 1, nullptr},
        {"no signature line", "quenlor-signature 1\n", 0, nullptr},
        {"empty", "", 0, L"imza dosyası boş"},
        {"another version", "quenlor-signature 2\n" + line, 0,
         L"imza dosyası tanınmıyor (ilk satır \"quenlor-signature 1\" değil)"},
        {"signature before the version", line + "\nquenlor-signature 1\n", 0,
         L"imza dosyası tanınmıyor (ilk satır \"quenlor-signature 1\" değil)"},
        {"two tokens", "quenlor-signature 1\n\necdsa-p256-sha256 " + id + "\n", 0, L"imza dosyası bozuk (satır 3)"},
        {"short key id", "quenlor-signature 1\necdsa-p256-sha256 0123 " + rs, 0, L"imza dosyası bozuk (satır 2)"},
        {"signature of 63 bytes", "quenlor-signature 1\necdsa-p256-sha256 " + id + " " + std::string(84, 'A'), 0,
         L"imza dosyası bozuk (satır 2)"},
        {"four tokens", "quenlor-signature 1\n" + line + " x", 0, L"imza dosyası bozuk (satır 2)"},
        {"larger than 16 KiB", "quenlor-signature 1\n" + std::string(16384, '#'), 0, L"imza dosyası çok büyük"},
    };
    for (const Case& c : cases) {
        // lines starts with three entries, so an error case shows it is cleared and an ok case
        // shows it is replaced.
        std::vector<SignatureLine> lines(3);
        std::wstring error;
        const bool ok = ParseSignatureFile(Bytes(c.text), &lines, &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.name;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            EXPECT_EQ(lines.size(), c.lines) << c.name;
        }
    }
    std::vector<SignatureLine> lines;
    std::wstring error;
    ASSERT_TRUE(ParseSignatureFile(Bytes("quenlor-signature 1\n" + line), &lines, &error));
    // The key id's 16 hex digits give 8 bytes in order, and rs is the decoded 64 bytes, with the 1
    // from "AQ==" at index 63.
    EXPECT_EQ(lines[0].key_id[0], 0x01);
    EXPECT_EQ(lines[0].key_id[7], 0xef);
    EXPECT_EQ(lines[0].rs[0], 0);
    EXPECT_EQ(lines[0].rs[63], 1);
    // Exactly 16 KiB is still read.
    const std::string padded = "quenlor-signature 1\n" + line + "\n";
    // The header, one line and newlines pad the input to exactly 16384 bytes, the largest size
    // accepted, while the too-large case above is 16384 + 20 bytes.
    ASSERT_TRUE(ParseSignatureFile(Bytes(padded + std::string(16384 - padded.size(), '\n')), &lines, &error));
}

TEST(Signing, SignatureFileLinesKeepWhatThePatcherRefuses) {
    // The tool renews its own line in a file that may hold anything: every line comes back as written, bad
    // ones marked, and only a fault of the file as a whole fails.
    const std::string id = "0123456789ABCDEF";
    const std::string rs = std::string(84, 'A') + "AQ==";
    const std::string text = "quenlor-signature 1\r\n# note\r\n ecdsa-p256-sha256 " + id + " " + rs +
                             " \r\ned25519 ff xyz extra\r\n\r\necdsa-p256-sha256 0123 " + rs + "\r\n";
    std::vector<SignatureFileLine> lines;
    ASSERT_EQ(ReadSignatureFileLines(Bytes(text), &lines), SignatureFileFault::None);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].number, 3);
    // text is the trimmed line, and the uppercase id parses like lowercase, giving 0xEF as the
    // last byte.
    EXPECT_EQ(lines[0].text, "ecdsa-p256-sha256 " + id + " " + rs);
    EXPECT_TRUE(lines[0].ours && lines[0].well_formed);
    EXPECT_EQ(lines[0].signature.key_id[7], 0xef);
    EXPECT_EQ(lines[0].signature.rs[63], 1);
    EXPECT_EQ(lines[1].algorithm, "ed25519");
    // ours marks the ecdsa-p256-sha256 algorithm, and a line of another algorithm is neither ours
    // nor well formed.
    EXPECT_FALSE(lines[1].ours || lines[1].well_formed);
    EXPECT_EQ(lines[2].number, 6);
    EXPECT_TRUE(lines[2].ours && !lines[2].well_formed);
    // The patcher's reading of the same file: refused at that line, with the reason for callers of their own.
    std::vector<SignatureLine> parsed;
    std::wstring error;
    SignatureFileFault fault = SignatureFileFault::None;
    int number = 0;
    // ParseSignatureFile stops at the first bad line of its own algorithm and reports both the
    // fault kind and the 1-based line number 6 through its optional outputs.
    EXPECT_FALSE(ParseSignatureFile(Bytes(text), &parsed, &error, &fault, &number));
    EXPECT_EQ(fault, SignatureFileFault::MalformedLine);
    EXPECT_EQ(number, 6);
    const struct {
        std::string text;
        SignatureFileFault fault;
    } whole[] = {{"\n \n", SignatureFileFault::Empty},
                 {"ecdsa-p256-sha256 " + id + " " + rs + "\nquenlor-signature 1\n", SignatureFileFault::NoVersionLine},
                 {"quenlor-signature 1\n" + std::string(16384, '#'), SignatureFileFault::TooLarge}};
    // These are faults of the file as a whole: only blank lines, a first non-blank line that is
    // not the version line, and more than 16384 bytes, and each one empties lines.
    for (const auto& c : whole) {
        EXPECT_EQ(ReadSignatureFileLines(Bytes(c.text), &lines), c.fault) << c.text.substr(0, 40);
        EXPECT_TRUE(lines.empty());
    }
}

TEST(Signing, CountingKeys) {
    // Lines name keys by id; the stand-in check says which (key, line) pairs verify. Three keys listed.
    const std::vector<std::array<uint8_t, 8>> ids = {{1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2},
                                                     {3, 3, 3, 3, 3, 3, 3, 3}};
    // Builds a line whose 8 id bytes all equal id and whose 64 rs bytes all equal mark.
    const auto line = [](uint8_t id, uint8_t mark) {
        SignatureLine l;
        l.key_id.fill(id);
        l.rs.fill(mark);  // mark 1: a good signature of the document, 0: of another one
        return l;
    };
    struct Case {
        const char* name;
        std::vector<SignatureLine> lines;
        int threshold;
        SignatureCheck check;
        size_t valid_keys;
    };
    // A key counts once however many of its lines verify, and one good line outweighs a failed
    // line of the same key. A listed key with no verifying line gives Invalid, while lines naming
    // no listed key, or no lines at all, give UnknownKey.
    const Case cases[] = {
        {"one good line", {line(2, 1)}, 1, SignatureCheck::Valid, 1},
        {"two keys of two", {line(3, 1), line(1, 1)}, 2, SignatureCheck::Valid, 2},
        {"one key twice is one key", {line(1, 1), line(1, 1)}, 2, SignatureCheck::TooFew, 1},
        {"a stale line beside a good one of the same key", {line(1, 0), line(1, 1)}, 1, SignatureCheck::Valid, 1},
        {"a known key's line that does not verify", {line(1, 0)}, 1, SignatureCheck::Invalid, 0},
        {"a key nobody listed", {line(9, 1)}, 1, SignatureCheck::UnknownKey, 0},
        {"no lines", {}, 1, SignatureCheck::UnknownKey, 0},
        {"a threshold of zero still needs one", {}, 0, SignatureCheck::UnknownKey, 0},
    };
    for (const Case& c : cases) {
        // The callback gets a key index and a line and reports whether they verify, and here a
        // line verifies whenever its first rs byte is 1, whatever the key.
        const SignatureCount count = CountSignatures(c.lines, ids, c.threshold,
                                                     [](size_t, const SignatureLine& l) { return l.rs[0] == 1; });
        EXPECT_EQ(count.check, c.check) << c.name;
        EXPECT_EQ(count.valid_key_ids.size(), c.valid_keys) << c.name;
    }
    const SignatureCount two = CountSignatures({line(3, 1), line(1, 1)}, ids, 2,
                                               [](size_t, const SignatureLine& l) { return l.rs[0] == 1; });
    // Valid ids come back as 16 hex digits, 01 before 03, although the line for key 3 comes first.
    EXPECT_EQ(two.valid_key_ids, (std::vector<std::string>{"0101010101010101", "0303030303030303"}));
}

}  // namespace
}  // namespace qn

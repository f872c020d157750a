// SHA-256 and ECDSA P-256 through CNG. The keys, ids and signatures below were made outside this code with
// python3-cryptography (private keys 0x1234...ef and 0x0fed...21 repeated, message kMessage).
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qn {
namespace {

// These are public keys in the text form that ParsePublicKeyText reads, and each one is paired
// with the id and signature constants below.
const char kKey1[] =
    "ecdsa-p256:Rxw+dYxJBChbun5TEY7Q9SSt6wdX0lvS+Oew1236cUzdUg96yoqLkXrMN/Ud6PDJu+OthYOC5wLcJaEtCfeoWA==";
const char kKey2[] =
    "ecdsa-p256:X2l7b6HnCi67o3iMOMUlaxYC4hl8VbakRgGz/GalfqllqS+WqGUdH1nMWn2yU7ZO9bNrvqqQFQCMQ+iLxLlN7A==";
// The expected 8-byte ids of kKey1 and kKey2, written as 16 hex digits, are checked by KeyIds and
// reused inside signature lines.
const char kId1[] = "b3d283416a8e6401";
const char kId2[] = "c9caa30ae04d09ba";
// Each is the base64 of a 64-byte r then s value: kSignature1 verifies under kKey1 and kSignature2
// under kKey2, both over kMessage.
const char kSignature1[] = "NrB6rGZ4TZlJWS4BbxFyhHqVbCHOxwLS3+AAHHoc+Zl+oJ+wolG9B2OOFzeLko1dVuOZ+8kLfI8TWAHBay7Y+Q==";
const char kSignature2[] = "y2mHhH4nqp74LCsSZQVR8Sr4gBJE9kiXq1+cZkDbGS1wu3VF0hOo4PuadSCRzyrVthd4tsNibROkYDJmvyfOTg==";
// This is the signed document, and its use as sizeof - 1 leaves the terminating NUL out of the
// hash.
const char kMessage[] = "<rilvane_config qn_serial='7'/>\n";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// It uses EXPECT_TRUE rather than ASSERT, so a text that fails to parse is reported while a
// default-constructed key is still returned.
PublicKeyP256 Key(const char* text) {
    PublicKeyP256 key;
    EXPECT_TRUE(ParsePublicKeyText(text, &key)) << text;
    return key;
}

// Gives the hex text of a digest, which is compared with the lowercase expected digests.
std::string HexOf(const Sha256Digest& digest) { return HexText(digest.data(), digest.size()); }

TEST(Crypto, Sha256KnownValues) {
    struct Case {
        std::string data;
        const char* hex;
    };
    // The empty string, "abc", the two-block 448-bit message and one million 'a' bytes are the
    // standard SHA-256 test vectors.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Sha256Digest digest;
        ASSERT_TRUE(Sha256Of(c.data.data(), c.data.size(), &digest));
        EXPECT_EQ(HexOf(digest), c.hex) << c.data.substr(0, 10);
        // The same in uneven pieces, as a decoder hands them over, on both engines.
        for (Sha256::Engine engine : {Sha256::Engine::Fastest, Sha256::Engine::Platform}) {
            Sha256 streaming(engine);
            size_t at = 0;
            // Piece sizes grow as piece*7+3 (1, 10, 73, 514, 3601, ...), so the million-byte case
            // needs few calls, and empty data makes no Update call before Finish.
            for (size_t piece = 1; at < c.data.size(); piece = piece * 7 + 3) {
                const size_t n = std::min(piece, c.data.size() - at);
                streaming.Update(c.data.data() + at, n);
                at += n;
            }
            ASSERT_TRUE(streaming.Finish(&digest));
            EXPECT_EQ(HexOf(digest), c.hex);
            // The digest is handed out once, so a second Finish on the same object must return
            // false.
            EXPECT_FALSE(streaming.Finish(&digest)) << "a second Finish";
        }
    }
}

TEST(Crypto, KeyIds) {
    std::array<uint8_t, 8> id;
    ASSERT_TRUE(PublicKeyId(Key(kKey1), &id));
    EXPECT_EQ(HexText(id.data(), id.size()), kId1);
    ASSERT_TRUE(PublicKeyId(Key(kKey2), &id));
    EXPECT_EQ(HexText(id.data(), id.size()), kId2);
}

TEST(Crypto, EcdsaVerification) {
    Sha256Digest digest;
    ASSERT_TRUE(Sha256Of(kMessage, sizeof(kMessage) - 1, &digest));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Base64Decode(kSignature1, &bytes));
    std::array<uint8_t, 64> rs;
    // The decoded signature is the 64-byte r then s that VerifyEcdsaP256 takes as one array.
    std::copy(bytes.begin(), bytes.end(), rs.begin());
    EXPECT_TRUE(VerifyEcdsaP256(Key(kKey1), digest, rs));
    // The same signature must fail under the other key, under a digest with one bit changed, and
    // with one bit of s changed.
    EXPECT_FALSE(VerifyEcdsaP256(Key(kKey2), digest, rs)) << "another key";
    Sha256Digest other = digest;
    other[5] ^= 1;
    EXPECT_FALSE(VerifyEcdsaP256(Key(kKey1), other, rs)) << "another message";
    // rs[40] lies in s, which takes bytes 32 to 63.
    rs[40] ^= 0x80;
    EXPECT_FALSE(VerifyEcdsaP256(Key(kKey1), digest, rs)) << "a flipped bit of s";
    // r = s = 0 is outside the range ECDSA allows for either value, so it must be refused.
    rs.fill(0);
    EXPECT_FALSE(VerifyEcdsaP256(Key(kKey1), digest, rs)) << "r = s = 0";
}

TEST(Crypto, SignatureFiles) {
    // A signature file is the version line followed by lines of algorithm, key id in hex and
    // base64 r then s, separated by single spaces.
    const std::string line1 = std::string("ecdsa-p256-sha256 ") + kId1 + " " + kSignature1 + "\n";
    const std::string line2 = std::string("ecdsa-p256-sha256 ") + kId2 + " " + kSignature2 + "\n";
    const std::string head = "quenlor-signature 1\n";
    const std::vector<PublicKeyP256> both = {Key(kKey1), Key(kKey2)};
    const std::vector<PublicKeyP256> first = {Key(kKey1)};
    std::string changed = kMessage;
    // One byte of the document is changed, so its digest no longer matches any signature.
    changed[17] = 'x';
    struct Case {
        const char* name;
        std::string document;
        std::string signature;
        const std::vector<PublicKeyP256>* keys;
        SignatureCheck result;
        const char* key_id;  // of a valid result
        const wchar_t* detail;
        // threshold is the number of distinct listed keys that must verify, and most cases keep
        // the default of one.
        int threshold = 1;
    };
    // With a threshold of two, key_id lists both ids joined by ", ", with kId1 first even though
    // line2 comes first in the file.
    const std::string both_ids = std::string(kId1) + ", " + kId2;
    const Case cases[] = {
        {"signed by the only key", kMessage, head + line1, &first, SignatureCheck::Valid, kId1, L""},
        {"rotation: signed by the second listed key", kMessage, head + line2, &both, SignatureCheck::Valid, kId2, L""},
        {"rotation: two lines, the first by an unknown key", kMessage, head + line2 + line1, &first,
         SignatureCheck::Valid, kId1, L""},
        {"two lines by one key, the first over another document (a publish that switches the configuration)",
         kMessage, head + "ecdsa-p256-sha256 " + kId1 + " " + kSignature2 + "\n" + line1, &first,
         SignatureCheck::Valid, kId1, L""},
        {"one byte of the document changed", changed, head + line1, &both, SignatureCheck::Invalid, "",
         L"imza belgeyle uyuşmuyor (belge değiştirilmiş)"},
        {"a key id that names the key over another key's signature", kMessage,
         head + "ecdsa-p256-sha256 " + kId1 + " " + kSignature2 + "\n", &both, SignatureCheck::Invalid, "",
         L"imza belgeyle uyuşmuyor (belge değiştirilmiş)"},
        {"signed by a key the skin does not list", kMessage, head + line2, &first, SignatureCheck::UnknownKey, "",
         L"imza bu patcherın tanıdığı bir anahtarla atılmamış"},
        {"no line of this algorithm", kMessage, head + "ed25519 " + kId1 + " abc\n", &both,
         SignatureCheck::UnknownKey, "", L"imza dosyasında ecdsa-p256-sha256 imzası yok"},
        {"an HTML page instead of a signature", kMessage, "<html><body>404</body></html>", &both,
         SignatureCheck::Malformed, "", L"imza dosyası tanınmıyor (ilk satır \"quenlor-signature 1\" değil)"},
        {"two of two required keys, in either order", kMessage, head + line2 + line1, &both, SignatureCheck::Valid,
         both_ids.c_str(), L"", 2},
        {"one of two required keys", kMessage, head + line1, &both, SignatureCheck::TooFew, "",
         L"yeterli imza yok: 1 anahtarın imzası geçerli, 2 gerekli", 2},
        {"one key's line twice where two keys are required", kMessage, head + line1 + line1, &both,
         SignatureCheck::TooFew, "", L"yeterli imza yok: 1 anahtarın imzası geçerli, 2 gerekli", 2},
        {"two required, the second key's line over another document", kMessage,
         head + line1 + "ecdsa-p256-sha256 " + kId2 + " " + kSignature1 + "\n", &both, SignatureCheck::TooFew, "",
         L"yeterli imza yok: 1 anahtarın imzası geçerli, 2 gerekli", 2},
    };
    for (const Case& c : cases) {
        // detail starts as "x", so each case shows it is overwritten, including with the empty
        // text expected on success.
        std::wstring detail = L"x";
        std::string key_id;
        EXPECT_EQ(VerifySignatureFile(Bytes(c.document), Bytes(c.signature), *c.keys, &detail, &key_id, c.threshold),
                  c.result)
            << c.name;
        EXPECT_EQ(detail, c.detail) << c.name;
        EXPECT_EQ(key_id, c.key_id) << c.name;
    }
}

}  // namespace
}  // namespace qn

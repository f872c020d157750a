#pragma once
// The text forms of signed updates: public keys ("ecdsa-p256:" and the base64 of X then Y), the detached
// signature file ("quenlor-signature 1" and one line per signature), SHA-256 digests as hexadecimal text, and
// the test that a public key is a point of the curve P-256. Pure functions: no state, no exceptions, no log.
// Hashing and verifying are in base/crypto.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qn {

using Sha256Digest = std::array<uint8_t, 32>;

// A P-256 public key: the uncompressed point without its 0x04 prefix, X then Y, 32 bytes each, big-endian.
struct PublicKeyP256 {
    std::array<uint8_t, 64> xy{};
};

// One signature line: which key made it (the first 8 bytes of SHA-256 over the key's 64 bytes) and the
// signature, r then s, 32 bytes each, big-endian.
struct SignatureLine {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> rs{};
};

constexpr size_t kSignatureFileLimitBytes = 16384;
// The signature file's first line, and the algorithm name that starts each of our signature lines.
constexpr char kSignatureVersionLine[] = "quenlor-signature 1";
constexpr char kSignatureAlgorithm[] = "ecdsa-p256-sha256";

// Standard base64 with its padding; anything else (other characters, missing padding, bits set after the
// last byte) gives false and leaves `bytes` empty.
bool Base64Decode(const std::string& text, std::vector<uint8_t>* bytes);
// Standard base64 with its padding.
std::string Base64Encode(const uint8_t* bytes, size_t length);
// Lower-case hexadecimal text of `length` bytes.
std::string HexText(const uint8_t* bytes, size_t length);
// Exactly 2 * N hexadecimal digits of either case into `bytes`; false leaves `bytes` unspecified.
bool ParseHexBytes(const std::string& text, uint8_t* bytes, size_t length);
// 64 hexadecimal digits.
bool ParseSha256Hex(const std::string& text, Sha256Digest* digest);

// True when X and Y are below the field prime and satisfy the curve equation of P-256.
bool IsPointOnP256(const std::array<uint8_t, 64>& xy);
// "ecdsa-p256:" followed by the 88-character base64 of a point on the curve.
bool ParsePublicKeyText(const std::string& text, PublicKeyP256* key);
// Keys separated by commas and/or whitespace. An empty text gives no keys. On failure `keys` is empty and
// `bad_text` holds the first listed text that is not a valid key.
bool ParsePublicKeyList(const std::string& text, std::vector<PublicKeyP256>* keys, std::string* bad_text);

// Why a signature file cannot be read as a whole.
enum class SignatureFileFault {
    None,
    TooLarge,        // over kSignatureFileLimitBytes
    NoVersionLine,   // the first line that is not blank is not "quenlor-signature 1"
    Empty,           // nothing but blank lines
    MalformedLine,   // a line of our algorithm that does not decode (ParseSignatureFile only)
};

// One line after the version line, as written. The operators' tool keeps a file's other lines when it adds
// or renews its own, and names each bad one, where the patcher refuses the whole file.
struct SignatureFileLine {
    int number = 0;          // 1-based, counting every line of the file
    std::string text;        // trimmed of white space
    std::string algorithm;   // the first word
    bool ours = false;       // of ecdsa-p256-sha256
    bool well_formed = false;  // ours, with a key id of 16 hex digits and a base64 r || s of 64 bytes
    SignatureLine signature;   // when well_formed
};

// The one reader of signature files: the version line, then every line that is neither blank nor a comment
// ('#'). Fails only for the file as a whole (TooLarge, NoVersionLine, Empty); bad lines come back with
// well_formed false.
SignatureFileFault ReadSignatureFileLines(const std::vector<uint8_t>& bytes, std::vector<SignatureFileLine>* lines);

// The signature file as the patcher takes it: the well-formed lines of our algorithm; lines of other
// algorithms are skipped, and one malformed line of ours refuses the file. On failure `lines` is empty and
// `error` says why (user text); `fault` and `line_number` (when given) say it for callers with texts of their
// own.
bool ParseSignatureFile(const std::vector<uint8_t>& bytes, std::vector<SignatureLine>* lines, std::wstring* error,
                        SignatureFileFault* fault = nullptr, int* line_number = nullptr);

enum class SignatureCheck {
    Valid,       // lines by at least `threshold` different listed keys verified
    Malformed,   // the signature file cannot be read
    UnknownKey,  // no line was made by one of the keys
    Invalid,     // a line of a known key does not verify: the document is not what was signed
    TooFew,      // valid lines, but by fewer different keys than the threshold asks for
};

struct SignatureCount {
    SignatureCheck check = SignatureCheck::UnknownKey;
    std::vector<std::string> valid_key_ids;  // hexadecimal ids of the keys that verified, in key order
};

// The one rule for a document's signature lines, shared by the patcher and the operators' tool (each brings its
// own ECDSA): `key_ids[i]` is the id of the i-th listed key, `verify(i, line)` checks one line with that key.
// Only the key a line names is tried, but every line is tried; a key counts once however many lines it made.
SignatureCount CountSignatures(const std::vector<SignatureLine>& lines,
                               const std::vector<std::array<uint8_t, 8>>& key_ids, int threshold,
                               const std::function<bool(size_t key, const SignatureLine& line)>& verify);
// The user text for a count that is not Valid (empty when it is).
std::wstring SignatureCountText(const SignatureCount& count, size_t line_count, int threshold);

}  // namespace qn

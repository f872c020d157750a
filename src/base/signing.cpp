/*
 * Parses the texts a signature check needs and decides the check's outcome. It provides strict
 * Base64 and hex readers, reads public keys written as a prefix plus Base64 that must name a point
 * on P-256, and reads signature files whose first non-blank line is a version line. Small modular
 * arithmetic on eight 32-bit limbs serves only IsPointOnP256. ReadSignatureFileLines records each
 * line; ParseSignatureFile turns these into this patcher's signature lines or a fault with a
 * Turkish message. CountSignatures counts keys with a valid signature, checked through a verify
 * callback, against a threshold, and SignatureCountText words the result.
 */
#include "base/signing.h"

#include "base/text.h"

#include <algorithm>

namespace qn {
namespace {

constexpr char kKeyPrefix[] = "ecdsa-p256:";
// 88 Base64 characters carry 64 bytes, the x and y coordinates: 21 full groups, then a last group
// holding one byte and two '=' characters.
constexpr size_t kKeyBase64Chars = 88;

// Returns -1 for any character outside the standard alphabet, '=' included, so padding is accepted
// only where Base64Decode looks for it.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// ---- Arithmetic modulo the P-256 field prime, only as much as the curve equation needs. A key is checked
// once when the skin loads, so plain bit-by-bit reduction is fast enough and easy to see correct.

constexpr int kLimbs = 8;                   // 32-bit limbs, least significant first
using Number = std::array<uint32_t, kLimbs>;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1 and the curve's b, least significant limb first.
constexpr Number kPrime = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00000000u,
                           0x00000000u, 0x00000000u, 0x00000001u, 0xFFFFFFFFu};
// The b of y^2 = x^3 - 3x + b, used by IsPointOnP256.
constexpr Number kCurveB = {0x27D2604Bu, 0x3BCE3C3Eu, 0xCC53B0F6u, 0x651D06B0u,
                            0x769886BCu, 0xB3EBBD55u, 0xAA3A93E7u, 0x5AC635D8u};

// Reads 32 big-endian bytes: the first four become the top limb, kLimbs - 1.
Number FromBigEndian(const uint8_t* bytes) {
    Number n{};
    for (int i = 0; i < kLimbs; ++i) {
        const uint8_t* p = bytes + 4 * (kLimbs - 1 - i);
        n[i] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    return n;
}

// Compares from the most significant limb down; equal numbers give false.
bool Below(const Number& a, const Number& b) {
    for (int i = kLimbs - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// a - b where a >= b.
Number Subtract(const Number& a, const Number& b) {
    Number r{};
    int64_t borrow = 0;
    for (int i = 0; i < kLimbs; ++i) {
        int64_t d = static_cast<int64_t>(a[i]) - b[i] - borrow;
        borrow = d < 0 ? 1 : 0;
        // A negative difference gets 2^32 added back and passes a borrow of 1 into the next limb.
        r[i] = static_cast<uint32_t>(d + (borrow << 32));
    }
    return r;
}

// (a + b) mod p for a, b < p.
Number AddMod(const Number& a, const Number& b) {
    Number r{};
    uint64_t carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
        uint64_t s = static_cast<uint64_t>(a[i]) + b[i] + carry;
        r[i] = static_cast<uint32_t>(s);
        carry = s >> 32;
    }
    if (carry || !Below(r, kPrime)) r = Subtract(r, kPrime);  // wraps correctly modulo 2^256 when carry is set
    return r;
}

// For a < b the result is p - (b - a), which stays below p.
Number SubMod(const Number& a, const Number& b) {
    if (!Below(a, b)) return Subtract(a, b);
    return Subtract(kPrime, Subtract(b, a));
}

// (a * b) mod p: the 512-bit product, then one bit at a time into a remainder kept below p.
Number MulMod(const Number& a, const Number& b) {
    std::array<uint32_t, 2 * kLimbs> product{};
    for (int i = 0; i < kLimbs; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < kLimbs; ++j) {
            // t fits in 64 bits: at most (2^32 - 1)^2 + 2(2^32 - 1) = 2^64 - 1.
            uint64_t t = static_cast<uint64_t>(a[i]) * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        product[i + kLimbs] = static_cast<uint32_t>(carry);
    }
    Number r{};
    // Walks bits 511 down to 0 of the product, most significant first.
    for (int bit = 2 * kLimbs * 32 - 1; bit >= 0; --bit) {
        // r = 2r + bit; r < p before, so 2r + 1 < 2p and one subtraction brings it back below p.
        const uint32_t top = r[kLimbs - 1] >> 31;
        for (int i = kLimbs - 1; i > 0; --i) r[i] = r[i] << 1 | r[i - 1] >> 31;
        r[0] = r[0] << 1 | ((product[bit / 32] >> (bit % 32)) & 1u);
        if (top || !Below(r, kPrime)) r = Subtract(r, kPrime);
    }
    return r;
}

}  // namespace

// Strict: the length must be a multiple of four, '=' may only end the last group, and the bits
// after the last byte must be zero. Example: 'AA==' gives one zero byte, while 'AB==' is refused,
// because B's value 1 lands at 4096 in the group, past the byte. On failure bytes is left empty.
bool Base64Decode(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (text.size() % 4 != 0) return false;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            int v = 0;
            if (k < 4 - padding) {
                v = Base64Value(text[i + k]);
                if (v < 0) return false;
            }
            group = group << 6 | static_cast<uint32_t>(v);
        }
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<uint8_t>(group));
        // A canonical encoding leaves the bits after the last byte at zero.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return false;
    }
    bytes->swap(out);
    return true;
}

// Example: 4 bytes give 8 characters, a full group and then one byte with two '='.
std::string Base64Encode(const uint8_t* bytes, size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t b1 = i + 1 < length ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? bytes[i + 2] : 0;
        const uint32_t group = static_cast<uint32_t>(bytes[i]) << 16 | b1 << 8 | b2;
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += i + 1 < length ? kAlphabet[group >> 6 & 63] : '=';
        text += i + 2 < length ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// Two lowercase digits per byte, high nibble first.
std::string HexText(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Needs exactly 2 * length characters, and either letter case is accepted. On a bad digit, the
// bytes before it have already been written.
bool ParseHexBytes(const std::string& text, uint8_t* bytes, size_t length) {
    if (text.size() != 2 * length) return false;
    for (size_t i = 0; i < length; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool ParseSha256Hex(const std::string& text, Sha256Digest* digest) {
    return ParseHexBytes(text, digest->data(), digest->size());
}

// Coordinates at or above p are refused before the equation is checked, so the modular helpers
// only see reduced numbers.
bool IsPointOnP256(const std::array<uint8_t, 64>& xy) {
    const Number x = FromBigEndian(xy.data());
    const Number y = FromBigEndian(xy.data() + 32);
    if (!Below(x, kPrime) || !Below(y, kPrime)) return false;
    // y^2 = x^3 - 3x + b
    const Number left = MulMod(y, y);
    // 3x is built from two reduced additions. SubMod then wraps x^3 - 3x back into the range when
    // 3x is larger.
    const Number three_x = AddMod(AddMod(x, x), x);
    const Number right = AddMod(SubMod(MulMod(MulMod(x, x), x), three_x), kCurveB);
    return left == right;
}

// key is written only when the prefix, the length, the decoding and the curve check all pass;
// otherwise it keeps its old value.
bool ParsePublicKeyText(const std::string& text, PublicKeyP256* key) {
    const size_t prefix = sizeof(kKeyPrefix) - 1;
    if (text.size() != prefix + kKeyBase64Chars || text.compare(0, prefix, kKeyPrefix) != 0) return false;
    std::vector<uint8_t> bytes;
    if (!Base64Decode(text.substr(prefix), &bytes) || bytes.size() != key->xy.size()) return false;
    std::array<uint8_t, 64> xy;
    std::copy(bytes.begin(), bytes.end(), xy.begin());
    if (!IsPointOnP256(xy)) return false;
    key->xy = xy;
    return true;
}

// Commas and whitespace both separate keys, and a text with no tokens gives an empty list and
// true. The first bad token fails the whole list, leaves keys empty, and is copied to bad_text
// when that is given.
bool ParsePublicKeyList(const std::string& text, std::vector<PublicKeyP256>* keys, std::string* bad_text) {
    keys->clear();
    std::string spaced = text;
    for (char& c : spaced)
        if (c == ',') c = ' ';
    std::vector<PublicKeyP256> parsed;
    for (const std::string& token : SplitWhitespace(spaced)) {
        PublicKeyP256 key;
        if (!ParsePublicKeyText(token, &key)) {
            if (bad_text) *bad_text = token;
            return false;
        }
        parsed.push_back(key);
    }
    keys->swap(parsed);
    return true;
}

// The size is checked before any splitting. Line numbers count every raw line from 1, blank ones
// included. The first non-blank line must be the version line, and '#' lines after it are skipped.
// Every other line is kept with ours and well_formed set, so lines of other algorithms and broken
// lines both reach the caller. Empty means the file had no non-blank line.
SignatureFileFault ReadSignatureFileLines(const std::vector<uint8_t>& bytes, std::vector<SignatureFileLine>* lines) {
    lines->clear();
    if (bytes.size() > kSignatureFileLimitBytes) return SignatureFileFault::TooLarge;
    bool version_seen = false;
    int number = 0;
    for (const std::string& raw : SplitLines(std::string(bytes.begin(), bytes.end()))) {
        ++number;
        const std::string text = TrimAscii(raw);
        if (text.empty()) continue;
        if (!version_seen) {
            if (text != kSignatureVersionLine) {
                lines->clear();
                return SignatureFileFault::NoVersionLine;
            }
            version_seen = true;
            continue;
        }
        if (text[0] == '#') continue;
        SignatureFileLine line;
        line.number = number;
        line.text = text;
        const std::vector<std::string> tokens = SplitWhitespace(text);
        line.algorithm = tokens[0];
        line.ours = tokens[0] == kSignatureAlgorithm;
        std::vector<uint8_t> rs;
        // Well-formed means this patcher's algorithm with exactly three tokens: a hex key id of
        // the key_id array's length, then Base64 that decodes to exactly the rs array's length.
        line.well_formed = line.ours && tokens.size() == 3 &&
                           ParseHexBytes(tokens[1], line.signature.key_id.data(), line.signature.key_id.size()) &&
                           Base64Decode(tokens[2], &rs) && rs.size() == line.signature.rs.size();
        if (line.well_formed) std::copy(rs.begin(), rs.end(), line.signature.rs.begin());
        lines->push_back(std::move(line));
    }
    return version_seen ? SignatureFileFault::None : SignatureFileFault::Empty;
}

bool ParseSignatureFile(const std::vector<uint8_t>& bytes, std::vector<SignatureLine>* lines, std::wstring* error,
                        SignatureFileFault* fault, int* line_number) {
    lines->clear();
    std::vector<SignatureFileLine> read;
    SignatureFileFault found = ReadSignatureFileLines(bytes, &read);
    int bad_line = 0;
    std::vector<SignatureLine> parsed;
    for (const SignatureFileLine& line : read) {
        // A fault from reading ends the loop at once, so no line is taken.
        if (found != SignatureFileFault::None) break;
        // Lines of other algorithms are for other patchers (room for later algorithms).
        if (!line.ours) continue;
        // The first malformed line of this algorithm fails the whole file, and its number goes to
        // line_number.
        if (!line.well_formed) {
            found = SignatureFileFault::MalformedLine;
            bad_line = line.number;
            break;
        }
        parsed.push_back(line.signature);
    }
    if (fault) *fault = found;
    if (line_number) *line_number = bad_line;
    switch (found) {
        // lines is filled only on success; on every fault it stays empty and error holds a Turkish
        // message.
        case SignatureFileFault::None: lines->swap(parsed); return true;
        case SignatureFileFault::TooLarge: *error = L"imza dosyası çok büyük"; break;
        case SignatureFileFault::NoVersionLine:
            *error = L"imza dosyası tanınmıyor (ilk satır \"quenlor-signature 1\" değil)";
            break;
        case SignatureFileFault::Empty: *error = L"imza dosyası boş"; break;
        case SignatureFileFault::MalformedLine:
            *error = L"imza dosyası bozuk (satır " + std::to_wstring(bad_line) + L")";
            break;
    }
    return false;
}

// Each known key counts at most once, however many lines carry its id, and verify is not called
// again for a key once it has passed. Example with threshold 2: one valid key gives TooFew; lines
// for known keys that all fail give Invalid; no line for a known key gives UnknownKey. A threshold
// below 1 is treated as 1.
SignatureCount CountSignatures(const std::vector<SignatureLine>& lines,
                               const std::vector<std::array<uint8_t, 8>>& key_ids, int threshold,
                               const std::function<bool(size_t key, const SignatureLine& line)>& verify) {
    SignatureCount count;
    std::vector<bool> valid(key_ids.size(), false);
    bool known_key_seen = false;
    for (const SignatureLine& line : lines) {
        for (size_t k = 0; k < key_ids.size(); ++k) {
            if (key_ids[k] != line.key_id) continue;
            known_key_seen = true;
            if (!valid[k] && verify(k, line)) valid[k] = true;
        }
    }
    int valid_keys = 0;
    for (size_t k = 0; k < key_ids.size(); ++k) {
        if (!valid[k]) continue;
        ++valid_keys;
        // Valid key ids are reported as lowercase hex, in key_ids order.
        count.valid_key_ids.push_back(HexText(key_ids[k].data(), key_ids[k].size()));
    }
    if (valid_keys >= std::max(threshold, 1)) count.check = SignatureCheck::Valid;
    else if (valid_keys > 0) count.check = SignatureCheck::TooFew;
    else count.check = known_key_seen ? SignatureCheck::Invalid : SignatureCheck::UnknownKey;
    return count;
}

// Valid gives an empty text. For UnknownKey, zero lines means the file held no signature of this
// algorithm; otherwise the signatures came from keys not in the list.
std::wstring SignatureCountText(const SignatureCount& count, size_t line_count, int threshold) {
    switch (count.check) {
        case SignatureCheck::Valid: return std::wstring();
        case SignatureCheck::Malformed: return L"imza dosyası okunamadı";
        case SignatureCheck::Invalid: return L"imza belgeyle uyuşmuyor (belge değiştirilmiş)";
        case SignatureCheck::TooFew:
            return L"yeterli imza yok: " + std::to_wstring(count.valid_key_ids.size()) + L" anahtarın imzası geçerli, " +
                   std::to_wstring(threshold) + L" gerekli";
        case SignatureCheck::UnknownKey: break;
    }
    return line_count == 0 ? L"imza dosyasında ecdsa-p256-sha256 imzası yok"
                           : L"imza bu patcherın tanıdığı bir anahtarla atılmamış";
}

}  // namespace qn

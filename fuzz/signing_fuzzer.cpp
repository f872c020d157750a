// The text forms of signed updates from arbitrary bytes: the signature file, public key lists, base64 and
// hexadecimal digests. Never a crash; what is accepted keeps its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/signing.h"

namespace {

std::string Base64Encode(const std::vector<uint8_t>& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t group = static_cast<uint32_t>(bytes[i]) << 16 |
                               (i + 1 < bytes.size() ? static_cast<uint32_t>(bytes[i + 1]) << 8 : 0) |
                               (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const std::string text(bytes.begin(), bytes.end());

    std::vector<qn::SignatureLine> lines;
    std::wstring error;
    if (qn::ParseSignatureFile(bytes, &lines, &error)) {
        if (size > qn::kSignatureFileLimitBytes || !error.empty()) std::abort();
    } else if (!lines.empty() || error.empty()) {
        std::abort();
    }

    // Only canonical base64 is accepted, so encoding what was decoded gives the text back.
    std::vector<uint8_t> decoded;
    if (qn::Base64Decode(text, &decoded) && Base64Encode(decoded) != text) std::abort();

    std::vector<qn::PublicKeyP256> keys;
    std::string bad;
    if (qn::ParsePublicKeyList(text, &keys, &bad)) {
        for (const qn::PublicKeyP256& key : keys)
            if (!qn::IsPointOnP256(key.xy)) std::abort();
    } else if (!keys.empty()) {
        std::abort();
    }

    qn::Sha256Digest digest;
    if (qn::ParseSha256Hex(text, &digest) && size != 64) std::abort();
    return 0;
}
